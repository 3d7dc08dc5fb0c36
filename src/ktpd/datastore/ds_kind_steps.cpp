// The kinds' own configuration steps: the keys of a device file, and the remote name
// forms with the probe of their server.
#include "ktpd/datastore/ds_kind_steps.hpp"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "common/strings.hpp"
#include "common/write_log.hpp"
#include "ktpd/datastore/ds_interface.hpp"
#include "ktpd/datastore/ds_state.hpp"

namespace {

// Shown in the log in place of a key. Its length is fixed, so a log line does not tell how long
// the key was.
constexpr const char* kMask = "******";

// The deduplication clients' calls, installed once at start-up: process-wide.
DsDedupInitCalls g_dedup_init;


// Shared by ds_configure_dedup2, when the device file has no "http_type", and by ds_remote_dedup2,
// so both roads fall back to the same transport.
std::string dedup_transport_default() { return "async"; }

// Copies text up to the separator into out (bounded); advances p past the separator.
// Returns false (and leaves out alone) when there is nothing left to read.
bool take_field(const char*& p, char sep, char* out, size_t size) {
    // An empty field between two separators is not this case: it is read as "" and returns true.
    // Only the end of the text returns false, and the caller's field then keeps its earlier value.
    if (p == nullptr || *p == '\0') return false;
    const char* end = sep != '\0' ? std::strchr(p, sep) : nullptr;
    size_t len = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    if (out != nullptr && size > 0) {
        // A field too long for out is cut and still terminated, while p moves on by the full
        // length, so the fields after it stay in step.
        size_t n = len < size - 1 ? len : size - 1;
        std::memcpy(out, p, n);
        out[n] = '\0';
    }
    // Without a separator the rest of the text was the field, and p stops on the terminator, so
    // the next call returns false.
    p = end != nullptr ? end + 1 : p + len;
    return true;
}

// Reads one field as a decimal port. Text without leading digits gives 0; at the end of the text
// port is left as it was.
bool take_port(const char*& p, char sep, uint16_t& port) {
    char buf[32];
    if (!take_field(p, sep, buf, sizeof buf)) return false;
    port = static_cast<uint16_t>(std::strtol(buf, nullptr, 10));
    return true;
}

void parse_vi_path(DsChannelState& ch, const std::string& path) {
    // The long-standing names of the channel's values.
    DSInfoStruct* pstrGlobalDSInfo = ch.entry;
    char (&szHostname)[164] = ch.hostname;
    char (&szAccessKey)[1024] = ch.access_key;
    char (&szSecretKey)[1024] = ch.secret_key;
    uint16_t& uiServerCommandPort = ch.command_port;
    uint16_t& uiServerDataPort = ch.data_port;
    size_t vi = path.find("VI://");
    const char* p = path.c_str() + vi + 5;
    if (*p == ':') {
        // Keys are passed over: whatever stood up to "@" is neither kept nor logged.
        const char* at = std::strchr(p, '@');
        // With no "@" p lands on the terminator, so every later field finds nothing and the host,
        // ports and store name keep what they held.
        p = at != nullptr ? at + 1 : p + std::strlen(p);
    } else {
        take_field(p, ':', szAccessKey, sizeof szAccessKey);
        take_field(p, '@', szSecretKey, sizeof szSecretKey);
    }
    take_field(p, ':', szHostname, sizeof szHostname);
    take_port(p, ':', uiServerCommandPort);
    take_port(p, '/', uiServerDataPort);
    // No separator is given, so the store name is all that remains, further slashes included. It
    // lives in the worker's channel entry, hence the null check.
    if (pstrGlobalDSInfo != nullptr) take_field(p, '\0', pstrGlobalDSInfo->szStoreName, sizeof pstrGlobalDSInfo->szStoreName);
    // The access key's line is masked only when a key is held and empty otherwise; the secret
    // key's line shows the mask in either case.
    WriteLog("User  Name  : '%s'", szAccessKey[0] != '\0' ? kMask : "");
    WriteLog("User  Pass  : '%s'", kMask);
    WriteLog("Host  Name  : '%s'", szHostname);
    WriteLog("CMD   Port  : '%d'", uiServerCommandPort);
    WriteLog("Data  Port  : '%d'", uiServerDataPort);
    WriteLog("Store Name  : '%s'", pstrGlobalDSInfo != nullptr ? pstrGlobalDSInfo->szStoreName : "");
}

// Hands nothing back: with no call installed it only logs, and both callers still report success.
void dedup2_init(const DsChannelState& ch, const char* transport) {
    if (g_dedup_init.dedup_init_v4 != nullptr)
        g_dedup_init.dedup_init_v4(ch.hostname, ch.dedup_port, transport, WriteLogSimple);
    else
        WriteLog("%l0 DSInitialize: no deduplication HTTP library in this build");
}

// 0 means the server answered. With no call installed the result is -1, which callers treat like a
// failed connection.
int probe_thrift(const DsChannelState& ch) {
    if (g_dedup_init.ktpd_valdrift_init == nullptr) return -1;
    return g_dedup_init.ktpd_valdrift_init(ch.hostname, ch.dedup_port);
}

void set_afh_q4(const DsChannelState& ch) {
    if (g_dedup_init.afh_set_default != nullptr) g_dedup_init.afh_set_default(AFH_MODE_Q4, ch.hostname, ch.dedup_port);
}

// The host and port of a deduplication server in a remote name: "NQ8://host:port" in
// the path, or "<host>+<port>".
void read_dedup_address(DsChannelState& ch, const char* name, const std::string& path) {
    char (&szHostname)[164] = ch.hostname;
    int32_t& dedupPort = ch.dedup_port;
    if (path.find("NQ8://") != std::string::npos) {
        const char* p = path.c_str() + path.find("NQ8://") + 6;
        take_field(p, ':', szHostname, sizeof szHostname);
        char port[32] = "";
        take_field(p, '\0', port, sizeof port);
        dedupPort = static_cast<int32_t>(std::strtol(port, nullptr, 10));
        return;
    }
    // This form is read from name, not path, and name must hold a "+", as the pointer is not
    // checked. For "srv+9000" the host length is 3 and the port 9000.
    const char* plus = std::strchr(name, '+');
    dedupPort = static_cast<int32_t>(std::strtol(plus + 1, nullptr, 10));
    size_t hl = static_cast<size_t>(plus - name);
    // Leaves room for the terminator: at most 163 characters of the host are kept.
    if (hl >= sizeof szHostname) hl = sizeof szHostname - 1;
    std::memcpy(szHostname, name, hl);
    szHostname[hl] = '\0';
}

}  // namespace

// Returns the calls installed before, so a caller can put them back later.
DsDedupInitCalls ds_set_dedup_init_calls(const DsDedupInitCalls& calls) { return std::exchange(g_dedup_init, calls); }

// Reads only the port; ch.hostname and ch.entry must be set beforehand. A port that cannot be read
// ends in AsDisk, while a server that does not answer ends in Failed with the reason in the
// entry's szReplyMsg.
DsConfigured ds_configure_dedup(DsChannelState& ch, char* msg, size_t msg_size) {
    const char* szHostname = ch.hostname;
    int32_t& dedupPort = ch.dedup_port;
    char port[8] = "";
    if (!ds_device_ini(ch, "[DISK_STORE]", "port", port, sizeof port, msg, static_cast<int>(msg_size))) {
        WriteLog("%l0 DSInitialize: Failed to get dedup port");
        return DsConfigured::AsDisk;
    }
    dedupPort = static_cast<int32_t>(std::strtol(port, nullptr, 10));
    int rc = probe_thrift(ch);
    set_afh_q4(ch);
    if (rc != 0) {
        WriteLog("DSInitialize: DeDup Thrift connect failed");
        strlcpy(ch.entry->szReplyMsg, "DeDup Thrift connect failed", sizeof ch.entry->szReplyMsg);
        return DsConfigured::Failed;
    }
    WriteLog("DSInitialize: Using DeDup backend. Hostname=%s / port=%d", szHostname, dedupPort);
    return DsConfigured::Ok;
}

// Same port rule as ds_configure_dedup, but the server is not probed here, so once the port is
// read the result is Ok.
DsConfigured ds_configure_dedup2(DsChannelState& ch, char* msg, size_t msg_size) {
    const char* szHostname = ch.hostname;
    int32_t& dedupPort = ch.dedup_port;
    char port[8] = "";
    if (!ds_device_ini(ch, "[DISK_STORE]", "port", port, sizeof port, msg, static_cast<int>(msg_size))) {
        WriteLog("%l0 DSInitialize: Failed to get dedup port");
        return DsConfigured::AsDisk;
    }
    dedupPort = static_cast<int32_t>(std::strtol(port, nullptr, 10));
    WriteLog("DSInitialize: Check backend [%s], hostname [%s], port [%s]", "dedup2", szHostname, port);
    char transport[10] = "";
    // A buffer of its own: "http_type" is optional, and the message of a failed lookup must not
    // land in the caller's msg.
    char tmsg[1024];
    if (!ds_device_ini(ch, "[DEDUP]", "http_type", transport, sizeof transport, tmsg, sizeof tmsg))
        strlcpy(transport, dedup_transport_default().c_str(), sizeof transport);
    WriteLog("DSInitialize: Using DeDup2 (HTTP lib). Hostname=%s / port=%d, HTTP type=%s", szHostname, dedupPort,
             transport);
    dedup2_init(ch, transport);
    return DsConfigured::Ok;
}

DsConfigured ds_configure_vederivi(DsChannelState& chs, char* msg, size_t msg_size) {
    DSInfoStruct* ch = chs.entry;
    char (&szHostname)[164] = chs.hostname;
    WriteLog("DSInitialize: Check backend [%s], hostname [%s]", "vederivi_store", szHostname);
    WriteLog("DSInitialize: VOZ VezevIriv Vederivi Store - VI_VEDERIVI_STORE");
    const int size = static_cast<int>(msg_size);
    // The store name is looked up only once the hostname was found, so msg speaks of the first key
    // that failed. Both keys are required, and there is no AsDisk result for this kind.
    if (!ds_device_ini(chs, "[VEDERIVI]", "hostname", szHostname, sizeof szHostname, msg, size) ||
        !ds_device_ini(chs, "[VEDERIVI]", "vederivi_store", ch->szStoreName, sizeof ch->szStoreName, msg, size)) {
        strlcpy(ch->szReplyMsg, msg, sizeof ch->szReplyMsg);
        WriteLog("%l0 Error [%s] retrieving ini values for Vederivi Store", msg);
        return DsConfigured::Failed;
    }
    WriteLog("DSInitialize: VI_VEDERIVI_STORE with server address [%s], Vederivi Store [%s]", szHostname,
             ch->szStoreName);
    return DsConfigured::Ok;
}

// False means the server did not answer the probe. The host and port stay in ch, and
// ds_remote_dedup2 parses them afresh from the same name and path.
bool ds_remote_dedup(DsChannelState& ch, const char* name, const std::string& path) {
    const char* szHostname = ch.hostname;
    const int32_t& dedupPort = ch.dedup_port;
    read_dedup_address(ch, name, path);
    const int rc = probe_thrift(ch);
    if (rc != 0) {
        WriteLog("DSInitialize: DeDup Thrift connect failed [%d]. Switch to DeDup2", rc);
        return false;
    }
    WriteLog("DSInitialize: Use remote DeDup backend. Hostname=%s, port=%d", szHostname, dedupPort);
    set_afh_q4(ch);
    WriteLog("DSInitialize: Using DeDup backend. Hostname=%s / port=%d", szHostname, dedupPort);
    return true;
}

bool ds_remote_dedup2(DsChannelState& ch, const char* name, const std::string& path) {
    const char* szHostname = ch.hostname;
    const int32_t& dedupPort = ch.dedup_port;
    read_dedup_address(ch, name, path);
    // No device file is read for a remote device: the transport is the default.
    const std::string transport = dedup_transport_default();
    WriteLog("DSInitialize: Use remote DeDup2 (HTTP lib) backend. Hostname=%s, port=%d, HTTP type=%s", szHostname,
             dedupPort, transport.c_str());
    dedup2_init(ch, transport.c_str());
    WriteLog("DSInitialize: Using DeDup2 (HTTP lib) backend. Hostname=%s / port=%d, HTTP type=%s", szHostname,
             dedupPort, transport.c_str());
    return true;
}

// The whole address is in path, so name goes unused. The server is not contacted in this step, and
// the result is true even when fields were absent.
bool ds_remote_vederivi(DsChannelState& ch, const char* /*name*/, const std::string& path) {
    WriteLog("DSInitialize: VOZ VezevIriv Vederivi Store - VI_VEDERIVI_STORE");
    parse_vi_path(ch, path);
    return true;
}

