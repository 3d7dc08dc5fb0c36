/*
 * Compresses a byte stream into a gzip member cut into fixed-size blocks, and inflates such a
 * member or a raw deflate range. When writing, deflate fills a work buffer of two payloads; a full
 * payload is copied behind the zeroed header of an output block and the remainder moves down. Each
 * write or flush call starts again at block 0, so the caller must use the blocks from gzoutblock()
 * before the next call. When reading, input comes from the caller's buffer, unused input moves to
 * its front, and the trailer is compared once the deflate data has ended.
 */
#include "ktpd/records/block_constants.hpp"
#include "ktpd/io/gzbuffer.hpp"

#include <cstdlib>
#include <cstring>

#include "common/write_log.hpp"

namespace {

constexpr unsigned char kGzHeader[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03};
// Room behind the work buffer for the 8-byte trailer when deflate filled it almost up.
constexpr int kTrailerSlack = 16;

// Bytes deflate has produced that no block has taken yet. With nBufferSize 1000 and avail_out 700
// that is 1300. The count holds only while avail_out is measured against two payloads, so the
// trailer slack must stay out of it.
int pending_output(const gz_stream* s) { return 2 * s->nBufferSize - static_cast<int>(s->stream.avail_out); }

void set_msg(gz_stream* s, const char* text) {
    std::free(s->msg);
    s->msg = text != nullptr ? strdup(text) : nullptr;
}

// Blocks past the fixed table live in outmore, which grows with 16 spare slots: at index
// kGzMaxBlocksPerCall + 20 the capacity becomes 36. Buffers stay allocated between calls and are
// reused, so their old contents are still there and the callers must clear what they do not
// overwrite.
char* block_for(gz_stream* s, int k) {
    char** slot = nullptr;
    if (k < kGzMaxBlocksPerCall) {
        slot = &s->outbuf[k];
    } else {
        const int more = k - kGzMaxBlocksPerCall;
        if (more >= s->nMoreCap) {
            const int cap = more + 16;
            auto* grown = static_cast<char**>(std::realloc(s->outmore, static_cast<size_t>(cap) * sizeof(char*)));
            if (grown == nullptr) return nullptr;
            // realloc() leaves the new slots undefined, but the allocation below and release()
            // both rely on unused slots being null.
            for (int i = s->nMoreCap; i < cap; ++i) grown[i] = nullptr;
            s->outmore = grown;
            s->nMoreCap = cap;
        }
        slot = &s->outmore[more];
    }
    if (*slot == nullptr) *slot = static_cast<char*>(std::malloc(static_cast<size_t>(s->iBlockSize)));
    return *slot;
}

// Copies the first N pending bytes into the next block and shifts the rest down.
bool emit_block(gz_stream* s, bool flushing) {
    // Needs at least n pending bytes, otherwise the length of the move below would go negative.
    // With n 1000 and 1300 pending, 1000 bytes go to the block, 300 move to the front, next_out
    // points at 300 and avail_out rises from 700 to 1700.
    const int n = s->nBufferSize;
    const int pending = pending_output(s);
    char* block = block_for(s, s->nBuf);
    if (block == nullptr) {
        set_msg(s, "out of memory");
        s->z_err = Z_MEM_ERROR;
        return false;
    }
    std::memset(block, 0, kBlockHeaderSize);
    std::memcpy(block + kBlockHeaderSize, s->outworkbuff, static_cast<size_t>(n));
    std::memmove(s->outworkbuff, s->outworkbuff + n, static_cast<size_t>(pending - n));
    s->stream.next_out = reinterpret_cast<Bytef*>(s->outworkbuff + (pending - n));
    s->stream.avail_out += static_cast<uInt>(n);
    s->out += static_cast<uLong>(n);
    s->b_eob = 1;
    s->nBuf++;
    WriteLog(flushing ? "%l6 Buffer is filled for sending..." : "%l5 Buffer is filled for sending...");
    return true;
}

void release(gz_stream* s) {
    if (s == nullptr) return;
    // mode is set only after zlib's init has succeeded, so a half-built stream is freed here
    // without an end call.
    if (s->mode == 'w') deflateEnd(&s->stream);
    if (s->mode == 'r') inflateEnd(&s->stream);
    for (auto& b : s->outbuf) std::free(b);
    for (int i = 0; i < s->nMoreCap; ++i) std::free(s->outmore[i]);
    std::free(s->outmore);
    std::free(s->outworkbuff);
    std::free(s->msg);
    std::free(s);
}

}  // namespace

char* gzoutblock(gz_stream* s, int k) {
    // The block remains owned by the stream; an index past those filled by the last write or flush
    // gives nullptr.
    if (s == nullptr || k < 0 || k >= s->nBuf) return nullptr;
    return k < kGzMaxBlocksPerCall ? s->outbuf[k] : s->outmore[k - kGzMaxBlocksPerCall];
}

gz_stream* gzinitbuffer(const char* mode, char* buffer, int size) {
    if (mode == nullptr) return nullptr;
    int level = Z_DEFAULT_COMPRESSION;
    int strategy = Z_DEFAULT_STRATEGY;
    char m = '\0';
    // Letters and digits may come in any order and the last of a kind wins: "w6h" means write,
    // level 6, Huffman only.
    for (const char* p = mode; *p != '\0'; ++p) {
        if (*p == 'r') m = 'r';
        if (*p == 'w' || *p == 'a') m = 'w';
        if (*p >= '0' && *p <= '9') level = *p - '0';
        if (*p == 'f') strategy = Z_FILTERED;
        if (*p == 'h') strategy = Z_HUFFMAN_ONLY;
        if (*p == 'R') strategy = Z_RLE;
    }
    if (m == '\0') return nullptr;
    auto* s = static_cast<gz_stream*>(std::calloc(1, sizeof(gz_stream)));
    if (s == nullptr) return nullptr;
    s->crc = crc32(0L, Z_NULL, 0);
    std::memcpy(s->szMagicHeader, kGzHeader, sizeof kGzHeader);
    if (m == 'w') {
        // Leaves a payload of at least 17 bytes, enough for the 10-byte gzip header set up below.
        if (size <= kBlockHeaderSize + 16) {
            std::free(s);
            return nullptr;
        }
        s->iBlockSize = size;
        s->nBufferSize = size - kBlockHeaderSize;
        s->outbuf[0] = static_cast<char*>(std::calloc(1, static_cast<size_t>(size)));
        s->outworkbuff = static_cast<char*>(std::calloc(1, static_cast<size_t>(2 * s->nBufferSize + kTrailerSlack)));
        // Negative window bits make zlib produce raw deflate data, since the gzip header and
        // trailer are written by hand here.
        if (s->outbuf[0] == nullptr || s->outworkbuff == nullptr ||
            deflateInit2(&s->stream, level, Z_DEFLATED, -MAX_WBITS, 8, strategy) != Z_OK) {
            release(s);
            return nullptr;
        }
        s->mode = 'w';
        std::memcpy(s->outworkbuff, kGzHeader, sizeof kGzHeader);
        s->stream.next_out = reinterpret_cast<Bytef*>(s->outworkbuff + sizeof kGzHeader);
        s->stream.avail_out = static_cast<uInt>(2 * s->nBufferSize - static_cast<int>(sizeof kGzHeader));
        return s;
    }
    if (buffer == nullptr || size <= 0 || inflateInit2(&s->stream, -MAX_WBITS) != Z_OK) {
        std::free(s);
        return nullptr;
    }
    s->mode = 'r';
    // The input buffer stays the caller's: it must outlive the stream, it is modified by reads,
    // and release() does not free it.
    s->inbuf = buffer;
    s->nBufferSize = size;
    return s;
}

int gzwritebuffer(gz_stream* s, const char* data, int len, int* piFree) {
    if (s == nullptr || s->mode != 'w') return -2;
    if (len < 0 || (data == nullptr && len > 0)) return -2;
    s->nBuf = 0;
    s->stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    s->stream.avail_in = static_cast<uInt>(len);
    bool failed = false;
    while (s->stream.avail_in != 0) {
        // Emptying a full payload first gives deflate at least one payload of room; with no room
        // it would return Z_BUF_ERROR, which counts as a failure below.
        if (pending_output(s) >= s->nBufferSize && !emit_block(s, false)) {
            failed = true;
            break;
        }
        s->z_err = deflate(&s->stream, Z_NO_FLUSH);
        if (s->z_err != Z_OK) {
            failed = true;
            break;
        }
    }
    const int taken = len - static_cast<int>(s->stream.avail_in);
    // Only the bytes deflate really took enter the checksum and the length, so both agree with the
    // compressed data even after a failure.
    if (taken > 0) s->crc = crc32(s->crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(taken));
    s->in += static_cast<uLong>(taken);
    // An exactly full payload stays pending, so the free count cannot go negative. With n 1000,
    // 1000 pending bytes report 0 free; 1300 emit a block, leave 300 and report 700.
    if (!failed && pending_output(s) > s->nBufferSize && !emit_block(s, false)) failed = true;
    if (piFree != nullptr) *piFree = s->nBufferSize - pending_output(s);
    if (failed) {
        if (s->msg == nullptr && s->stream.msg != nullptr) set_msg(s, s->stream.msg);
        return -1;
    }
    return taken;
}

int gzflushbuffer(gz_stream* s, int flush, int* piFree) {
    if (s == nullptr || s->mode != 'w') return -2;
    s->nBuf = 0;
    s->stream.next_in = Z_NULL;
    s->stream.avail_in = 0;
    for (;;) {
        if (pending_output(s) > s->nBufferSize && !emit_block(s, true)) break;
        s->z_err = deflate(&s->stream, flush);
        // Z_BUF_ERROR only means deflate had nothing more to do, as when a flush is repeated.
        if (s->z_err == Z_BUF_ERROR) s->z_err = Z_OK;
        // Output space left over shows that the flush is complete; a full work buffer means more
        // may follow, so another block is emitted first.
        if (s->stream.avail_out != 0 || s->z_err != Z_OK) break;
    }
    const int n = s->nBufferSize;
    int free_count = n - pending_output(s);
    if (flush == Z_FINISH && s->z_err == Z_STREAM_END) {
        // Trailer: CRC-32 and length, little-endian, right behind the deflate data.
        int pending = pending_output(s);
        unsigned char* t = reinterpret_cast<unsigned char*>(s->outworkbuff + pending);
        const uLong crc = s->crc;
        const uLong total = s->in;
        // Lowest byte first: a length of 258 is stored as 2, 1, 0, 0. Only the low 32 bits of the
        // length are kept.
        for (int i = 0; i < 4; ++i) t[i] = static_cast<unsigned char>((crc >> (8 * i)) & 0xFF);
        for (int i = 0; i < 4; ++i) t[4 + i] = static_cast<unsigned char>((total >> (8 * i)) & 0xFF);
        pending += 8;
        // Whatever is left goes out in as many blocks as it needs (one or two in practice).
        const int blocks = (pending + n - 1) / n;
        {
            // With n 1000 and 1308 bytes including the trailer there are two blocks, the second
            // holds 308 bytes and 692 are reported free. Numbering continues behind blocks already
            // emitted by the loop above.
            for (int k = 0; k < blocks; ++k) {
                char* block = block_for(s, s->nBuf);
                if (block == nullptr) {
                    set_msg(s, "out of memory");
                    s->z_err = Z_MEM_ERROR;
                    break;
                }
                // The whole block is cleared, not just its header, because the last one is usually
                // only partly filled.
                std::memset(block, 0, static_cast<size_t>(s->iBlockSize));
                const int chunk = pending - k * n < n ? pending - k * n : n;
                std::memcpy(block + kBlockHeaderSize, s->outworkbuff + k * n, static_cast<size_t>(chunk));
                s->nBuf++;
            }
            if (blocks > 1) s->b_eob = 1;
            s->out += static_cast<uLong>(pending);
            free_count = blocks * n - pending;
            // Nothing may follow the trailer.
            s->stream.next_out = reinterpret_cast<Bytef*>(s->outworkbuff);
            s->stream.avail_out = static_cast<uInt>(2 * n);
        }
    }
    if (piFree != nullptr) *piFree = free_count;
    if (s->z_err == Z_STREAM_END || s->z_err == Z_OK) return 0;
    if (s->msg == nullptr && s->stream.msg != nullptr) set_msg(s, s->stream.msg);
    return s->z_err;
}

namespace {

// Compares the member's trailer (the first avail bytes of inbuf) with the CRC-32 and
// length of what was inflated: 1 matched, 0 not all there yet, -1 a mismatch.
int check_trailer(gz_stream* s, int avail) {
    // A raw range has no trailer to compare, so it passes at once.
    if (!s->bWholeMember || s->bTrailerChecked) return 1;
    if (avail < 8) return 0;
    const unsigned char* t = reinterpret_cast<const unsigned char*>(s->inbuf);
    uLong crc = 0, len = 0;
    for (int i = 3; i >= 0; --i) crc = (crc << 8) | t[i];
    for (int i = 7; i >= 4; --i) len = (len << 8) | t[i];
    s->bTrailerChecked = 1;
    // The trailer holds values modulo 2^32 while uLong may be wider: 4294967301 inflated bytes
    // must match a stored 5. In both modes s->in counts uncompressed bytes.
    if (crc == (s->crc & 0xFFFFFFFFUL) && len == (s->in & 0xFFFFFFFFUL)) return 1;
    s->z_err = Z_DATA_ERROR;
    set_msg(s, crc != (s->crc & 0xFFFFFFFFUL) ? "incorrect data check" : "incorrect length check");
    return -1;
}

}  // namespace

bool gzcompletebuffer(const gz_stream* s) {
    // Stays false after the deflate data has ended until the 8 trailer bytes have arrived and
    // matched.
    return s != nullptr && s->mode == 'r' && s->z_err == Z_STREAM_END && (!s->bWholeMember || s->bTrailerChecked);
}

int gzreadbuffer(gz_stream* s, char* out, int len, int* piAvail) {
    if (s == nullptr || s->mode != 'r' || piAvail == nullptr) return -2;
    int avail = *piAvail;
    if (avail < 0) avail = 0;
    if (s->z_err == Z_DATA_ERROR || s->z_err == Z_ERRNO) return -1;
    // Returns 0 both for a matched trailer and for one still incomplete; gzcompletebuffer() tells
    // the two apart.
    if (s->z_err == Z_STREAM_END) return check_trailer(s, avail) < 0 ? -1 : 0;
    char* start = s->inbuf;
    if (!s->bHeaderChecked) {
        // The header is only recognised whole; ask for more input only while what came
        // can still be its start. Raw deflate data never begins with its first byte, so
        // a few bytes of a range inside the stream are inflated at once.
        if (avail < 10 && std::memcmp(start, kGzHeader, static_cast<size_t>(avail < 4 ? avail : 4)) == 0) {
            // *piAvail is left alone, so the caller can append behind the bytes already there.
            // Empty input ends up here too, since comparing zero bytes counts as equal.
            s->b_eob = 1;
            return 0;
        }
        s->bHeaderChecked = 1;
        if (avail >= 10 && std::memcmp(start, kGzHeader, 4) == 0) {
            start += 10;
            avail -= 10;
            s->bWholeMember = 1;
        }
    }
    s->stream.next_in = reinterpret_cast<Bytef*>(start);
    s->stream.avail_in = static_cast<uInt>(avail);
    s->stream.next_out = reinterpret_cast<Bytef*>(out);
    s->stream.avail_out = static_cast<uInt>(len > 0 ? len : 0);
    // Running out of input ends the loop with Z_BUF_ERROR, which is not treated as a failure
    // below; the next call carries on with new input.
    while (s->stream.avail_out != 0) {
        s->z_err = inflate(&s->stream, Z_NO_FLUSH);
        if (s->z_err != Z_OK) break;
    }
    const int produced = (len > 0 ? len : 0) - static_cast<int>(s->stream.avail_out);
    if (produced > 0) s->crc = crc32(s->crc, reinterpret_cast<const Bytef*>(out), static_cast<uInt>(produced));
    s->in += static_cast<uLong>(produced);
    const int unused = static_cast<int>(s->stream.avail_in);
    // Unused input always moves to the start of inbuf: the next call reads from there.
    if (unused > 0 && reinterpret_cast<char*>(s->stream.next_in) != s->inbuf)
        std::memmove(s->inbuf, s->stream.next_in, static_cast<size_t>(unused));
    if (unused < s->nBufferSize) s->b_eob = 1;
    *piAvail = unused;
    if (s->z_err == Z_STREAM_END && check_trailer(s, unused) < 0) return -1;
    if (s->z_err == Z_DATA_ERROR || s->z_err == Z_ERRNO || s->z_err == Z_NEED_DICT) {
        // Stored as a data error so that the check at the top makes later calls fail as well.
        if (s->z_err == Z_NEED_DICT) s->z_err = Z_DATA_ERROR;
        set_msg(s, s->stream.msg != nullptr ? s->stream.msg : "data error");
        // Bytes inflated before the error are delivered first; the next call then returns -1.
        if (produced == 0) return -1;
    }
    return produced;
}

int gzclosebuffer(gz_stream* s) {
    if (s == nullptr) return Z_STREAM_ERROR;
    release(s);
    return Z_OK;
}

int gzsetbufferparams(gz_stream* s, int level, int strategy) {
    if (s == nullptr || s->mode != 'w') return -2;
    // zlib may compress buffered input with the old settings here; that output stays pending in
    // the work buffer until a later write or flush.
    return deflateParams(&s->stream, level, strategy);
}

const char* gzerrorbuffer(gz_stream* s, int* errnum) {
    if (s == nullptr) {
        if (errnum != nullptr) *errnum = Z_STREAM_ERROR;
        return "stream error";
    }
    // The returned text may belong to the stream, so it must be used before the stream is closed
    // or another message replaces it.
    if (errnum != nullptr) *errnum = s->z_err;
    if (s->msg != nullptr) return s->msg;
    if (s->stream.msg != nullptr) return s->stream.msg;
    return zError(s->z_err);
}
