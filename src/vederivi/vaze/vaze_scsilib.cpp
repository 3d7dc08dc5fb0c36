// Bottom of the Fibre Channel link: its log routine, the bounded copy, and the SCSI
// generic pass-through (open, close, one command through SG_IO and its outcome).
#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vaze/vaze_link.hpp"
#include "vederivi/osclt_runtime.h"

// Sends single SCSI commands through the Linux sg driver and turns the outcome into the status
// fields of the socket's DRIVE record; the log routine and small helpers sit beside it. A
// successful open has to come first, because it allocates the sg header that each command reuses
// until close frees it. The command builders fill a command block and pass it to
// vaze_lib_scsi_general, which takes the data direction from the opcode table, and from there it
// reaches vaze_lib_scsi_exec. That returns the number of bytes moved or -1, with the details left
// in the DRIVE record.
vederivi_log_func_t vederivi_log_func = nullptr;
// Process-wide flags for opening device files; a change affects later opens, not descriptors
// already open.
int vaze_lib_scsi_open_mode = O_RDWR;

namespace {

struct NamedRow {
    std::uint8_t op;
    direction dir;
    const char* name;
};

constexpr direction R = HOST_READ;
constexpr direction W = HOST_WRITE;
constexpr direction N = NO_TRANSFER;

// Sparse source of the opcode table. The direction is more than log text: vaze_lib_scsi_general
// uses it to tell the driver which way the data moves.
constexpr NamedRow kNamed[] = {
    {0x00, N, "TestUnitReady"}, {0x01, N, "Rewind"}, {0x02, R, "RequestBlkAddr"}, {0x03, R, "RequestSense"},
    {0x04, W, "FormatMedium"}, {0x05, R, "ReadBlockLimits"}, {0x07, W, "InitElemStatus"}, {0x08, R, "Read(6)"},
    {0x0A, W, "Write(6)"}, {0x0B, N, "SetCapacity"}, {0x0C, N, "SeekBlock"}, {0x10, N, "WriteFilemarks"},
    {0x11, N, "Space"}, {0x12, R, "Inquiry"}, {0x13, W, "Verify"}, {0x14, N, "RecoverBfrdData"},
    {0x15, W, "ModeSelect(6)"}, {0x16, N, "ReserveUnit"}, {0x17, N, "ReleaseUnit"}, {0x18, W, "Copy"},
    {0x19, N, "Erase"}, {0x1A, R, "ModeSense(6)"}, {0x1B, N, "LoadUnload"}, {0x1C, R, "ReceiveDiagResults"},
    {0x1D, W, "SendDiagnostic"}, {0x1E, N, "Prev-AllowMediaRemoval"}, {0x1F, N, "MediaCensus"},
    {0x25, R, "ReadCapacity"}, {0x28, R, "Read(10)"}, {0x2A, W, "Write(10)"}, {0x2B, N, "Locate"},
    {0x2E, W, "WriteandVerify"}, {0x2F, N, "Verify"}, {0x30, W, "SearchDataHigh"}, {0x31, W, "SearchDataEqual"},
    {0x32, W, "SearchDataLow"}, {0x33, N, "SetLimits"}, {0x34, R, "Read Position"}, {0x35, N, "SynchrCache"},
    {0x36, N, "Lck/UnlckCache"}, {0x37, R, "ReadDefectData"}, {0x39, W, "Compare"}, {0x3A, W, "CopyandVerify"},
    {0x3B, W, "WriteBuffer"}, {0x3C, R, "ReadBuffer"}, {0x3E, R, "ReadLong"}, {0x3F, W, "WriteLong"},
    {0x40, W, "ChangeDefinition"}, {0x41, W, "WriteSame"}, {0x44, R, "ReportDensitySpt"}, {0x4C, W, "LogSelect"},
    {0x4D, R, "LogSense"}, {0x55, W, "ModeSelect(10)"}, {0x56, N, "Reserve(10)"}, {0x57, N, "Release(10)"},
    {0x5A, R, "ModeSense(10)"}, {0x5E, R, "PersReserveIn"}, {0x5F, W, "PersReserveOut"},
    {0x80, N, "WriteFilemarks(16)"}, {0x81, N, "ReadReverse(16)"}, {0x83, W, "Extended Copy"},
    {0x84, R, "RecvCopyRes"}, {0x86, R, "AccessCtrlIn"}, {0x87, W, "AccessCtrlOut"}, {0x88, N, "Read(16)"},
    {0x8A, N, "Write(16)"}, {0x8C, R, "Read Attrib"}, {0x8D, W, "WriteAttrib"}, {0x8F, N, "Verify(16)"},
    {0x91, N, "Space(16)"}, {0x92, N, "Locate(16)"}, {0x93, N, "Erase(16)"}, {0x9E, R, "ServiceIn(16)"},
    {0x9F, W, "ServiceOut(16)"}, {0xA0, R, "Report LUNs"}, {0xA2, R, "SecurityIn"}, {0xA3, R, "MaintenanceIn"},
    {0xA4, W, "MaintenanceOut"}, {0xA5, N, "MoveMedium"}, {0xA6, N, "ExchangeMedium"},
    {0xA7, N, "MoveMediumAttchd"}, {0xA9, W, "ServiceOut(12)"}, {0xAB, R, "ServiceIn(12)"},
    {0xB4, R, "RdElemStatAttchd"}, {0xB5, W, "SecurityOut"}, {0xB6, W, "SendVolumeTag"},
    {0xB8, R, "ReadElementStatus"}, {0xC0, N, "CD Play Audio"}, {0xC2, N, "Enable TLR"}, {0xC4, N, "CD Eject"},
    {0xC6, R, "CD read play status"}, {0xC7, R, "CD Read Track Info"},
};

constexpr std::array<vaze_scsi_spec_row, 256> make_spec() {
    std::array<vaze_scsi_spec_row, 256> rows{};
    // Filling all rows first gives unlisted opcodes a printable name and no transfer, so lookups
    // need no null check. Opcode 0x12 ends up as a host read named "Inquiry", while 0x06 keeps
    // "CommandName".
    for (auto& r : rows) r = {NO_TRANSFER, "CommandName"};
    for (const auto& n : kNamed) rows[n.op] = {n.dir, n.name};
    return rows;
}

// The caller supplies the code for an errno not listed here, which keeps a failed open (0x50)
// distinct from a failed ioctl (0x5A).
std::uint8_t errno_to_drv_status(int e, std::uint8_t unlisted) {
    switch (e) {
        case EINTR: return 0x59;
        case ENOMEM: return 0x55;
        case EACCES: return 0x54;
        case EFAULT: return 0x5F;
        case EBUSY: return 0x58;
        default: return unlisted;
    }
}

// The seconds are widened before multiplying; 2 s and 5 us give 2000005.
std::uint64_t now_us(const struct timeval& t) {
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000u + static_cast<std::uint64_t>(t.tv_usec);
}

// The bytes as two upper-case hex digits and a space each.
void hex_bytes(const std::uint8_t* p, int n, char* out, std::size_t size) {
    std::size_t o = 0;
    out[0] = '\0';
    // Each byte needs three characters plus room for the terminator, hence the 4. With the 49-byte
    // buffer used for a command block, the 16th byte starts at 45 and just fits; bytes that don't
    // fit are dropped.
    for (int i = 0; i < n && o + 4 <= size; ++i) o += std::snprintf(out + o, size - o, "%02X ", p[i]);
}

}  // namespace

// Built at compile time, so the table is ready even for code that runs during static
// initialisation.
constinit const std::array<vaze_scsi_spec_row, 256> vaze_scsi_spec = make_spec();

// ---------------------------------------------------------------------------
// Log routine and small helpers
// ---------------------------------------------------------------------------
void vdvlog(VDVSOCK* p, int control, const char* format, ...) {
    if (p == nullptr) return;
    const int level = control & 0x0F;
    const bool api = (control & VDVLOG_API) != 0;
    const bool entry = (control & VDVLOG_ENTRY) != 0;
    const bool ret = (control & VDVLOG_RETURN) != 0;
    // The depth is tracked before the level is tested, so filtered messages still keep the nesting
    // right. An API call starts again from 0, which drops any depth left by a path that logged no
    // return.
    if (api) p->log.call_depth = 0;
    // Entry raises the depth before printing and return lowers it after printing, so both lines of
    // one call get the same indent. Entries stop raising it at 16.
    if (entry && p->log.call_depth <= 15) ++p->log.call_depth;
    if (format != nullptr && level <= p->log.level) {
        char line[1024];
        std::size_t o = 0;
        // Indentation appears only at levels above 3; the bound in the loop keeps a deep nesting
        // inside the line buffer.
        if (p->log.level > 3) {
            for (std::uint32_t i = 0; i < p->log.call_depth && o + 2 < sizeof line; ++i) {
                line[o++] = '.';
                line[o++] = '\t';
            }
        }
        // A message flagged as both entry and return gets no prefix, and below the cap its depth
        // goes up and down again, leaving no net change.
        const char* prefix = (entry && ret) ? "" : api ? "API:" : entry ? "ENTRY:" : ret ? "RETURN:" : "";
        o += static_cast<std::size_t>(std::snprintf(line + o, sizeof line - o, "%s", prefix));
        if (o < sizeof line) {
            va_list ap;
            va_start(ap, format);
            // A message too long for the buffer is cut, which also loses its trailing newline.
            std::vsnprintf(line + o, sizeof line - o, format, ap);
            va_end(ap);
        }
        line[sizeof line - 1] = '\0';
        // The hook is read once so that the test and the call use the same pointer. It needs a
        // non-null log argument as well; without one the line goes to stdout.
        const vederivi_log_func_t hook = vederivi_log_func;
        if (hook != nullptr && p->log.arg != nullptr) {
            hook(p->log.arg, line, level);
        } else {
            std::fputs(line, stdout);
        }
    }
    if (ret && p->log.call_depth > 0) --p->log.call_depth;
}

// Unlike strncpy, this terminates the copy even when it is cut and doesn't pad the rest: "abcdef"
// into 4 bytes gives "abc". A null pointer or zero size leaves the destination untouched.
void vaze_lib_strncpy(char* p_destination, const char* p_source, std::size_t size_of_destination) {
    if (p_destination == nullptr || p_source == nullptr || size_of_destination == 0) return;
    std::size_t i = 0;
    for (; i + 1 < size_of_destination && p_source[i] != '\0'; ++i) p_destination[i] = p_source[i];
    p_destination[i] = '\0';
}

// Returned by value, so several results can be used in one log call without overwriting each
// other. The pointer from c_str() on such a temporary ends with the full expression and must not
// be stored.
VazeEscaped vaze_lib_escape(const char* text) {
    VazeEscaped out;
    osCltTbl_EscapeText(text, text != nullptr ? std::strlen(text) : 0, out.text, sizeof out.text);
    return out;
}

void vaze_lib_msleep(std::uint32_t ms) {
    // Widened before multiplying, because a 32-bit product would wrap from 4294968 ms upward.
    if (ms != 0) osCltTim_Sleep(static_cast<std::uint64_t>(ms) * 1000u);
}

time_t vaze_lib_time() {
    struct timeval t {};
    osCltTim_GetTime(&t);
    return t.tv_sec;
}

// Takes the link's own code from DRIVE::driver_status, not the driver status byte of the sg
// header, whose values mean other things.
const char* vaze_lib_scsi_driver_status_text(std::uint8_t s) {
    switch (s) {
        case 0x00: return "Command succeeded";
        case 0x01: return "Command didn't complete within timeout";
        case 0x03: return "Bus free occurred unexpectedly";
        case 0x05: return "Drive requested or supplied wrong number of bytes";
        case 0x09: return "No response from drive during selection";
        case 0x10: return "Some illegal phase change occurred";
        case 0x20: return "The auto request sense didn't work..";
        case 0x30: return "Command failed for some other reason";
        case 0x42: return "Something we really don't understand";
        case 0x50: return "open() call failed, check FC zoning";
        case 0x51: return "malloc() call failed";
        case 0x52: return "Linux open failed, no dev file";
        case 0x53: return "Linux open failed, no sg3 driver";
        case 0x54: return "CreateFile/open/ioctl call failed with EACCES error";
        case 0x55: return "open/ioctl call failed with ENOMEM error";
        case 0x56: return "Failed to open proc to get sg devices";
        case 0x57: return "Failed to close proc to get sg devices";
        case 0x58: return "open/ioctl call failed with EBUSY error";
        case 0x59: return "open/ioctl call failed with EINTR error (Probably caused by SIGCHLD receipt)";
        case 0x5A: return "ioctl call failed with unfamiliar errno";
        case 0x5B: return "Command failed with SG_ERR_DID_BUS_BUSY";
        case 0x5C: return "Command failed with SG_ERR_DID_ABORT";
        case 0x5D: return "Command failed with SG_ERR_DID_PARITY";
        case 0x5E: return "Command failed with SG_ERR_DID_RESET";
        case 0x5F: return "ioctl call failed with EFAULT error (invalid buffer ptr)";
        case 0xFF: return "Illegal request passed to driver";
        default: return "Unknown";
    }
}

// Indexed by the host status of the sg header, so the order of the names must follow those codes:
// 5 gives the abort name. The argument is unsigned, so one comparison covers the whole range.
const char* vaze_lib_scsi_host_status_text(unsigned h) {
    static const char* const kNames[] = {
        "SG_ERR_DID_OK",    "SG_ERR_DID_NO_CONNECT", "SG_ERR_DID_BUS_BUSY", "SG_ERR_DID_TIME_OUT",
        "SG_ERR_DID_BAD_TARGET", "SG_ERR_DID_ABORT", "SG_ERR_DID_PARITY",   "SG_ERR_DID_ERROR",
        "SG_ERR_DID_RESET", "SG_ERR_DID_BAD_INTR", "SG_ERR_DID_PASSTHROUGH", "SG_ERR_DID_SOFT_ERROR"};
    return h < 12 ? kNames[h] : "Unknown";
}

// ---------------------------------------------------------------------------
// Pass-through
// ---------------------------------------------------------------------------
std::int32_t vaze_lib_scsi_open_devicefile(VDVSOCK* s, const char* device) {
    VazePlatform& os = vaze_platform();
    DRIVE& d = s->drv;
    // Descriptor and header are overwritten without being released, so a socket that is still open
    // must be closed before it is opened again.
    d.extended_driver_status = nullptr;
    d.fd = os.open_device(device, vaze_lib_scsi_open_mode);
    if (d.fd < 0) {
        // Saved at once, since the logging below may change errno.
        const int e = errno;
        d.driver_status = errno_to_drv_status(e, 0x50);
        vdvlog(s, 4, "%s: %s errno=%d (%s) driver_status=0x%x\n", "vaze_lib_scsi_errno_to_drv_status",
               "vaze_lib_scsi_open_devicefile:linux: open() failed.", e, std::strerror(e), d.driver_status);
        d.fd = -1;
        return -1;
    }
    int version = 0;
    // The sg driver packs its version as major, minor and patch in decimal: 30536 is 3.5.36. Below
    // 30000 the sg_io_hdr_t interface doesn't exist, and a failed query means the device isn't an
    // sg one.
    if (os.get_version(d.fd, &version) < 0 || version < 30000) {
        vdvlog(s, 1, "%s: %s doesn't seem to be a version 3 sg device (%d)\n", __func__, device, version);
        os.close_device(d.fd);
        d.fd = -1;
        d.driver_status = 0x53;
        return -1;
    }
    // Asks for a 1 MiB reserved buffer. The driver may grant less, so the size is read back for
    // the log; failure of either call doesn't stop the open.
    int reserved = 0x100000;
    if (os.set_reserved_size(d.fd, reserved) < 0)
        vdvlog(s, 1, "%s: Unable to set reserved size to %d - %s\n", __func__, reserved, std::strerror(errno));
    if (os.get_reserved_size(d.fd, &reserved) < 0) vdvlog(s, 1, "%s: Unable to get reserved size\n", __func__);
    // Milliseconds. Each successful open puts back this default, so vaze_lib_scsi_set_timeout has
    // to be called after it.
    d.timeout = 10000;
    d.driver_status = 0;
    // Owned by the DRIVE record from here until vaze_lib_scsi_close_device frees it; its presence
    // is what exec takes as proof of an open device.
    d.extended_driver_status = static_cast<sg_io_hdr_t*>(std::calloc(1, sizeof(sg_io_hdr_t)));
    if (d.extended_driver_status == nullptr) {
        vdvlog(s, 1, "%s:Unable to allocate memory for I/O structure\n", __func__);
        os.close_device(d.fd);
        d.fd = -1;
        d.driver_status = 0x51;
        return -1;
    }
    vdvlog(s, 4, "%s:OPENED SCSI DEVICE: %s sg-revision: %d.%d.%d sg-reserved-size: %d bytes\n", __func__, device,
           version / 10000, (version % 10000) / 100, version % 100, reserved);
    return 0;
}

// Also works on a socket whose open failed: a negative descriptor is skipped and freeing null does
// nothing. Resetting both fields makes a repeated call harmless, returning 0.
std::int32_t vaze_lib_scsi_close_device(VDVSOCK* s) {
    DRIVE& d = s->drv;
    int rc = 0;
    if (d.fd >= 0) {
        rc = vaze_platform().close_device(d.fd);
        vdvlog(s, 4, "%s:CLOSED SCSI DEVICE: Card %d, Addr %d, LUN %d\n", __func__, d.card_id, d.bus_addr, d.lun);
    }
    d.fd = -1;
    std::free(d.extended_driver_status);
    d.extended_driver_status = nullptr;
    return rc;
}

std::int32_t vaze_lib_scsi_set_timeout(VDVSOCK* s, std::int32_t value) {
    s->drv.timeout = value;
    return 0;
}

std::int32_t vaze_lib_scsi_exec(VDVSOCK* s, scsi_io_type* io) {
    DRIVE& d = s->drv;
    sg_io_hdr_t* h = d.extended_driver_status;
    // No header means no successful open. The status fields are left as they were, so they say
    // nothing about this call.
    if (h == nullptr) {
        vdvlog(s, 1, "%s: no allocated I/O structure!\n,", __func__);
        return -1;
    }
    // The header is reused, so results and pointers of the previous command are wiped first.
    std::memset(h, 0, sizeof *h);
    h->interface_id = 'S';
    // An unknown direction is sent as no transfer, the same as NO_TRANSFER.
    h->dxfer_direction = io->data_direction == HOST_WRITE  ? SG_DXFER_TO_DEV
                         : io->data_direction == HOST_READ ? SG_DXFER_FROM_DEV
                                                           : SG_DXFER_NONE;
    h->cmd_len = static_cast<unsigned char>(io->cdb_length);
    h->cmdp = io->cdb;
    // The header field is one byte wide, so 255 is its maximum; sense_data has 256 bytes and can
    // take it.
    h->mx_sb_len = 255;
    h->sbp = d.sense_data;
    h->dxfer_len = static_cast<unsigned>(io->data_length);
    h->dxferp = io->data;
    h->timeout = static_cast<unsigned>(d.timeout);
    // Keeps the driver from writing the LUN into the second byte of the command block.
    h->flags = SG_FLAG_LUN_INHIBIT;

    osCltTim_GetTime(&d.start_time);
    int rc = -1;
    int e = 0;
    // Only EDOM is retried, at most three times after the first attempt, with waits of 5, 10 and
    // 15 ms. errno is copied right after the call because logging and sleeping may change it. The
    // measured time includes these waits.
    for (int attempt = 0;; ++attempt) {
        rc = vaze_platform().sg_io(d.fd, h);
        e = errno;
        if (rc >= 0 || e != EDOM || attempt >= 3) break;
        vdvlog(s, 3, "%s:linux: ioctl(SG_IO) attempt %d failed with errno=EDOM, retrying....", __func__, attempt);
        vaze_lib_msleep(5u * static_cast<std::uint32_t>(attempt + 1));
    }
    d.time_taken_us = 0;
    if (d.start_time.tv_sec != 0 || d.start_time.tv_usec != 0) {
        struct timeval end {};
        osCltTim_GetTime(&end);
        const std::uint64_t a = now_us(d.start_time), b = now_us(end);
        // If the clock was set back meanwhile, the difference would wrap to a huge unsigned value,
        // so it counts as 0.
        d.time_taken_us = b > a ? static_cast<std::uint32_t>(b - a) : 0;
    }

    // Prints driver_status as it stands, so each caller must set that field first.
    const auto log_errno = [&](int err) {
        vdvlog(s, 4, "%s: %s errno=%d (%s) driver_status=0x%x\n", "vaze_lib_scsi_errno_to_drv_status",
               "vaze_scsi_exec:linux:ioctl(SG_IO) failed.", err, std::strerror(err), d.driver_status);
    };
    // The ioctl itself failed, so the header holds no usable outcome; 0xFF marks that no SCSI
    // status was obtained.
    if (rc < 0) {
        d.scsi_status = 0xFF;
        vdvlog(s, 1, "ioctl failed %d (%s)\n", e, std::strerror(e));
        d.driver_status = errno_to_drv_status(e, 0x5A);
        log_errno(e);
    } else {
        // Stays at 0xFF unless a branch below accepts the device's status, so a transport failure
        // can't look like a good SCSI status. The order of the branches matters, as the first
        // match wins.
        d.scsi_status = 0xFF;
        const unsigned host = h->host_status;
        const unsigned drv = h->driver_status;
        if ((drv & 0x0F) == 5) {
            d.driver_status = 0xFF;
            log_errno(e);
        } else if (host == 0) {
            d.driver_status = 0;
            d.scsi_status = h->status;
        } else if (host == 1) {
            d.driver_status = 0x09;
        } else if (host == 2 || host == 3) {
            d.driver_status = 0x01;
        } else if (host == 5) {
            d.driver_status = 0x5C;
        } else if (host == 6) {
            d.driver_status = 0x5D;
        } else if (host == 8) {
            // This exact combination is taken as success. The residue must be cleared, or a
            // 36-byte request would be reported as 36 - (-1) = 37 bytes.
            d.driver_status = 0x5E;
        } else if (host == 7 && drv == 0x27 && h->resid == -1) {
            d.driver_status = 0;
            d.scsi_status = 0;
            h->resid = 0;
        } else if ((drv & 0x0F) == 8) {
            d.driver_status = 0;
            d.scsi_status = h->status;
        } else {
            d.driver_status = 0x42;
            vdvlog(s, 4, "%s:linux: ioctl failed: Driver status : 0x%2.2X", __func__, drv);
            vdvlog(s, 4, "%s:linux: ioctl failed: Host status   : 0x%2.2X (%s)", __func__, host,
                   vaze_lib_scsi_host_status_text(host));
            vdvlog(s, 4, "%s:linux: ioctl failed: Data xfer len : 0x%X", __func__, h->dxfer_len);
            vdvlog(s, 4, "%s:linux: ioctl failed: Data residue  : 0x%X", __func__, static_cast<unsigned>(h->resid));
            vdvlog(s, 4, "%s:linux: ioctl failed: SCSI status   : 0x%X", __func__, h->status);
            vdvlog(s, 4, "%s:linux: ioctl failed: Sense length  : 0x%X", __func__, h->sb_len_wr);
        }
        // Runs after the status is settled, as it depends on scsi_status: 2 is a check condition,
        // and any other value sets the sense length to 0. Without the driver's sense flag, exec
        // leaves these fields alone, so they may describe an earlier command.
        if ((drv & 0x0F) == 8) {
            if (d.scsi_status == 2) {
                d.sense_length = h->sb_len_wr;
                d.sense_byte = d.sense_data[2];
                d.drive_error = d.sense_data[17];
                // Additional sense code and its qualifier, at their fixed-format offsets, joined
                // into one value: 0x29 and 0x00 give 0x2900.
                d.addl_sense = static_cast<std::uint16_t>(d.sense_data[12] << 8 | d.sense_data[13]);
            } else {
                d.sense_length = 0;
            }
        }
    }
    // The residue is the part that was not transferred: 255 bytes requested with a residue of 219
    // leave 36. After a failed ioctl it isn't read, and the return value of -1 is what counts.
    const int resid = rc < 0 ? 0 : h->resid;
    io->actual_data_length = io->data_length - resid;
    d.actual_data_length = io->actual_data_length;

    const bool failed = d.scsi_status != 0 || d.driver_status != 0;
    if (s->log.level > 3 || failed) {
        char cdb_text[16 * 3 + 1];
        hex_bytes(io->cdb, io->cdb_length, cdb_text, sizeof cdb_text);
        vdvlog(s, 4, "| %-20.20s|%s|XferLen:%5.5X|DriverStatus:%2.2X|ScsiStatus:%2.2X|Timeout_mS:%d|Time:%uuS\n",
               vaze_scsi_spec[io->cdb[0]].name, cdb_text, static_cast<unsigned>(io->actual_data_length),
               d.driver_status, d.scsi_status, d.timeout, d.time_taken_us);
        if (d.scsi_status == 2) {
            // Byte 7 of fixed-format sense data counts the bytes after the first 8, so 0x0A means
            // 18 in all. The number the driver really wrote caps it, which keeps stale bytes out
            // of the log.
            int n = d.sense_data[7] + 8;
            if (d.sense_length < n) n = d.sense_length;
            char sense_text[256 * 3 + 1];
            hex_bytes(d.sense_data, n, sense_text, sizeof sense_text);
            vdvlog(s, 4, "| %-20.20s|%s| senseLength=%d\n", "AutoRequestSense", sense_text, d.sense_length);
        }
    }
    // Zero is a success, as for a command without data, so callers have to test for a negative
    // value.
    return failed ? -1 : io->actual_data_length;
}

std::int32_t vaze_lib_scsi_ext_general(VDVSOCK* s, const std::uint8_t* cmd, int cmd_length, void* data,
                                       int data_length, direction dir) {
    scsi_io_type io{};
    // Every command of the link fits the 16-byte block; a longer one is refused.
    if (cmd == nullptr || cmd_length <= 0 || cmd_length > 16) return -1;
    // The block starts zeroed, so the bytes after a short command stay 0.
    std::memcpy(io.cdb, cmd, static_cast<std::size_t>(cmd_length));
    io.cdb_length = cmd_length;
    io.data = data;
    io.data_length = data_length;
    io.data_direction = dir;
    return vaze_lib_scsi_exec(s, &io);
}

std::int32_t vaze_lib_scsi_general(VDVSOCK* s, const std::uint8_t* cmd, int cmd_length, void* data,
                                   int data_length) {
    // Checked here as well as in the next call, because cmd[0] is read before that call is made.
    if (cmd == nullptr) return -1;
    // An opcode without a table row is sent with no transfer even if a buffer is given; such
    // commands need vaze_lib_scsi_ext_general with an explicit direction.
    return vaze_lib_scsi_ext_general(s, cmd, cmd_length, data, data_length, vaze_scsi_spec[cmd[0]].dir);
}

std::int32_t vaze_lib_scsi_ext_inquiry(VDVSOCK* s, int evpd, int cmdDt, int page, std::uint8_t* buffer, int length) {
    // The allocation length has 16 bits, sent high byte first: 300 becomes 0x01, 0x2C. Larger
    // requests are cut to 65535.
    const int n = length < 0xFFFF ? length : 0xFFFF;
    const std::uint8_t cdb[6] = {0x12, static_cast<std::uint8_t>((evpd ? 1 : 0) | (cmdDt ? 2 : 0)),
                                 static_cast<std::uint8_t>(page), static_cast<std::uint8_t>(n >> 8),
                                 static_cast<std::uint8_t>(n), 0};
    return vaze_lib_scsi_general(s, cdb, 6, buffer, n);
}

// Returns the old flags so that a caller can put them back; the new ones aren't checked.
int vaze_lib_scsi_set_open_mode(int newmode) {
    const int previous = vaze_lib_scsi_open_mode;
    vaze_lib_scsi_open_mode = newmode;
    return previous;
}

std::uint32_t vaze_lib_scsi_getvalue(const std::uint8_t* buffer, int nbytes) {
    // A count outside 1 to 4 is read as one byte, so the buffer must hold at least that. Bytes are
    // taken high first: 00 01 02 with a count of 3 gives 258.
    if (nbytes < 1 || nbytes > 4) nbytes = 1;
    std::uint32_t v = 0;
    for (int i = 0; i < nbytes; ++i) v = v << 8 | buffer[i];
    return v;
}

std::int32_t vaze_lib_scsi_evpd_inquiry(VDVSOCK* s, int evpd, int page, std::uint8_t* buffer, int length) {
    // Only the low length byte is filled in, so a request for 300 bytes asks for 255; the return
    // value tells how many arrived.
    const int n = length < 255 ? length : 255;
    const std::uint8_t cdb[6] = {0x12, static_cast<std::uint8_t>(evpd ? 1 : 0), static_cast<std::uint8_t>(page), 0,
                                 static_cast<std::uint8_t>(n), 0};
    return vaze_lib_scsi_general(s, cdb, 6, buffer, n);
}

std::int32_t vaze_lib_scsi_test_unit_ready(VDVSOCK* s) {
    // All zeros is a complete TEST UNIT READY, opcode 0, which the table lists without a transfer,
    // so the null buffer is fine. The result is 0 when ready and -1 otherwise, with the reason in
    // the DRIVE record.
    const std::uint8_t cdb[6] = {0, 0, 0, 0, 0, 0};
    return vaze_lib_scsi_general(s, cdb, 6, nullptr, 0);
}
