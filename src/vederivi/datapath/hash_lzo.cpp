// SHA-1 of a chunk on OpenSSL EVP, and LZO1X-1 compression of chunks and buffers. The
// digest is fetched once; each thread keeps its own digest context and LZO work memory.
#include <lzo/lzo1x.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "chunker_private.hpp"

namespace {

constexpr const char* kHashSrc = "objectstoreclient/lib/src/mod_chunker/ClientHasher";
constexpr const char* kSrc = "objectstoreclient/lib/src/mod_chunker/ClientLzoCompressor";
constexpr std::uint32_t kMinDestination = 930;  // room LZO1X-1 may need beyond the largest TTTD chunk

const EVP_MD* sha1() {
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return md;
}

struct DigestContext {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~DigestContext() { EVP_MD_CTX_free(ctx); }
};

// A block of memory with its size.
struct Block {
    std::unique_ptr<std::uint8_t[]> mem;
    std::size_t size = 0;
};

// Workers are threads started per section or per record, each ending after one task. The
// LZO work memory and the compression scratch they use outlive them here: a worker takes
// blocks at its first use and hands them back when it ends, so each new worker does not
// map and fault in fresh pages (a dictionary alone is 128 KiB).
class BlockPool {
public:
    static BlockPool& get() {
        static auto* pool = new BlockPool;  // never destroyed: workers may end at exit
        return *pool;
    }
    Block take(std::size_t atLeast) {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            if (it->size < atLeast) continue;
            Block b = std::move(*it);
            free_.erase(it);
            return b;
        }
        return Block{};
    }
    void give(Block b) {
        if (b.mem == nullptr) return;
        std::lock_guard<std::mutex> lock(mu_);
        if (free_.size() < kKept) free_.push_back(std::move(b));
    }

private:
    static constexpr std::size_t kKept = 64;
    std::mutex mu_;
    std::vector<Block> free_;
};

struct ThreadBlocks {
    Block work;
    Block scratch;
    ~ThreadBlocks() {
        BlockPool::get().give(std::move(work));
        BlockPool::get().give(std::move(scratch));
    }
};

thread_local ThreadBlocks t_blocks;

std::uint8_t* ensure(Block& b, std::size_t bytes) {
    if (b.mem != nullptr && b.size >= bytes) return b.mem.get();
    BlockPool::get().give(std::move(b));
    b = BlockPool::get().take(bytes);
    if (b.mem == nullptr) {
        b.mem.reset(new (std::nothrow) std::uint8_t[bytes]);
        b.size = b.mem == nullptr ? 0 : bytes;
    }
    return b.mem.get();
}

std::uint8_t* work_memory() { return ensure(t_blocks.work, LZO1X_1_MEM_COMPRESS); }

// The argument checks the compressor and the decompressor share.
std::int32_t check_lzo_args(const OSCLTTBL_sLogContextType* log, const char* func, const std::uint8_t* pSource,
                            std::uint32_t sourceLength, const char* zeroLengthText, const std::uint8_t* pDestination,
                            const std::uint32_t* pDestinationLength) {
    const char* text = nullptr;
    std::int32_t status = OSCLT_CLTERR_NULL_PARAMETER;
    if (sourceLength == 0) {
        text = zeroLengthText;
        status = OSCLT_ERR_INTERNAL_ERROR;
    } else if (pSource == nullptr) {
        text = "The source data buffer is null.";
    } else if (pDestination == nullptr) {
        text = "The destination data buffer is null.";
    } else if (pDestinationLength == nullptr) {
        text = "The destination length is null.";
    }
    if (text == nullptr) return 0;
    osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__, "%s", text);
    return chk::fail(log, kSrc, func, status);
}

// liblzo2 compresses LZO1X-1 in pieces of this many bytes, each with its dictionary
// cleared first (the version below; any other is left to the compressor itself).
constexpr std::uint32_t kLzoPiece = 49152;
constexpr unsigned kLzoProbesKnown = 0x20a0;

std::uint32_t word_at(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Whether the 4-byte words LZO1X-1 compares within one piece are all different.
// Within a piece it looks for a match only at the positions its literal skip reaches,
// each step being 1 + the distance from the run's start / 32, and compares the word
// there only with the word at a position probed before or, where its dictionary holds
// none, at the piece's start. While nothing matches, the run starts where the piece
// starts (the first piece's probes begin at its sixth byte; a later piece's, which carry
// the run on, at its second), so the positions depend on the piece's length alone. All
// words different: no probe matches.
bool probed_words_differ(const std::uint8_t* piece, std::uint32_t length, bool first) {
    if (length <= 20) return true;  // too short to be searched at all
    // The words seen, and a hash table of their numbers + 1 (0: free). A whole first
    // piece has 254 words to compare; a longer search is left to the compressor.
    constexpr std::uint32_t kSlots = 1024, kMostWords = 255;
    std::uint8_t slot[kSlots];
    std::uint32_t seen[kMostWords] = {};
    std::uint32_t count = 0;
    std::memset(slot, 0, sizeof slot);
    auto differs = [&](std::uint32_t w) {
        std::uint32_t h = (w * 0x9E3779B1u) >> 22;
        for (; slot[h] != 0; h = (h + 1) & (kSlots - 1))
            if (seen[slot[h] - 1] == w) return false;
        if (count == kMostWords) return false;
        seen[count] = w;
        slot[h] = static_cast<std::uint8_t>(++count);
        return true;
    };
    if (!differs(word_at(piece))) return false;
    const std::uint32_t end = length - 20;  // the compressor's probes stop there
    for (std::uint32_t p = first ? 4 : 0;;) {
        p += 1 + (p >> 5);
        if (p >= end) return true;
        if (!differs(word_at(piece + p))) return false;
    }
}

}  // namespace

bool chk::lzo_finds_no_match(const std::uint8_t* p, std::uint32_t n) {
    static const bool known = lzo_version() == kLzoProbesKnown;
    if (!known || n == 0) return false;
    for (std::uint32_t at = 0; at < n; at += kLzoPiece)
        if (!probed_words_differ(p + at, std::min(kLzoPiece, n - at), at == 0)) return false;
    return true;
}

std::int32_t chk::compress_chunk(const OSCLTTBL_sLogContextType* log, std::uint8_t* chunk, std::uint32_t size,
                                 std::uint8_t* scratch, std::uint32_t room, std::uint32_t* stored) {
    *stored = size;
    if (lzo_finds_no_match(chunk, size)) return 0;
    std::uint32_t outLen = room;
    if (const std::int32_t rc = osCltLzo_Compress(log, chunk, size, scratch, &outLen); rc != 0) return rc;
    if (outLen < size) {
        std::memcpy(chunk, scratch, outLen);
        *stored = outLen;
    }
    return 0;
}

std::uint8_t* chk::worker_scratch(std::size_t bytes) { return ensure(t_blocks.scratch, bytes); }

std::int32_t osCltHsh_CalculateHash(const OSCLTTBL_sLogContextType* pLogContext, const std::uint8_t* pBuffer,
                                    std::uint32_t size, std::uint8_t* pHash) {
    const char* const src = kHashSrc;
    auto failed = [&](const char* text) {
        osCltTbl_Log(pLogContext, OSCLT_LOG_LEVEL_ERROR, src, "osCltHsh_CalculateHash", __LINE__, "%s", text);
        return chk::fail(pLogContext, src, "osCltHsh_CalculateHash", OSCLT_ERR_INTERNAL_ERROR);
    };
    if (pBuffer == nullptr) return failed("The buffer is null.");
    if (size == 0) return failed("The size is zero.");
    if (pHash == nullptr) return failed("The hash is null.");
    thread_local DigestContext digest;
    const EVP_MD* md = sha1();
    if (md == nullptr || digest.ctx == nullptr || EVP_DigestInit_ex2(digest.ctx, md, nullptr) != 1)
        return failed("Failed to initialise the hash.");
    if (EVP_DigestUpdate(digest.ctx, pBuffer, size) != 1) return failed("Failed to update hash with the buffer.");
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(digest.ctx, pHash, &len) != 1 || len != OSCLT_SHA1_HASH_LENGTH)
        return failed("Failed to finalise hash.");
    return 0;
}

std::int32_t osCltLzo_InitCompressor(const OSCLTTBL_sLogContextType* pLogContext) {
    static const bool ready = lzo_init() == LZO_E_OK;
    if (!ready) CHK_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR, "Failed to initialize the LZO compression engine.");
    return 0;
}

std::int32_t osCltLzo_Compress(const OSCLTTBL_sLogContextType* pLogContext, const std::uint8_t* pSource,
                               std::uint32_t sourceLength, std::uint8_t* pDestination,
                               std::uint32_t* pDestinationLength) {
    const auto* log = pLogContext;
    if (auto rc = check_lzo_args(log, __func__, pSource, sourceLength, "The source data length must be greater than zero.",
                                 pDestination, pDestinationLength);
        rc != 0)
        return rc;
    // The compressor writes without bounds: the destination must hold its worst case.
    if (*pDestinationLength < kMinDestination || *pDestinationLength < osclt_lzo_output_room(sourceLength))
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                 "The size of the destination data buffer can not be less than the compression buffer size.");
    std::uint8_t* work = work_memory();
    if (work == nullptr)
        CHK_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE, "Failed to allocate %u bytes of memory.",
                 static_cast<unsigned>(LZO1X_1_MEM_COMPRESS));
    lzo_uint outLen = *pDestinationLength;
    const int rc = lzo1x_1_compress(pSource, sourceLength, pDestination, &outLen, work);
    if (rc != LZO_E_OK)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Failed to compress the data and returned with the error code %d.", rc);
    *pDestinationLength = static_cast<std::uint32_t>(outLen);
    return 0;
}

std::int32_t osCltLzo_Decompress(const OSCLTTBL_sLogContextType* pLogContext, const std::uint8_t* pSource,
                                 std::uint32_t sourceLength, std::uint8_t* pDestination,
                                 std::uint32_t* pDestinationLength) {
    const auto* log = pLogContext;
    if (auto rc = check_lzo_args(log, __func__, pSource, sourceLength, "The source length must be greater then zero.",
                                 pDestination, pDestinationLength);
        rc != 0)
        return rc;
    lzo_uint outLen = *pDestinationLength;
    const int rc = lzo1x_decompress_safe(pSource, sourceLength, pDestination, &outLen, nullptr);
    if (rc != LZO_E_OK)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Failed to decompress the data and returned with the error code %d.",
                 rc);
    *pDestinationLength = static_cast<std::uint32_t>(outLen);
    return 0;
}
