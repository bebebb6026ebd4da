#pragma once
// Which frames of a recording show a picture the camera took. A camera takes pictures at a steady rate of its own;
// a recorder stores each one from the frame at (or nearest to) its time until the next arrives. So the frames
// where its pictures first show follow from two numbers: frames per picture (any real number from 1 to 8) and a
// phase. The flashing area's steps are such frames for sure; how much each frame changes the whole picture tells
// the camera's pictures from the frames that store one again.
#include "LumaScan.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ondrix {

// How much each picture of a scan changed against the one before, over the whole picture: every grid cell against
// the same cell of the picture before, less what its four neighbours changed alike (a lossy encoder shifts whole
// flat regions a little between its kinds of frames); the mean of those, in luma codes (0 for the first picture).
std::vector<float> pictureChanges(const LumaScan& scan);

struct CameraRhythm {
    // Frames per picture; 1: every frame shows a picture of its own.
    double framesPerPicture = 1.0;
    // Frame k shows a new picture when k mod framesPerPicture lies in [phase, phase + 1) (on the circle of that
    // length).
    double phase = 0.0;
    // Further phases that fit the steps and the changes as well: where they call other frames new, which frame
    // shows a picture first is in doubt.
    std::vector<double> otherPhases;
    // Where single pictures were seen a frame off the rhythm (a recorder that stamps pictures as they arrive): the
    // places (k mod framesPerPicture) of the frames the rhythm stores them from, for pictures stored a frame late and
    // a frame early. Other pictures due at the same place may be off as well.
    std::vector<double> lateAt, earlyAt;
    // The changes show the rhythm surely. Otherwise (framesPerPicture above 1) they only hint at it: every frame
    // may as well be a picture of its own.
    bool sure = false;

    bool slower() const { return framesPerPicture > 1.0; }
    // Frame k shows a new picture by the rhythm at `start` (the phase or one of the others).
    bool shows(long long k, double start) const;
    // The frames (ascending, before `shown`) where the picture before the one that first shows in frame `shown`
    // may first show, by the rhythm (the frame before `shown` where every frame is a picture).
    std::vector<long long> pictureBefore(long long shown) const;
};

// How a frame's change tells a new picture from a repeat, learnt from the usable frames in [from, to) that a rhythm
// calls one or the other: the changes in eight bands of equal counts, and in each the log of how much more often
// the rhythm's new pictures fall there than its repeats. A single frame's change tells surely (kTold and more) only
// where the two kinds lie far apart (the lower third of one four times above the upper third of the other, as a
// well lit camera's pictures against the encoder's repeats), and then by where it lies against them; elsewhere a
// band of a few hundred frames tells too little to trust it for one frame. Nothing is learnt where every frame is
// a picture.
class ChangeEvidence {
public:
    static constexpr int kLevels = 8;
    // A frame's own change tells that a picture first shows there (or that it shows one again) by this much at
    // least (natural log of the likelihood ratio, about 20 to 1).
    static constexpr double kTold = 3.0;

    ChangeEvidence(const std::vector<float>& changes, const std::vector<uint8_t>& usable, const CameraRhythm& rhythm,
                   size_t from, size_t to);
    // How much frame k's change favours a new picture over a repeat (natural log of the likelihood ratio; 0 for a
    // frame whose change tells nothing).
    double newPicture(size_t k) const;
    // The same, learnt without some of the frames (their count in each band, of those the rhythm calls new and of
    // those it calls repeats): what those frames look like to the others.
    double newPictureWithout(size_t k, const double* freshOut, double freshOutAll, const double* againOut,
                             double againOutAll) const;
    // The band of frame k's change; -1 where its change tells nothing.
    int level(size_t k) const;

private:
    const std::vector<float>& changes;
    const std::vector<uint8_t>& usable;
    std::vector<float> edges;
    double fresh[kLevels] = {}, again[kLevels] = {};
    double freshAll = 0, againAll = 0;
    // Where the kinds lie apart: a change from `newFrom` on shows a new picture, one up to `repeatUpTo` a repeat
    // (the other way round where the encoder changes its repeats more); 0 and 0 where they do not.
    float newFrom = 0, repeatUpTo = 0;
    bool repeatsMore = false;
};

// The rhythm that explains the frames' changes. `usable`: one flag per frame whose change tells about the camera
// (clean after clean, no step of the flashing area); `steps`: frames where the flashing area crossed its middle
// (ascending), each one the first frame of a picture. Without a sure rhythm nor a hint, every frame is a picture.
CameraRhythm cameraRhythm(const std::vector<float>& changes, const std::vector<uint8_t>& usable,
                          const std::vector<size_t>& steps);

} // namespace ondrix
