#pragma once
// A media source with scripted pictures and sound blocks, for cases a real file cannot produce on demand
// (broken time stamps, odd rates, decode errors, damage at chosen places).
#include "SourceMf.h"

#include <deque>
#include <utility>

struct FakeSource : velk::MediaSource {
    std::deque<std::pair<std::vector<float>, double>> blocks;
    std::deque<velk::Frame> frames;
    // Per block: damage the decoder met before handing it out (errors, and of them time errors); none when
    // the list is shorter than the blocks. Per picture: reported damaged, key picture.
    std::deque<std::pair<int, int>> blockDamage;
    std::deque<std::pair<bool, bool>> pictureFlags;
    int audioEndCode = 0;  // returned when the blocks run out
    int videoEndCode = 0;
    int endErrors = 0;     // errors met after the last block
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
    int nextLuma(velk::Frame& scratch, velk::LumaView& out) override
    {
        const int r = velk::MediaSource::nextLuma(scratch, out);
        out.damaged = out.key = false;
        if (r == 1 && !pictureFlags.empty()) {
            out.damaged = pictureFlags.front().first;
            out.key = pictureFlags.front().second;
            pictureFlags.pop_front();
        }
        return r;
    }
    int nextAudio(std::vector<float>& interleaved, double& seconds) override
    {
        if (blocks.empty()) {
            audioErrors += endErrors;
            endErrors = 0;
            if (audioEndCode < 0)
                error = "sound broke";
            return audioEndCode;
        }
        if (!blockDamage.empty()) {
            audioErrors += blockDamage.front().first;
            audioTimeErrors += blockDamage.front().second;
            blockDamage.pop_front();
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
