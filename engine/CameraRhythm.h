#pragma once
// Which frames of a recording show a picture the camera took. A camera takes pictures at a steady rate of its own;
// a recorder stores each one from the frame at (or nearest to) its time until the next arrives. So the frames where
// its pictures first show follow from two numbers: frames per picture (any real number from 1 to 8) and a phase.
// The evidence: the flashing area's steps (each the first frame of a picture, for sure) and how much each frame
// changed the picture pixel by pixel (a new picture brings the camera's noise, a picture stored again is a copy,
// changed only by what the encoder makes of it). An encoder treats its kinds of frames each in a way of its own, so
// frames are ranked only among frames of their own kind.
#include "FrameChanges.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ondrix {

// The kind of each frame as its encoder treats it: the decoder's kind ('I', 'P', 'B', 0), and for a frame of a run
// of 'B' frames between two others, its place in the run and the run's length (an encoder that predicts some of
// them from others codes those finer). One number per frame; frames of one number are alike.
std::vector<int> frameRoles(const std::vector<char>& kinds);

struct CameraRhythm {
    // Frames per picture; 1: every frame shows a picture of its own.
    double framesPerPicture = 1.0;
    // Picture j is due at frame phase + j x framesPerPicture (a real number) and first shows in the first frame at
    // or after that: frame k shows a new picture when (k - phase) mod framesPerPicture lies in [0, 1).
    double phase = 0.0;
    // The phases within this of `phase` call the same frames new: where in them the pictures were due is not known.
    double phaseRoom = 0.0;
    // How far (in frames, at most half a frame) the recorder stores pictures off their due time, as the frames show:
    // a picture due within this of a frame's start may show a frame early or late.
    double jitter = 0.0;
    // The evidence for the rhythm against every frame being a picture of its own (natural log of the likelihood
    // ratio), beyond what the best of all the rhythms the search tries reaches by chance (the log of their number):
    // sure from kSure on, a hint from kHint on (every frame may as well be a picture of its own).
    double evidence = 0.0;
    bool sure = false;
    bool hint = false;
    // A rhythm the flashes' steps alone tell, where nothing else does (a still picture): they fall only on some
    // frames, as a slower camera's pictures first show. Neither sure nor a hint by itself: it is the camera's only
    // where the flashes do not agree on one delay with every frame a picture (the measurement's check).
    bool bySteps = false;

    static constexpr double kSure = 6.0;
    static constexpr double kHint = 2.0;

    bool slower() const { return framesPerPicture > 1.0; }
    // Where frame k lies on the rhythm's cycle at phase `at`: (k - at) mod framesPerPicture.
    double placeOf(long long k, double at) const;
    // Frame k shows a new picture by the rhythm at phase `at`.
    bool shows(long long k, double at) const { return placeOf(k, at) < 1.0; }
};

// The rhythm that explains the steps and the changes. `roles`: frameRoles of the frames (may be empty: all alike);
// `usable`: one flag per frame whose change tells about the camera (clean after clean, no step of the flashing area
// at it or just before it, nor a 'B' frame just before a step, which the encoder may have predicted from the step's
// frame); `steps`: frames where the flashing area crossed its middle (ascending); `told`: what single frames'
// changes tell. Without a sure rhythm nor a hint, every frame is a picture of its own; where nothing but the
// steps tells, a rhythm they tell is given as `bySteps`.
CameraRhythm cameraRhythm(const std::vector<float>& changes, const std::vector<int>& roles,
                          const std::vector<uint8_t>& usable, const std::vector<size_t>& steps,
                          const FrameChanges& told);

} // namespace ondrix
