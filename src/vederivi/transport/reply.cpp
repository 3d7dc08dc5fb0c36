// Reading one reply frame, the transport state machine, the final status mapping and
// the disconnect handling, for both ports.
#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

#include "../runtime/deferred_checks.hpp"
#include "../runtime/work_crew.hpp"
#include "transport_core.hpp"

using namespace osclt_transport;

namespace {

// A digested payload of this size or more is digested region by region on the kept
// helper threads while its later regions are still arriving, so the check ends soon
// after the last byte instead of starting there. Smaller ones arrive before the helpers
// would be busy, and are digested once they are in.
constexpr std::uint32_t kDigestWhileReceiving = 512u << 10;
// Bytes received per receive call of the streamed payload, a few regions at a time.
constexpr std::uint32_t kStreamStep = 4 * OSCMNI_MT_CHECKSUM_REGION_SIZE;
// Bounds the fixed part arrays below. Payloads are streamed only when the thread count is at most
// this, so those arrays cannot be overrun.
constexpr std::uint32_t kMaxStreamDigesters = 16;

// One streamed payload: part 0 receives it, parts 1 to n digest its regions once their
// bytes are in, and part 0 joins them when it has received the last byte. Parts are
// handed out in order, so the receiving part always runs.
struct StreamedPayload {
    const OSCLTTBL_sLogContextType* ctx;
    OSCLT_sInterfaceHandleType* interfaceHandle;
    int fd;
    OSCLTSTATS_sClientStatsContextType* stats;
    OSCMN_sTransportStatisticsType* transportStats;
    const OSCLT_sSessionOptionsType* options;
    std::uint8_t* payload;
    std::uint32_t size;
    // The payload size divided by the region size, rounded up, so the last region may be shorter
    // than the others.
    std::uint32_t regions;
    // Counts the helpers only. In receive_digesting the receiving part comes on top, which is why
    // its arrays have one more slot.
    std::uint32_t digesters;
    std::uint8_t* digests;  // 16 bytes a region
    // Being the largest value, it also ends the wait in digest_regions, whose condition is that
    // fewer bytes are in than the region needs. A waiting part so wakes on failure without a
    // second flag.
    static constexpr std::uint32_t kFailed = UINT32_MAX;
    // Written by the receiving part alone. Its release stores, paired with the acquire loads of
    // the digesting parts, are what make the payload bytes visible to them.
    std::atomic<std::uint32_t> received{0};    // bytes in so far, or kFailed
    // May run past regions, because each part takes one number too many before it stops. With 8
    // regions and 4 digesting parts it ends at 12.
    std::atomic<std::uint32_t> nextRegion{0};  // the next region a part takes to digest
    // Only ever goes from false to true, and is read after the parts have been joined.
    std::atomic<bool> digestFailed{false};
};

// The argument of one part. Index 0 receives and then digests; any other index only digests.
struct StreamPart {
    StreamedPayload* s;
    std::uint32_t index;
};

// Takes regions in order and digests each once its bytes are in, until none is left or
// the receive failed. Any part may take any region: one that waits for its region, or
// was put off, holds up no other.
void digest_regions(StreamedPayload& s) {
    for (;;) {
        // Relaxed order is enough, as the counter only has to hand each region to one part.
        // Visibility of the payload bytes comes from received.
        const std::uint32_t r = s.nextRegion.fetch_add(1, std::memory_order_relaxed);
        if (r >= s.regions) return;
        const std::uint32_t from = r * OSCMNI_MT_CHECKSUM_REGION_SIZE;
        // Cuts the last region at the end of the payload. With two and a half regions of data,
        // region 2 runs from twice the region size up to size.
        const std::uint32_t to = std::min(s.size, from + OSCMNI_MT_CHECKSUM_REGION_SIZE);
        std::uint32_t seen = s.received.load(std::memory_order_acquire);
        // wait returns once the value differs from seen, which need not mean the region is
        // complete, so the new value is loaded and tested again.
        while (seen < to) {
            s.received.wait(seen, std::memory_order_acquire);
            seen = s.received.load(std::memory_order_acquire);
        }
        // The loop also ends on kFailed, when the region's bytes may never have come in. This has
        // to be tested before they are digested.
        if (seen == StreamedPayload::kFailed) return;
        // Each region writes its own 16 bytes at a place fixed by its number, so parts need no
        // lock and the digests end up in payload order whoever finishes first. A failure is only
        // noted, and the part goes on with the next region.
        if (!osCltTrnPrv_RegionChecksum(s.payload + from, to - from, s.digests + 16 * std::size_t{r}))
            s.digestFailed.store(true, std::memory_order_relaxed);
    }
}

// Receives the payload into place, telling the digesting parts how far it has come.
bool receive_streamed(StreamedPayload& s) {
    std::uint32_t at = 0;
    while (at < s.size) {
        // The last step takes what is left. A payload of ten regions comes in as steps of four,
        // four and two.
        const std::uint32_t n = std::min(kStreamStep, s.size - at);
        if (osCltTcp_Read(s.ctx, s.interfaceHandle, s.fd, s.payload + at, n, s.stats, s.transportStats, s.options) <
            0) {
            // The failure must be published and the waiters woken before returning. Otherwise the
            // digesting parts would wait for bytes that never come, and joining them would hang.
            s.received.store(StreamedPayload::kFailed, std::memory_order_release);
            s.received.notify_all();
            return false;
        }
        at += n;
        // Published only after the read has returned, so a part that sees this count can read
        // every byte below it. All waiters are woken because one step can complete several
        // regions.
        s.received.store(at, std::memory_order_release);
        s.received.notify_all();
    }
    return true;
}

void* stream_part(void* arg) {
    // Works on a StreamPart owned by whoever started the parts. It has to stay in place until this
    // part is done.
    const StreamPart& part = *static_cast<const StreamPart*>(arg);
    StreamedPayload& s = *part.s;
    // Once every byte is in, the receiving part helps with the regions still to digest.
    if (part.index == 0 && !receive_streamed(s)) return nullptr;
    digest_regions(s);
    return nullptr;
}

// The digests of a byte read's payload left to the caller's Checks (osclt_defer): the
// payload is received here while helpers digest it, and the reply's header and body are
// kept, as the next exchange reuses the frame buffer. finish() validates them as the
// reader would have, and on a mismatch fails the read as the exchange would have.
class DeferredFrame final : public osclt_defer::Check {
  public:
    // Copies the header and body but only points at the payload, which must stay unchanged in the
    // caller's buffer until the helpers are done. s_ takes the address of digests_' storage, so
    // digests_ has to be declared, and so constructed, before s_.
    DeferredFrame(DataTransport* t, const char* src, const std::uint8_t* frame, std::uint32_t frameHeaderBody,
                  OSCLTSTATS_sClientStatsContextType* stats, std::uint8_t* payload, std::uint32_t payloadSize,
                  std::uint32_t regions, std::uint32_t digesters)
        : t_(t), src_(src), frame_(frame, frame + frameHeaderBody), digests_(std::size_t{regions} * 16),
          s_{&t->LogContext, t->pInterfaceHandle,    t->SocketFD, stats,      &t->TransportStatistics,
             t->pSessionOptions, payload,           payloadSize, regions,    digesters,
             digests_.data()} {}
    // The helpers write into digests_ and read s_. Waiting here covers the case where read_reply
    // drops the object because a later check of the reply failed.
    ~DeferredFrame() override { started_.wait(); }

    // Starts the digesting parts on the helpers and receives the payload on this thread.
    bool receive() {
        for (std::uint32_t i = 0; i < s_.digesters; ++i) {
            // Numbering starts at 1 because index 0 would make a helper receive as well. The
            // receiving is done by the calling thread in receive().
            parts_[i] = {&s_, i + 1};
            args_[i] = &parts_[i];
        }
        // Started before the first byte is read, so that digesting overlaps with receiving.
        started_.start(s_.ctx, stream_part, args_, s_.digesters);
        // Returns as soon as the last byte is in. Unlike part 0 in stream_part, this thread does
        // not help with the remaining regions, which are left to the helpers.
        if (receive_streamed(s_)) return true;
        // receive_streamed has already published the failure, so the helpers leave their waits and
        // this returns soon.
        started_.wait();
        return false;
    }

    // The timer includes the wait for the helpers, so the time counted is what the caller still
    // had to spend, not the work that overlapped with receiving.
    std::int32_t finish() override {
        OSCLTTIM_sTimeSpanType span{};
        osCltTim_StartTimer(&span);
        started_.wait();
        std::int32_t rc = 0;
        // Read after the wait, when no helper can set it any more. Either kind of failure leaves
        // as the same checksum status, but this one is logged separately.
        if (s_.digestFailed.load()) {
            TRN_LOG_ERROR(s_.ctx, src_, "Failed to compute checksum");
            rc = EOSCLT_MOD_TRANSPORT_CHECKSUM_FAILURE;
        } else if (osCltTrnPrv_ValidateChecksumOfRegions(s_.ctx, frame_.data(), static_cast<std::uint32_t>(frame_.size()),
                                                         digests_.data(), s_.regions) != 0) {
            rc = EOSCLT_MOD_TRANSPORT_CHECKSUM_FAILURE;
        }
        osCltTim_StopTimer(&span);
        if (rc == 0) {
            // Adds the time that read_reply could not know when it filled in its statistics. As
            // there, a failed check adds nothing.
            t_->TransportStatistics.TotalFrameChecksumValidationTime += osCltTim_GetElapsedTimeInMicroseconds(&span);
            return 0;
        }
        OSCLT_LOG_GOTO(s_.ctx, src_, rc);
        // read_reply has already reported success for this frame, so the failure has to be applied
        // to the transport from here.
        return fail_received(t_, "osCltTrnData_ObjectReadBytes", rc);
    }

  private:
    DataTransport* t_;
    const char* src_;
    std::vector<std::uint8_t> frame_;
    std::vector<std::uint8_t> digests_;
    StreamedPayload s_;
    // Members and not locals of receive(), because the helpers may still be using them after that
    // method has returned.
    StreamPart parts_[kMaxStreamDigesters];
    void* args_[kMaxStreamDigesters];
    osclt_crew::Started started_;  // last: destroyed first, while the rest is still there
};

// Reading and digesting failures are kept apart because read_reply turns them into different
// status codes.
enum class Streamed { Ok, ReadFailed, DigestFailed };

// Receives the payload into place while its regions are digested; on Ok, digests holds
// the region digests in order.
Streamed receive_digesting(StreamedPayload& s) {
    // One slot more than the digesters, for the receiving part at index 0.
    StreamPart parts[kMaxStreamDigesters + 1];
    void* args[kMaxStreamDigesters + 1];
    for (std::uint32_t i = 0; i <= s.digesters; ++i) {
        parts[i] = {&s, i};
        args[i] = &parts[i];
    }
    // The parts work on arrays in this stack frame, so all of them must have ended when the call
    // returns. The two flags below are also read on that basis.
    osclt_crew::run_all(s.ctx, stream_part, args, s.digesters + 1);
    // Tested first, because after a failed read some regions were never digested and digestFailed
    // says nothing about the payload.
    if (s.received.load() == StreamedPayload::kFailed) return Streamed::ReadFailed;
    return s.digestFailed.load() ? Streamed::DigestFailed : Streamed::Ok;
}

// Header numbers have their highest byte first: 00 00 01 20 gives 288. Widening to unsigned before
// the shift keeps a first byte of 0x80 or more from overflowing a signed int.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// CHECK_OPERATION_CODE: -1405 for a protocol no port speaks, -9330 for an opcode the
// negotiated version does not know.
std::int32_t check_operation_code(const OSCLTTBL_sLogContextType* ctx, const char* src, std::uint8_t protocol,
                                  std::uint8_t version, std::uint8_t opcode) {
    const unsigned p = protocol, v = version, o = opcode;
    // Leaves 0, 4, 5 and 6 to the checks below. Zero is let through because it can occur before a
    // protocol has been agreed on.
    if ((protocol >= 1 && protocol <= 3) || protocol > 6) {
        TRN_LOG_ERROR(ctx, src, "Unsupported Protocol %u, Version %u, Opcode %u", p, v, o);
        return OSCLT_ERR_PROTOCOL_NOT_SUPPORTED_ON_PORT;
    }
    int check = 0;
    // Version 0 means that nothing has been negotiated yet, so login is the only reply that can be
    // expected.
    if (version == 0) {
        if (opcode != RPC_CommandLogin) check = 1;
    } else if (protocol == RPC_OS_PROTOCOL) {
        // The highest opcode the version knows. Versions outside 4 to 11 get 0, which makes the
        // test below refuse every opcode. A new protocol version needs an entry here.
        const std::uint8_t top = version == 4   ? RPC_CancelDestinationObjectCopyJob
                                 : version == 5 ? RPC_RemoveObjectStoreClientPermission
                                 : version <= 11 && version >= 6 ? RPC_TeamedModeSession
                                                                 : 0;
        // Three conditions at once: inside the reserved bounds, not above the version's highest
        // opcode, and either from the server properties opcode on or one of login and logout. Low
        // numbers that are none of these are refused.
        const bool ok = opcode > RPC_ReservedFirst && opcode < RPC_ReservedLast && top != 0 && opcode <= top &&
                        (opcode >= RPC_GetServerProperties || opcode == RPC_CommandLogin ||
                         opcode == RPC_CommandLogout);
        if (!ok) check = 2;
    } else if (protocol == RPD_OS_DATAJOB_PROTOCOL || protocol == RPD_OS_COPYJOB_PROTOCOL) {
        // The same scheme for the data port's two protocols. Several versions can share a highest
        // opcode, such as 7 to 9.
        const std::uint8_t top = version == 4                 ? RPD_FinishObjectCopyJob
                                 : version == 5               ? RPD_ObjectCloseParent
                                 : version == 6               ? RPD_TeamedObjectGetExtentRegions
                                 : version >= 7 && version <= 9 ? RPD_TeamedObjectSkipParentExtentBytes
                                 : version == 10 || version == 11 ? RPD_ObjectVerifyExtent
                                                                  : 0;
        const bool ok = opcode > RPD_ReservedFirst && opcode < RPD_ReservedLast && top != 0 && opcode <= top &&
                        (opcode >= RPD_GetServerProperties || opcode == RPD_DataLogin || opcode == RPD_DataLogout);
        if (!ok) check = 3;
    } else {
        check = 4;  // protocol 0 after login
    }
    if (check == 0) return 0;
    // The check number in the log tells which rule refused the opcode: 1 before login, 2 for the
    // command port, 3 for the data port, 4 for protocol 0 after login.
    TRN_LOG_ERROR(ctx, src, "Unsupported Opcode %u for Negotiated Protocol %u, Version %u (check %d)", o, p, v, check);
    return EOSCLT_MOD_TRANSPORT_OPERATION_CODE_FAILURE;
}

// Consulted on the data port only. An operation whose reply brings a payload must be listed here,
// or read_reply refuses the frame before reading that payload.
bool carries_payload(std::uint8_t opcode) {
    switch (opcode) {
        case 44: case 47: case 55: case 56: case 65: case 70: case 75: return true;
        default: return false;
    }
}

// Reads the header first, tests the sizes it announces, then reads body and payload, checks the
// digests and last compares exchange, protocol and version. Returns the opcode on success and an
// error status otherwise, in one integer that the state machine's header section can take as it
// is.
template <class Ctx>
std::int32_t read_reply(Ctx* t, std::uint32_t* returnedFrameHeaderBodySize) {
    // Known at compile time. The payload buffer is touched only inside if constexpr, so the same
    // source also compiles for the command port's transport.
    constexpr bool kData = Port<Ctx>::kData;
    const char* src = Port<Ctx>::kSrc;
    // The log context lives inside the transport, so with a null transport the error is logged
    // without one.
    if (t == nullptr || returnedFrameHeaderBodySize == nullptr) {
        OSCLT_LOG_GOTO(t != nullptr ? &t->LogContext : nullptr, src, OSCLT_ERR_INTERNAL_ERROR);
        return OSCLT_ERR_INTERNAL_ERROR;
    }
    const OSCLTTBL_sLogContextType* ctx = &t->LogContext;
    auto fail = [&](std::int32_t status) {
        OSCLT_LOG_GOTO(ctx, src, status);
        return status;
    };
    std::uint8_t* frame = t->FrameBuffer.pBufferLocation;
    if (frame == nullptr) return fail(OSCLT_ERR_INTERNAL_ERROR);
    const std::uint8_t version = static_cast<std::uint8_t>(t->ProtocolVersion);
    OSCLTSTATS_sClientStatsContextType* stats = stats_of(t);
    if (osCltTcp_Read(ctx, t->pInterfaceHandle, t->SocketFD, frame, OSCLTTRN_FRAME_HEADER_LENGTH, stats,
                      &t->TransportStatistics, t->pSessionOptions) < 0)
        return fail(EOSCLT_MOD_TRANSPORT_TCP_READ_FAILURE);

    // These fields are used before any digest has been checked, so each size is tested against a
    // limit before it steers a read.
    const std::uint32_t frameSize = be32(frame + 16);
    const std::uint32_t payloadSize = be32(frame + 20);
    const std::uint32_t exchangeId = be32(frame + 24);
    const std::uint8_t payloadId = frame[28];
    const std::uint8_t flags = frame[29];
    const std::uint8_t protocol = frame[30];
    const std::uint8_t remoteVersion = frame[31];
    const bool checksumsOff = (flags & OSCLTTRNPRV_FRAME_HEADER_FLAGS_PAYLOAD_CHECKSUMS_DISABLED_BIT_MASK) != 0;
    const bool compressed = (flags & OSCLTTRNPRV_FRAME_HEADER_FLAGS_BODY_AND_PAYLOAD_COMPRESSED_BIT_MASK) != 0;

    const std::uint32_t limit = kData ? OSCLTTRN_DATA_FRAME_SIZE_LIMIT : t->FrameBuffer.BufferSize + 6112;
    // Unsigned on purpose. If the frame size is less than payload and header together, the result
    // wraps: a frame size of 100 with a payload size of 200 gives a value just below 2^32, which
    // the next test refuses.
    const std::uint32_t rawBody = frameSize - payloadSize - OSCLTTRN_FRAME_HEADER_LENGTH;
    // The data port catches a wrapped value because it exceeds the limit. The command port
    // compares as signed numbers, where the same value shows up as negative.
    const bool badSize = kData ? rawBody > limit
                               : static_cast<std::int32_t>(rawBody) < 0 || static_cast<std::int32_t>(rawBody) > static_cast<std::int32_t>(limit);
    if (badSize) {
        TRN_LOG_ERROR(ctx, src, "CHECK_FRAME_SIZE frameBufferSize=%u, payloadSize=%u, frameSize=%u", limit,
                      payloadSize, frameSize);
        return fail(EOSCLT_MOD_TRANSPORT_FRAME_SIZE_FAILURE);
    }
    // Stays 0 on the command port, so a reply with any payload is refused there. On the data port
    // the bound is the capacity of the lent buffer.
    std::uint32_t maxPayload = 0;
    if constexpr (kData) maxPayload = t->ResponsePayloadBuffer.BufferSize;
    if (payloadSize > maxPayload) {
        TRN_LOG_ERROR(ctx, src, "CHECK_PAYLOAD_SIZE payloadSize=%u, maxPayloadSize=%u", payloadSize, maxPayload);
        return fail(EOSCLT_MOD_TRANSPORT_PAYLOAD_SIZE_FAILURE);
    }
    // The header flags are tied to the version. Compression is accepted from version 5, and on the
    // command port switched-off payload checksums from version 8; the data port takes that second
    // flag in any version.
    if ((!kData && checksumsOff && version <= 7) || (compressed && version <= 4))
        return fail(EOSCLT_MOD_TRANSPORT_INVALID_FRAME);
    if constexpr (!kData)
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, src,
                   "Frame Header FrameSize %u, PayloadSize %u, ExchId %u, PayId %u, PayChksmDis %u, BodyPayComp %u",
                   frameSize, payloadSize, exchangeId, static_cast<unsigned>(payloadId), checksumsOff ? 1u : 0u,
                   compressed ? 1u : 0u);

    // An empty body skips the read and is refused further down, where the opcode byte is found to
    // be missing.
    if (rawBody > 0 && osCltTcp_Read(ctx, t->pInterfaceHandle, t->SocketFD, frame + OSCLTTRN_FRAME_HEADER_LENGTH,
                                     rawBody, stats, &t->TransportStatistics, t->pSessionOptions) < 0)
        return fail(EOSCLT_MOD_TRANSPORT_TCP_READ_FAILURE);
    OSCLTTIM_sTimeSpanType span{};
    std::uint64_t decompressionTime = 0;
    std::uint32_t body = rawBody;
    if (compressed) {
        osCltTim_StartTimer(&span);
        // Expands the body where it lies and reports the new length in body. This happens before
        // the digest check, so the digest covers the expanded body, whereas the payload is
        // digested as it arrived and expanded afterwards.
        const std::int32_t rc = osCltBufferCompress_Decompress(
            ctx, frame + OSCLTTRN_FRAME_HEADER_LENGTH, t->FrameBuffer.BufferSize + 10208, rawBody, &body);
        osCltTim_StopTimer(&span);
        decompressionTime += osCltTim_GetElapsedTimeInMicroseconds(&span);
        if (rc < 0) return fail(EOSCLT_MOD_TRANSPORT_INVALID_FRAME);
    }
    // From here on the size counts the expanded body. It is also handed to the caller as the end
    // of the readable frame.
    const std::uint32_t frameHeaderBody = OSCLTTRN_FRAME_HEADER_LENGTH + body;
    *returnedFrameHeaderBodySize = frameHeaderBody;
    // The opcode is at offset 32, so 33 bytes are needed. As the buffer is reused, a shorter frame
    // would let a byte of an earlier one pass for the opcode. The response flag at offset 33 needs
    // one byte more and gets its own test.
    if (frameHeaderBody < 33) return fail(EOSCLT_MOD_TRANSPORT_UNFRAMING_FRAME_OVERRUN_ERROR);
    const std::uint8_t opcode = frame[32];
    // Done before the payload is read, since the opcode decides whether the frame may have one.
    std::int32_t rc = check_operation_code(ctx, src, protocol, version, opcode);
    if (rc != 0) return fail(rc);
    if (frameHeaderBody < 34) return fail(EOSCLT_MOD_TRANSPORT_UNFRAMING_FRAME_OVERRUN_ERROR);
    if (t->FrameType == 0) return fail(EOSCLT_MOD_TRANSPORT_RESPONSE_FLAG_FAILURE);
    if (frame[33] != OS_PROTOCOL_RESPONSE) {
        TRN_LOG_ERROR(ctx, src, "CHECK_RESPONSE_FLAG responseFlag=%u", static_cast<unsigned>(frame[33]));
        return fail(EOSCLT_MOD_TRANSPORT_RESPONSE_FLAG_FAILURE);
    }
    // Without session options the count is 1, which also rules out streaming, as that needs at
    // least two threads.
    const std::uint32_t threads = t->pSessionOptions != nullptr ? t->pSessionOptions->ThreadCount : 1;
    // The payload is covered unless the frame says otherwise; from version 8 such a
    // frame carries no digest at all.
    const bool withPayload = kData && !checksumsOff;
    std::uint8_t* payload = nullptr;
    // The region digests of a payload digested while it arrived (none otherwise): on the
    // stack for the payloads of byte reads, which are at most a few MiB.
    std::uint8_t localDigests[128 * 16];
    // Owns the digests when the stack array is too small, so that each early return below releases
    // them.
    std::unique_ptr<std::uint8_t[]> heapDigests;
    // Doubles as a switch: null means that the payload was not digested while arriving, and the
    // validation below then has to cover it.
    std::uint8_t* streamedDigests = nullptr;
    std::uint32_t streamedRegions = 0;
    std::uint64_t checksumTime = 0;
    // A byte read's digests left to the caller (none otherwise).
    std::unique_ptr<DeferredFrame> deferred;
    if constexpr (kData) {
        if (payloadSize > 0) {
            if (!carries_payload(opcode)) return fail(EOSCLT_MOD_TRANSPORT_OPCODE_SHOULD_NOT_HAVE_PAYLOAD_FAILURE);
            payload = t->ResponsePayloadBuffer.pBufferLocation;
            // Rounds up, so one byte beyond a full region makes a second region.
            const std::uint32_t regions =
                (payloadSize + OSCMNI_MT_CHECKSUM_REGION_SIZE - 1) / OSCMNI_MT_CHECKSUM_REGION_SIZE;
            // Not over a Fibre Channel link, whose receives stay on the calling thread.
            const bool streams = withPayload && version >= 5 && payloadSize >= kDigestWhileReceiving && threads > 1 &&
                                 threads <= kMaxStreamDigesters &&
                                 !osCltRelOps_IsFibreInterface(t->ServerAddress.Address.String);
            // A compressed payload is checked before it is expanded, so only a plain one
            // can be left to the caller.
            if (streams && !compressed && opcode == RPD_ObjectReadBytes && osclt_defer::current() != nullptr) {
                // If the allocation fails, deferred stays empty and the payload takes the streamed
                // path below, with its digests checked before this function returns.
                deferred.reset(new (std::nothrow) DeferredFrame(t, src, frame, frameHeaderBody, stats, payload,
                                                                payloadSize, regions, std::min(threads, regions)));
                // On failure the return destroys deferred, whose destructor waits for the helpers
                // before their data goes away.
                if (deferred != nullptr && !deferred->receive()) return fail(EOSCLT_MOD_TRANSPORT_TCP_READ_FAILURE);
            }
            if (deferred == nullptr && streams) {
                // The array holds 128 digests of 16 bytes, 2048 in all. A payload of 129 regions
                // goes to the heap.
                if (regions * 16 <= sizeof localDigests) {
                    streamedDigests = localDigests;
                } else {
                    // A failed allocation is not an error. streamedDigests stays null, and the
                    // payload is then read in one call and digested afterwards.
                    heapDigests.reset(new (std::nothrow) std::uint8_t[std::size_t{regions} * 16]);
                    streamedDigests = heapDigests.get();
                }
            }
            if (deferred != nullptr) {
                // In place; its digests are under way on the helpers.
            } else if (streamedDigests != nullptr) {
                // There is no use for more digesters than regions: 8 threads and 3 regions give 3
                // digesting parts besides the receiving one.
                StreamedPayload streamed{ctx,          t->pInterfaceHandle, t->SocketFD,       stats,
                                         &t->TransportStatistics, t->pSessionOptions, payload, payloadSize,
                                         regions,      std::min(threads, regions), streamedDigests};
                osCltTim_StartTimer(&span);
                const Streamed got = receive_digesting(streamed);
                osCltTim_StopTimer(&span);
                if (got == Streamed::ReadFailed) return fail(EOSCLT_MOD_TRANSPORT_TCP_READ_FAILURE);
                if (got == Streamed::DigestFailed) {
                    TRN_LOG_ERROR(ctx, src, "Failed to compute checksum");
                    return fail(EOSCLT_MOD_TRANSPORT_CHECKSUM_FAILURE);
                }
                // Goes with streamedDigests into the validation below, which combines the region
                // digests with header and body.
                streamedRegions = regions;
            } else if (osCltTcp_Read(ctx, t->pInterfaceHandle, t->SocketFD, payload, payloadSize, stats,
                                     &t->TransportStatistics, t->pSessionOptions) < 0) {
                return fail(EOSCLT_MOD_TRANSPORT_TCP_READ_FAILURE);
            }
        }
    }

    osCltTim_StartTimer(&span);
    // With payload checksums off the payload is left out of the digest. For 200 bytes of header
    // and body and a payload of 1000, the digest covers 1200 bytes normally and 200 in that case.
    const std::uint32_t digestPayload = withPayload ? payloadSize : 0;
    const std::uint32_t digestFrame = frameHeaderBody + digestPayload;
    if (deferred != nullptr) {
        // Validated when the caller finishes its checks.
    } else if (streamedDigests != nullptr) {
        // Streaming needs version 5 or later, so this path does not have to handle the older
        // digest of the branch below.
        rc = osCltTrnPrv_ValidateChecksumOfRegions(ctx, frame, frameHeaderBody, streamedDigests, streamedRegions);
    } else if (version < 5) {
        rc = osCltTrnPrv_ValidateChecksum(ctx, frame, digestFrame, withPayload ? payload : nullptr, digestPayload);
        if constexpr (kData)
            if (rc == 0 && checksumsOff) TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, src, "PayloadChecksumsDisabled on frame %u", exchangeId);
    } else if (version <= 7 || !checksumsOff) {
        // Versions 5 to 7 still have a digest over header and body when payload checksums are off.
        // From version 8 such a frame matches no branch, and rc keeps the 0 from the opcode check.
        rc = osCltTrnPrv_ValidateChecksumMT(ctx, threads, frame, digestFrame, withPayload ? payload : nullptr,
                                            digestPayload);
    }
    osCltTim_StopTimer(&span);
    checksumTime = osCltTim_GetElapsedTimeInMicroseconds(&span);
    // Whatever a validator returned, the caller sees one status, which the state machine treats as
    // a reason to disconnect.
    if (rc != 0) return fail(EOSCLT_MOD_TRANSPORT_CHECKSUM_FAILURE);

    std::uint32_t uncompressedPayload = payloadSize;
    if constexpr (kData) {
        if (payloadSize > 0 && compressed) {
            // Expanded in place, with the lent buffer's capacity as the bound. This has to come
            // before BufferSize is overwritten with the received length.
            osCltTim_StartTimer(&span);
            rc = osCltBufferCompress_Decompress(ctx, payload, t->ResponsePayloadBuffer.BufferSize, payloadSize,
                                                &uncompressedPayload);
            osCltTim_StopTimer(&span);
            decompressionTime += osCltTim_GetElapsedTimeInMicroseconds(&span);
            if (rc < 0) return fail(EOSCLT_MOD_TRANSPORT_INVALID_FRAME);
        }
        // The lent buffer now tells what arrived, so the operation can hold the reply's
        // own count against it; the exchange empties it on every exit.
        if (t->ResponsePayloadBuffer.pBufferLocation != nullptr)
            t->ResponsePayloadBuffer.BufferSize = uncompressedPayload;
    }

    // Normally reached with the digest already verified, so a mismatch means a reply to some other
    // exchange. For a deferred read the digest is still open at this point.
    if (exchangeId != static_cast<std::uint32_t>(t->ExchangeId)) {
        if constexpr (kData)
            TRN_LOG_ERROR(ctx, src, "remoteExchangeID (%u) != exchangeID (%u)", exchangeId,
                          static_cast<std::uint32_t>(t->ExchangeId));
        return fail(EOSCLT_MOD_TRANSPORT_EXCHANGEID_FAILURE);
    }
    if (opcode == RPC_CommandLogin) {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, src,
                   "Login: operationCode=%u, frameType=%u, remoteProtocol=%u, remoteProtocolversion=%u",
                   static_cast<unsigned>(opcode), static_cast<unsigned>(t->FrameType), static_cast<unsigned>(protocol),
                   static_cast<unsigned>(remoteVersion));
        // No version has been agreed on when the login reply is sent, so its header must carry 0.
        // Other replies must carry the negotiated version and protocol.
        if (remoteVersion != 0) {
            TRN_LOG_ERROR(ctx, src,
                          " Invalid remote protocol version in login header: not 0. operationCode = %u "
                          "remoteProtocolversion: %u protocolVersion: %u",
                          static_cast<unsigned>(opcode), static_cast<unsigned>(remoteVersion),
                          static_cast<unsigned>(version));
            return fail(EOSCLT_MOD_TRANSPORT_PROTOCOL_VERSION_FAILURE);
        }
    } else {
        if (protocol != static_cast<std::uint8_t>(t->ProtocolType & 0xFF))
            return fail(EOSCLT_MOD_TRANSPORT_PROTOCOL_FAILURE);
        if (remoteVersion != version) {
            TRN_LOG_ERROR(ctx, src, "Protocol versions do not match: remoteProtocolversion: %u, protocolVersion: %u ",
                          static_cast<unsigned>(remoteVersion), static_cast<unsigned>(version));
            return fail(EOSCLT_MOD_TRANSPORT_PROTOCOL_VERSION_FAILURE);
        }
    }
    // Handed over only after every other check has passed. An earlier return destroys the object
    // instead, so the caller is never left with a check for a read that has already failed.
    if (deferred != nullptr) osclt_defer::current()->add(std::move(deferred));
    t->TransportStatistics.TotalFrameChecksumValidationTime += checksumTime;
    // Counts the expanded sizes, whereas TotalBytesReceived counts the frame as it came over the
    // wire. All four totals change only for an accepted frame.
    t->TransportStatistics.TotalUnframedBytes += std::uint64_t{frameHeaderBody} + (kData ? uncompressedPayload : 0);
    t->TransportStatistics.TotalBodyPayloadDecompressionTime += decompressionTime;
    t->TransportStatistics.TotalBytesReceived += frameSize;
    return opcode;
}

// Walks a connection from PENDING_LOGIN over PENDING_GET_SERVER_PROP to LOGIN_AND_GET_COMPLETE.
// The header section takes read_reply's result and only judges whether it fits the state. The body
// section takes the operation's status and moves the state on.
template <class Ctx>
OSCLTTRNPRV_StateMachineActionType run_state_machine(Ctx* t, std::int32_t opStatus, std::int32_t section) {
    const char* src = Port<Ctx>::kSrc;
    const std::uint8_t gsp = Port<Ctx>::kGetServerProperties;
    if (t == nullptr) {
        TRN_LOG_ERROR(nullptr, src, "Transport context is Null.");
        OSCLT_LOG_GOTO(nullptr, src, 1);
        return DISCONNECT;
    }
    const OSCLTTBL_sLogContextType* ctx = &t->LogContext;
    const char* why = nullptr;
    OSCLTTRNPRV_StateMachineActionType action = CONTINUE;
    const OSCLTTRNPRV_ClientStateType state = t->State;
    if (section == HEADER_OPCODE_SECTION) {
        switch (opStatus) {
            case EOSCLT_MOD_TRANSPORT_TCP_SEND_FAILURE:
            case EOSCLT_MOD_TRANSPORT_TCP_READ_FAILURE:
            case EOSCLT_MOD_TRANSPORT_CHECKSUM_FAILURE:
            case EOSCLT_MOD_TRANSPORT_FRAME_SIZE_FAILURE:
            case EOSCLT_MOD_TRANSPORT_EXCHANGEID_FAILURE:
                why = "Unrecoverable transport failure, disconnecting. Op status : %d.";
                break;
            case EOSCLT_MOD_TRANSPORT_INTERNAL_ERROR:
            case EOSCLT_MOD_TRANSPORT_INVALID_FRAME:
                why = "Internal transport failure, disconnecting. Op status : %d.";
                break;
            default: {
                const bool login = opStatus == RPC_CommandLogin;
                const bool props = opStatus == gsp;
                // Before login only a login reply fits, after it only the server properties, and
                // from then on anything but another login. An unlisted error status equals neither
                // opcode, so it disconnects during the first two states.
                const bool fits = state == PENDING_LOGIN             ? login
                                  : state == PENDING_GET_SERVER_PROP ? props
                                                                     : !login;
                if (!fits) why = "Unexpected response (invalid state), disconnecting. Op status : %d.";
            }
        }
        if (why != nullptr) action = DISCONNECT;
    } else if (section == BODY_SECTION) {
        switch (opStatus) {
            case OSCLT_ERR_PROTOCOL_NOT_SUPPORTED_ON_PORT:
            case OSCLT_ERR_PROTOCOL_VERSION_NEGOTIATION_FAILURE:
            case OSCLT_ERR_MAXIMUM_SESSIONS:
            case OSCLT_ERR_ACCOUNT_DENIED:
                // While login is pending these refusals end the connection. In the next state they
                // complete the sequence like any other status, and after that they change nothing.
                if (state == PENDING_LOGIN) action = DISCONNECT;
                else if (state == PENDING_GET_SERVER_PROP) t->State = LOGIN_AND_GET_COMPLETE;
                break;
            case EOSCLT_MOD_TRANSPORT_INTERNAL_ERROR:
            case EOSCLT_MOD_TRANSPORT_INVALID_FRAME:
            case EOSCLT_MOD_TRANSPORT_TCP_SEND_FAILURE:
            case EOSCLT_MOD_TRANSPORT_TCP_READ_FAILURE:
            case EOSCLT_MOD_TRANSPORT_HEADER_DISCONNECT:
            case OSCLT_ERR_INVALID_CREDENTIALS:
                // These statuses end the connection in every state.
                action = DISCONNECT;
                break;
            default:
                // One step for each call: a login in PENDING_LOGIN is followed by the server
                // properties, which complete the sequence. In the last state nothing moves.
                if (state == PENDING_LOGIN) t->State = PENDING_GET_SERVER_PROP;
                else if (state == PENDING_GET_SERVER_PROP) t->State = LOGIN_AND_GET_COMPLETE;
        }
    }
    if (action == DISCONNECT) {
        // The body section sets no text, so its disconnects are logged by handle_disconnect, which
        // also knows the mapped status.
        if (why != nullptr) TRN_LOG_ERROR(ctx, src, why, opStatus);
        // A transport that is connected again has to start over with a login.
        t->State = PENDING_LOGIN;
        OSCLT_LOG_GOTO(ctx, src, 1);
    }
    return action;
}

// Rewrites the status in place into one that may leave the transport, and after a reply also moves
// the exchange number on.
template <class Ctx>
void calc_return_status(Ctx* t, OSCLTTRNPRV_eFrameProcess token, std::int32_t* returnStatus, std::uint32_t* exchangeID) {
    const char* src = Port<Ctx>::kSrc;
    const OSCLTTBL_sLogContextType* ctx = t != nullptr ? &t->LogContext : nullptr;
    const std::int32_t s = *returnStatus;
    if (s == EOSCLT_MOD_TRANSPORT_OPERATION_CODE_FAILURE) {
        *returnStatus = OSCLT_ERR_PROTOCOL_NOT_SUPPORTED_ON_PORT;
    } else if (s != 0) {
        TRN_LOG_ERROR(ctx, src, "returnStatus=%d", s);
        // Kept are the transport's own error range and -1 to -8999. Anything else is replaced
        // according to the direction: a 5 while unframing becomes
        // EOSCLT_MOD_TRANSPORT_INVALID_FRAME, while -42 stays.
        const bool kept = (s <= EOSCLT_MOD_TRANSPORT_INTERNAL_ERROR && s >= EOSCLT_MOD_TRANSPORT_HEADER_DISCONNECT) ||
                          (s >= -8999 && s <= -1);
        if (!kept) *returnStatus = token == OS_FRAMING ? EOSCLT_MOD_TRANSPORT_INTERNAL_ERROR : EOSCLT_MOD_TRANSPORT_INVALID_FRAME;
    }
    // Happens after failures too, so an exchange number is not used twice. The caller's counter
    // and the transport's copy must stay equal, as read_reply compares replies with the copy:
    // after 41 both hold 42.
    if (token == OS_UNFRAMING && exchangeID != nullptr) {
        *exchangeID += 1;
        if (t != nullptr) t->ExchangeId = static_cast<std::int32_t>(*exchangeID);
    }
}

// Runs the body section of the state machine and carries out its verdict. The result is the status
// to return: the mapped one after a disconnect, the unchanged one if the connection goes on.
template <class Ctx>
std::int32_t handle_disconnect(const OSCLTTBL_sLogContextType* pLogContext, Ctx* t, std::int32_t opStatus,
                               const char* function, std::int32_t line) {
    const char* src = Port<Ctx>::kSrc;
    switch (run_state_machine(t, opStatus, BODY_SECTION)) {
        case DISCONNECT: {
            const std::int32_t mapped = osCltTrnPrv_TranslateDisconnectOpstatus(pLogContext, opStatus);
            TRN_LOG_ERROR(pLogContext, src, "Disconnecting, opStatus %d, mapped to returnStatus=%d (called from %s, %d).",
                          opStatus, mapped, function, line);
            // A null transport also yields DISCONNECT, so it has to be tested again here. A
            // descriptor of -1 means the socket is already closed.
            if (t != nullptr && t->SocketFD != -1) {
                const std::int32_t rc = osCltTcp_Disconnect(pLogContext, t->pInterfaceHandle, t->SocketFD);
                if (rc != 0) TRN_LOG_ERROR(pLogContext, src, "Failed to disconnect, error %d.", rc);
                // Set even when the disconnect reported an error, so that a later call does not
                // close a descriptor number that may by then belong to another socket.
                t->SocketFD = -1;
            }
            return mapped;
        }
        case CONTINUE: return opStatus;
        case IGNORED:
            TRN_LOG_ERROR(pLogContext, src, "Client transport state machine is in IGNORE state");
            return opStatus;
        default:
            TRN_LOG_ERROR(pLogContext, src, "Client transport state machine is in INVALID state");
            return OSCLT_ERR_INTERNAL_ERROR;
    }
}

}  // namespace

// The templates are local to this source file, so these plain functions are how other sources
// reach them, one for each port.
std::int32_t osCltTrnCmdPrv_ReadParseHeaderOpcode(CmdTransport* t, std::uint32_t* size) { return read_reply(t, size); }
std::int32_t osCltTrnDataPrv_ReadParseHeaderOpcode(DataTransport* t, std::uint32_t* size) { return read_reply(t, size); }

OSCLTTRNPRV_StateMachineActionType osCltTrnCmdPrv_StateMachine(CmdTransport* t, std::int32_t opStatus,
                                                               std::int32_t section) {
    return run_state_machine(t, opStatus, section);
}
OSCLTTRNPRV_StateMachineActionType osCltTrnDataPrv_StateMachine(DataTransport* t, std::int32_t opStatus,
                                                                std::int32_t section) {
    return run_state_machine(t, opStatus, section);
}

// The token says whether a request was being framed or a reply unframed. Only the latter moves the
// exchange number.
void osCltTrnCmdPrv_LogErrorAndCalcReturnStatus(CmdTransport* t, OSCLTTRNPRV_eFrameProcess token,
                                                std::int32_t* returnStatus, std::uint32_t* exchangeID) {
    calc_return_status(t, token, returnStatus, exchangeID);
}
void osCltTrnDataPrv_LogErrorAndCalcReturnStatus(DataTransport* t, OSCLTTRNPRV_eFrameProcess token,
                                                 std::int32_t* returnStatus, std::uint32_t* exchangeID) {
    calc_return_status(t, token, returnStatus, exchangeID);
}

// function and line name the place the call came from and are used only in the log text.
std::int32_t osCltTrnCmdPrv_StateMachineDisconnectHandling(const OSCLTTBL_sLogContextType* pLogContext,
                                                           CmdTransport* t, std::int32_t opStatus,
                                                           const char* function, std::int32_t line) {
    return handle_disconnect(pLogContext, t, opStatus, function, line);
}
std::int32_t osCltTrnDataPrv_StateMachineDisconnectHandling(const OSCLTTBL_sLogContextType* pLogContext,
                                                            DataTransport* t, std::int32_t opStatus,
                                                            const char* function, std::int32_t line) {
    return handle_disconnect(pLogContext, t, opStatus, function, line);
}
