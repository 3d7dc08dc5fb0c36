// The public listing of the Vederivi servers this host reaches over Fibre Channel, and
// the call that frees what it returns.
#include <cstdlib>
#include <cstring>
#include <new>

#include "log_lines.hpp"
#include "vederivi/osclt_services.h"
#include "vederivi/osclt_vaze.h"

namespace {

// Discovery runs in two passes: the first asks the library how many servers there are, the second
// fills an array of that size. copy_server then turns the library's records into zeroed records
// for the caller. The library's path arrays and server array are freed on the way out whatever the
// result. The caller gets either a complete array, to be given back through
// osClt_FreeVaZEServerArray, or an error and no array. Reaching no server is a success with a null
// array and a count of 0.
constexpr const char* kSrc = "objectstoreclient/lib/src/mod_lib/ClientVaZE";
// Discovery returns a count when positive and a negated library code when negative, so the code is
// negated here to be compared with its result directly.
constexpr int kNoDevices = -static_cast<int>(VDVSOCK_ERROR_NO_DEVICES_DISCOVERED);

// Frees the path arrays inside the records, not the array of records, which the caller frees
// afterwards. filled counts the records the second pass delivered, so 0 leaves them all alone.
void free_library_paths(vederivi_server_t* servers, int filled) {
    for (int i = 0; servers != nullptr && i < filled; ++i)
        for (auto& port : servers[i].DiscoveredPorts) {
            std::free(port.ExtendedPaths);
            port.ExtendedPaths = nullptr;
        }
}

// One library record into the caller's record; 0 or a library code.
std::int32_t copy_server(const OSCLTTBL_sLogContextType* ctx, const vederivi_server_t& in,
                         OSCLT_sVaZEServerType& out) {
    // An identifier that fills its whole field has no terminator, hence the bounded strnlen. The
    // terminator is written at id_len, so the output string needs one byte more than the library's
    // field.
    const std::size_t id_len = strnlen(in.Identifier, VEDERIVI_IDENTIFIER_SIZE);
    std::memcpy(out.Identifier.String, in.Identifier, id_len);
    out.Identifier.String[id_len] = '\0';
    out.Identifier.StringSize = static_cast<std::uint32_t>(id_len);
    const std::size_t alias_len = strnlen(in.Alias, VEDERIVI_ALIAS_SIZE);
    // Unlike the identifier, an alias must have its terminator within the field, because the copy
    // below takes alias_len + 1 bytes from it.
    if (alias_len >= VEDERIVI_ALIAS_SIZE) {
        OSCLT_LOG_ERROR(ctx, "Alias string too long");
        return OSCLT_ERR_INTERNAL_ERROR;
    }
    std::memcpy(out.Alias.String, in.Alias, alias_len + 1);
    out.Alias.StringSize = static_cast<std::uint32_t>(alias_len);
    out.SupportTCPOverIPv6 = (in.SupportedProtocols & VEDERIVI_PROTOCOL_TCP_IPV6) != 0;
    out.SupportTCPOverIPv4 = (in.SupportedProtocols & VEDERIVI_PROTOCOL_TCP_IPV4) != 0;
    out.SupportUDPOverIPv6 = (in.SupportedProtocols & VEDERIVI_PROTOCOL_UDP_IPV6) != 0;
    out.SupportUDPOverIPv4 = (in.SupportedProtocols & VEDERIVI_PROTOCOL_UDP_IPV4) != 0;
    // Ports beyond what the caller's record can hold are dropped without an error. The count is
    // stored before the loop so that the free call reaches the ports filled so far if a later one
    // fails.
    const unsigned ports =
        in.NoOfPortsDiscovered < OSCLT_VAZE_MAX_PORTS_PER_TARGET ? in.NoOfPortsDiscovered : OSCLT_VAZE_MAX_PORTS_PER_TARGET;
    out.NumDiscoveredPorts = static_cast<std::uint8_t>(ports);
    for (unsigned p = 0; p < ports; ++p) {
        const vederivi_port_t& ip = in.DiscoveredPorts[p];
        OSCLT_sVaZEPortType& op = out.DiscoveredPorts[p];
        op.ScsiPeripheralDeviceType = ip.ScsiPeripheralDeviceType;
        op.WWNN = ip.WWNN;
        op.WWPN = ip.WWPN;
        // A port without a path array is listed with 0 paths, whatever its count says, and its
        // pPaths stays null from the zeroed record.
        op.NumPaths = ip.ExtendedPaths != nullptr ? ip.NoOfPaths : 0;
        if (op.NumPaths == 0) continue;
        op.pPaths = static_cast<OSCLT_sVaZEPathType*>(std::calloc(op.NumPaths, sizeof(OSCLT_sVaZEPathType)));
        if (op.pPaths == nullptr) {
            OSCLT_LOG_ERROR(ctx, "Failed to allocate output path array");
            // The count goes back to 0 so that it does not promise entries behind a null array.
            op.NumPaths = 0;
            return OSCLT_CLTERR_MALLOC_FAILURE;
        }
        for (std::uint32_t k = 0; k < op.NumPaths; ++k) {
            const vederivi_path_t& path = ip.ExtendedPaths[k];
            const std::size_t len = strnlen(path.Path, VEDERIVI_PATH_SIZE);
            op.pPaths[k].StringSize = static_cast<std::uint32_t>(len);
            std::memcpy(op.pPaths[k].String, path.Path, len);
            op.pPaths[k].RoundTripTimeMicroseconds = path.round_trip_time_us;
        }
    }
    return 0;
}

}  // namespace

// serverArraySize must be the count returned with the array, since it alone bounds the walk. Ports
// without paths hold null, which free accepts.
void osClt_FreeVaZEServerArray(OSCLT_sVaZEServerType* pServerArray, std::uint32_t serverArraySize) {
    if (pServerArray == nullptr) return;
    for (std::uint32_t i = 0; i < serverArraySize; ++i)
        for (unsigned p = 0; p < pServerArray[i].NumDiscoveredPorts && p < OSCLT_VAZE_MAX_PORTS_PER_TARGET; ++p)
            std::free(pServerArray[i].DiscoveredPorts[p].pPaths);
    std::free(pServerArray);
}

int osClt_ListConnectedVaZEServers(const OSCLT_sSessionLogDescriptorType* pLogDescriptor,
                                   OSCLT_sVaZEServerType** ppVaZEServersArray,
                                   std::uint32_t* pNumVaZEServersReturned) {
    if (pLogDescriptor == nullptr) {
        OSCLT_LOG_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER);
        return OSCLT_CLTERR_NULL_PARAMETER;
    }
    OSCLTTBL_sLogContextType ctx{};
    // The extra zeroed byte terminates a label or file name that fills its field completely.
    char label[OSCLT_MAX_SESSION_LOG_ID_SIZE + 1] = {};
    std::memcpy(label, pLogDescriptor->SessionLogId.String, OSCLT_MAX_SESSION_LOG_ID_SIZE);
    char file[OSCLT_MAX_PATHNAME_SIZE + 1] = {};
    std::memcpy(file, pLogDescriptor->LogFile.String, OSCLT_MAX_PATHNAME_SIZE);
    std::int32_t status = osCltTbl_InitTubeLogContext(&ctx, OSCLTTBL_VAZE_MODULE, "FC", 0xFFFFFFFFu, label, file,
                                                      &pLogDescriptor->LogLevel,
                                                      static_cast<std::uint32_t>(pLogDescriptor->MaxLogfileSize));
    // There is no usable session log yet, so the failure is logged without a context and nothing
    // has to be cleaned up.
    if (status != 0) {
        OSCLT_LOG_FAIL(nullptr, status);
        return status;
    }
    const int level = osCltTbl_VaZESetLibraryLoggingLevel(
        static_cast<std::int32_t>(ctx.LogLevel.LogLevels[OSCLTTBL_VAZE_MODULE]));
    vederivi_setlogfunc(&osCltTbl_VaZELibraryLog);
    OSCLT_LOG_AT(&ctx, OSCLT_LOG_LEVEL_INFO,
                 "------------------------------ Entering osClt_ListConnectedVaZEServers "
                 "-----------------------------");

    vederivi_server_t* found = nullptr;
    int filled = 0;
    OSCLT_sVaZEServerType* out = nullptr;
    std::uint32_t outCount = 0;
    bool none = false;
    if (ppVaZEServersArray == nullptr) {
        OSCLT_LOG_ERROR(&ctx, "pVaZEServersArray is NULL");
        status = OSCLT_CLTERR_NULL_PARAMETER;
    } else if (pNumVaZEServersReturned == nullptr) {
        OSCLT_LOG_ERROR(&ctx, "pNumVaZEServersReturned is NULL");
        status = OSCLT_CLTERR_NULL_PARAMETER;
    } else {
        // With no array and a size of 0 this pass only yields the count that sizes the array for
        // the second one.
        const int first = vederivi_discover_servers_extended(nullptr, 0, nullptr, &ctx, level);
        if (first == 0 || first == kNoDevices) {
            none = true;
        } else if (first < 0) {
            status = osCltRelOps_map_vaze_err_to_osclt_err(-first, OSCLT_ERR_INTERNAL_ERROR);
        } else {
            found = static_cast<vederivi_server_t*>(std::calloc(static_cast<std::size_t>(first), sizeof *found));
            if (found == nullptr) {
                OSCLT_LOG_ERROR(&ctx, "Failed to allocate discovery server array");
                status = OSCLT_CLTERR_MALLOC_FAILURE;
            } else {
                const int second = vederivi_discover_servers_extended(nullptr, first, found, &ctx, level);
                if (second == 0 || second == kNoDevices) {
                    none = true;
                } else if (second < 0) {
                    status = osCltRelOps_map_vaze_err_to_osclt_err(-second, OSCLT_ERR_INTERNAL_ERROR);
                } else {
                    // The set of servers can change between the passes. If the first reports 3 and
                    // the second 5, only the 3 records that were allocated are read; if it reports
                    // 2, only 2 are.
                    filled = second < first ? second : first;
                    out = static_cast<OSCLT_sVaZEServerType*>(
                        std::calloc(static_cast<std::size_t>(filled), sizeof(OSCLT_sVaZEServerType)));
                    if (out == nullptr) {
                        OSCLT_LOG_ERROR(&ctx, "Failed to allocate output server array");
                        status = OSCLT_CLTERR_MALLOC_FAILURE;
                    } else {
                        // Set before copying starts: if record 1 of 3 fails, the cleanup still
                        // walks all 3, and the zeroed ones have no ports to free.
                        outCount = static_cast<std::uint32_t>(filled);
                        for (int i = 0; i < filled && status == 0; ++i) status = copy_server(&ctx, found[i], out[i]);
                    }
                }
            }
        }
    }
    if (status != 0) OSCLT_LOG_FAIL(&ctx, status);
    free_library_paths(found, filled);
    std::free(found);
    // The caller's two outputs are written on success only; on failure they keep their old values
    // and the partly built array is freed here.
    if (status == 0) {
        *ppVaZEServersArray = none ? nullptr : out;
        *pNumVaZEServersReturned = none ? 0 : outCount;
    } else {
        osClt_FreeVaZEServerArray(out, outCount);
    }
    OSCLT_LOG_AT(&ctx, OSCLT_LOG_LEVEL_INFO,
                 "------------------------------ Leaving osClt_ListConnectedVaZEServers "
                 "-----------------------------");
    osCltTbl_CleanTubeLogContext(&ctx);
    return status;
}
