// Inside of the Fibre Channel link: the socket record and what it holds, the platform
// interface the link reaches the SCSI generic driver through, and the link's routines
// below the socket calls of osclt_vaze.h.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <scsi/sg.h>
#include <sys/time.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "vederivi/osclt_vaze.h"

// ---------------------------------------------------------------------------
// Platform: every request the link makes of the operating system.
// ---------------------------------------------------------------------------
struct VazeDirEntry {
    std::string name;
    bool char_device;
};

class VazePlatform {
  public:
    virtual ~VazePlatform() = default;
    // Entries of a directory in reading order. Returns 0, or the errno of opening it;
    // a read that fails part way keeps the entries read so far and sets *read_errno.
    virtual int list_dir(const char* path, std::vector<VazeDirEntry>* entries, int* read_errno) = 0;
    // Up to size-1 bytes of a small text file, terminated; -1 when it cannot be read.
    virtual int read_small_file(const char* path, char* buffer, std::size_t size) = 0;
    // The rest: as the system calls of the same names, -1 with errno on failure.
    virtual int open_device(const char* path, int flags) = 0;
    virtual int close_device(int fd) = 0;
    virtual int get_version(int fd, int* version) = 0;
    virtual int set_reserved_size(int fd, int size) = 0;
    virtual int get_reserved_size(int fd, int* size) = 0;
    virtual int sg_io(int fd, sg_io_hdr_t* hdr) = 0;
    virtual int set_lock(int fd, struct flock* lock) = 0;
};

// Installs the platform the link uses; nullptr puts the Linux one back. Returns the previous.
VazePlatform* vaze_set_platform(VazePlatform* platform);
VazePlatform& vaze_platform();

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------
enum direction : std::int32_t { HOST_WRITE = 0, HOST_READ = 1, NO_TRANSFER = 2, UNKNOWN_DIRECTION = 3 };

struct vaze_scsi_spec_row {
    direction dir;
    const char* name;
};
extern const std::array<vaze_scsi_spec_row, 256> vaze_scsi_spec;

// vdvlog control bits: the low nibble is the message level.
constexpr int VDVLOG_API = 0x10;
constexpr int VDVLOG_ENTRY = 0x20;
constexpr int VDVLOG_RETURN = 0x40;

struct vdvlog_t {
    std::uint32_t call_depth;
    int level;
    void* arg;
};

struct DRIVE {
    std::int32_t fd;
    std::int32_t card_id, bus_addr, lun;
    std::int32_t timeout;
    std::uint8_t scsi_status;
    std::uint8_t driver_status;
    sg_io_hdr_t* extended_driver_status;
    std::int32_t actual_data_length;
    std::uint8_t sense_length;
    std::uint8_t sense_byte;
    std::uint8_t drive_error;
    std::uint16_t addl_sense;
    std::uint8_t sense_data[256];
    struct timeval start_time;
    std::uint32_t time_taken_us;
};

struct vederivi_fcp_port {
    char* device;
    vdvsock_error_t error;
    bool comms_failure;
    std::uint32_t win32_hba, win32_bus, win32_lun;
    std::uint8_t lun8;
    std::uint8_t vdvN;
    std::uint16_t round_trip_us;
    vederivi_fcp_port* next;
    std::uint64_t wwnn, wwpn;
    std::uint8_t scsi_peripheral_device_type;
};

struct vederivi_fcp_target {
    char identifier[VEDERIVI_IDENTIFIER_SIZE];
    char alias[VEDERIVI_ALIAS_SIZE];
    std::uint8_t supported_protocols;
    vederivi_fcp_port* ports;
    vederivi_fcp_port* current_port;
    vederivi_fcp_target* next;
};

struct vaze_lib_cdb_history_entry_t {
    time_t start;
    time_t finished;
    std::uint8_t cdb[16];
    std::uint32_t datalength;
    std::uint16_t error;
};

struct vaze_lib_cdb_history_t {
    std::uint32_t next_entry_index;
    vaze_lib_cdb_history_entry_t entry[10];
};

struct scsi_io_type {
    std::uint8_t cdb[16];
    std::int32_t cdb_length;
    void* data;
    std::int32_t data_length;
    direction data_direction;
    std::int32_t actual_data_length;
};

// Option bits of a socket.
constexpr std::uint32_t VDV_OPTION_CRC = 0x1;
constexpr std::uint32_t VDV_OPTION_SINGLE_PORT = 0x2;
constexpr std::uint32_t VDV_OPTION_GLOBAL_XFER_SIZE = 0x4;
constexpr std::uint32_t VDV_OPTION_NO_LOAD_BALANCING = 0x8;

struct _VDVSOCK {
    std::uint32_t magic;
    std::uint32_t index;
    pthread_mutex_t mutex;
    bool test;
    std::uint32_t options;
    bool rescan_since_last_connect;
    vdvlog_t log;
    int domain;
    int type;
    int protocol;
    std::uint16_t listen_port;
    std::uint32_t max_xfer_size;
    std::uint16_t cid;
    std::uint8_t tx_packetno;
    std::uint8_t rx_packetno;
    std::uint8_t protocol_version;
    bool prev_in_crc32c_valid;
    std::uint32_t prev_in_crc32c;
    vdvsock_error_t error;
    std::uint32_t timeout_count;
    vederivi_fcp_target* targets;
    vederivi_fcp_target* current_target;
    DRIVE drv;
    char identifier[256];
    vaze_lib_cdb_history_t history;
};

constexpr std::uint32_t VAZE_MAX_XFER_SIZE = 0x80000;
constexpr std::uint32_t VAZE_MAX_CALL_SIZE = 0x1E00000;
extern std::uint32_t vederivi_max_xfer_size;
extern vederivi_log_func_t vederivi_log_func;
extern int vaze_lib_scsi_open_mode;

// ---------------------------------------------------------------------------
// Shared routines and pass-through
// ---------------------------------------------------------------------------
void vdvlog(VDVSOCK* p_vdvsock, int control, const char* format, ...) __attribute__((format(printf, 3, 4)));
void vaze_lib_strncpy(char* p_destination, const char* p_source, std::size_t size_of_destination);
// An appliance's text made safe for a log line (a fixed buffer: no allocation).
struct VazeEscaped {
    char text[4 * VEDERIVI_ALIAS_SIZE + 1];
    const char* c_str() const { return text; }
};
VazeEscaped vaze_lib_escape(const char* text);
void vaze_lib_msleep(std::uint32_t ms);
time_t vaze_lib_time();

std::int32_t vaze_lib_scsi_open_devicefile(VDVSOCK* vdvsock, const char* device);
std::int32_t vaze_lib_scsi_close_device(VDVSOCK* vdvsock);
std::int32_t vaze_lib_scsi_set_timeout(VDVSOCK* vdvsock, std::int32_t value);
std::int32_t vaze_lib_scsi_exec(VDVSOCK* vdvsock, scsi_io_type* scsi_io);
std::int32_t vaze_lib_scsi_general(VDVSOCK* vdvsock, const std::uint8_t* cmd, int cmd_length, void* data,
                                   int data_length);
std::int32_t vaze_lib_scsi_evpd_inquiry(VDVSOCK* vdvsock, int evpd, int page, std::uint8_t* buffer, int length);
std::int32_t vaze_lib_scsi_test_unit_ready(VDVSOCK* vdvsock);
const char* vaze_lib_scsi_driver_status_text(std::uint8_t driver_status);
// Exported, not called by this system.
int vaze_lib_scsi_set_open_mode(int newmode);
std::uint32_t vaze_lib_scsi_getvalue(const std::uint8_t* buffer, int nbytes);
std::int32_t vaze_lib_scsi_ext_general(VDVSOCK* vdvsock, const std::uint8_t* cmd, int cmd_length, void* data,
                                       int data_length, direction dir);
std::int32_t vaze_lib_scsi_ext_inquiry(VDVSOCK* vdvsock, int evpd, int cmdDt, int page, std::uint8_t* buffer,
                                       int length);
const char* vaze_lib_scsi_host_status_text(unsigned host_status);

// ---------------------------------------------------------------------------
// Link commands and CRC-32C
// ---------------------------------------------------------------------------
std::int32_t vaze_lib_scsi_cdb(VDVSOCK* p_vdvsock, const std::uint8_t* cmd, int cmd_length, void* data,
                               int data_length);
std::uint16_t vaze_lib_set_scsi_error(VDVSOCK* vdvsock);
// World-wide names out of INQUIRY page 83h data of which `length` bytes arrived.
void vaze_lib_get_wwns(const std::uint8_t* inquiry83, int length, std::uint64_t* wwnn, std::uint64_t* wwpn);

bool vaze_lib_do_connect(std::uint8_t vdvN, VDVSOCK* vdvsock, bool force);
bool vaze_lib_do_disconnect(VDVSOCK* vdvsock);
ssize_t vaze_lib_send_packet(VDVSOCK* vdvsock, const void* data, std::uint32_t length, bool first, bool last,
                             bool retry_data);
ssize_t vaze_lib_recv_packet(VDVSOCK* vdvsock, void* data, std::uint32_t length, std::uint32_t seconds);
void vaze_lib_get_parameters(VDVSOCK* vdvsock);
int vaze_lib_do_vederivi_discovery(VDVSOCK* vdvsock, std::uint8_t MaintFlags, std::uint8_t* buffer, int len);
int vaze_lib_do_TUR(VDVSOCK* vdvsock);

struct VazeDiscoveryRecord {
    std::uint8_t supported_protocols;
    std::uint8_t lun8;
    std::uint8_t vdvN;
    char identifier[VEDERIVI_IDENTIFIER_SIZE + 1];
    char alias[VEDERIVI_ALIAS_SIZE];
};
// The records of a discovery answer of n bytes, in order.
std::vector<VazeDiscoveryRecord> vaze_lib_read_discovery_records(const std::uint8_t* data, int n);

std::uint32_t vaze_lib_crc32c_partial(std::uint32_t seed, const void* data, std::size_t length);
std::uint32_t vaze_lib_crc32c(const void* data, std::size_t length);

// ---------------------------------------------------------------------------
// Targets, discovery, port locks and cache
// ---------------------------------------------------------------------------
void vaze_lib_vdvsock_init(VDVSOCK* p_vdvsock);
vederivi_fcp_port* vaze_lib_create_port(VDVSOCK* p_vdvsock, const char* p_device_file_path, std::uint32_t win32_hba,
                                        std::uint32_t win32_bus, std::uint32_t win32_lun);
void vaze_lib_destroy_port(VDVSOCK* vdvsock, vederivi_fcp_port* port);
void vaze_lib_add_port(VDVSOCK* vdvsock, vederivi_fcp_target* target, const char* sg_dev, std::uint32_t win32_hba,
                       std::uint32_t win32_bus, std::uint32_t win32_lun, std::uint8_t lun8, std::uint8_t vdvN,
                       std::uint64_t wwnn, std::uint64_t wwpn, std::uint8_t scsi_peripheral_device_type,
                       std::uint16_t round_trip_us);
vederivi_fcp_target* vaze_lib_discovery_add_target(VDVSOCK* vdvsock, std::uint8_t supported_protocols,
                                                   const char* identifier, const char* alias);
vederivi_fcp_target* vaze_lib_find_target(VDVSOCK* vdvsock, const char* identifier);
vederivi_fcp_target* vaze_lib_find_target_or_alias(VDVSOCK* vdvsock);
void vaze_lib_add_target_port(VDVSOCK* p_vdvsock, const char* p_identifier, const char* p_alias,
                              std::uint8_t supported_protocols, std::uint8_t lun8, const char* dev_sg,
                              std::uint8_t vdvN, std::uint64_t wwnn, std::uint64_t wwpn, std::uint8_t inq_byte_0,
                              std::uint16_t round_trip_us);
void vaze_lib_delete_targets(VDVSOCK* vdvsock);
void vaze_lib_test_add_target(VDVSOCK* vdvsock, const char* identifier, const char* alias);
void vaze_lib_free_target(VDVSOCK* vdvsock, vederivi_fcp_target* target);

void vaze_lib_scan_devices(VDVSOCK* vdvsock);
void vaze_lib_scan_device_files(VDVSOCK* vdvsock, const char* dir_name, const char* devname);
void vaze_lib_discovery(const char* device, std::uint32_t win32_hba, std::uint32_t win32_bus,
                        std::uint32_t win32_lun, VDVSOCK* vdvsock, VDVSOCK* p_cache_vdvsock);
bool vaze_lib_verify_id(VDVSOCK* p_vdvsock);
void vaze_lib_timecheck(VDVSOCK* vdvsock, std::uint32_t warn_limit_uS, const char* warn_message);
void vaze_lib_port_info_text(const vederivi_fcp_port* port, char* buffer, std::size_t size);

bool vaze_lib_portlock_open(VDVSOCK* p_vdvsock, vederivi_fcp_port* p_port, bool process_lock);
bool vaze_lib_portlock_close(VDVSOCK* p_vdvsock, vederivi_fcp_port* p_port);
bool vaze_lib_portlock_thread_unlock(VDVSOCK* p_vdvsock, vederivi_fcp_port* p_port);

void vaze_lib_cache_write(VDVSOCK* p_vdvsock);
void vaze_lib_cache_read(VDVSOCK* p_vdvsock);
void vaze_cache_trash();
// Bytes of the cache buffer (tests look at its state).
std::uint32_t vaze_lib_cache_size();

// ---------------------------------------------------------------------------
// Connection procedure
// ---------------------------------------------------------------------------
void vaze_lib_sort_ports(VDVSOCK* vdvsock, vederivi_fcp_target* target);
bool vaze_lib_connect_to_target(VDVSOCK* vdvsock);
void vaze_lib_log_connect_errors(VDVSOCK* vdvsock, vederivi_fcp_target* p_target);
// The start-port generator: the process-wide seed, advanced under a lock.
unsigned vaze_lib_random();
// Tests fix the seed; returns the previous one.
unsigned vaze_lib_set_random_seed(unsigned seed);

// Printouts of a socket, exported and not called by this system.
void vaze_lib_show_connection(FILE* fp, VDVSOCK* vdvsock);
void vaze_lib_show_socket(FILE* fp, VDVSOCK* vdvsock);
void vaze_lib_scsi_bus_rescan();

// A target's ports in list order (tests and logs).
std::vector<const vederivi_fcp_port*> vaze_lib_ports_of(const vederivi_fcp_target* target);
