#pragma once
// A media source with scripted pictures and sound blocks, for cases a real file cannot produce on demand
// (broken time stamps, odd rates, decode errors).
#include "SourceMf.h"

#include <deque>
#include <utility>

struct FakeSource : velk::MediaSource {
    std::deque<std::pair<std::vector<float>, double>> blocks;
    std::deque<velk::Frame> frames;
    int audioEndCode = 0;  // returned when the blocks run out
    int videoEndCode = 0;
    int tracks = 1;

    FakeSource(int rate, int channels)
    {
        info.kind = 1;
        info.hasAudio = true;
        info.audioRate = rate;
        info.audioChannels = channels;
        info.duration = 10.0;
    }
    bool seekVideo(double) override { return false; }
    int nextVideo(velk::Frame& out) override
    {
        if (frames.empty()) {
            if (videoEndCode < 0)
                error = "picture broke";
            return videoEndCode;
        }
        out = std::move(frames.front());
        frames.pop_front();
        return 1;
    }
    int nextAudio(std::vector<float>& interleaved, double& seconds) override
    {
        if (blocks.empty()) {
            if (audioEndCode < 0)
                error = "sound broke";
            return audioEndCode;
        }
        interleaved = std::move(blocks.front().first);
        seconds = blocks.front().second;
        blocks.pop_front();
        return 1;
    }
    bool setAudioTrack(int track) override { return track >= 0 && track < tracks; }

    // A block of `frames` frames whose every sample is `value`.
    void add(double time, int frameCount, float value = 0.25f)
    {
        blocks.push_back({std::vector<float>(size_t(frameCount) * info.audioChannels, value), time});
    }
    void addPicture(int w, int h, uint8_t luma, double time)
    {
        velk::Frame f;
        f.alloc(w, h, false);
        std::fill(f.y.begin(), f.y.end(), luma);
        f.time = time;
        frames.push_back(std::move(f));
    }
};
