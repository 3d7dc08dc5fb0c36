// Socket-like interface of the Vederivi-over-Fibre-Channel (VaZE) link, as the runtime's
// connection switch and the Fibre Channel server listing call it. The socket record is
// owned by the link; callers hold it only by pointer.
#pragma once

#include <cstdint>

struct _VDVSOCK;
using VDVSOCK = struct _VDVSOCK;

// Link error code: 0 for success; 8002h..8019h the link's own, 81xxh..86xxh a driver
// status or errno under the failing step, CAxxh an appliance condition.
using vdvsock_error_t = std::uint16_t;

constexpr vdvsock_error_t VDVSOCK_ERROR_INVALID_SOCKET = 0x8002;
constexpr vdvsock_error_t VDVSOCK_ERROR_NO_DEVICES_DISCOVERED = 0x8019;
constexpr std::uint32_t VDVSOCK_MAGIC = 0xCA450C80u;

constexpr unsigned vederivi_version_major = 1;
constexpr unsigned vederivi_version_minor = 42;
constexpr unsigned vederivi_version_micro = 2;

// Process-wide log hook: (opaque argument, finished line, level 1 for errors .. 4).
using vederivi_log_func_t = void (*)(void* logarg, const char* message, int level);

constexpr std::uint32_t VEDERIVI_MAX_PORTS = 16;
constexpr std::uint32_t VEDERIVI_IDENTIFIER_SIZE = 127;
constexpr std::uint32_t VEDERIVI_ALIAS_SIZE = 256;
constexpr std::uint32_t VEDERIVI_PATHS_SIZE = 4096;
constexpr std::uint32_t VEDERIVI_PATH_SIZE = 62;

// Supported-protocol bits of a discovered target.
constexpr std::uint8_t VEDERIVI_PROTOCOL_TCP_IPV6 = 0x01;
constexpr std::uint8_t VEDERIVI_PROTOCOL_TCP_IPV4 = 0x02;
constexpr std::uint8_t VEDERIVI_PROTOCOL_UDP_IPV6 = 0x04;
constexpr std::uint8_t VEDERIVI_PROTOCOL_UDP_IPV4 = 0x08;
constexpr std::uint8_t VEDERIVI_PROTOCOL_COPY = 0x80;

// Discovery listing records, fields in order.
struct vederivi_path_t {
    char Path[VEDERIVI_PATH_SIZE];
    std::uint16_t round_trip_time_us;
};

struct vederivi_port_t {
    std::uint8_t ScsiPeripheralDeviceType;
    std::uint64_t WWNN;
    std::uint64_t WWPN;
    std::uint32_t NoOfPaths;
    char Paths[VEDERIVI_PATHS_SIZE];   // plain listing: paths one after the other, ended by ""
    vederivi_path_t* ExtendedPaths;    // extended listing: NoOfPaths entries, freed by the caller
};

struct vederivi_server_t {
    std::uint8_t SupportedProtocols;
    char Identifier[VEDERIVI_IDENTIFIER_SIZE];
    char Alias[VEDERIVI_ALIAS_SIZE];
    std::uint8_t NoOfPortsDiscovered;
    vederivi_port_t DiscoveredPorts[VEDERIVI_MAX_PORTS];
};

struct vaze_connection_info_t {
    std::uint16_t CID;
    char Identifier[VEDERIVI_IDENTIFIER_SIZE];
    char Alias[VEDERIVI_ALIAS_SIZE];
    std::uint64_t WWNN;
    std::uint64_t WWPN;
    char Path[100];
};

static_assert(sizeof(vederivi_path_t) == 64);

// Calls the connection switch and the server listing make.
vederivi_log_func_t* vederivi_setlogfunc(vederivi_log_func_t function);
VDVSOCK* vederivi_socket(int domain, int type, int protocol, void* logarg, int level);
vdvsock_error_t vederivi_get_error(VDVSOCK* vdvsock);
char* vederivi_error_text(vdvsock_error_t error, char* buffer, int len);
char* vederivi_version(char* buffer, int len);
int vederivi_connect(VDVSOCK* vdvsock, const char* identifier, std::uint16_t listenport);
int vederivi_send(VDVSOCK* vdvsock, const void* vdata, int len, int flags, int seconds);
int vederivi_recv(VDVSOCK* vdvsock, void* vdata, int len, int flags, int seconds);
int vederivi_close(VDVSOCK* vdvsock);
int vederivi_discover_servers_extended(const char* identifier, int count, vederivi_server_t* servers, void* logarg,
                                       int level);

// Exported by the link but not called by this system.
int vederivi_discover_servers(const char* identifier, int count, vederivi_server_t* servers, void* logarg, int level);
std::uint32_t vederivi_modify_options(VDVSOCK* vdvsock, std::uint32_t set, std::uint32_t clear);
std::uint32_t vederivi_get_timeout_count(VDVSOCK* vdvsock);
int vederivi_scsi_exec(VDVSOCK* vdvsock, const std::uint8_t* cmd, int cmd_length, void* data, int data_length);
int vaze_lib_connection_details(VDVSOCK* vdvsock, vaze_connection_info_t* info);

// Module start and end, run once per process.
void vaze_lib_init_module();
void vaze_lib_exit_module();
void vaze_lib_cache_exit_module();
