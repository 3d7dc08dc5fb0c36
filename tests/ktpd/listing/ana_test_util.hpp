// Helpers of the analyser tests: a listing captured in memory, chunked feeding and
// little shell runs of the archivers.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ktpd/listing/ana_state.hpp"
#include "ktpd/listing/analysers.hpp"

// The listing file of the shared state a, in memory while the capture lives.
struct ListingCapture {
    AnaState& ana;
    char* buf = nullptr;
    size_t size = 0;
    explicit ListingCapture(AnaState& a) : ana(a) { ana.saveset.F_list_file = open_memstream(&buf, &size); }
    ~ListingCapture() {
        if (ana.saveset.F_list_file != nullptr) fclose(ana.saveset.F_list_file);
        ana.saveset.F_list_file = nullptr;
        free(buf);
    }
    std::string text() {
        fflush(ana.saveset.F_list_file);
        return std::string(buf, size);
    }
};

// Hands data to fn(chunk, n, position) in chunks of the given sizes (cycled), each
// chunk a copy of its own as the writer's blocks are.
template <class Fn>
void for_each_chunk(const std::string& data, const std::vector<int>& sizes, Fn fn) {
    size_t at = 0, k = 0;
    while (at < data.size()) {
        const size_t n = std::min<size_t>(static_cast<size_t>(sizes[k++ % sizes.size()]), data.size() - at);
        std::string chunk = data.substr(at, n);
        fn(chunk.data(), static_cast<int>(n), at);
        at += n;
    }
}

inline std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    std::string line;
    while (std::getline(ss, line))
        if (!line.empty()) out.push_back(line);
    return out;
}

inline std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline int run(const std::string& cmd) { return std::system(cmd.c_str()); }

// A listing line split into its quoted name and the blank-separated fields after it.
struct LisLine {
    std::string name;
    std::vector<std::string> fields;
};
inline LisLine parse_line(const std::string& l) {
    LisLine r;
    const size_t q = l.find('"', 1);
    r.name = l.substr(1, q - 1);
    std::stringstream ss(l.substr(q + 1));
    std::string tok;
    while (ss >> tok) r.fields.push_back(tok);
    return r;
}
