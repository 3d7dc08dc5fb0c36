// Thrift side of the deduplication back end: probe, object calls, the log handler
// that keeps the client's last lines, and the fini statistics line.
#include "ktpd/datastore/ds_valdrift.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/strings.hpp"
#include "common/write_log.hpp"
#include "ktpd/datastore/ds_interface.hpp"
#include "ktpd/records/ktpd_settings.hpp"
#include "dedup/q4dedup.h"

namespace {

struct DedupConf {
    // Filled by ktpd_valdrift_init, cut to 127 characters, and read again by each
    // ktpd_valdrift_open_object.
    char host[128];
    int32_t port;
    uint64_t chunksize;
    uint64_t batchsize;
};
// The Thrift client's server and its message buffers, for its one connection: process-wide.
DedupConf DEDUPCONF;
char _LOGBUF[512];
// The first byte doubles as the flag: '%' means an error line is kept, because such a line starts
// with "%l0", and a null byte means none.
char _ERRLOGBUF[512];

// C linkage gives the client library a plain C callback; the level becomes an int so that the
// header needs no client type.
extern "C" void handler_trampoline(dedup_loglevel_t level, const char* message) {
    kelva_log_hdl(static_cast<int>(level), message);
}

}  // namespace

// An assertion failure has its own marker but is not kept as an error line: kelva_log_hdl puts
// only DEDUP_ERROR into _ERRLOGBUF.
const char* log_prefix(int level) {
    switch (level) {
        case DEDUP_INFO: return "%l4";
        case DEDUP_ERROR: return "%l0";
        case DEDUP_ASSERTFAIL: return "%l1";
        case DEDUP_DEBUG: return "%l5";
        default: return "";
    }
}

// Keeps the line, replacing the last one of its sort, and logs it. An error "x" is stored as "%l0
// x" and logged with the format "%l0 %s".
void kelva_log_hdl(int level, const char* message) {
    const char* prefix = log_prefix(level);
    char line[512];
    std::snprintf(line, 511, "%s %s", prefix, message != nullptr ? message : "");
    // Both buffers hold 512 bytes, so one size serves for either; change them together.
    strlcpy(level == DEDUP_ERROR ? _ERRLOGBUF : _LOGBUF, line, sizeof _LOGBUF);
    // The prefix stays the format's head so it sets the level; the message is data.
    char fmt[8];
    // "%%s" comes out as "%s": "%l0 %s" is 6 characters and a terminator, which fits the 8 bytes.
    std::snprintf(fmt, sizeof fmt, "%s %%s", prefix);
    WriteLog(fmt, message != nullptr ? message : "");
}

bool ktpd_valdrift_has_error() { return _ERRLOGBUF[0] == '%'; }
void ktpd_valdrift_forget_error() { _ERRLOGBUF[0] = '\0'; }
void ktpd_valdrift_reset() { dedup_close(); }

// Leaves szReplyMsg as it was when no error line is kept, and does not forget the line it copies.
void ktpd_valdrift_copy_last_errormsg(DSSavesetStruct* p) {
    // The marker and its space take 4 characters, so the length test keeps the + 4 below inside
    // the string.
    if (_ERRLOGBUF[0] != '%' || std::strlen(_ERRLOGBUF) < 4) return;
    std::string text = _ERRLOGBUF + 4;
    if (text.find("upstream server ran into timeout") != std::string::npos ||
        text.find("THRIFT_EAGAIN (timed out)") != std::string::npos)
        text = "no answer from the deduplication server within " +
               std::to_string(ktpd_wait_bound_seconds("DEDUP_TIMEOUT", kThriftWaitSeconds)) + " seconds: " + text;
    strlcpy(p->szReplyMsg, text.c_str(), sizeof p->szReplyMsg);
}

// Probes the server by asking for its repository label, then closes again. Host and port stay in
// DEDUPCONF, so this must run before an object is opened.
int ktpd_valdrift_init(const char* hostname, int port) {
    strlcpy(DEDUPCONF.host, hostname != nullptr ? hostname : "", sizeof DEDUPCONF.host);
    DEDUPCONF.port = port;
    DEDUPCONF.chunksize = 8192;
    DEDUPCONF.batchsize = 256;
    WriteLog("using dedup server %s:%i", DEDUPCONF.host, port);
    // Switched on for the probe only; both ways out set it back to 0.
    dedup_no_error(1);
    // A server that stops answering ends the transfer within this bound.
    dedup_set_receive_timeout(static_cast<int>(ktpd_wait_bound_seconds("DEDUP_TIMEOUT", kThriftWaitSeconds)));
    dedup_connect(DEDUPCONF.host, port);
    char label[256];
    const int rc = dedup_repo_label(label, sizeof label);
    if (rc != 0) {
        WriteLog("ERROR dedup_repo_label failed");
        dedup_no_error(0);
        return rc;
    }
    dedup_close();
    dedup_no_error(0);
    // Until a first probe has succeeded, client messages do not reach kelva_log_hdl by this route,
    // so no error line is kept for a reply.
    dedup_set_log_handler(handler_trampoline);
    WriteLog("%l4 dedup library initialization completed.");
    return 0;
}

// Connects anew, since the probe closed its own connection. A non-zero readonly starts receiving
// the object, zero starts sending it.
int ktpd_valdrift_open_object(const char* objectId, int readonly) {
    const int rc = dedup_connect(DEDUPCONF.host, DEDUPCONF.port);
    if (rc != 0) {
        WriteLog("ERROR dedup_connect failed");
        return rc;
    }
    return readonly ? dedup_start_recv_rpc(objectId) : dedup_start_send(objectId, 1);
}

int ktpd_valdrift_fwrite(const char* buffer, int bytes) {
    // A negative count would turn into a huge size_t in the cast below.
    if (bytes <= 0) return 0;
    return static_cast<int>(dedup_fwrite(buffer, static_cast<size_t>(bytes), 0));
}

int ktpd_valdrift_fread(char* buffer, int bytes) {
    if (bytes <= 0) return 0;
    return static_cast<int>(dedup_fread_rpc(buffer, static_cast<uint64_t>(bytes)));
}

int ktpd_valdrift_skip_bytes(uint64_t bytes) { return dedup_skip(bytes); }
int ktpd_valdrift_rewind() { return dedup_rewind(); }
int ktpd_valdrift_flush() { return dedup_flush(); }
int ktpd_valdrift_feof() { return dedup_feof(); }
int ktpd_valdrift_get_info(char* pszInfo, int iInfoSize) { return dedup_object_kv_get_info(pszInfo, iInfoSize); }

// Either pointer may be null when the caller wants one count only.
void ktpd_valdrift_stat(uint64_t* newbytes, uint64_t* dupbytes) {
    DedupStat s{};
    dedup_get_stats(&s);
    if (newbytes != nullptr) *newbytes = s.newbytes;
    if (dupbytes != nullptr) *dupbytes = s.dupbytes;
}

// Reads the counters without ending the session. With 75 duplicate and 25 new bytes the line shows
// 100/25 and a ratio of 75%.
void log_dedupstats() {
    DedupStat s{};
    dedup_get_stats(&s);
    const float dup = static_cast<float>(s.dupbytes);
    const float fresh = static_cast<float>(s.newbytes);
    WriteLog("INFO: DeDup stats: Blocks: %u/%u (Total/New) Bytes: %u/%u (Total/New) Dedup Ratio: %f%%\n",
             static_cast<unsigned>(s.newblocks + s.dupblocks), static_cast<unsigned>(s.newblocks),
             static_cast<unsigned>(s.dupbytes + s.newbytes), static_cast<unsigned>(s.newbytes),
             static_cast<double>(dup / (dup + fresh) * 100));
}

int ktpd_valdrift_fini(int64_t* dedupBytes, int64_t* newBytes, const char* pszTags) {
    DedupStat s{};
    // Taken before the close below ends the session; the summary is built from these counters.
    dedup_get_stats(&s);
    uint64_t dedup = 0, fresh = 0;
    const int rc = dedup_close_stats(dedupBytes != nullptr ? &dedup : nullptr, newBytes != nullptr ? &fresh : nullptr,
                                     pszTags);
    // Written even when the close failed; the value is then 0 unless the client filled it in.
    if (dedupBytes != nullptr) *dedupBytes = static_cast<int64_t>(dedup);
    if (newBytes != nullptr) *newBytes = static_cast<int64_t>(fresh);
    WriteLog(rc != 0 ? "%l0 ERROR while finishing dedup session." : "%l4 INFO dedup session completed.");
    // Without any bytes there is nothing to sum up, and the transfer ratio would divide by zero.
    if (s.newbytes + s.dupbytes == 0) return rc;
    // Both ratios stay 0 unless the caller asked for both counts. For example, 900 deduplicated
    // and 100 new bytes returned by the close give 90%, while session counters of 600 and 400 give
    // 60%.
    const bool counts = dedupBytes != nullptr && newBytes != nullptr;
    float returned_ratio = 0, transfer_ratio = 0;
    if (counts) {
        returned_ratio = static_cast<float>(dedup) / static_cast<float>(dedup + fresh) * 100;
        transfer_ratio = static_cast<float>(s.dupbytes) / static_cast<float>(s.dupbytes + s.newbytes) * 100;
    }
    char text[512];
    std::snprintf(text, sizeof text,
                  "DeDup Stats: Blocks: %zu/%zu (Total/Transferred) Bytes: %zu/%zu/%zu (Total/Transferred/New) "
                  "Transfer Dedup Ratio: %f%% New Dedup Ratio: %f%%\n",
                  static_cast<size_t>(s.newblocks + s.dupblocks), static_cast<size_t>(s.newblocks),
                  static_cast<size_t>(s.newbytes + s.dupbytes), static_cast<size_t>(s.newbytes),
                  static_cast<size_t>(newBytes != nullptr ? fresh : 0),
                  static_cast<double>(transfer_ratio), static_cast<double>(returned_ratio));
    // The finished text contains percent signs, so it is passed as data and not as the format.
    WriteLog("INFO: %s", text);
    return rc;
}

int ktpd_valdrift_abort() {
    const int rc = dedup_abort_send();
    WriteLog("%l1 dedup session dropped unfinished.");
    return rc;
}

void ktpd_afh_set_default(int mode, const char* host, int port) {
    afh_set_default(static_cast<afh_mode_type>(mode), host, port);
}
void* ktpd_afh_fopen(const char* path, const char* mode) { return afh_fopen(path, mode); }
// Formats twice: the first pass only measures, the second fills a buffer of the right size, so the
// text has no fixed limit.
int ktpd_afh_fprintf(void* handle, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list again;
    // The copy must be made before the first pass, which uses up ap.
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    // On a formatting error nothing reaches the handle, but the copied list must still be ended.
    if (n < 0) {
        va_end(again);
        return n;
    }
    // n leaves out the terminator: "abc" gives 3 and needs 4 bytes.
    std::vector<char> text(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    // Passing the text through "%s" keeps percent signs in it from being read as conversions.
    return afh_fprintf(static_cast<AFH*>(handle), "%s", text.data());
}
int ktpd_afh_fflush(void* handle) { return afh_fflush(static_cast<AFH*>(handle)); }
int ktpd_afh_fclose(void* handle) { return afh_fclose(static_cast<AFH*>(handle)); }
