// The simulator's side of the wire: reading request fields, writing reply fields,
// framing replies, checking request digests, and the compressed-buffer format of bodies
// and payloads, all written here from the wire format (the records' codecs are the
// library's, held to the wire tables by their own tests).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vederivi/oscmn_types.h"

namespace vederivi_sim {
class WorkPool;
}

namespace vederivi_sim::wire {

// Credentials-record size that precedes the credentials at a protocol version.
std::uint32_t credentials_size(std::uint8_t version);
// Server-properties record size at a protocol version.
std::uint32_t server_properties_size(std::uint8_t version);

// Big-endian writer of a reply body (from frame offset 32 on).
struct Writer {
    std::vector<std::uint8_t> bytes;
    void u8(std::uint64_t v) { bytes.push_back(static_cast<std::uint8_t>(v)); }
    void u16(std::uint64_t v) { put(v, 2); }
    void u32(std::uint64_t v) { put(v, 4); }
    void u64(std::uint64_t v) { put(v, 8); }
    void put(std::uint64_t v, int width) {
        for (int i = width - 1; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
};

// Reader over the uncompressed frame (header included); every read checks the room.
struct Reader {
    const std::uint8_t* frame;
    std::uint32_t size;  // 32 + uncompressed body
    std::uint32_t pos = 34;
    bool room(std::uint32_t n) const { return std::uint64_t{pos} + n <= size; }
    bool uint(int width, std::uint64_t* v) {
        if (!room(static_cast<std::uint32_t>(width))) return false;
        std::uint64_t x = 0;
        for (int i = 0; i < width; ++i) x = (x << 8) | frame[pos++];
        *v = x;
        return true;
    }
    // A counted string of a field of n bytes: u32 size, then the n bytes.
    bool counted(std::uint32_t n, std::uint32_t* size, std::string* field) {
        std::uint64_t s = 0;
        if (!uint(4, &s) || !room(n)) return false;
        *size = static_cast<std::uint32_t>(s);
        field->assign(reinterpret_cast<const char*>(frame + pos), n);
        pos += n;
        return true;
    }
};

// The string rule of the wire: size below the field, text up to the first zero of
// that length, zeros to the end of the field.
bool valid_counted(std::uint32_t size, const std::string& field);

// Threads an appliance spreads a frame's payload digest and compression over.
constexpr std::uint32_t kWorkerThreads = 8;

// Digest check of a received request by its header's version and flags. frame holds
// the header and the uncompressed body (bodyEnd bytes in all), payload as received.
bool request_digest_ok(const std::uint8_t* frame, std::uint32_t bodyEnd, const std::uint8_t* payload,
                       std::uint32_t payloadSize, WorkPool& pool);
// Whether request_digest_ok digests the payload region by region (MD5 of each
// OSCMNI_MT_CHECKSUM_REGION_SIZE bytes), so a receiver can digest regions as they come.
bool payload_digested_by_region(const std::uint8_t* header, std::uint32_t payloadSize);
// MD5 of one payload region into digest[16]; false when the digest could not be made.
bool region_digest(const std::uint8_t* bytes, std::size_t n, std::uint8_t* digest);
// A payload is digested in regions of this many bytes, the last one shorter.
constexpr std::uint32_t kDigestRegion = 65536;
constexpr std::uint32_t region_count(std::uint64_t payloadSize) {
    return static_cast<std::uint32_t>((payloadSize + kDigestRegion - 1) / kDigestRegion);
}
// The digest of region i of a payload, into digests + 16 * i.
bool payload_region_digest(const std::uint8_t* payload, std::size_t payloadSize, std::size_t i, std::uint8_t* digests);
// request_digest_ok for a payload digested by region, given those digests in order.
bool request_digest_ok(const std::uint8_t* frame, std::uint32_t bodyEnd, std::span<const std::uint8_t> regionDigests);


// LZO set up once for the process; false when it cannot be used.
bool lzo_ready();

// Expands a compressed payload (region table, then the regions) into `out`, the regions
// shared out over `pool`. False, with `out` unspecified, where the library's own
// decompressor would refuse it: no regions, a table or region past the n bytes, regions
// out of order, an unknown algorithm, a region that does not expand to its size, or
// more than `limit` bytes in all.
bool expand_payload(const std::uint8_t* compressed, std::uint32_t n, std::uint64_t limit, WorkPool& pool,
                    std::vector<std::uint8_t>* out);
// Expands a compressed frame body of n bytes at frame offset 32 in place; the frame's
// size beyond offset 32 is the room it may take. *expanded is its size.
bool expand_body(std::vector<std::uint8_t>& frame, std::uint32_t n, WorkPool& pool, std::uint32_t* expanded);
// Writes n bytes in the compressed-buffer format: 256 KiB regions in LZO1X-1 form where
// that is strictly shorter, else stored; no bytes give no bytes.
bool compress_buffer(const std::uint8_t* bytes, std::uint32_t n, WorkPool& pool, std::vector<std::uint8_t>* out);
// The same as expand_payload above, with the bytes left in place where they can be: `*out` is the expanded
// payload, either a stretch of the compressed bytes themselves (every region stored as
// it was, one after the other) or the start of `room`, which only ever grows.
bool expand_payload(const std::uint8_t* compressed, std::uint32_t n, std::uint64_t limit, WorkPool& pool,
                    std::vector<std::uint8_t>* room, std::span<const std::uint8_t>* out);

struct Framed {
    std::vector<std::uint8_t> frame;  // header and body as sent
    std::vector<std::uint8_t> payload;
};

// Frames a reply body (opcode, flag, status, fields): compressed when asked, from version
// 5 on, if the frame is over 5120 bytes or a server-properties reply. The payload moves
// into out->payload and is replaced there by its compressed form.
bool frame_reply(std::uint8_t version, std::uint8_t protocol, std::uint32_t exchangeId,
                 bool checksumsDisabled, bool compress, const std::vector<std::uint8_t>& body,
                 std::vector<std::uint8_t> payload, WorkPool& pool, Framed* out);
// The same for a payload that stays where it is and is sent from there: the frame is
// never compressed, and out->payload stays empty. `digests`, when given, are the
// payload's region digests made before.
bool frame_reply_over(std::uint8_t version, std::uint8_t protocol, std::uint32_t exchangeId,
                      bool checksumsDisabled, const std::vector<std::uint8_t>& body,
                      std::span<const std::uint8_t> payload, WorkPool& pool, Framed* out,
                      const std::vector<std::uint8_t>* digests = nullptr);
// Writes a frame's digest again after header bytes were changed (uncompressed frames).
bool redigest(std::uint8_t version, bool checksumsDisabled, Framed& framed, WorkPool& pool);

// Upper-case hexadecimal of bytes.
std::string hex_upper(const std::uint8_t* bytes, std::size_t n);

}  // namespace vederivi_sim::wire
