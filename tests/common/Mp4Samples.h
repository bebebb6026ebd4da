// Where the samples and sample tables of an MP4/QuickTime file lie, so that tests and benchmarks can damage
// exactly the picture data, the sound data or one table of a track. Reads only what our generator writes
// (one 'moov', 32- or 64-bit chunk offsets); anything else gives no tracks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mp4samples {

struct Range {
    size_t at = 0;   // byte offset in the file
    size_t size = 0;
};

struct Track {
    std::string handler;          // "vide", "soun", ...
    std::vector<Range> samples;   // in decoding order
    std::vector<bool> sync;       // per sample: a key sample ('stss'; all when the track has none)
    // Entries of the sample tables (payload after the version and the entry count, or, for 'stsz', after the
    // common size and the count).
    Range stts, stsc, stsz, stco;
};

namespace detail {

inline uint32_t be32(const std::string& d, size_t at)
{
    if (at + 4 > d.size())
        return 0;
    return uint32_t(uint8_t(d[at])) << 24 | uint32_t(uint8_t(d[at + 1])) << 16 | uint32_t(uint8_t(d[at + 2])) << 8 |
           uint8_t(d[at + 3]);
}

inline uint64_t be64(const std::string& d, size_t at)
{
    return uint64_t(be32(d, at)) << 32 | be32(d, at + 4);
}

struct Box {
    std::string type;
    size_t payload = 0;
    size_t end = 0;
};

inline std::vector<Box> children(const std::string& d, size_t from, size_t to)
{
    std::vector<Box> out;
    size_t at = from;
    while (at + 8 <= to) {
        uint64_t size = be32(d, at);
        size_t header = 8;
        if (size == 1) {
            size = be64(d, at + 8);
            header = 16;
        } else if (size == 0) {
            size = to - at;
        }
        if (size < header || size > to - at)
            break;
        out.push_back({d.substr(at + 4, 4), at + header, at + size_t(size)});
        at += size_t(size);
    }
    return out;
}

// A copy: the list is often a temporary.
inline std::optional<Box> find(const std::vector<Box>& boxes, const char* type)
{
    for (const Box& b : boxes)
        if (b.type == type)
            return b;
    return std::nullopt;
}

} // namespace detail

inline std::vector<Track> tracks(const std::string& d)
{
    using namespace detail;
    std::vector<Track> out;
    const std::optional<Box> moov = find(children(d, 0, d.size()), "moov");
    if (!moov)
        return out;
    for (const Box& trak : children(d, moov->payload, moov->end)) {
        if (trak.type != "trak")
            continue;
        const std::optional<Box> mdia = find(children(d, trak.payload, trak.end), "mdia");
        if (!mdia)
            continue;
        const std::vector<Box> inMdia = children(d, mdia->payload, mdia->end);
        const std::optional<Box> hdlr = find(inMdia, "hdlr");
        const std::optional<Box> minf = find(inMdia, "minf");
        if (!hdlr || !minf)
            continue;
        const std::optional<Box> stbl = find(children(d, minf->payload, minf->end), "stbl");
        if (!stbl)
            continue;
        const std::vector<Box> tables = children(d, stbl->payload, stbl->end);
        const std::optional<Box> stsz = find(tables, "stsz");
        const std::optional<Box> stsc = find(tables, "stsc");
        const std::optional<Box> stts = find(tables, "stts");
        const std::optional<Box> stss = find(tables, "stss");
        const std::optional<Box> stco = find(tables, "stco");
        const std::optional<Box> co64 = find(tables, "co64");
        if (!stsz || !stsc || !stts || (!stco && !co64))
            continue;
        Track t;
        t.handler = d.substr(hdlr->payload + 8, 4);
        t.stts = {stts->payload + 8, stts->end - (stts->payload + 8)};
        t.stsc = {stsc->payload + 8, stsc->end - (stsc->payload + 8)};
        t.stsz = {stsz->payload + 12, stsz->end - (stsz->payload + 12)};
        const Box offsets = stco ? *stco : *co64;
        t.stco = {offsets.payload + 8, offsets.end - (offsets.payload + 8)};

        const uint32_t common = be32(d, stsz->payload + 4);
        const uint32_t count = be32(d, stsz->payload + 8);
        std::vector<uint32_t> sizes(count, common);
        if (common == 0)
            for (uint32_t i = 0; i < count; ++i)
                sizes[i] = be32(d, stsz->payload + 12 + 4 * size_t(i));
        std::vector<uint64_t> chunks(be32(d, offsets.payload + 4));
        for (size_t c = 0; c < chunks.size(); ++c)
            chunks[c] = stco ? be32(d, offsets.payload + 8 + 4 * c) : be64(d, offsets.payload + 8 + 8 * c);
        // Sample-to-chunk runs: first chunk (1-based) and samples per chunk, up to the next run.
        const uint32_t runs = be32(d, stsc->payload + 4);
        uint32_t sample = 0;
        for (uint32_t r = 0; r < runs && sample < count; ++r) {
            const size_t e = stsc->payload + 8 + 12 * size_t(r);
            const uint32_t first = be32(d, e), perChunk = be32(d, e + 4);
            const uint32_t last = r + 1 < runs ? be32(d, e + 12) - 1 : uint32_t(chunks.size());
            for (uint32_t c = first; c <= last && c >= 1 && c <= chunks.size() && sample < count; ++c) {
                uint64_t at = chunks[c - 1];
                for (uint32_t k = 0; k < perChunk && sample < count; ++k, ++sample) {
                    t.samples.push_back({size_t(at), sizes[sample]});
                    at += sizes[sample];
                }
            }
        }
        t.sync.assign(t.samples.size(), !stss);
        if (stss)
            for (uint32_t i = 0, n = be32(d, stss->payload + 4); i < n; ++i) {
                const uint32_t s = be32(d, stss->payload + 8 + 4 * size_t(i));
                if (s >= 1 && s <= t.sync.size())
                    t.sync[s - 1] = true;
            }
        out.push_back(std::move(t));
    }
    return out;
}

inline const Track* track(const std::vector<Track>& list, const char* handler)
{
    for (const Track& t : list)
        if (t.handler == handler)
            return &t;
    return nullptr;
}
// The pointer would outlive a temporary list.
const Track* track(std::vector<Track>&&, const char*) = delete;

} // namespace mp4samples
