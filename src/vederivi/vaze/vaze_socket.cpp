// The link's socket-like interface: create, connect, send and receive in packets with
// the appliance's flow control and reconnection, close, error texts and server listing.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "vaze/vaze_link.hpp"

// Gives callers a socket-style handle on an appliance link, carried out by the vaze_lib calls
// underneath. Creating a socket fills its target list, from the cache or else by a scan; connect
// then picks a target, after which send and receive split the caller's buffer into packets and
// loop until it is done or has failed. Calls share the VDVSOCK: its mutex is held across a whole
// transfer, and s->error carries the outcome from the packet layer to the loops and on to the
// caller. The order is socket, connect, transfers, close, and close frees the handle. Server
// listing opens a short-lived socket of its own, copies what it found into the caller's records
// and closes it.
std::uint32_t vederivi_max_xfer_size = VAZE_MAX_XFER_SIZE;

namespace {

// Wait handed to each packet receive, and also the amount vederivi_recv adds to its running total
// for every timeout. Both uses must stay the same number or the total no longer matches the time
// spent.
constexpr int kPacketWaitSeconds = 60;

// The magic is set in vederivi_socket only after the arguments pass, and cleared in vederivi_close
// just before the memory is freed.
bool valid(const VDVSOCK* s) { return s != nullptr && s->magic == VDVSOCK_MAGIC; }

// Codes after which send and receive give up the port instead of trying to reconnect. 0xCA09, the
// timeout, is left out because vederivi_recv counts timeouts and carries on.
bool connection_failed_code(vdvsock_error_t e) {
    return (e >= 0xCA01 && e <= 0xCA08) || e == 0xCA0A || e == 0x845F;
}

// Needs the port as well as the target: after give_port_up the target is still set but the port is
// null, and the socket then counts as unconnected.
bool connected(const VDVSOCK* s) {
    return s->current_target != nullptr && s->current_target->current_port != nullptr && s->drv.fd >= 0;
}

std::uint32_t be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

std::int64_t clock_seconds() { return static_cast<std::int64_t>(vaze_lib_time()); }

// Releases the port lock but leaves current_target set. Later transfers therefore fail in
// start_transfer, and vederivi_connect still answers 0x8003 because it tests the target, not the
// port.
void give_port_up(VDVSOCK* s) {
    vederivi_fcp_target* t = s->current_target;
    if (t == nullptr || t->current_port == nullptr) return;
    // The error that ended the connection is put back after the close, so the caller sees that
    // cause whatever closing the lock does to s->error.
    const vdvsock_error_t keep = s->error;
    vaze_lib_portlock_close(s, t->current_port);
    t->current_port = nullptr;
    s->error = keep;
}

// Taking the array by reference fixes its size at 100, so the length passed on cannot differ from
// the buffer. The result points into buf, which lets the call sit directly among log arguments.
const char* text_of(vdvsock_error_t e, char (&buf)[100]) { return vederivi_error_text(e, buf, sizeof buf); }

// Exact matches only. A null return sends vederivi_error_text on to the code families, where the
// low byte is a variable part.
const char* fixed_text(vdvsock_error_t e) {
    switch (e) {
        case 0x0000: return "Success";
        case 0x2500: return "Unsupported LUN";
        case 0x8002: return "Invalid Socket Handle";
        case 0x8003: return "Already Connected";
        case 0x8004: return "Target Not Available";
        case 0x8005: return "Bad Parameter";
        case 0x8006: return "Connection Failed";
        case 0x8007: return "Driver Error";
        case 0x8008: return "Target alias is not unique";
        case 0x8009: return "An incorrect number of bytes was received";
        case 0x800A: return "Connection Failed (Excessive Retries)";
        case 0x800B: return "Connect Attempt Failed (no target lock)";
        case 0x800C: return "Connect Attempt Failed (no device lock)";
        case 0x800E: return "Vederivi socket mutex init failed";
        case 0x800F: return "malloc() failed during Discovery";
        case 0x8010: return "malloc() failed during port add";
        case 0x8011: return "Initialise lock failed during port add";
        case 0x8012: return "Port had previous comms errors";
        case 0x8014: return "Bad protocol version reported by port";
        case 0x8015: return "Data returned by connect request too small";
        case 0x8016: return "Initiator mode not enabled for server VaZE";
        case 0x8017: return "No reciprocal connect information available";
        case 0x8018: return "The target device is not VaZECopy capable";
        case 0x8019: return "No VaZE devices discovered";
        case 0xCA01: return "No Connection";
        case 0xCA02: return "Reconnection Failed";
        case 0xCA03: return "Connection Refused";
        case 0xCA04: return "Connection Closed";
        case 0xCA05: return "Link Down";
        case 0xCA06: return "Out Of Resources";
        case 0xCA07: return "Connection Not Established";
        case 0xCA08: return "Target Generated Error";
        case 0xCA09: return "Timeout";
        case 0xCA0A: return "CRC Error";
        case 0xCA0B: return "Switch Port Request";
        case 0xCA0C: return "Window Is Full";
        case 0xCA0D: return "Resend Packet (Target is low on memory)";
        case 0xCA0E: return "Window has changed";
        case 0xCA0F: return "Unsupported Version";
        case 0xCA10: return "Target is low on memory";
        case 0xCA11: return "Target's TX queue limit reached";
        case 0xCA12: return "Target is requesting client to resend data";
        case 0xCA13: return "Bad use/sequencing of tx reciprocal_connect";
        case 0xCA14: return "Zero sense with CheckCond. HyperV LIS bug?";
        default: return nullptr;
    }
}

// Size of the next packet, worked out afresh on each pass of the transfer loops so that a changed
// limit takes effect at once. With a limit of 65536 and 100000 bytes left it gives 65536, then
// 34464.
std::uint32_t packet_size(const VDVSOCK* s, std::uint32_t remaining, bool sending) {
    std::uint32_t limit = VAZE_MAX_XFER_SIZE;
    // With the option set, the process-wide value replaces both the built-in limit and the
    // socket's own. A value under 1024 is ignored and the normal limits apply, which also keeps a
    // zero from producing empty packets for ever.
    if ((s->options & VDV_OPTION_GLOBAL_XFER_SIZE) && vederivi_max_xfer_size >= 1024) {
        // The socket's own limit applies to sending only, and only downwards; zero means no limit
        // is recorded.
        limit = vederivi_max_xfer_size;
    } else if (sending && s->max_xfer_size != 0 && s->max_xfer_size < limit) {
        limit = s->max_xfer_size;
    }
    return remaining < limit ? remaining : limit;
}

void free_socket(VDVSOCK* s) {
    vaze_lib_delete_targets(s);
    std::free(s);
}

// Must differ from 0 and -1, which start_transfer returns as final results for the caller.
constexpr int kGoOn = -2;

// The checks a send or receive starts with. kGoOn: the socket is connected, its error
// cleared and its mutex held; anything else is the call's result, the mutex not held.
int start_transfer(VDVSOCK* s, const void* data, int len, bool sending) {
    if (s == nullptr) return -1;
    // A negative length is refused here too. The cast makes it a huge unsigned number in the log,
    // so -1 shows as 4294967295.
    if (len < 0 || static_cast<std::uint32_t>(len) > VAZE_MAX_CALL_SIZE) {
        const auto asked = static_cast<std::size_t>(static_cast<unsigned>(len));
        if (sending)
            vdvlog(s, 1, "%s: ERROR: Requesting too much data, Max:%u. Requesting:%zu\n", "vederivi_send",
                   VAZE_MAX_CALL_SIZE, asked);
        else
            vdvlog(s, 1, "%s: ERROR : Requesting too much data, Max:%u. Requesting:%zu\n", "vederivi_recv",
                   VAZE_MAX_CALL_SIZE, asked);
        // An oversized send is reported like an oversized receive, so the caller can tell why.
        if (valid(s)) s->error = 0x8005;
        return -1;
    }
    pthread_mutex_lock(&s->mutex);
    // The connection is checked under the mutex, since another thread may be giving the port up. A
    // socket that is merely unconnected, with no error recorded, yields 0; one whose connection
    // broke yields -1 and keeps its error for vederivi_get_error.
    if (!valid(s) || !connected(s)) {
        const int r = (valid(s) && s->error == 0) ? 0 : -1;
        pthread_mutex_unlock(&s->mutex);
        return r;
    }
    s->error = 0;
    // A zero length succeeds with 0 even when data is null; a null buffer with a real length is a
    // bad parameter. Both paths release the mutex because the transfer loop will not run.
    if (len == 0 || data == nullptr) {
        if (len != 0) s->error = 0x8005;
        pthread_mutex_unlock(&s->mutex);
        return s->error != 0 ? -1 : 0;
    }
    return kGoOn;
}

}  // namespace

// ---------------------------------------------------------------------------
// Texts and small calls
// ---------------------------------------------------------------------------
vederivi_log_func_t* vederivi_setlogfunc(vederivi_log_func_t function) {
    vederivi_log_func = function;
    return &vederivi_log_func;
}

// Looks for a fixed text first and then for a family by the high byte, with the low byte printed
// as a driver status or errno. For example 0x860B has no fixed text, so it falls under 0x8600 and
// reports errno 11.
char* vederivi_error_text(vdvsock_error_t error, char* buffer, int len) {
    // Too small for even one character and its terminator: nothing is written.
    if (buffer == nullptr || len < 2) return buffer;
    char text[256];
    const unsigned xx = error & 0xFF;
    if (const char* fixed = fixed_text(error)) {
        std::snprintf(text, sizeof text, "%s", fixed);
    } else {
        switch (error & 0xFF00) {
            case 0x8100:
                std::snprintf(text, sizeof text, "Connect attempt driver status code = 0x%02X (%s)", xx,
                              vaze_lib_scsi_driver_status_text(static_cast<std::uint8_t>(xx)));
                break;
            case 0x8200:
                std::snprintf(text, sizeof text, "Error opening device file directory = %d (%s)", xx,
                              std::strerror(static_cast<int>(xx)));
                break;
            case 0x8300:
                std::snprintf(text, sizeof text, "readdir_r() reported errno %d (%s) whilst scanning for device files",
                              xx, std::strerror(static_cast<int>(xx)));
                break;
            case 0x8400:
                std::snprintf(text, sizeof text, "SCSI error, driver status code = 0x%02X (%s)", xx,
                              vaze_lib_scsi_driver_status_text(static_cast<std::uint8_t>(xx)));
                break;
            case 0x8500:
                std::snprintf(text, sizeof text, "Failed to create/open device file, driver status code = 0x%02X (%s)",
                              xx, vaze_lib_scsi_driver_status_text(static_cast<std::uint8_t>(xx)));
                break;
            case 0x8600:
                std::snprintf(text, sizeof text, "Lock error reported errno %d (%s) ... all devices in use ?", xx,
                              std::strerror(static_cast<int>(xx)));
                break;
            default:
                std::snprintf(text, sizeof text, "Unknown error %04X", error);
                break;
        }
    }
    // At most len - 2 characters are kept, so with len 100 the text is cut at 98 and the
    // terminator lands at index 98 or before. With len 2 the result is an empty string.
    const std::size_t keep = static_cast<std::size_t>(len - 2);
    std::size_t n = std::strlen(text);
    if (n > keep) n = keep;
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return buffer;
}

// Refuses buffers under 100 bytes with a null result instead of shortening the text, so callers
// must size for 100 or check the return.
char* vederivi_version(char* buffer, int len) {
    if (buffer == nullptr || len < 100) return nullptr;
    std::snprintf(buffer, static_cast<std::size_t>(len), "VaZE:vederivi_version: Library Version : %u.%u.%u",
                  vederivi_version_major, vederivi_version_minor, vederivi_version_micro);
    return buffer;
}

// An invalid handle has no error field to consult, so it is reported through a code of its own.
vdvsock_error_t vederivi_get_error(VDVSOCK* s) { return valid(s) ? s->error : VDVSOCK_ERROR_INVALID_SOCKET; }

std::uint32_t vederivi_get_timeout_count(VDVSOCK* s) { return s != nullptr ? s->timeout_count : 0; }

// Returns the earlier options so that a caller can restore them later.
std::uint32_t vederivi_modify_options(VDVSOCK* s, std::uint32_t set, std::uint32_t clear) {
    if (s == nullptr) return 0;
    pthread_mutex_lock(&s->mutex);
    const std::uint32_t previous = s->options;
    // Clearing comes first, so a bit named in both masks ends up set. With options 0x5, set 0x1
    // and clear 0x3, the clear leaves 0x4 and the set gives 0x5.
    s->options = set | (s->options & ~clear);
    vdvlog(s, 3, "VaZE:vederivi_modify_options: from 0x%x to 0x%x\n", previous, s->options);
    pthread_mutex_unlock(&s->mutex);
    return previous;
}

// ---------------------------------------------------------------------------
// Socket
// ---------------------------------------------------------------------------
VDVSOCK* vederivi_socket(int domain, int type, int protocol, void* logarg, int level) {
    auto* s = static_cast<VDVSOCK*>(std::calloc(1, sizeof(VDVSOCK)));
    if (s == nullptr) return nullptr;
    // The zeroed memory would leave descriptor 0, which connected() accepts as open.
    s->drv.fd = -1;
    // The log settings go in before the arguments are checked so that a refusal is logged where
    // the caller asked.
    s->log.arg = logarg;
    s->log.level = level;
    // Picks a format string for the first argument that is wrong, in the order domain, type,
    // protocol. Each one must hold exactly one %s, for the function name.
    const char* bad = domain != 2 && domain != 10 ? "%s: Unsupported domain parameter\n"
                      : type != 1                 ? "%s: Unsupported type parameter\n"
                      : protocol != 0             ? "%s: Unsupported protocol parameter\n"
                                                  : nullptr;
    if (bad != nullptr) {
        vdvlog(s, 1, bad, __func__);
        std::free(s);
        return nullptr;
    }
    char version[100];
    vdvlog(s, 4 | VDVLOG_API, "%s: %s\n", __func__, vederivi_version(version, sizeof version));
    s->magic = VDVSOCK_MAGIC;
    s->domain = domain;
    s->type = 1;
    s->protocol = 0;
    s->protocol_version = 1;
    s->max_xfer_size = VAZE_MAX_XFER_SIZE;
    if (pthread_mutex_init(&s->mutex, nullptr) != 0) {
        vdvlog(s, 1, "%s: vederivi_mutex_init reported error\n", __func__);
        s->error = 0x800E;
        return s;
    }
    vaze_lib_cache_read(s);
    // The device scan runs only when the cache yielded no targets.
    if (s->targets == nullptr) vaze_lib_scan_devices(s);
    if (s->targets == nullptr) {
        // These two codes reach the caller as they are and without the log line. The two tested
        // below are logged but also kept; any other outcome, including no error at all, becomes
        // the general code for nothing discovered.
        if (s->error != 0x8516 && s->error != 0x8554) {
            char text[100];
            vdvlog(s, 1, "%s: No targets found, final vdvsock->error=0x%x (%s). Lib=%s\n", __func__, s->error,
                   text_of(s->error, text), version);
            if (s->error != 0x855A && s->error != 0x8553) {
                s->error = VDVSOCK_ERROR_NO_DEVICES_DISCOVERED;
                vdvlog(s, 3, "Reporting VEDERIVI_NO_DEVICES_DISCOVERED\n");
            }
        }
        return s;
    }
    // Targets were found, so an error left over from the cache read or the scan must not make the
    // new socket look failed.
    s->error = 0;
    int count = 0;
    for (vederivi_fcp_target* t = s->targets; t != nullptr; t = t->next) {
        vaze_lib_sort_ports(s, t);
        ++count;
    }
    vdvlog(s, 3, "%s: %d targets found. %s\n", __func__, count, version);
    vdvlog(s, 4 | VDVLOG_RETURN, "%s (error=0x%x)\n", __func__, s->error);
    return s;
}

// Records the wanted target in the socket and leaves the work to vaze_lib_connect_to_target, which
// takes nothing but the socket. Send and receive can therefore reconnect later from the same
// stored identifier and port.
int vederivi_connect(VDVSOCK* s, const char* identifier, std::uint16_t listenport) {
    if (!valid(s)) return -1;
    if (identifier == nullptr) {
        s->error = 0x8005;
        vdvlog(s, 1, "ERROR:%s (identifier == NULL)\n", __func__);
        return -1;
    }
    // strnlen stops at 256 bytes, so an unterminated identifier is not read beyond that. The
    // longest one accepted has 255 characters.
    if (strnlen(identifier, 256) >= 256) {
        s->error = 0x8005;
        vdvlog(s, 1, "ERROR:%s: identifier too big)\n", __func__);
        return -1;
    }
    pthread_mutex_lock(&s->mutex);
    // Tests current_target alone, so a socket whose port was given up must be closed before a new
    // connection is made.
    if (s->current_target != nullptr) {
        vdvlog(s, 1, "ERROR:%s: Already connected\n", __func__);
        s->error = 0x8003;
        pthread_mutex_unlock(&s->mutex);
        return -1;
    }
    s->error = 0;
    vdvlog(s, 4 | VDVLOG_API, "%s (identifier=%s, listenport=%u)\n", __func__, identifier, listenport);
    vaze_lib_strncpy(s->identifier, identifier, sizeof s->identifier);
    s->listen_port = listenport;
    vdvlog(s, 3, "%s (identifier=%s, listenport=%u, retry=%u)\n", __func__, identifier, listenport, 0u);
    // A fresh connect starts with no CID, whereas the reconnects in send and receive make the same
    // call with the old one still in place.
    s->cid = 0;
    const bool ok = vaze_lib_connect_to_target(s);
    vdvlog(s, 4 | VDVLOG_RETURN, "%s: ret = %d\n", __func__, ok ? 0 : -1);
    pthread_mutex_unlock(&s->mutex);
    return ok ? 0 : -1;
}

// Sends everything or fails: the result is len or -1, and on -1 the caller is not told how many
// bytes had already gone. Each failed packet is sorted by s->error into wait, resend, reconnect or
// give up, and the loop then tries again from sent.
int vederivi_send(VDVSOCK* s, const void* vdata, int len, int /*flags*/, int seconds) {
    const int start = start_transfer(s, vdata, len, true);
    if (start != kGoOn) return start;
    const auto* data = static_cast<const std::uint8_t*>(vdata);
    const std::uint32_t total = static_cast<std::uint32_t>(len);
    std::uint32_t sent = 0;
    std::uint32_t retry = 0;
    // Stays true after a resend request until a packet gets through, so retries of that packet
    // carry the flag too.
    bool resend = false;
    std::int64_t window_wait_start = -1;
    bool failed = false;
    while (sent < total && !failed) {
        const std::uint32_t size = packet_size(s, total - sent, true);
        // The first and last flags come from the position in the caller's buffer, so a resend from
        // offset 0 is marked as first again.
        const bool last = sent + size == total;
        if (vaze_lib_send_packet(s, data + sent, size, sent == 0, last, resend) >= 0) {
            if (retry > 1) vdvlog(s, 4, "%s: CID:%u Successful send after %u retries\n", __func__, s->cid, retry);
            // The packet number moves only on success; a retried packet goes out under the same
            // number.
            ++s->tx_packetno;
            sent += size;
            retry = 0;
            resend = false;
            window_wait_start = -1;
            continue;
        }
        const vdvsock_error_t e = s->error;
        if (e == 0xCA0C || e == 0xCA11) {
            // A window that never opens counts against the caller's time limit.
            const std::int64_t now = clock_seconds();
            if (window_wait_start < 0) window_wait_start = now;
            // Time runs from the first refusal since the last good packet, so any progress
            // restarts it. With seconds 0 the first full window already fails, because 0 >= 0.
            if (now - window_wait_start >= seconds) {
                s->error = 0x800A;
                vdvlog(s, 1, "%s: ERROR: CID:%u Failed Retries\n", __func__, s->cid);
                failed = true;
                continue;
            }
            s->error = 0;
            // The pause grows with the retries: none for the first two, then 10 ms, 15 ms and so
            // on up to a ceiling of 500 ms.
            if (retry > 1) vaze_lib_msleep((retry < 100 ? retry : 100) * 5);
            ++retry;
        } else if (e == 0xCA0D) {
            vaze_lib_msleep(500);
            // This wait is bounded by count, not by the caller's seconds. Starting from retry 0,
            // 101 refusals at 500 ms each are borne, about 50 seconds, and the next one fails.
            if (retry <= 100) {
                s->error = 0;
                ++retry;
            } else {
                s->error = 0x800A;
                vdvlog(s, 1, "%s: ERROR: CID:%u Failed Retries\n", __func__, s->cid);
                failed = true;
            }
        } else if (e == 0xCA0E) {
            // After the parameters are fetched again the packet is retried with a size worked out
            // anew, provided s->error is 0 by then.
            vaze_lib_get_parameters(s);
            retry = 0;
            if (s->error != 0) failed = true;
        } else if (e == 0xCA10) {
            vdvlog(s, 1, "%s: ERROR: CID:%u Out of memory\n", __func__, s->cid);
            failed = true;
        } else if (e == 0xCA12) {
            // The target names the byte offset to restart from, big-endian, at byte 16 of the
            // sense data: 00 01 00 00 means 65536. It counts from the start of this call's buffer,
            // hence the check against total.
            const std::uint32_t offset = be32(s->drv.sense_data + 16);
            vdvlog(s, 4, "%s: CID:%u Retry from offset %u\n", __func__, s->cid, offset);
            if (offset >= total) {
                // An offset outside the caller's buffer cannot be resent.
                s->error = 0x8005;
                failed = true;
                continue;
            }
            s->error = 0;
            // Moving sent back makes the loop send again everything from that offset, not just one
            // packet.
            sent = offset;
            resend = true;
        } else if (connection_failed_code(e)) {
            vdvlog(s, 1, "%s: ERROR : CID:%u Connection Failed : %04X\n", __func__, s->cid, e);
            give_port_up(s);
            failed = true;
        } else if (vaze_lib_connect_to_target(s)) {
            s->error = 0;
            retry = 0;
        } else {
            vdvlog(s, 1, "%s: ERROR : CID:%u Failed to reconnect to target\n", __func__, s->cid);
            // Replaces whatever the reconnect reported with the general connection failure.
            s->error = 0x8006;
            failed = true;
        }
    }
    pthread_mutex_unlock(&s->mutex);
    return failed ? -1 : len;
}

// Fills the whole buffer or fails, so a short result is never returned. On -1 the buffer may
// already hold some data, but the amount is not reported.
int vederivi_recv(VDVSOCK* s, void* vdata, int len, int /*flags*/, int seconds) {
    const int start = start_transfer(s, vdata, len, false);
    if (start != kGoOn) return start;
    auto* data = static_cast<std::uint8_t*>(vdata);
    const std::uint32_t total = static_cast<std::uint32_t>(len);
    std::uint32_t got = 0;
    std::int64_t waited = 0;
    std::int64_t empty_since = -1;
    bool failed = false;
    while (got < total && !failed) {
        const std::uint32_t size = packet_size(s, total - got, false);
        const ssize_t n = vaze_lib_recv_packet(s, data + got, size, kPacketWaitSeconds);
        if (n >= 0) {
            ++s->rx_packetno;
            // A packet may bring less than was asked for; the next request then covers only what
            // is still missing.
            got += static_cast<std::uint32_t>(n);
            if (n > 0) {
                empty_since = -1;
                continue;
            }
            // Empty packets count against the caller's time limit like timeouts do.
            const std::int64_t now = clock_seconds();
            if (empty_since < 0) empty_since = now;
            // Adds the time already lost to timeouts to the length of the present run of empty
            // packets. With 60 seconds waited and a limit of 100, a run of 40 seconds ends the
            // call. Data ends the run but does not reset waited.
            if (waited + (now - empty_since) >= seconds) {
                s->error = 0xCA09;
                vdvlog(s, 1, "%s: ERROR : CID:%u Timeout\n", __func__, s->cid);
                failed = true;
            }
            continue;
        }
        const vdvsock_error_t e = s->error;
        if (e == 0xCA09) {
            // The limit is tested only after a full wait, so it works in steps of 60: with seconds
            // 100, the first timeout gives 60 and goes on, and the second gives 120 and fails with
            // 0xCA09 left in place.
            waited += kPacketWaitSeconds;
            ++s->timeout_count;
            if (waited < seconds) {
                s->error = 0;
            } else {
                vdvlog(s, 1, "%s: ERROR : CID:%u Timeout\n", __func__, s->cid);
                failed = true;
            }
        } else if (connection_failed_code(e)) {
            // The port goes first, but s->error and the local e still hold the cause for the log
            // line and the caller.
            give_port_up(s);
            char text[100];
            vdvlog(s, 1, "%s: ERROR : CID:%u Connection Failed : %04X (%s)\n", __func__, s->cid, e, text_of(e, text));
            // After a reconnect the loop continues at got, keeping the bytes already received.
            failed = true;
        } else if (vaze_lib_connect_to_target(s)) {
            s->error = 0;
        } else {
            vdvlog(s, 1, "%s: ERROR : CID:%u Failed to reconnect to target\n", __func__, s->cid);
            s->error = 0x8006;
            failed = true;
        }
    }
    pthread_mutex_unlock(&s->mutex);
    return failed ? -1 : len;
}

// Logs the command history, disconnects, and frees everything. The handle is gone even when -1
// comes from a failed mutex destroy; only an invalid handle is left untouched.
int vederivi_close(VDVSOCK* s) {
    if (!valid(s)) return -1;
    s->error = 0;
    pthread_mutex_lock(&s->mutex);
    vdvlog(s, 4 | VDVLOG_API, "%s\n", __func__);
    const vaze_lib_cdb_history_t& h = s->history;
    for (std::uint32_t i = 0; i < 10; ++i) {
        // Visits all ten slots of the ring once, starting at next_entry_index: with 7 the order is
        // 7, 8, 9, 0 up to 6. If the slots were filled in turn, that lists the oldest command
        // first. A start time of zero marks an unused slot.
        const vaze_lib_cdb_history_entry_t& e = h.entry[(h.next_entry_index + i) % 10];
        if (e.start == 0) continue;
        char start[64] = "", end[32] = "";
        struct tm tm {};
        const time_t st = e.start, fin = e.finished;
        if (localtime_r(&st, &tm) != nullptr) std::strftime(start, sizeof start, "%d %b %Y %H:%M:%S", &tm);
        if (localtime_r(&fin, &tm) != nullptr) std::strftime(end, sizeof end, "%H:%M:%S", &tm);
        vdvlog(s, 3 | VDVLOG_ENTRY | VDVLOG_RETURN,
               "CID:%u History: %s : %s : %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X Length:%08u "
               "error:%04X\n",
               s->cid, start, end, e.cdb[0], e.cdb[1], e.cdb[2], e.cdb[3], e.cdb[4], e.cdb[5], e.cdb[6], e.cdb[7],
               e.cdb[8], e.cdb[9], e.cdb[10], e.cdb[11], e.datalength, e.error);
    }
    if (vederivi_fcp_target* t = s->current_target) {
        // The disconnect is sent while the port is still held. If the port was given up after a
        // failure there is nothing to disconnect or unlock.
        if (t->current_port != nullptr) {
            vaze_lib_do_disconnect(s);
            vaze_lib_portlock_close(s, t->current_port);
            t->current_port = nullptr;
        }
        s->cid = 0;
        s->current_target = nullptr;
    }
    vaze_lib_delete_targets(s);
    // The mutex must be released before it is destroyed; destroying a locked one is undefined.
    pthread_mutex_unlock(&s->mutex);
    int rc = 0;
    if (pthread_mutex_destroy(&s->mutex) != 0) {
        vdvlog(s, 1, "%s: Mutex destroy error\n", __func__);
        rc = -1;
    }
    vdvlog(s, 4 | VDVLOG_RETURN, "%s\n", __func__);
    s->magic = 0;
    free_socket(s);
    return rc;
}

// Runs a raw command over the existing connection and returns the packet layer's result. The mutex
// keeps it from falling between the packets of a transfer on another thread.
int vederivi_scsi_exec(VDVSOCK* s, const std::uint8_t* cmd, int cmd_length, void* data, int data_length) {
    if (!valid(s)) return -1;
    pthread_mutex_lock(&s->mutex);
    int r = -1;
    s->error = 0;
    if (!connected(s)) {
        vdvlog(s, 1, "VaZE:vederivi_scsi_exec: Attempted with no connection\n");
    } else {
        r = vaze_lib_scsi_cdb(s, cmd, cmd_length, data, data_length);
    }
    pthread_mutex_unlock(&s->mutex);
    return r;
}

// Returns the CID and fills info when connected; otherwise returns -1 and leaves info unwritten.
// The strings are copied, so the record stays usable after the socket is closed.
int vaze_lib_connection_details(VDVSOCK* s, vaze_connection_info_t* info) {
    if (!valid(s)) return -1;
    pthread_mutex_lock(&s->mutex);
    int r = -1;
    if (connected(s) && info != nullptr) {
        std::memset(info, 0, sizeof *info);
        const vederivi_fcp_target* t = s->current_target;
        info->CID = s->cid;
        vaze_lib_strncpy(info->Identifier, t->identifier, sizeof info->Identifier);
        vaze_lib_strncpy(info->Alias, t->alias, sizeof info->Alias);
        info->WWNN = t->current_port->wwnn;
        info->WWPN = t->current_port->wwpn;
        vaze_lib_port_info_text(t->current_port, info->Path, sizeof info->Path);
        r = s->cid;
    }
    pthread_mutex_unlock(&s->mutex);
    return r;
}

// Names the target last asked for when there is no current one, since vederivi_connect stores the
// identifier before it tries.
void vaze_lib_show_connection(FILE* fp, VDVSOCK* s) {
    if (fp == nullptr) return;
    if (s == nullptr || s->current_target == nullptr) {
        if (s != nullptr && s->identifier[0] != '\0')
            std::fprintf(fp, "Not connected to target %s:%u\n", s->identifier, s->listen_port);
        else
            std::fprintf(fp, "Not connected\n");
        return;
    }
    const vederivi_fcp_target* t = s->current_target;
    const vederivi_fcp_port* p = t->current_port;
    char text[160] = "";
    // The port may be null while the target is still set, as give_port_up leaves it, so each port
    // value below has a fallback.
    if (p != nullptr) vaze_lib_port_info_text(p, text, sizeof text);
    std::fprintf(fp, "Connected to target %s:%u [%s%s CID:%u Tx:%02X Rx:%02X LUN:%u cat%u %s %04X ]\n",
                 vaze_lib_escape(t->identifier).c_str(), s->listen_port, t->alias[0] != '\0' ? "Alias:" : "",
                 vaze_lib_escape(t->alias).c_str(), s->cid, s->tx_packetno, s->rx_packetno, p != nullptr ? p->lun8 : 0,
                 p != nullptr ? p->vdvN : 0, text, s->error);
}

// Lists each target with its ports. An asterisk marks the socket's current target and, for every
// target, the port it currently holds.
void vaze_lib_show_socket(FILE* fp, VDVSOCK* s) {
    if (fp == nullptr) return;
    if (s == nullptr) {
        std::fprintf(fp, "Socket is NULL");
        return;
    }
    if (connected(s)) std::fprintf(fp, "Listen Port : %u (%u)\n", s->listen_port, s->listen_port);
    for (const vederivi_fcp_target* t = s->targets; t != nullptr; t = t->next) {
        const std::uint8_t sp = t->supported_protocols;
        std::fprintf(fp, "\n    %c UTID:%s%s%s Supported Protocols:%02X [ %s%s%s]\n", t == s->current_target ? '*' : ' ',
                     vaze_lib_escape(t->identifier).c_str(), t->alias[0] != '\0' ? " Alias:" : "",
                     vaze_lib_escape(t->alias).c_str(), sp, (sp & 0x80) ? "Copy " : "", (sp & 0x01) ? "TCP6 " : "",
                     (sp & 0x02) ? "TCP4 " : "");
        for (const vederivi_fcp_port* p = t->ports; p != nullptr; p = p->next) {
            char text[160];
            vaze_lib_port_info_text(p, text, sizeof text);
            std::fprintf(fp, "        %c %s\n", p == t->current_port ? '*' : ' ', text);
        }
    }
    std::fprintf(fp, "\n");
}

void vaze_lib_scsi_bus_rescan() { std::printf("Not supported in this build"); }

// ---------------------------------------------------------------------------
// Listing
// ---------------------------------------------------------------------------
namespace {

// Folds a target's device paths into one entry per WWNN and WWPN pair, so two devices reaching the
// same port become one entry with two paths. Extended mode fills the ExtendedPaths array; plain
// mode packs the names into Paths.
void insert_ports(VDVSOCK* s, vederivi_server_t* server, const vederivi_fcp_target* t, bool extended) {
    server->NoOfPortsDiscovered = 0;
    for (const vederivi_fcp_port* p = t->ports; p != nullptr; p = p->next) {
        vederivi_port_t* entry = nullptr;
        for (std::uint32_t i = 0; i < server->NoOfPortsDiscovered; ++i) {
            if (server->DiscoveredPorts[i].WWNN == p->wwnn && server->DiscoveredPorts[i].WWPN == p->wwpn) {
                entry = &server->DiscoveredPorts[i];
                vdvlog(s, 4, "%s: Found existing port wwnn=0x%lx wwpn=0x%lx\n", "vaze_lib_insert_ports",
                       static_cast<unsigned long>(p->wwnn), static_cast<unsigned long>(p->wwpn));
                break;
            }
        }
        if (entry == nullptr) {
            if (server->NoOfPortsDiscovered >= VEDERIVI_MAX_PORTS) {
                vdvlog(s, 3, "%s: Too many ports\n", "vaze_lib_insert_ports");
                // Skips just this port instead of stopping, because later ones may still match an
                // entry that already exists.
                continue;
            }
            entry = &server->DiscoveredPorts[server->NoOfPortsDiscovered++];
            std::memset(entry, 0, sizeof *entry);
            entry->WWNN = p->wwnn;
            entry->WWPN = p->wwpn;
            entry->ScsiPeripheralDeviceType = p->scsi_peripheral_device_type;
            vdvlog(s, 4, "%s: Created new port wwnn=0x%lx wwpn=0x%lx NoOfPortsDiscovered=%u\n",
                   "vaze_lib_insert_ports", static_cast<unsigned long>(p->wwnn), static_cast<unsigned long>(p->wwpn),
                   server->NoOfPortsDiscovered);
        }
        if (extended) {
            vdvlog(s, 4, "%s: device=%s\n", "vaze_lib_insert_ports", p->device);
            // The array grows by one for each path. It is heap memory that outlives the socket and
            // belongs to the holder of the server record. When realloc fails, the old array and
            // its count remain valid and this path is left out.
            auto* grown = static_cast<vederivi_path_t*>(
                std::realloc(entry->ExtendedPaths, (entry->NoOfPaths + 1) * sizeof(vederivi_path_t)));
            if (grown == nullptr) {
                vdvlog(s, 1, "VaZE:append_device_extended: realloc() failed\n");
                continue;
            }
            entry->ExtendedPaths = grown;
            vederivi_path_t& path = grown[entry->NoOfPaths];
            std::memset(&path, 0, sizeof path);
            vaze_lib_strncpy(path.Path, p->device, sizeof path.Path);
            path.round_trip_time_us = p->round_trip_us;
            ++entry->NoOfPaths;
        } else {
            ++entry->NoOfPaths;
            std::size_t used = 0;
            // Paths holds names back to back, each with its terminator, and an empty name ends the
            // list. This loop steps over them to the first free byte: after "/dev/sg1", 8
            // characters and a terminator, used is 9.
            while (used < sizeof entry->Paths && entry->Paths[used] != '\0')
                used += std::strlen(entry->Paths + used) + 1;
            const std::size_t n = std::strlen(p->device);
            // The 2 covers the name's terminator and the one closing the list. A name that does
            // not fit is left out, though NoOfPaths has already counted it, so the count can
            // exceed the names listed.
            if (n + used + 2 <= sizeof entry->Paths) {
                std::memcpy(entry->Paths + used, p->device, n + 1);
                entry->Paths[used + n + 1] = '\0';
            }
        }
    }
}

// Returns the number of matching targets, or an error code negated: 0x8516 becomes -34070. A null
// identifier matches every target.
int discover_servers(const char* identifier, int count, vederivi_server_t* servers, void* logarg, int level,
                     bool extended) {
    VDVSOCK* s = vederivi_socket(2, 1, 0, logarg, level);
    if (s == nullptr) return -0x8002;
    vdvlog(s, 3 | VDVLOG_API, "%s (identifier=%s, count=%d, level=%d) \n", "vaze_lib_discover_servers",
           identifier != nullptr ? identifier : "NULL", count, level);
    int result = 0;
    if (s->error != 0) {
        char text[100];
        vdvlog(s, 1, "%s: Reporting vdvsock->error = 0x%04x (%s)\n", "vaze_lib_discover_servers", s->error,
               text_of(s->error, text));
        result = -static_cast<int>(s->error);
    } else {
        int filled = 0;
        for (const vederivi_fcp_target* t = s->targets; t != nullptr; t = t->next) {
            if (identifier != nullptr && std::strcmp(t->identifier, identifier) != 0) continue;
            // Matches beyond count are still counted but not stored. A caller can pass null
            // servers to learn how many records are needed, and must not read more than count
            // records when the result is larger.
            if (servers != nullptr && filled < count) {
                vederivi_server_t* rec = &servers[filled++];
                // Wipes the record, so a record being reused must have its ExtendedPaths released
                // beforehand or the pointer is lost.
                std::memset(rec, 0, sizeof *rec);
                rec->SupportedProtocols = t->supported_protocols;
                vaze_lib_strncpy(rec->Identifier, t->identifier, sizeof rec->Identifier);
                vaze_lib_strncpy(rec->Alias, t->alias, sizeof rec->Alias);
                insert_ports(s, rec, t, extended);
            }
            ++result;
        }
        vdvlog(s, 3, "%s: Reporting number of targets = %d\n", "vaze_lib_discover_servers", result);
    }
    // Frees the target list, which is why the records hold copies of its strings. The result was
    // taken from s->error before this point, as the socket no longer exists afterwards.
    vederivi_close(s);
    return result;
}

}  // namespace

int vederivi_discover_servers_extended(const char* identifier, int count, vederivi_server_t* servers, void* logarg,
                                       int level) {
    return discover_servers(identifier, count, servers, logarg, level, true);
}

int vederivi_discover_servers(const char* identifier, int count, vederivi_server_t* servers, void* logarg,
                              int level) {
    return discover_servers(identifier, count, servers, logarg, level, false);
}
