// Writes newc cpio members for the tests as "cpio -H newc" lays them out: magic,
// thirteen "%08lx" fields, the name with its NUL, padding to 4, the data, padding to 4.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace cpiogen {

inline std::string hex8(uint64_t v) {
    char b[16];
    snprintf(b, sizeof b, "%08lx", static_cast<unsigned long>(v));
    return b;
}

inline std::string newc(const std::string& name, uint32_t mode, const std::string& data, const char* magic = "070701",
                        uint32_t ino = 1, uint64_t mtime = 1600000000) {
    std::string h = magic;
    const uint64_t f[13] = {ino, mode, 0, 0, 1, mtime, data.size(), 8, 1, 0, 0, name.size() + 1, 0};
    for (uint64_t v : f) h += hex8(v);
    h += name;
    h += '\0';
    while (h.size() % 4) h += '\0';
    h += data;
    while (h.size() % 4) h += '\0';
    return h;
}

}  // namespace cpiogen
