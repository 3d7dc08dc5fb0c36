// Stand-ins for the data session's locked workers and its write-seek check, which the
// work-in-progress layer calls back in the API layer: they keep one deduplicated object in
// memory, keep the WIP context's position as the real workers do, and record every call.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vederivi/osclt_api.h"

namespace data_double {

struct Call {
    std::string name;
    std::uint64_t offset;  // seek offset, or bytes asked for
    bool truncate;
};

struct Workers {
    std::vector<std::uint8_t> object;
    std::map<std::string, std::vector<std::uint8_t>> parents;  // by key
    std::uint64_t writePos = 0, readPos = 0;
    std::vector<Call> calls;
    // Status a worker returns instead of working, by name ("SeekToWriteBytes", "WriteBytes",
    // "SeekToReadBytes", "ReadBytes", "ReadParentExtent", "SeekToReadParentExtents").
    std::map<std::string, std::int32_t> status;

    std::vector<std::string> names() const;
};

// Installs the workers while it lives.
class Guard {
public:
    Guard();
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Workers workers;
};

}  // namespace data_double
