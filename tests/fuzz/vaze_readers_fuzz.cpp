// libFuzzer harness: the Fibre Channel link's readers of appliance answers, the
// discovery records and the INQUIRY page-83h designation descriptors. The input is both
// answers at once, copied into a buffer of exactly its size so any read past it is caught.
//
// Seeds (corpus/vaze_readers): discovery answers with one and two records, an alias
// running past the end, a zero-length identifier field, and page-83h pages with NAA
// descriptors of each association, an ASCII descriptor and a page length past the bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "vaze/vaze_link.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::vector<uint8_t> buf(data, data + size);
    const uint8_t* p = buf.empty() ? nullptr : buf.data();
    for (const VazeDiscoveryRecord& r : vaze_lib_read_discovery_records(p, static_cast<int>(size))) {
        // Every record's texts end inside their fields.
        if (std::memchr(r.identifier, 0, sizeof r.identifier) == nullptr) __builtin_trap();
        if (std::memchr(r.alias, 0, sizeof r.alias) == nullptr) __builtin_trap();
    }
    std::uint64_t wwnn = 1, wwpn = 1;
    vaze_lib_get_wwns(p, static_cast<int>(size), &wwnn, &wwpn);
    vaze_lib_get_wwns(p, static_cast<int>(size), nullptr, nullptr);
    return 0;
}
