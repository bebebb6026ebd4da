#pragma once
// Recording generator: writes short video files whose picture luma and sound are known functions of time, so
// tests can check that the code under test recovers exactly what was put in.
//
// Time line: the first picture is at 0 s; every time below (spans, tones, chirps, track starts) is on that line.
// Picture content is grey only: luma codes (8-bit Y values, written as they are; 10-bit formats get code x 4;
// chroma stays neutral). For the RGB codecs a code L is written as the grey (L - 16) x 255 / 219, so that a
// conversion to BT.709 video levels gives L back.
//
// Flash onsets that fall inside a frame interval (see `Exposure`). With d the frame duration and an onset
// found as the rising crossing of the mid level, interpolated between neighbouring frames:
// - Instant: a frame shows the state at its own time stamp (lit when start <= t < end). The onset is found
//   within half a frame of the true one, either way, depending on where it falls in the frame.
// - Forward: a frame integrates [t, t + d): luma = dark + lit fraction x (bright - dark). The onset is found
//   0.41 .. 0.59 frame early (the frame's light is centred half a frame after its stamp).
// - Centred: a frame integrates [t - d/2, t + d/2) with the same weighting: found within 0.09 frame.
//
// Deterministic: the same description gives the same pictures and samples (noise comes from `seed`).
#include <cstdint>
#include <string>
#include <vector>

namespace recgen {

enum class Container { Auto, Mp4, Mov, Mkv, Mp3 };  // Auto: by suffix (.mp4 .m4v, .mov, .mkv, .mp3)
enum class VideoCodec { H264, Hevc, Mjpeg, QtRle, Png, RawBgra, Vp9 };
enum class PixelFormat { Yuv420, Yuv422, Yuv444, Yuv420P10, Yuv422P10 };  // ignored by the RGB codecs
enum class AudioCodec { Aac, Opus, Mp3, Pcm, Flac };
enum class Exposure { Instant, Forward, Centred };
// Which frame a recorder stores a camera picture from: the first one at or after the picture's time, or the one
// nearest to it.
enum class CameraStore { FirstAtOrAfter, Nearest };

// Half-open time span [start, end) in seconds.
struct Span {
    double start = 0;
    double end = 0;
};

// A rectangle (pixels) that is bright during its spans and dark otherwise.
struct Patch {
    int x = 0, y = 0, w = 0, h = 0;
    int dark = 16;
    int bright = 235;
    std::vector<Span> lit;
};

// A shape crossing the picture at constant speed (a person walking by), drawn over the patches.
struct Walker {
    int w = 0, h = 0;
    int luma = 60;
    double x0 = 0, y0 = 0;  // top-left corner at `start` (pixels)
    double x1 = 0, y1 = 0;  // ... and at `end`
    double start = 0, end = 0;  // seen during [start, end)
};

struct Picture {
    VideoCodec codec = VideoCodec::H264;
    int width = 320, height = 180;
    int fpsNum = 60, fpsDen = 1;
    // Variable frame rate: when not empty, frame k lasts frameDurations[k % size] seconds (fps is then only the
    // nominal rate). Note that Matroska stores times in whole milliseconds.
    std::vector<double> frameDurations;
    PixelFormat pixelFormat = PixelFormat::Yuv420;
    bool fullRange = false;  // tag only; codes are written as given. MJPEG is always full range.
    int matrix = 709;        // 601 or 709 (matrix, primaries and transfer tags); 0 leaves the stream untagged
    int background = 16;
    std::vector<Patch> patches;  // drawn in order over the background
    Exposure exposure = Exposure::Instant;
    double noise = 0;  // camera-like per-pixel luma noise, standard deviation in codes, new in every picture
    // Noise as FFmpeg's noise filter adds it over time (alls=S:allf=t): Gaussian of standard deviation S / sqrt(3),
    // cut to whole codes (about 1.4 codes at strength 3). Used instead of `noise` when above 0.
    double noiseStrength = 0;
    uint32_t seed = 1;
    int hold = 1;  // every picture is shown this many frames in a row (content of the first one)
    // What a real camera adds; all off by default.
    // Pictures the camera takes per second (0: one per frame; overrides `hold`), any real rate. A camera slower
    // than the file has each picture stored in every frame until the next one arrives; a picture counts as taken
    // at the first frame that shows it, as a recorder stamps what reaches it (see cameraTimes). Its exposure spans
    // 1/cameraFps. Picture j reaches the recorder at cameraStart + j / cameraFps, moved by up to cameraJitter
    // seconds either way (uniformly, from `seed`; a recorder that stamps pictures as they arrive), and is stored
    // from the frame `cameraStore` picks; of pictures that fall into one frame only the last is stored.
    double cameraFps = 0;
    double cameraStart = 0;
    double cameraJitter = 0;
    CameraStore cameraStore = CameraStore::FirstAtOrAfter;
    int shake = 0;        // hand shake: each camera picture is moved by whole pixels in -shake .. shake, both ways
    double dip = 0;       // auto exposure: while patch `dipPatch` is lit, the picture loses this fraction of its
                          // light above black (16), the patch included
    int dipPatch = 0;
    double dipLag = 0;    // seconds the exposure follows the patch late
    std::vector<Walker> walkers;
    // Mains flicker: every other camera picture is this many codes brighter all over; or, with `flickerHz`, a lamp
    // on the mains whose light swings at that frequency (100 or 120 Hz) by this many codes from its lowest to its
    // highest, as each camera picture catches it at its time.
    double flicker = 0;
    double flickerHz = 0;
    double flickerPhase = 0;  // where the lamp's swing stands at time 0, in turns (0: at its highest)
    // An encoder that codes every `finerEvery`-th frame (frames 0, N, 2N, ...) `finerQp` quantiser steps finer than
    // the others (H.264 only).
    int finerEvery = 0;
    double finerQp = 0;
    // A recorder that takes a camera's own stream: the camera's pictures are encoded first as a take of their own
    // (x264 `preset`, CRF `cameraCrf`, one frame per picture at the camera's rate), decoded, each stored from the
    // frame `cameraStore` picks (Nearest: as FFmpeg's fps filter does) and encoded again as the file.
    bool reencoded = false;
    int cameraCrf = 20;
    // A strip along the bottom (height/12 rows, at least 2) of 16 blocks that spell the frame index in binary,
    // most significant bit left, bright 235 = 1, dark 16 = 0; drawn last and without noise. It changes in
    // every frame, so keep it off for automatic flashing-area tests. See readFrameIndex.
    bool frameIndex = false;
    int crf = 20;                        // H.264 / HEVC / VP9 quality
    std::string preset = "superfast";    // x264/x265 preset; superfast keeps B-frames, ultrafast drops them
    double keyint = 2.0;                 // seconds between key frames
};

// One sound track. `channels` masks: bit c = channel c (0 left, 1 right, ...); ~0u = every channel.
struct Tone {
    double start = 0, end = 0;  // [start, end) on the picture's time line
    double freq = 1000;
    double amplitude = 0.5;     // full scale 1.0
    unsigned channels = ~0u;
};

// A linear chirp centred on `centre`, Hann-tapered: by default 50 ms from 1000 to 4000 Hz (the reference beep).
struct Chirp {
    double centre = 0;
    double amplitude = 0.5;
    unsigned channels = ~0u;
    double length = 0.05;
    double f0 = 1000, f1 = 4000;
};

struct SoundTrack {
    AudioCodec codec = AudioCodec::Aac;
    int rate = 48000;
    int channels = 2;   // 1, 2 or 6 (5.1)
    double start = 0;   // time of the first sample (0.5: the sound starts half a second after the picture;
                        // below 0 it starts before the picture)
    double end = -1;    // end of the sound; below 0: the end of the picture (or `Recording::duration`)
    int bitrate = 0;    // bit/s; 0: a sensible default for the codec
    std::vector<Tone> tones;
    std::vector<Chirp> chirps;
    double noise = 0;   // white noise, standard deviation (full scale 1.0), independent per channel
    uint32_t seed = 7;
};

struct Recording {
    Container container = Container::Auto;
    double duration = 2.0;  // seconds of picture (whole frames: every frame that starts before it)
    bool hasPicture = true;
    Picture picture;
    std::vector<SoundTrack> tracks;  // none: a picture-only file
    // MP4/MOV: ticks per second of the movie time scale, in which the edit lists count empty edits; 0 keeps the
    // muxer's 1000, which rounds an empty edit to whole milliseconds.
    int movieTimescale = 0;
};

// What the containers make of the sound's start (as FFmpeg writes and reads them):
// - MP4/MOV: a sound track whose first packet lies after 0 gets an empty edit of that length. AAC's priming
//   (1024 samples) makes the first packet 1024 samples early: at start 0 that is a media-time edit of 1024, at
//   start 0.5 s an empty edit of 0.5 - 1024/rate s (rounded to the movie time scale). PCM (MOV only) has none.
//   A start before 0 becomes a media-time edit that skips the sound before the picture.
// - Matroska counts in whole milliseconds. With Opus it moves the picture by the pre-skip (about 7 ms) while
//   readers take the pre-skip off the sound, so the two come back about 7 ms apart: time Opus in MP4 instead.

// Writes the recording. On failure returns false with a short reason in *error (when given) and leaves no
// file behind. FFmpeg's log level is lowered to errors on the first call while it is still at its default.
bool write(const Recording& desc, const std::string& path, std::string* error = nullptr);

// Time stamps (s) of every frame the description produces, in order (the frame durations follow from the rates).
std::vector<double> frameTimes(const Recording& desc);

// First-appearance time (s) of every picture the camera takes (one per frame without `cameraFps` or `hold`).
std::vector<double> cameraTimes(const Recording& desc);
// With instant exposure, the time a measurement of the flash that starts at `onset` should find: halfway between
// the last camera picture taken before it (dark) and the first one taken at or after it (bright). -1 when the
// recording holds no such pair.
double cameraFlashTime(const Recording& desc, double onset);

// Reads the frame-index strip back from an 8-bit luma plane; -1 when the strip is not readable.
int readFrameIndex(const uint8_t* luma, int stride, int width, int height);

// ---- Sync pattern: flashes and beeps of the reference clip, as filmed ----
struct SyncPattern {
    std::vector<double> marks;  // clip times of the marks (callers pass ondrix::patternTimes())
    double clipStart = 0;       // recording time at which the clip's time 0 is shown (< 0: recording starts inside)
    double delayMs = 0;         // render delay: the sound comes this much after the picture
    double flashLength = 0.1;   // seconds the area stays bright after each onset
    // Flashing area as fractions of the picture (0..1); the whole picture by default.
    double areaX = 0, areaY = 0, areaW = 1, areaH = 1;
    int background = 16;        // luma outside the area
    int dark = 16, bright = 235;  // luma of the area (a dim flash: bright closer to dark)
    double pictureNoise = 2.0;  // camera-like noise in every picture; 0 gives a fully static picture
    Exposure exposure = Exposure::Centred;
    double beepAmplitude = 0.5;
    double soundNoise = 0;      // white noise in the sound (standard deviation, full scale 1.0)
    std::vector<int> missingFlashes;  // indices into marks that do not flash
    std::vector<int> missingBeeps;    // indices into marks that do not beep
    std::vector<double> extraFlashes; // clip times of flashes without a beep
    std::vector<double> extraBeeps;   // clip times of beeps without a flash
    // What a real camera adds (see Picture): a camera slower than the file, hand shake, auto exposure that dips
    // while the area is bright, and people walking by outside the area (each crosses the picture once, taking
    // `walkSeconds`, one after the other from the recording's start).
    double cameraFps = 0;
    double cameraStart = 0;
    double cameraJitter = 0;
    CameraStore cameraStore = CameraStore::FirstAtOrAfter;
    int shake = 0;
    double dip = 0;
    double dipLag = 0;
    int walkers = 0;
    double walkSeconds = 4.0;
    int walkerLuma = 110;
    double noiseStrength = 0;   // noise as FFmpeg's noise filter adds it, instead of pictureNoise (see Picture)
    double flicker = 0;
    double flickerHz = 0;
    double flickerPhase = 0;
    int finerEvery = 0;         // the file's encoder codes every N-th frame finerQp steps finer (see Picture)
    double finerQp = 0;
    bool reencoded = false;
    // Each flash begins exactly half a camera picture before the first picture that shows it (a phone whose screen
    // flips with the camera's own clock), instead of at its mark: the beeps, which stay on the marks, wobble against
    // the flashes by up to a picture (a frame, for a camera at the file's rate). The flash stays between the same two
    // pictures as its mark.
    bool flashesOnPictures = false;
    uint32_t seed = 1;          // the picture's noise, jitter and shake
};

// Recording time of the flash onset and of the beep centre of each mark (before removing missing ones).
double flashTime(const SyncPattern& p, double clipTime);
double beepTime(const SyncPattern& p, double clipTime);

// Adds the pattern to a description: one patch for the area and a chirp per beep on every sound track (a stereo AAC
// track at 48 kHz is added when the description has none); sets the picture's noise and exposure from the pattern.
void applySync(Recording& desc, const SyncPattern& p);

// A complete small recording: 320x180, 60 fps, H.264 + AAC 48 kHz stereo, MP4, long enough to hold every mark
// that lies after 0 plus 0.5 s.
Recording syncRecording(const SyncPattern& p);

// A take as a camera in a room films the phone playing the clip: a mid-grey room (luma 70) with two darker pieces
// of furniture, the phone's screen upright left of the middle (dark 20, bright 200), instant exposure, sound with
// a little room noise. Marks, delay, noise and what the camera adds come from `p`; its area, levels and exposure
// are the scene's. H.264 + AAC 48 kHz stereo, MP4, 0.5 s after the last mark.
Recording cameraRecording(SyncPattern p, int width, int height, int fpsNum, int fpsDen = 1);

// ---- Pan pattern: the left half switches bright/dark while a stereo tone switches left/right ----
struct PanPattern {
    double firstFlip = 0.5;     // time of the first side change of the picture
    int flips = 16;             // side changes, alternately to the left (even index) and to the right
    double minGap = 0.7, maxGap = 1.3;  // irregular spacing of the changes, seconds
    uint32_t seed = 3;
    double delayLeftMs = 0;     // sound follows a change to the left this much later
    double delayRightMs = 0;    // ... and a change to the right
    double freq = 1000, amplitude = 0.5;
    int dark = 16, bright = 235;
    double pictureNoise = 0;
    Exposure exposure = Exposure::Instant;
};

// Picture side-change times; change i goes to the left when i is even. Before the first the picture is dark
// (right side) and the tone plays on the right.
std::vector<double> panFlipTimes(const PanPattern& p);

// Adds the pan pattern: a patch over the left half and the switching tone on every sound track (a stereo AAC
// track at 48 kHz is added when the description has none).
void applyPan(Recording& desc, const PanPattern& p);

// A complete small pan recording: 320x180, 30 fps, H.264 + AAC 48 kHz stereo, MP4, 0.7 s after the last change.
Recording panRecording(const PanPattern& p);

// A temporary folder, removed with everything in it when the object goes.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const;
};

}  // namespace recgen
