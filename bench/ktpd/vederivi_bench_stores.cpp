// Creates object stores on an appliance (the simulator) through the client library's
// command calls, for the transfer benchmarks:
//   vederivi_bench_stores LOG_FILE HOST COMMAND_PORT STORE:MODE...
// MODE is the write bandwidth mode: 0 high only, 1 low only, 2 default high, 3 default low.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vederivi/osclt_api.h"
#include "vederivi/osclt_runtime.h"
#include "vederivi/osclt_services.h"

namespace {

// Copies at most one byte less than the array holds and stores the copied length, so a
// 64-character text in a 64-byte array is cut to 63. No terminator is written: the callers pass
// zero-initialised structs, whose remaining bytes supply it. String must be a true array, as
// sizeof gives the capacity.
template <class Counted>
void put_text(Counted& field, const std::string& text) {
    const size_t n = text.size() < sizeof field.String ? text.size() : sizeof field.String - 1;
    field.StringSize = static_cast<std::uint32_t>(n);
    std::memcpy(field.String, text.data(), n);
}

// For fields whose size and text are separate members. It gets no capacity and cuts nothing, so
// the text must fit the field.
void put(std::uint32_t& size, char* field, const char* text) {
    size = static_cast<std::uint32_t>(std::strlen(text));
    std::memcpy(field, text, size);
}

void no_syslog(int, const char*) {}

}  // namespace

int main(int argc, char** argv) {
    // Three fixed arguments and at least one store, plus the program name, make five. Exit status
    // 2 marks wrong usage, 1 a failed call.
    if (argc < 5) {
        std::fprintf(stderr, "usage: vederivi_bench_stores LOG_FILE HOST COMMAND_PORT STORE:MODE...\n");
        return 2;
    }
    osCltTbl_SetSyslogSink(no_syslog);
    OSCLT_sSessionLogDescriptorType log{};
    put_text(log.SessionLogId, "bench");
    log.LogLevel = osClt_SessionLogLevel(OSCLT_LOG_LEVEL_ERROR);
    put_text(log.LogFile, argv[1]);
    log.MaxLogfileSize = 1u << 20;
    OSCLT_sSessionOptionsType options{};
    OSCMN_sCredentialsType creds{};
    put(creds.VendorStringSize, creds.VendorString, "ZUVkelva");
    put(creds.IdentifierStringSize, creds.IdentifierString, "bench");
    OSCMN_sAddressPortType addr{};
    put_text(addr.Address, argv[2]);
    addr.PortNumber = static_cast<std::uint16_t>(std::atoi(argv[3]));
    OSCLT_sSessionHandleType cmd{};
    std::int32_t rc = osCltCmd_OpenCommandSession(&log, &options, &addr, &creds, &cmd);
    if (rc != 0) {
        std::fprintf(stderr, "vederivi_bench_stores: command session: %s\n", osClt_ErrorNumToString(rc));
        return 1;
    }
    // One session serves all stores. The first failure ends the loop, leaving later arguments
    // untried and stores already created in place.
    for (int i = 4; i < argc && rc == 0; ++i) {
        const std::string arg = argv[i];
        // Splits at the last colon, so "a:b:2" gives key "a:b" and mode 2. Without a colon, substr
        // takes the whole argument and the mode is 0.
        const size_t colon = arg.rfind(':');
        OSCMN_sKeyType key{};
        put_text(key, arg.substr(0, colon));
        OSCMN_sStringType description{}, dedupe{};
        put_text(description, "bench store");
        OSCMN_sWritePolicyType write{};
        write.WriteBandwidthMode = static_cast<OSCMN_eWriteBandwidthModeType>(
            colon == std::string::npos ? 0 : std::atoi(arg.c_str() + colon + 1));
        const OSCMN_sQuotaPolicyType quota{};
        OSCMN_sJobRetentionPolicyType retention{};
        retention.DataJobRetentionDays = 7;
        const OSCMN_sStorageEncryptionPolicyType encryption{};
        const OSCMN_sTeamingPolicyType teaming{};
        rc = osCltCmd_CreateObjectStore(&cmd, &key, &description, &write, &quota, &retention, &encryption, &teaming,
                                        &dedupe);
        if (rc != 0) std::fprintf(stderr, "vederivi_bench_stores: %s: %s\n", arg.c_str(), osClt_ErrorNumToString(rc));
    }
    // Also reached after a failed creation; rc keeps that error for the exit status.
    osCltCmd_CloseCommandSession(&cmd);
    return rc == 0 ? 0 : 1;
}
