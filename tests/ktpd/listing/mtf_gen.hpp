// Writes MTF streams for the tests from the format's own description: descriptor
// blocks on logical block boundaries with their XOR header checksums, streams on
// 4-byte boundaries with theirs, a padding stream to the next block boundary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mtfgen {

inline void put16(std::string& s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}
inline void put32(std::string& s, size_t at, uint32_t v) {
    put16(s, at, static_cast<uint16_t>(v & 0xFFFF));
    put16(s, at + 2, static_cast<uint16_t>(v >> 16));
}
inline void put64(std::string& s, size_t at, uint64_t v) {
    put32(s, at, static_cast<uint32_t>(v));
    put32(s, at + 4, static_cast<uint32_t>(v >> 32));
}
inline uint16_t get16(const std::string& s, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}
inline uint16_t xor_words(const std::string& s, size_t at, int words) {
    uint16_t x = 0;
    for (int i = 0; i < words; ++i) x ^= get16(s, at + 2 * i);
    return x;
}

// Packed date: year 14 bits, month 4, day 5, hour 5, minute 6, second 6.
inline std::string packed_date(int y, int mo, int d, int h, int mi, int se) {
    const uint64_t v = (static_cast<uint64_t>(y) << 26) | (static_cast<uint64_t>(mo) << 22) |
                       (static_cast<uint64_t>(d) << 17) | (static_cast<uint64_t>(h) << 12) |
                       (static_cast<uint64_t>(mi) << 6) | static_cast<uint64_t>(se);
    std::string s(5, '\0');
    for (int i = 0; i < 5; ++i) s[i] = static_cast<char>((v >> (8 * (4 - i))) & 0xFF);
    return s;
}

inline std::string utf16(const std::string& ascii) {
    std::string s;
    for (char c : ascii) {
        s += c;
        s += '\0';
    }
    return s;
}

struct Dblk {
    std::string id;
    std::string fixed;  // bytes 52.. of the DBLK (the kind's own fields)
    std::vector<std::pair<size_t, std::string>> strings;  // tape address offset -> bytes
    std::vector<std::pair<std::string, std::string>> streams;  // id -> data
    uint32_t control_block_id = 0;
    uint8_t string_type = 1;
    bool pad_stream = true;
};

class Writer {
public:
    explicit Writer(uint32_t blksize = 1024) : blk_(blksize) {}
    std::string out;

    static std::string stream_header(const std::string& id, uint64_t len) {
        std::string h(22, '\0');
        h.replace(0, 4, id);
        put64(h, 8, len);
        put16(h, 20, xor_words(h, 0, 10));
        return h;
    }

    // Appends a DBLK at the next block boundary; returns its stream position.
    size_t add(const Dblk& d) {
        while (out.size() % blk_) out += '\0';
        const size_t start = out.size();
        std::string b(52, '\0');
        b += d.fixed;
        if (b.size() < 100) b.resize(100, '\0');
        for (const auto& [ta, bytes] : d.strings) {
            if (b.size() < ta + 4) b.resize(ta + 4, '\0');
            put16(b, ta, static_cast<uint16_t>(bytes.size()));
            put16(b, ta + 2, static_cast<uint16_t>(b.size()));
            b += bytes;
        }
        while (b.size() % 4) b += '\0';
        b.replace(0, 4, d.id);
        put16(b, 8, static_cast<uint16_t>(b.size()));
        put32(b, 36, d.control_block_id);
        b[48] = static_cast<char>(d.string_type);
        put16(b, 50, xor_words(b, 0, 25));
        out += b;
        for (const auto& [sid, data] : d.streams) {
            while (out.size() % 4) out += '\0';
            out += stream_header(sid, data.size());
            out += data;
        }
        if (d.pad_stream) {
            while (out.size() % 4) out += '\0';
            size_t end = (out.size() + 22 + blk_ - 1) / blk_ * blk_;
            out += stream_header("SPAD", end - out.size() - 22);
            out.resize(end, '\0');
        }
        return start;
    }
    // Pads the last block to its full size (a stream ends on a block boundary).
    std::string& finish() {
        while (out.size() % blk_) out += '\0';
        return out;
    }
    uint32_t blk_;
};

inline std::string fixed_with(size_t size, const std::vector<std::pair<size_t, std::string>>& at) {
    std::string f(size, '\0');
    for (const auto& [off, bytes] : at) f.replace(off - 52, bytes.size(), bytes);
    return f;
}
inline std::string le32s(uint32_t v) {
    std::string s(4, '\0');
    put32(s, 0, v);
    return s;
}
inline std::string le16s(uint16_t v) {
    std::string s(2, '\0');
    put16(s, 0, v);
    return s;
}

// ---- descriptor blocks of the kinds the listing knows ----

inline const std::string kMod = packed_date(2020, 1, 2, 3, 4, 5);
inline const std::string kCreate = packed_date(2019, 12, 31, 23, 59, 58);

inline Dblk tape(uint16_t lbs = 1024) {
    Dblk d;
    d.id = "TAPE";
    d.fixed = fixed_with(48, {{84, le16s(lbs)}});
    d.strings = {{68, "tapename"}, {76, "SECRET"}};
    d.pad_stream = false;
    return d;
}
inline Dblk sset(const std::string& desc = "daily", uint32_t attribs = 0, const std::string& name = "set1") {
    Dblk d;
    d.id = "SSET";
    d.fixed = fixed_with(48, {{52, le32s(attribs)}});
    d.strings = {{64, name}, {68, desc}};
    d.pad_stream = false;
    return d;
}
inline Dblk volb(const std::string& device, const std::string& volume, const std::string& machine) {
    Dblk d;
    d.id = "VOLB";
    d.fixed = std::string(48, '\0');
    d.strings = {{56, device}, {60, volume}, {64, machine}};
    d.pad_stream = false;
    return d;
}
inline Dblk dirb(const std::string& name, uint32_t attribs = 0, uint32_t cbid = 0) {
    Dblk d;
    d.id = "DIRB";
    d.fixed = fixed_with(48, {{52, le32s(attribs)}, {56, kMod}, {61, kCreate}});
    if (!(attribs & 0x20000)) d.strings = {{80, name}};
    d.control_block_id = cbid;
    return d;
}
inline Dblk file(const std::string& name, const std::string& data, uint32_t attribs = 0) {
    Dblk d;
    d.id = "FILE";
    d.fixed = fixed_with(48, {{52, le32s(attribs)}, {56, kMod}, {61, kCreate}});
    d.strings = {{84, name}};
    d.streams = {{"STAN", data}};
    return d;
}
inline Dblk eset(uint32_t attribs = 0) {
    Dblk d;
    d.id = "ESET";
    d.fixed = fixed_with(48, {{52, le32s(attribs)}});
    d.pad_stream = false;
    return d;
}

// Tape, set, volume, directories and files (one named in its block, one in its
// name stream and corrupt), end of set; *starts gets each block's position.
inline std::string sample_stream(std::vector<size_t>* starts) {
    Writer w;
    starts->push_back(w.add(tape()));
    starts->push_back(w.add(sset()));
    starts->push_back(w.add(volb("C:", "VOL/", "HOST")));
    starts->push_back(w.add(dirb(std::string("dir1\0dir2\0\0", 11))));
    std::string big;
    for (int i = 0; i < 3000; ++i) big += static_cast<char>(i * 31);
    starts->push_back(w.add(file("a.txt", big)));
    // Directory and file named in their PNAM / FNAM streams; the file is corrupt.
    Dblk d = dirb("", 0x20000);
    d.streams = {{"PNAM", utf16("sub")}};
    starts->push_back(w.add(d));
    Dblk f = file("", "x", 0x20000 | 0x40000);
    f.streams = {{"FNAM", utf16("b.bin")}, {"STAN", "xyz"}};
    starts->push_back(w.add(f));
    starts->push_back(w.add(eset()));
    return w.finish();
}

// Files whose stream headers lie across a logical block end, cut at every place a
// 4-byte aligned header can be (4 to 20 bytes in the first block, and none), after one
// block of data or three; one file's second data stream cut too; then a directory and
// a file named in their name streams.
struct CutHeaderStream {
    std::string data;
    std::vector<size_t> at;  // TAPE, SSET, VOLB, DIRB, the files named in their blocks, ESET
    std::vector<std::string> names;  // of those files, in the directory "d"
    size_t sub_at = 0;               // the directory "sub" named in its PNAM
    size_t h_at = 0;                 // the file "h.bin" named in its FNAM
};
inline CutHeaderStream cut_header_stream() {
    CutHeaderStream c;
    Writer w;
    c.at.push_back(w.add(tape()));
    c.at.push_back(w.add(sset()));
    c.at.push_back(w.add(volb("C:", "VOL/", "HOST")));
    c.at.push_back(w.add(dirb(std::string("d\0", 2))));
    // A FILE named "fNN" has its streams 104 bytes into its block: the STAN header,
    // then its data; a data length of 1024 * blocks - 104 - 22 - held puts the next
    // header `held` bytes before a block end.
    for (int blocks : {1, 3}) {
        for (int held : {4, 8, 12, 16, 20, 0}) {
            const std::string name = 'f' + std::to_string(blocks) + std::to_string(held);
            const size_t len = static_cast<size_t>(1024 * blocks - 104 - 22 - held);
            std::string data(len, '\0');
            for (size_t i = 0; i < len; ++i) data[i] = static_cast<char>('a' + i % 23);
            c.at.push_back(w.add(file(name, data)));
            c.names.push_back(name);
        }
    }
    // Two data streams: the second one's header is cut 12 bytes before the block end.
    Dblk two = file("g", std::string(1024 - 104 - 22 - 12, 'x'));
    two.streams.push_back({"CSUM", "1234"});
    c.at.push_back(w.add(two));
    c.names.push_back("g");
    Dblk pd = dirb("", 0x20000);
    pd.streams = {{"PNAM", utf16("sub")}};
    c.sub_at = w.add(pd);
    Dblk pf = file("", std::string(900, 'y'), 0x20000);
    pf.streams = {{"FNAM", utf16("h.bin")}, {"STAN", std::string(900, 'y')}};
    c.h_at = w.add(pf);
    c.at.push_back(w.add(eset()));
    c.data = w.finish();
    return c;
}

}  // namespace mtfgen
