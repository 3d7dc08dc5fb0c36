// Frame sizes of the session exchanges, typed from the protocol's tables: for each port,
// opcode and negotiated version, where the request's body ends and how long a successful
// reply frame is (header included). The client's tests and the simulator's tests both
// check against it, so neither side's layout is taken on trust.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace simtest {

struct FrameSize {
    std::uint8_t protocol;  // 4 command port, 5 data port
    std::uint8_t opcode;
    std::uint8_t version;
    std::uint32_t request_end;
    std::uint32_t reply_size;
};

// Server-properties record sizes, versions 4 to 11.
constexpr std::uint32_t kServerPropertiesRecord[8] = {1030, 1119, 1419, 1434, 1435, 1437, 1438, 1443};
// Server-properties request body ends, versions 4 to 11.
constexpr std::uint32_t kServerPropertiesRequestEnd[8] = {1078, 1338, 1600, 1600, 1600, 1608, 1608, 2132};

inline std::vector<FrameSize> session_frame_sizes() {
    std::vector<FrameSize> rows;
    for (std::uint8_t protocol : {std::uint8_t{4}, std::uint8_t{5}}) {
        for (std::uint8_t v = 4; v <= 11; ++v) {
            rows.push_back({protocol, 1, v, 102, v >= 11 ? 114u : 38u});
            rows.push_back({protocol, static_cast<std::uint8_t>(protocol == 4 ? 35 : 38), v,
                            kServerPropertiesRequestEnd[v - 4], 36 + 4 + kServerPropertiesRecord[v - 4]});
            rows.push_back({protocol, 3, v, 34, 36});
        }
    }
    return rows;
}

// Credentials record that starts every request body after the session exchanges,
// with its u32 size: 520 below version 5, 780 at 5 to 10, 1304 from 11.
inline std::uint32_t body_start(std::uint8_t v) {
    return 32 + 1 + 1 + 4 + (v >= 11 ? 1304u : v >= 5 ? 780u : 520u);
}
// List handle and object-store record sizes, versions 4 to 11.
constexpr std::uint32_t kListHandle[8] = {8, 16, 37, 37, 37, 37, 37, 37};
constexpr std::uint32_t kObjectStoreRecord[8] = {686, 717, 18092, 18102, 18102, 18102, 18102, 18103};

// Teamed mode sessions from version 6: command 66, data 63 (UUID) and 64.
inline std::vector<FrameSize> teamed_mode_frame_sizes() {
    std::vector<FrameSize> rows;
    for (std::uint8_t v = 6; v <= 11; ++v) {
        const std::uint32_t more = v == 11 ? 524 : 0;
        const std::uint32_t store = kObjectStoreRecord[v - 4];
        rows.push_back({4, 66, v, 1100 + more, 36 + 4 + store});
        rows.push_back({5, 63, v, body_start(v), 36 + 4 + 16});
        rows.push_back({5, 64, v, 1360 + more, 36 + 4 + store + 4 + (v >= 7 ? 979u : 955u)});
    }
    return rows;
}

// Object-store commands: create, modify, delete (reply with the 57-byte teaming record from
// version 6) and list (reply for `stores` stores).
inline std::vector<FrameSize> store_frame_sizes(std::uint32_t stores) {
    constexpr std::uint32_t kString = 4 + 256;
    constexpr std::uint32_t kPolicies = (4 + 1) + (4 + 16) + (4 + 24);  // write, quota, retention
    constexpr std::uint32_t kTeamingPolicy = 4 + 17310;
    constexpr std::uint32_t kStoreTeaming = 4 + 57 + 1;  // record and team-member change
    std::vector<FrameSize> rows;
    for (std::uint8_t v = 4; v <= 11; ++v) {
        const std::uint32_t teamedReply = 36 + (v >= 6 ? 4 + 57 : 0);
        rows.push_back({4, 37, v,
                        body_start(v) + 2 * kString + kPolicies + (v >= 5 ? 4 + 1 : 0) +
                            (v >= 6 ? kTeamingPolicy : 0) + kString + (v >= 6 ? kStoreTeaming : 0),
                        teamedReply});
        rows.push_back({4, 38, v,
                        body_start(v) + 2 * kString + kPolicies + (v >= 7 ? 2 : 0) +
                            (v >= 6 ? kTeamingPolicy + kStoreTeaming : 0),
                        teamedReply});
        rows.push_back({4, 39, v, body_start(v) + kString + (v >= 6 ? kStoreTeaming : 0), teamedReply});
        const std::uint32_t h = kListHandle[v - 4];
        rows.push_back({4, 36, v, body_start(v) + (4 + 261) + 4 + (4 + h),
                        36 + (4 + h) + 1 + 1 + 4 + stores * (4 + kObjectStoreRecord[v - 4])});
    }
    return rows;
}

// Object commands with M bytes of meta data: create, modify meta, delete.
inline std::vector<FrameSize> object_frame_sizes(std::uint32_t m) {
    std::vector<FrameSize> rows;
    for (std::uint8_t v = 4; v <= 11; ++v) {
        const std::uint32_t c = body_start(v);
        const std::uint32_t reply = v >= 6 ? 132 : 36;
        rows.push_back({4, 41, v, c + (v >= 6 ? 1154 : 1049) + m, reply});
        rows.push_back({4, 42, v, c + (v >= 6 ? 1137 : 1040) + m, reply});
        rows.push_back({4, 43, v, c + (v >= 6 ? 617u : 520u), reply});
    }
    return rows;
}

// Teaming identities from version 6: the request is the body start alone.
inline std::vector<FrameSize> teaming_frame_sizes() {
    std::vector<FrameSize> rows;
    for (std::uint8_t v = 6; v <= 11; ++v) {
        rows.push_back({4, 64, v, body_start(v), 36 + 4 + 16});
        rows.push_back({4, 65, v, body_start(v), 36 + 4 + 17310});
    }
    return rows;
}

// Object list filter, data-job list filter, object and data-job record sizes, versions 4 to 11.
constexpr std::uint32_t kObjectListFilter[8] = {838, 1359, 1359, 1359, 1359, 1359, 1359, 2144};
constexpr std::uint32_t kDataJobListFilter[8] = {3117, 3117, 8121, 8121, 8121, 8121, 8121, 8381};
constexpr std::uint32_t kObjectRecord[8] = {840, 859, 955, 979, 979, 979, 979, 979};
constexpr std::uint32_t kDataJobRecord[8] = {1563, 8084, 8256, 8896, 8949, 8950, 8950, 12019};

// Listings: a page of `objects` objects with a meta block of `metaBlock` bytes, a page of
// `jobs` data jobs, and the two counts (from version 5).
inline std::vector<FrameSize> listing_frame_sizes(std::uint32_t objects, std::uint32_t metaBlock, std::uint32_t jobs) {
    std::vector<FrameSize> rows;
    for (std::uint8_t v = 4; v <= 11; ++v) {
        const std::uint32_t c = body_start(v);
        const std::uint32_t h = kListHandle[v - 4];
        const std::uint32_t fo = kObjectListFilter[v - 4];
        const std::uint32_t fj = kDataJobListFilter[v - 4];
        rows.push_back({4, 40, v, c + 278 + fo + h,
                        36 + 4 + h + 2 + 4 + objects * (4 + kObjectRecord[v - 4]) + 4 + metaBlock});
        rows.push_back({4, 44, v, c + (v >= 5 ? 274u : 272u) + fj + h,
                        36 + 4 + h + 2 + 4 + jobs * (4 + kDataJobRecord[v - 4])});
        if (v >= 5) {
            rows.push_back({4, 50, v, c + 264 + fo, 44});
            rows.push_back({4, 51, v, c + 264 + fj, 44});
        }
    }
    return rows;
}

// Data jobs and flush, versions 4 to 11: start, finish, flush requests and replies.
constexpr std::uint32_t kStartJob[8][2] = {{1078, 66},    {1598, 2759},  {1630, 20574}, {1630, 20623},
                                           {1630, 20624}, {1630, 20626}, {1630, 20627}, {2154, 20633}};
constexpr std::uint32_t kFinishJob[8][2] = {{770, 1603},  {1282, 8124}, {1350, 8296}, {1754, 8936},
                                            {1807, 8989}, {1807, 8990}, {1807, 8990}, {5140, 12059}};
constexpr std::uint32_t kFlush[8][2] = {{778, 308},   {1292, 5788}, {1360, 5868}, {1764, 6104},
                                        {1817, 6104}, {1817, 6104}, {1817, 6104}, {5150, 6104}};

// Data jobs and byte mode on the data port; the reply of a read is without its payload.
inline std::vector<FrameSize> data_frame_sizes() {
    std::vector<FrameSize> rows;
    for (std::uint8_t v = 4; v <= 11; ++v) {
        const std::uint32_t c = body_start(v);
        rows.push_back({5, 39, v, kStartJob[v - 4][0], kStartJob[v - 4][1]});
        rows.push_back({5, 40, v, kFinishJob[v - 4][0], kFinishJob[v - 4][1]});
        rows.push_back({5, 48, v, kFlush[v - 4][0], kFlush[v - 4][1]});
        rows.push_back({5, 42, v, c + 8 + 1 + 1 + 4, 36 + 4});
        rows.push_back({5, 43, v, c + 8 + 4, 36 + 4});
        rows.push_back({5, 46, v, c + 8 + 4, 36});
        rows.push_back({5, 47, v, c + 8 + 4, 36 + 1 + 4});
    }
    return rows;
}

// Section mode on the data port, frames without their payloads: seek to write sections,
// match, store (from version 4); seek to read sections, get manifest, get chunks (from 5).
inline std::vector<FrameSize> section_frame_sizes() {
    std::vector<FrameSize> rows;
    for (std::uint8_t v = 4; v <= 11; ++v) {
        const int by = v == 4 ? 0 : v <= 10 ? 1 : 2;
        rows.push_back({5, 41, v, std::array<std::uint32_t, 3>{582, 842, 1366}[by], 50});
        rows.push_back({5, 44, v, std::array<std::uint32_t, 3>{582, 842, 1366}[by], 48});
        rows.push_back({5, 45, v, std::array<std::uint32_t, 3>{590, 850, 1374}[by], 40});
        if (v >= 5) {
            rows.push_back({5, 54, v, v == 5 ? 840u : v <= 10 ? 842u : 1366u, 50});
            rows.push_back({5, 55, v, v <= 10 ? 834u : 1358u, 52});
            rows.push_back({5, 56, v, v <= 10 ? 842u : 1366u, 48});
        }
    }
    return rows;
}

// Scratchpad from version 7, for n partition entries sent and k statistics returned; the
// read's reply without its payload.
inline std::vector<FrameSize> scratchpad_frame_sizes(std::uint32_t n, std::uint32_t k) {
    std::vector<FrameSize> rows;
    for (std::uint8_t v = 7; v <= 11; ++v) {
        const bool v11 = v == 11;
        rows.push_back({5, 69, v, v11 ? 1350u : 826u, 36});
        rows.push_back({5, 70, v, (v11 ? 1610u : v == 7 ? 826u : 1086u) + 10 * n, 46});
        rows.push_back({5, 71, v, (v11 ? 1604u : v == 7 ? 820u : 1080u) + 2 * n, 38 + 30 * k});
        rows.push_back({5, 72, v, (v11 ? 1344u : 820u) + 2 * n, 36});
        rows.push_back({5, 73, v, (v11 ? 1346u : 822u) + 10 * n, 36});
    }
    return rows;
}

// Parents from version 5 (reads from 7), clones from 5 with N parent extents, verify
// from 10; the parent read's reply without its payload.
inline std::vector<FrameSize> parent_frame_sizes(std::uint32_t n) {
    std::vector<FrameSize> rows;
    for (std::uint8_t v = 5; v <= 11; ++v) {
        const std::uint32_t more = v == 11 ? 524 : 0;
        rows.push_back({5, 59, v, 1078 + more, 36 + 4 + (v >= 7 ? 979u : v == 6 ? 955u : 859u)});
        rows.push_back({5, 60, v, 1078 + more, 36});
        rows.push_back({5, 57, v, 832 + more, 36});
        rows.push_back({5, 58, v, 842 + more + 284 * n, 332});
        if (v >= 7) {
            rows.push_back({5, 74, v, 824 + more, 40});
            rows.push_back({5, 75, v, 1102 + more, 42});
        }
        if (v >= 10) rows.push_back({5, 78, v, 835 + more, 172});
    }
    return rows;
}

// Bids, skips and regions from version 6 (skip of parent extent bytes from 7), with k
// regions in the reply; the bid's reply without its payload.
inline std::vector<FrameSize> teamed_data_frame_sizes(std::uint32_t k) {
    std::vector<FrameSize> rows;
    for (std::uint8_t v = 6; v <= 11; ++v) {
        const std::uint32_t more = v == 11 ? 524 : 0;
        rows.push_back({5, 65, v, 846 + more, 100});
        rows.push_back({5, 66, v, 832 + more, 40});
        rows.push_back({5, 67, v, 830 + more, 38});
        rows.push_back({5, 68, v, v == 6 ? 842u : 1102 + more, (v == 6 ? 62 : 63) + 37 * k});
        if (v >= 7) rows.push_back({5, 76, v, 1102 + more, 38});
    }
    return rows;
}

// Client permissions and server properties from version 5; the lists for k entries.
inline std::vector<FrameSize> permission_frame_sizes(std::uint32_t k) {
    std::vector<FrameSize> rows;
    for (std::uint8_t v = 5; v <= 11; ++v) {
        const std::uint32_t c = body_start(v);
        const std::uint32_t h = kListHandle[v - 4];
        rows.push_back({4, 54, v, c + 285, 36});
        rows.push_back({4, 55, v, c + 2, 36});
        rows.push_back({4, 56, v, c + 8 + h, 36 + 4 + h + 2 + 4 + k * 527});
        rows.push_back({4, 57, v, c + 787, 36});
        rows.push_back({4, 58, v, c + 527, 36});
        rows.push_back({4, 59, v, c + 520, 36});
        rows.push_back({4, 60, v, c + 260, 36});
        rows.push_back({4, 61, v, c + 268 + h, 36 + 4 + h + 2 + 4 + k * 260});
        rows.push_back({4, 62, v, c + 520, 36});
        rows.push_back({4, 63, v, c + 520, 36});
    }
    return rows;
}

// Copy jobs: queue (worked sizes 1890, 2410, 3194, 4242), cancels, the two lists for k
// jobs and the two counts (from version 5).
constexpr std::uint32_t kCopyJobRecord[8] = {3301, 9394, 9506, 9742, 9742, 10543, 10543, 11065};
inline std::vector<FrameSize> copy_frame_sizes(std::uint32_t k) {
    std::vector<FrameSize> rows;
    for (std::uint8_t v = 4; v <= 11; ++v) {
        const std::uint32_t c = body_start(v);
        const std::uint32_t h = kListHandle[v - 4];
        const std::uint32_t f = v >= 11 ? 7517 : 6472;
        const std::uint32_t queue = v == 4 ? 1890 : v <= 8 ? 2410 : v <= 10 ? 3194 : 4242;
        rows.push_back({4, 47, v, queue, 44});
        rows.push_back({4, 48, v, c + 268, 36});
        rows.push_back({4, 49, v, c + 268, 36});
        const std::uint32_t list = c + 264 + f + (v >= 5 ? 2 : 0) + 8 + h;
        const std::uint32_t reply = 36 + 4 + h + 2 + 4 + k * (4 + kCopyJobRecord[v - 4]);
        rows.push_back({4, 45, v, list, reply + 4});
        rows.push_back({4, 46, v, list, reply});
        if (v >= 5) {
            rows.push_back({4, 52, v, c + 264 + f, 44});
            rows.push_back({4, 53, v, c + 264 + f, 44});
        }
    }
    return rows;
}

}  // namespace simtest
