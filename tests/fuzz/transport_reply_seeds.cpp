// Writes the payload-exchange seeds of the transport reply harness into the directory
// given. Each is a reply to one payload exchange: header, operation code, response flag,
// status 0, zero fields, and a payload. The harness writes the digest (bit 7 of byte 1),
// so the seeds leave it zero; a compressed reply at version 8 with the checksums-off flag
// carries none at all and has body and payload in the compressed-buffer format, every
// region stored as it is.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void be(Bytes& b, std::uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The compressed-buffer format with one stored region.
Bytes stored(const Bytes& bytes) {
    Bytes out;
    be(out, 1, 2);
    out.push_back(0);
    be(out, bytes.size(), 4);
    be(out, 2 + 17, 4);
    be(out, bytes.size(), 4);
    be(out, 0, 4);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

Bytes reply(std::uint8_t opcode, std::uint8_t version, std::uint8_t flags, std::size_t payloadSize) {
    Bytes body = {opcode, 1, 0, 0};
    body.resize(body.size() + 32, 0);
    // The payload count that follows the fixed fields in most replies.
    body[body.size() - 4] = static_cast<std::uint8_t>(payloadSize >> 8);
    body[body.size() - 3] = static_cast<std::uint8_t>(payloadSize);
    Bytes payload(payloadSize);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    if ((flags & 2) != 0) {
        body = stored(body);
        if (!payload.empty()) payload = stored(payload);
    }
    Bytes frame(16, 0);
    be(frame, 32 + body.size() + payload.size(), 4);
    be(frame, payload.size(), 4);
    be(frame, 2, 4);  // the exchange id the harness's transport waits for
    frame.push_back(0);
    frame.push_back(flags);
    frame.push_back(5);  // data port
    frame.push_back(version);
    frame.insert(frame.end(), body.begin(), body.end());
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    struct Exchange {
        int mode;
        std::uint8_t opcode;
        std::uint8_t version;
    };
    const Exchange exchanges[] = {{4, 47, 5}, {5, 75, 7}, {6, 44, 5}, {7, 55, 6},
                                  {8, 56, 6}, {9, 65, 6}, {10, 70, 7}};
    for (const Exchange& e : exchanges) {
        const std::string base = std::string(argv[1]) + "/mode" + std::to_string(e.mode);
        const auto save = [&](const std::string& name, std::uint8_t version, std::uint8_t flags, std::size_t n) {
            std::ofstream f(base + name, std::ios::binary);
            f.put(static_cast<char>(e.mode));
            f.put(static_cast<char>(0x80 | (version - 4)));
            const Bytes r = reply(e.opcode, version, flags, n);
            f.write(reinterpret_cast<const char*>(r.data()), static_cast<std::streamsize>(r.size()));
        };
        save("_v" + std::to_string(e.version), e.version, 0, 300);
        save("_v4", 4, 0, 70000);
        save("_v8_unchecked", 8, 1, 65537);
        save("_v11_compressed", 11, 3, 1000);
    }
    return 0;
}
