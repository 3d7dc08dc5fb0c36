// Frame sizes of the session exchanges, typed from the protocol's tables: for each port,
// opcode and negotiated version, where the request's body ends and how long a successful
// reply frame is (header included). The client's tests and the simulator's tests both
// check against it, so neither side's layout is taken on trust.
#pragma once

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

}  // namespace simtest
