#pragma once
// Flash times from the flashing area's luma series, and which frames show a picture the camera took.
#include "CameraRhythm.h"
#include "LumaScan.h"

#include <cstdint>
#include <vector>

namespace ondrix {

// Rising crossings of the middle luma, ascending. `pictureRate` (may be null) receives distinct pictures/s.
// `damaged` (may be null or empty): one flag per picture; flagged pictures are left out, and no crossing is
// taken across them.
std::vector<double> findFlashes(const std::vector<double>& times, const std::vector<double>& luma,
                                double* pictureRate = nullptr, const std::vector<uint8_t>* damaged = nullptr);

// Flashes of a camera's recording: a flash lies between the first frame that shows the last dark picture the camera
// took and the first bright one. Which frames show a picture the camera took follows from its rhythm (cameraRhythm),
// fitted to the flashing area's steps and to `changes` (pictureChanges of the same pictures; `kinds`: the decoder's
// kind of each, may be null; `shifts`: pictureShifts, may be null). At each flash the rhythm's phase is the one the
// steps around it show (a camera's clock drifts against the file's); where those phases, or pictures stored a frame off
// their due time, leave several frames and the frames' own changes do not tell which, the flash lies halfway between
// what they give (half the camera's picture time before its first bright frame), in doubt by half that. A rhythm the
// changes only hint at leaves the flash where every frame is a picture of its own, in doubt by as far as the rhythm
// would move it. Without a rhythm every frame is a picture of its own, also where it looks like the one before (a still
// scene): the last dark frame is the latest dark moment; a rhythm the flashes' steps alone tell (CameraRhythm::bySteps)
// is found but not used. `damaged` (may be null or empty): flagged pictures are left out. `given`: the camera's rhythm
// where the caller knows it (no search; a rhythm by the steps alone then counts as sure).
struct CameraFlashes {
    std::vector<double> times;   // seconds, ascending
    std::vector<double> doubts;  // seconds: how far each flash may lie from its time, where the rhythm leaves
                                 // which frame showed the last dark picture first in doubt
    double pictureRate = 0;      // the camera's pictures per second
    CameraRhythm rhythm;
    // The same flashes with every frame a picture of its own, and that picture rate: what the measurement weighs a
    // slower rhythm against.
    std::vector<double> everyFrame;
    double framesPerSecond = 0;
};
CameraFlashes findCameraFlashes(const std::vector<double>& times, const std::vector<double>& luma,
                                const std::vector<float>& changes, const std::vector<char>* kinds,
                                const std::vector<uint8_t>* damaged, const std::vector<float>* shifts = nullptr,
                                const CameraRhythm* given = nullptr);

} // namespace ondrix
