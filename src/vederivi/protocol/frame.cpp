// The 32-byte frame header: sizes, exchange and payload ids, flags, protocol and
// version, the MD5 digest over header, body and payload, and optional compression.
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "vederivi/osclt_protocol.h"

#include "../runtime/work_crew.hpp"

namespace {

// Passed as the source name with each log line, next to the function name and line number that the
// macros below add.
constexpr const char* kSrc = "objectstoreclient/lib/src/mod_transport/ClientCommonTransportModulePrivate";
// Upper bound on a requested thread count. It also sizes the fixed args and parts arrays in
// osCltTrnPrv_MessageBodyPlusPayloadChecksumMT, so a larger request is rejected there, not
// clamped.
constexpr std::uint32_t kMaxDigestThreads = 16;

// Lets a unique_ptr own the context, so a thread's context is freed when that thread ends.
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// Every frame is digested, so MD5 is fetched once rather than looked up per digest.
const EVP_MD* md5_algorithm() {
    // The static is initialised once even if several threads arrive together, and the fetched
    // object is kept until the process ends. If the fetch yields null, each call falls back to the
    // built-in EVP_md5 handle.
    static const EVP_MD* const fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return fetched != nullptr ? fetched : EVP_md5();
}

// One digest context per thread, reset for each frame instead of allocated.
EVP_MD_CTX* thread_md_ctx() {
    // Null if the allocation failed, and it then stays null for this thread, so callers check
    // before use. Everything on one thread shares this context: starting a new digest discards one
    // that is still open.
    thread_local const MdCtx ctx(EVP_MD_CTX_new());
    return ctx.get();
}

#define VDV_LOG(ctx, ...) osCltTbl_Log((ctx), OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, __VA_ARGS__)
// The level is tested first, so the arguments are not evaluated unless debug logging is on.
#define VDV_DEBUG(ctx, ...)                                                                  \
    do {                                                                                     \
        if (OSCLT_CHECK_WILL_LOG((ctx), OSCLT_LOG_LEVEL_DEBUG))                              \
            osCltTbl_Log((ctx), OSCLT_LOG_LEVEL_DEBUG, kSrc, __func__, __LINE__, __VA_ARGS__); \
    } while (0)
// Logs the status and returns it from the enclosing function. The local copy means the status
// expression is evaluated once, even when it is a call.
#define VDV_FAIL(ctx, status)                      \
    do {                                           \
        const std::int32_t vdvStatus_ = (status);  \
        OSCLT_LOG_GOTO((ctx), kSrc, vdvStatus_);   \
        return vdvStatus_;                         \
    } while (0)

// Writes the value most significant byte first whatever the host's byte order: 0x00000120 becomes
// 00 00 01 20.
void put_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// digest = MD5(H || MD5(H || P)), H = bytes 16 .. end of body, P = the payload.
bool v4_digest(const std::uint8_t* frame, std::uint32_t frameSize, const std::uint8_t* payload,
               std::uint32_t payloadSize, std::uint8_t out[16]) {
    // The sum is made in 64 bits so that a huge payloadSize cannot wrap past the test. Passing it
    // also keeps the subtraction for hLen from going below zero.
    if (frameSize < std::uint64_t{payloadSize} + 16 || (payloadSize > 0 && payload == nullptr)) return false;
    const std::uint8_t* h = frame + 16;
    // frameSize counts the payload even though it sits in its own buffer. With frameSize 300 and
    // payloadSize 200, hLen is 84: the last 16 header bytes and 68 bytes of body.
    const std::size_t hLen = frameSize - payloadSize - 16;
    EVP_MD_CTX* md = thread_md_ctx();
    std::uint8_t inner[16];
    unsigned len = 0;
    if (md == nullptr || EVP_DigestInit_ex2(md, md5_algorithm(), nullptr) != 1 || EVP_DigestUpdate(md, h, hLen) != 1)
        return false;
    if (payloadSize > 0 && EVP_DigestUpdate(md, payload, payloadSize) != 1) return false;
    if (EVP_DigestFinal_ex(md, inner, &len) != 1) return false;
    // The inner digest is already copied out, so the same context can be started again for the
    // outer pass.
    if (EVP_DigestInit_ex2(md, md5_algorithm(), nullptr) != 1 || EVP_DigestUpdate(md, h, hLen) != 1 ||
        EVP_DigestUpdate(md, inner, sizeof inner) != 1 || EVP_DigestFinal_ex(md, out, &len) != 1)
        return false;
    return true;
}

}  // namespace

// Writes the plain MD5 of one region, 16 bytes, to pDigest. It restarts the calling thread's
// shared context, so it must not run while that thread has another digest open in it.
bool osCltTrnPrv_RegionChecksum(const std::uint8_t* pRegion, std::size_t size, std::uint8_t* pDigest) {
    EVP_MD_CTX* md = thread_md_ctx();
    unsigned len = 0;
    return md != nullptr && EVP_DigestInit_ex2(md, md5_algorithm(), nullptr) == 1 &&
           EVP_DigestUpdate(md, pRegion, size) == 1 && EVP_DigestFinal_ex(md, pDigest, &len) == 1;
}

// Handles one thread's share of the payload: a run of consecutive regions, each digested into its
// own 16-byte slot. Region 3, for example, fills bytes 48 to 63 of the shared array. Slots do not
// overlap, so the parts need no lock. The outcome is left in ErrorCode; the returned pointer is
// null either way.
void* osCltTrnPrv_ComputeChecksum(void* pArgument) {
    auto* arg = static_cast<OSCLTTRNPRV_sFrameChecksumThreadArgumentType*>(pArgument);
    if (arg == nullptr) return nullptr;
    const std::uint32_t first = arg->StartFromRegionIndex;
    for (std::uint32_t i = first; i < first + arg->NumberOfRegionsToProcess; ++i) {
        const std::uint64_t begin = std::uint64_t{i} * OSCMNI_MT_CHECKSUM_REGION_SIZE;
        // The last region may be short. With region size R and a payload of 2R + 10 bytes, region
        // 2 covers just the final 10.
        const std::uint64_t end = std::min<std::uint64_t>(begin + OSCMNI_MT_CHECKSUM_REGION_SIZE, arg->PayloadLength);
        if (!osCltTrnPrv_RegionChecksum(arg->pPayload + begin, end - begin,
                                        arg->pPayloadChecksumArray + 16 * std::size_t{i})) {
            osCltTbl_Log(arg->pLogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                         "Failed to compute checksum");
            OSCLT_LOG_GOTO(arg->pLogContext, kSrc, OSCLT_ERR_INTERNAL_ERROR);
            // The first failure ends this part and leaves its later slots unfilled, so the array
            // may be used only after ErrorCode has been checked.
            arg->ErrorCode = OSCLT_ERR_INTERNAL_ERROR;
            return nullptr;
        }
    }
    arg->ErrorCode = 0;
    return nullptr;
}

// Starts pCTX and feeds it the body, then the MD5 of each payload region in order, and leaves it
// open. The caller must add header bytes 16 to 31 and finalise. The header is not read here, so
// this can run before it is filled in. Regions have a fixed size, so the thread count changes the
// speed but not the digest. frameSize is header, body and payload together.
std::int32_t osCltTrnPrv_MessageBodyPlusPayloadChecksumMT(const OSCLTTBL_sLogContextType* pLogContext,
                                                          std::uint32_t requestedThreadCount,
                                                          const std::uint8_t* pFrameBufferArray,
                                                          std::uint32_t frameSize,
                                                          const std::uint8_t* payloadSMBuffer,
                                                          std::uint32_t payloadSize, EVP_MD_CTX* pCTX) {
    if (pFrameBufferArray == nullptr) {
        VDV_LOG(pLogContext, "Address of pFrameBufferArray  is passed as NULL.");
        VDV_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    if (pCTX == nullptr) {
        VDV_LOG(pLogContext, "Address of pCTX  is passed as NULL.");
        VDV_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    if (requestedThreadCount < 1 || requestedThreadCount > kMaxDigestThreads) {
        VDV_LOG(pLogContext, "Invalid thread count of %u.", requestedThreadCount);
        VDV_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    // A frame shorter than its header plus the payload it claims cannot be digested.
    if (frameSize < std::uint64_t{payloadSize} + OSCLTTRN_FRAME_HEADER_LENGTH ||
        (payloadSize > 0 && payloadSMBuffer == nullptr))
        VDV_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);

    // Rounds up so that a partial last region counts: one byte more than two full regions gives 3.
    const std::uint32_t n =
        payloadSize == 0 ? 0 : (payloadSize + OSCMNI_MT_CHECKSUM_REGION_SIZE - 1) / OSCMNI_MT_CHECKSUM_REGION_SIZE;
    // Region digests on the stack for the payloads of every frame up to a few MiB.
    std::uint8_t local[128 * 16];
    // Owns the larger array when one is needed, so every return below releases it.
    std::unique_ptr<std::uint8_t[]> heap;
    std::uint8_t* digests = local;
    // Up to 128 regions fit in the local array; the 129th moves all digests to the heap. The
    // allocation does not throw, so running out of memory comes back as a status.
    if (std::size_t{n} * 16 > sizeof local) {
        heap.reset(new (std::nothrow) std::uint8_t[std::size_t{n} * 16]);
        if (!heap) {
            VDV_LOG(pLogContext, "Unable to allocate space for computing payload checksum.");
            VDV_FAIL(pLogContext, OSCLT_CLTERR_MALLOC_FAILURE);
        }
        digests = heap.get();
    }
    // No more parts than regions, so none is empty. An empty payload gives t = 0, the loop below
    // is skipped and the division by t is never reached.
    const std::uint32_t t = std::min(requestedThreadCount, n);
    OSCLTTRNPRV_sFrameChecksumThreadArgumentType args[kMaxDigestThreads];
    void* parts[kMaxDigestThreads] = {};
    std::int32_t result = 0;
    std::uint32_t next = 0;
    for (std::uint32_t i = 0; i < t; ++i) {
        // The first n % t parts take one extra region. With n = 10 and t = 4 the counts are 3, 3,
        // 2, 2, starting at regions 0, 3, 6 and 8.
        const std::uint32_t count = n / t + (i < n % t ? 1 : 0);
        args[i] = {pLogContext,  0, static_cast<std::uint16_t>(next), static_cast<std::uint16_t>(count), payloadSize,
                   payloadSMBuffer, digests};
        // The parts point into this call's own args and digests, so the code depends on run_all
        // returning only after all parts have finished.
        parts[i] = &args[i];
        next += count;
    }
    // The payload's regions on the kept helper threads and this one; the body after them,
    // as this thread's part digests in the same per-thread context as pCTX may be.
    osclt_crew::run_all(pLogContext, osCltTrnPrv_ComputeChecksum, parts, t);
    // Cannot go below zero thanks to the size check above. With frameSize 1000, a 32-byte header
    // and a 600-byte payload, the body is 368 bytes.
    const std::uint32_t bodyLen = frameSize - OSCLTTRN_FRAME_HEADER_LENGTH - payloadSize;
    if (EVP_DigestInit_ex2(pCTX, md5_algorithm(), nullptr) != 1 ||
        EVP_DigestUpdate(pCTX, pFrameBufferArray + OSCLTTRN_FRAME_HEADER_LENGTH, bodyLen) != 1) {
        VDV_LOG(pLogContext, "Failed to compute checksum");
        result = OSCLT_ERR_INTERNAL_ERROR;
    }
    // Every part is examined so that each failure is logged; if several failed, the last one's
    // code is returned.
    for (std::uint32_t i = 0; i < t; ++i) {
        if (args[i].ErrorCode != 0) {
            VDV_LOG(pLogContext, "Checksum computation thread failed, error %d", args[i].ErrorCode);
            result = args[i].ErrorCode;
        }
    }
    if (result != 0) {
        VDV_LOG(pLogContext, "Unable to compute payload checksum.");
        VDV_FAIL(pLogContext, result);
    }
    // The digests go in by region index, not by the order in which threads finished, which keeps
    // the result repeatable.
    if (n > 0 && EVP_DigestUpdate(pCTX, digests, std::size_t{n} * 16) != 1) {
        VDV_LOG(pLogContext, "Failed to compute checksum");
        VDV_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    return 0;
}

// Fills bytes 0 to 15 of the frame using v4_digest. Bytes 16 to 31 are part of the input, so they
// must hold their final values before this is called.
std::int32_t osCltTrnPrv_FrameChecksum(const OSCLTTBL_sLogContextType* pLogContext, std::uint8_t* pFrameBufferArray,
                                       std::uint32_t frameSize, const std::uint8_t* payloadSMBuffer,
                                       std::uint32_t payloadSize) {
    if (pFrameBufferArray == nullptr) {
        VDV_LOG(pLogContext, "Address of pFrameBufferArray  is passed as NULL.");
        VDV_FAIL(pLogContext, OSCLT_CLTERR_NULL_PARAMETER);
    }
    // Computed aside and copied in at the end, so a failure leaves the frame's first 16 bytes as
    // they were.
    std::uint8_t digest[16];
    if (!v4_digest(pFrameBufferArray, frameSize, payloadSMBuffer, payloadSize, digest)) {
        VDV_LOG(pLogContext, "Failed to compute checksum");
        VDV_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    std::memcpy(pFrameBufferArray, digest, 16);
    return 0;
}

// Counterpart of osCltTrnPrv_FrameChecksum: recomputes the digest and compares it with the first
// 16 bytes, which the digest does not cover. A mismatch has its own status, distinct from a
// failure to compute.
std::int32_t osCltTrnPrv_ValidateChecksum(const OSCLTTBL_sLogContextType* pLogContext,
                                          const std::uint8_t* pFrameBufferArray, std::uint32_t frameSize,
                                          const std::uint8_t* payloadSMBuffer, std::uint32_t payloadSize) {
    if (pFrameBufferArray == nullptr) {
        VDV_LOG(pLogContext, "Address of pFrameBufferArray  is passed as NULL.");
        VDV_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    std::uint8_t digest[16];
    if (!v4_digest(pFrameBufferArray, frameSize, payloadSMBuffer, payloadSize, digest)) {
        VDV_LOG(pLogContext, "Failed to compute checksum");
        VDV_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    if (std::memcmp(digest, pFrameBufferArray, 16) != 0) VDV_FAIL(pLogContext, EOSCLT_MOD_TRANSPORT_CHECKSUM_FAILURE);
    return 0;
}

// Checks the other digest form: MD5 over the body, the payload's region digests, then header bytes
// 16 to 31. Any failure in the shared helper is reported to the caller as an internal error.
std::int32_t osCltTrnPrv_ValidateChecksumMT(const OSCLTTBL_sLogContextType* pLogContext,
                                            std::uint32_t requestedThreadCount, const std::uint8_t* pFrameBufferArray,
                                            std::uint32_t frameSize, const std::uint8_t* payloadSMBuffer,
                                            std::uint32_t payloadSize) {
    EVP_MD_CTX* md = thread_md_ctx();
    if (md == nullptr || osCltTrnPrv_MessageBodyPlusPayloadChecksumMT(pLogContext, requestedThreadCount,
                                                                      pFrameBufferArray, frameSize, payloadSMBuffer,
                                                                      payloadSize, md) != 0)
        VDV_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    // The header tail comes last because the sender knows the sizes in it only after compression,
    // when the body has already been digested. A null frame was rejected by the helper above, so
    // the offset is valid here.
    if (EVP_DigestUpdate(md, pFrameBufferArray + 16, 16) != 1 || EVP_DigestFinal_ex(md, digest, &len) != 1) {
        VDV_LOG(pLogContext, "Failed to compute checksum");
        VDV_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    if (std::memcmp(digest, pFrameBufferArray, 16) != 0) VDV_FAIL(pLogContext, EOSCLT_MOD_TRANSPORT_CHECKSUM_FAILURE);
    return 0;
}

// Same check as osCltTrnPrv_ValidateChecksumMT, for a caller that already has the region digests.
// They must be in payload order and cut at the same region size the sender used.
// frameHeaderBodySize leaves the payload out, and a count of zero may come with a null array.
std::int32_t osCltTrnPrv_ValidateChecksumOfRegions(const OSCLTTBL_sLogContextType* pLogContext,
                                                   const std::uint8_t* pFrameBufferArray,
                                                   std::uint32_t frameHeaderBodySize,
                                                   const std::uint8_t* pRegionChecksums, std::uint32_t regionCount) {
    if (pFrameBufferArray == nullptr || frameHeaderBodySize < OSCLTTRN_FRAME_HEADER_LENGTH ||
        (regionCount > 0 && pRegionChecksums == nullptr))
        VDV_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    EVP_MD_CTX* md = thread_md_ctx();
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    if (md == nullptr || EVP_DigestInit_ex2(md, md5_algorithm(), nullptr) != 1 ||
        EVP_DigestUpdate(md, pFrameBufferArray + OSCLTTRN_FRAME_HEADER_LENGTH,
                         frameHeaderBodySize - OSCLTTRN_FRAME_HEADER_LENGTH) != 1 ||
        (regionCount > 0 && EVP_DigestUpdate(md, pRegionChecksums, std::size_t{regionCount} * 16) != 1) ||
        EVP_DigestUpdate(md, pFrameBufferArray + 16, 16) != 1 || EVP_DigestFinal_ex(md, digest, &len) != 1) {
        VDV_LOG(pLogContext, "Failed to compute checksum");
        VDV_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    if (std::memcmp(digest, pFrameBufferArray, 16) != 0) VDV_FAIL(pLogContext, EOSCLT_MOD_TRANSPORT_CHECKSUM_FAILURE);
    return 0;
}

// Compresses if wanted, writes header bytes 16 to 31, then puts the digest in front of them.
// *pFrameHeaderBodySize and *pPayloadSize go in as plain sizes and come back as the sizes to send.
// A failure part way can leave buffers and sizes already compressed, so the same call cannot
// simply be repeated on them.
std::int32_t osCltTrnPrv_FrameHeader(const OSCLTTBL_sLogContextType* pLogContext,
                                     OSCLTTRN_ProtocolVersionType protocolVersion, std::uint32_t requestedThreadCount,
                                     std::uint32_t frameBufferSize, std::uint8_t* pFrameBufferArray,
                                     std::uint32_t* pFrameHeaderBodySize, std::uint8_t* payloadSMBuffer,
                                     std::uint32_t* pPayloadSize, std::uint32_t payloadContainingBufferSize,
                                     std::uint32_t exchangeID, std::uint8_t payloadID, std::uint8_t protocol,
                                     bool payloadChecksumsDisabled, bool bodyAndPayloadCompressionEnabled,
                                     OSCMN_sTransportStatisticsType* pTransportStatistics) {
    if (pFrameBufferArray == nullptr || pFrameHeaderBodySize == nullptr || pTransportStatistics == nullptr)
        VDV_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    // A frame without an operation code behind its header is not a frame.
    if (*pFrameHeaderBodySize < OSCLTTRN_FRAME_HEADER_LENGTH + 1) VDV_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    std::uint32_t payloadSize = pPayloadSize != nullptr ? *pPayloadSize : 0;
    // Taken before compression, as both the threshold test and the framed byte count need the
    // original size.
    const std::uint64_t total = std::uint64_t{*pFrameHeaderBodySize} + payloadSize;
    // Read now because compressing the body later overwrites it.
    const std::uint8_t opcode = pFrameBufferArray[OSCLTTRN_FRAME_HEADER_LENGTH];
    // The two server property calls follow the setting whatever their size. Other frames must also
    // be larger than the minimum; one of exactly that size is sent uncompressed.
    const bool compress = (opcode == RPC_GetServerProperties || opcode == RPD_GetServerProperties)
                              ? bodyAndPayloadCompressionEnabled
                              : bodyAndPayloadCompressionEnabled && total > OSCLTPRV_BUFFER_COMPRESS_MINIMUM_SIZE;
    VDV_DEBUG(pLogContext,
              "Frame Header FrameSize %u, PayloadSize %u, ExchId %u, PayId %u, PayChksmDis %u, BodyPayComp %u, "
              "ReallyComp=%u, requestedThreadCount=%u",
              static_cast<unsigned>(total), payloadSize, exchangeID, static_cast<unsigned>(payloadID),
              static_cast<unsigned>(payloadChecksumsDisabled), static_cast<unsigned>(bodyAndPayloadCompressionEnabled),
              static_cast<unsigned>(compress), requestedThreadCount);

    OSCLTTIM_sTimeSpanType span{};
    std::uint64_t digestTime = 0;
    std::uint64_t compressionTime = 0;
    EVP_MD_CTX* md = nullptr;
    const bool hasPayload = pPayloadSize != nullptr && payloadSMBuffer != nullptr;
    if (protocolVersion >= 5) {
        if (hasPayload && payloadSize > 0 && compress) {
            osCltTim_StartTimer(&span);
            const std::int32_t rc = osCltBufferCompress_Compress(
                pLogContext, payloadSMBuffer, payloadContainingBufferSize, payloadSize,
                OSCLTPRV_BUFFER_COMPRESSION_DEFAULT_NORMAL_REGION_SIZE, requestedThreadCount, pPayloadSize);
            osCltTim_StopTimer(&span);
            compressionTime += osCltTim_GetElapsedTimeInMicroseconds(&span);
            if (rc != 0) VDV_FAIL(pLogContext, EOSCLT_MOD_TRANSPORT_INTERNAL_ERROR);
            // From here on the payload means its compressed bytes, so the digest covers the
            // payload as sent.
            payloadSize = *pPayloadSize;
        }
        const std::uint32_t digestPayload = payloadChecksumsDisabled ? 0 : payloadSize;
        // Version 8 and later with payload checksums disabled skips digesting altogether. Versions
        // 5 to 7 with them disabled still digest the body and header, with a payload length of
        // zero.
        if (protocolVersion <= 7 || !payloadChecksumsDisabled) {
            // This digest stays open in the thread's context until the header is written. Nothing
            // run on this thread in between may use that context, for instance through
            // osCltTrnPrv_RegionChecksum.
            md = thread_md_ctx();
            osCltTim_StartTimer(&span);
            const std::int32_t rc =
                md != nullptr
                    ? osCltTrnPrv_MessageBodyPlusPayloadChecksumMT(
                          pLogContext, requestedThreadCount, pFrameBufferArray, *pFrameHeaderBodySize + digestPayload,
                          payloadChecksumsDisabled ? nullptr : payloadSMBuffer, digestPayload, md)
                    : OSCLT_ERR_INTERNAL_ERROR;
            osCltTim_StopTimer(&span);
            digestTime += osCltTim_GetElapsedTimeInMicroseconds(&span);
            if (rc != 0) VDV_FAIL(pLogContext, EOSCLT_MOD_TRANSPORT_INTERNAL_ERROR);
        }
        // Comes after the digest, so the digest covers the uncompressed body, unlike the payload.
        // A receiver therefore has to decompress the body before validating, but validate the
        // payload bytes as they arrived.
        if (compress) {
            std::uint32_t compressed = 0;
            osCltTim_StartTimer(&span);
            // The capacity passed on exceeds frameBufferSize by the overhead allowance, so the
            // caller's buffer must really have that extra room. The sum is made in 64 bits and
            // capped to fit the 32-bit parameter. The header itself stays uncompressed.
            const std::int32_t rc = osCltBufferCompress_Compress(
                pLogContext, pFrameBufferArray + OSCLTTRN_FRAME_HEADER_LENGTH,
                static_cast<std::uint32_t>(std::min<std::uint64_t>(
                    std::uint64_t{frameBufferSize} + OSCLTPRV_BODY_COMPRESSION_OVERHEAD_ALLOWANCE -
                        OSCLTTRN_FRAME_HEADER_LENGTH,
                    UINT32_MAX)),
                *pFrameHeaderBodySize - OSCLTTRN_FRAME_HEADER_LENGTH,
                OSCLTPRV_BUFFER_COMPRESSION_DEFAULT_NORMAL_REGION_SIZE, requestedThreadCount, &compressed);
            osCltTim_StopTimer(&span);
            compressionTime += osCltTim_GetElapsedTimeInMicroseconds(&span);
            if (rc != 0) VDV_FAIL(pLogContext, EOSCLT_MOD_TRANSPORT_INTERNAL_ERROR);
            *pFrameHeaderBodySize = OSCLTTRN_FRAME_HEADER_LENGTH + compressed;
        }
    }

    const std::uint32_t sentPayload = pPayloadSize != nullptr ? *pPayloadSize : 0;
    // Each store is preceded by a check for the end of its own field: four bytes at offset 16 need
    // a buffer of at least 20.
    if (frameBufferSize < 20) VDV_FAIL(pLogContext, EOSCLT_MOD_TRANSPORT_FRAMING_BUFFER_OVERRUN_ERROR);
    // The total includes the payload, so header plus body is the difference of the two size
    // fields. For 132 and 500 bytes, 632 is written here and 500 at offset 20.
    put_be32(pFrameBufferArray + 16, *pFrameHeaderBodySize + sentPayload);
    if (frameBufferSize < 24) VDV_FAIL(pLogContext, EOSCLT_MOD_TRANSPORT_FRAMING_BUFFER_OVERRUN_ERROR);
    put_be32(pFrameBufferArray + 20, sentPayload);
    if (frameBufferSize < 28) VDV_FAIL(pLogContext, EOSCLT_MOD_TRANSPORT_FRAMING_BUFFER_OVERRUN_ERROR);
    put_be32(pFrameBufferArray + 24, exchangeID);
    if (frameBufferSize < 29) VDV_FAIL(pLogContext, EOSCLT_MOD_TRANSPORT_FRAMING_BUFFER_OVERRUN_ERROR);
    pFrameBufferArray[28] = payloadID;

    std::uint8_t flags = 0;
    if (payloadChecksumsDisabled) {
        flags |= OSCLTTRNPRV_FRAME_HEADER_FLAGS_PAYLOAD_CHECKSUMS_DISABLED_BIT_MASK;
        VDV_DEBUG(pLogContext, "PayloadChecksumsDisabled on frame %u", exchangeID);
    }
    if (compress) {
        flags |= OSCLTTRNPRV_FRAME_HEADER_FLAGS_BODY_AND_PAYLOAD_COMPRESSED_BIT_MASK;
        VDV_DEBUG(pLogContext, "BodyAndPayloadCompressionEnabled on frame %u", exchangeID);
        // Versions below 5 skipped the compression step above, so the flag would announce
        // something that was not done; the call fails before the flags are stored.
        if (protocolVersion < 5) VDV_FAIL(pLogContext, EOSCLT_MOD_TRANSPORT_INTERNAL_ERROR);
    }
    if (frameBufferSize < 30) VDV_FAIL(pLogContext, EOSCLT_MOD_TRANSPORT_FRAMING_BUFFER_OVERRUN_ERROR);
    pFrameBufferArray[29] = flags;
    if (frameBufferSize < 31) VDV_FAIL(pLogContext, EOSCLT_MOD_TRANSPORT_FRAMING_BUFFER_OVERRUN_ERROR);
    pFrameBufferArray[30] = protocol;
    if (frameBufferSize < 32) VDV_FAIL(pLogContext, EOSCLT_MOD_TRANSPORT_FRAMING_BUFFER_OVERRUN_ERROR);
    pFrameBufferArray[31] = protocolVersion;

    // Times the closing part of the digest and adds it to the earlier part. Below version 5 the
    // whole digest is made here.
    osCltTim_StartTimer(&span);
    if (protocolVersion < 5) {
        // With payload checksums disabled the digest covers header and body alone, although the
        // size fields still count the payload. To validate such a frame, pass a payload size of 0
        // and a frame size without the payload.
        const std::int32_t rc =
            payloadChecksumsDisabled || !hasPayload
                ? osCltTrnPrv_FrameChecksum(pLogContext, pFrameBufferArray, *pFrameHeaderBodySize, nullptr, 0)
                : osCltTrnPrv_FrameChecksum(pLogContext, pFrameBufferArray, *pFrameHeaderBodySize + payloadSize,
                                            payloadSMBuffer, payloadSize);
        if (rc != 0) VDV_FAIL(pLogContext, rc);
    } else if (protocolVersion >= 8 && payloadChecksumsDisabled) {
        // Zeros stand in for a digest that was never computed, so the validate functions above
        // would report a mismatch for such a frame.
        std::memset(pFrameBufferArray, 0, OSCLTTRN_MD5_CHECKSUM_LENGTH);
    } else {
        std::uint8_t digest[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        // This branch is reached under the same condition that opened md earlier. The 16 header
        // bytes are final now and complete the digest.
        if (md == nullptr || EVP_DigestUpdate(md, pFrameBufferArray + 16, 16) != 1 ||
            EVP_DigestFinal_ex(md, digest, &len) != 1) {
            VDV_LOG(pLogContext, "Failed to compute checksum");
            VDV_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
        }
        std::memcpy(pFrameBufferArray, digest, OSCLTTRN_MD5_CHECKSUM_LENGTH);
    }
    osCltTim_StopTimer(&span);
    digestTime += osCltTim_GetElapsedTimeInMicroseconds(&span);

    // The statistics change only when the whole frame succeeded.
    pTransportStatistics->TotalFrameChecksumGenerationTime += digestTime;
    pTransportStatistics->TotalBodyPayloadCompressionTime += compressionTime;
    // Framed bytes count the size before compression, transmitted bytes the size after it. A
    // 1000-byte frame compressed to 400 adds 1000 here and 400 below.
    pTransportStatistics->TotalFramedBytes += total;
    pTransportStatistics->TotalBytesTransmitted += std::uint64_t{*pFrameHeaderBodySize} + sentPayload;
    return 0;
}
