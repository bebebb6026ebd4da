#pragma once
// Flash times from the flashing area's luma series, and which frames show a picture the camera took.
#include "LumaScan.h"

#include <cstdint>
#include <vector>

namespace ondrix {

// Rising crossings of the middle luma, ascending. `pictureRate` (may be null) receives distinct pictures/s.
// `damaged` (may be null or empty): one flag per picture; flagged pictures are left out, and no crossing is
// taken across them.
std::vector<double> findFlashes(const std::vector<double>& times, const std::vector<double>& luma,
                                double* pictureRate = nullptr, const std::vector<uint8_t>* damaged = nullptr);

// How much each picture of a scan changed against the one before, over the whole picture: every grid cell against
// the same cell of the picture before, less what its four neighbours changed alike (a lossy encoder shifts whole
// flat regions a little between its kinds of frames); the mean of those, in luma codes (0 for the first picture).
std::vector<float> pictureChanges(const LumaScan& scan);

// Flashes of a camera's recording. `changes` (pictureChanges of the same pictures) tell which frames show a picture
// the camera took and which store one again: a camera slower than the file stores each picture in several frames,
// and the encoder changes those repeats far less than the camera's next picture (noise, motion) changes the whole
// picture. A fixed number of frames per picture shows when the changes are counted from every flash, also where
// faint noise leaves the repeats close to the pictures; a camera whose rate does not divide the file's shows in
// the pictures one by one. A flash lies between the first appearance of the last dark picture and the first bright
// one. Without such a cadence every frame is a picture of its own, also where it looks like the one before (a
// still scene): the last dark frame is the latest dark moment. `pictureRate` (may be null) receives the camera's
// pictures per second.
std::vector<double> findFlashes(const std::vector<double>& times, const std::vector<double>& luma,
                                const std::vector<float>& changes, double* pictureRate,
                                const std::vector<uint8_t>* damaged);

} // namespace ondrix
