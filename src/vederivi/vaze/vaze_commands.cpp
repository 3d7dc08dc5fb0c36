// The link's vendor commands on top of the pass-through: history ring, failure codes,
// connect, disconnect, packets, parameters, discovery, page 83h, unit ready, CRC-32C.
#include <isa-l/crc.h>

#include <cstring>
#include <new>

#include "vaze/vaze_link.hpp"

namespace {

// Bound on the tries in vaze_lib_do_TUR. Success or a different failure ends that loop at once, so
// the bound matters just for a unit that keeps reporting power-on or reset.
constexpr int kMaxUnitReadyTries = 10;

// Bit 7 for byte 2 of a command, taken from the port the socket is connected through. Without a
// current target or port it is 0, which is why vaze_lib_do_connect takes vdvN as an argument:
// connect_round sets current_port after the connect has succeeded.
std::uint8_t vdvn_bit(const VDVSOCK* s) {
    const vederivi_fcp_target* t = s->current_target;
    return (t != nullptr && t->current_port != nullptr && t->current_port->vdvN != 0) ? 0x80 : 0;
}

// Most significant byte first, whatever the host's byte order: 0x1234 is stored as 12h, 34h.
void put_be16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

void put_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t be32(const std::uint8_t* p) {
    // The bytes are widened before the shift; left as int, a first byte of 80h or more would be
    // shifted into the sign bit.
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

const char* error_text(vdvsock_error_t code, char* buffer, int len) { return vederivi_error_text(code, buffer, len); }

}  // namespace

// Runs one command and returns its byte count, or a negative value with s->error set. Success
// leaves s->error as it was, so a caller that tests it afterwards has to clear it first.
std::int32_t vaze_lib_scsi_cdb(VDVSOCK* s, const std::uint8_t* cmd, int cmd_length, void* data, int data_length) {
    // Read once, so that an entry begun before the command is also completed after it, even if the
    // log level changes meanwhile.
    const bool keep = s->log.level > 2;
    vaze_lib_cdb_history_entry_t* e = &s->history.entry[s->history.next_entry_index % 10];
    if (keep) {
        std::memset(e->cdb, 0, sizeof e->cdb);
        std::memcpy(e->cdb, cmd, static_cast<std::size_t>(cmd_length < 16 ? cmd_length : 16));
        e->datalength = static_cast<std::uint32_t>(data_length);
        // Error 0xFFFF with finished 0 marks a command still in progress; both are replaced when
        // it returns.
        e->error = 0xFFFF;
        e->start = vaze_lib_time();
        e->finished = 0;
    }
    const std::int32_t n = vaze_lib_scsi_general(s, cmd, cmd_length, data, data_length);
    if (n < 0) vaze_lib_set_scsi_error(s);
    if (keep) {
        e->error = s->error;
        e->finished = vaze_lib_time();
        // A successful command swaps the requested length for the bytes moved; a failed one keeps
        // the requested length. The index then advances, and after entry 9 it wraps to 0 and
        // overwrites the oldest entry.
        if (s->error == 0) e->datalength = static_cast<std::uint32_t>(n);
        s->history.next_entry_index = (s->history.next_entry_index + 1) % 10;
    }
    return n;
}

std::uint16_t vaze_lib_set_scsi_error(VDVSOCK* s) {
    char text[100];
    // SCSI status 2 is CHECK CONDITION, so the additional sense code becomes the socket error,
    // with 0xCA14 standing in when the sense is 0. For other statuses the driver status is added
    // to 0x8400: 7 gives 0x8407.
    if (s->drv.scsi_status == 2) {
        s->error = s->drv.addl_sense != 0 ? s->drv.addl_sense : 0xCA14;
        // The level affects logging alone. The codes listed below go out at 3 or 4 and the rest at
        // 1, but the error stored and returned is the same.
        int level = 1;
        switch (s->error) {
            case 0xCA09: case 0xCA0B: case 0xCA0C: case 0xCA0D: case 0xCA0E: case 0xCA11: case 0xCA12:
                level = 4;
                break;
            case 0xCA04:
                level = 3;
                break;
            default:
                break;
        }
        vdvlog(s, level, "%s: ASCQ %04Xh (%s)\n", __func__, s->error, error_text(s->error, text, sizeof text));
    } else {
        s->error = static_cast<vdvsock_error_t>(0x8400 + s->drv.driver_status);
        vdvlog(s, 2, "%s: WARNING : %04X (%s)\n", __func__, s->error, error_text(s->error, text, sizeof text));
    }
    return s->error;
}

// Walks the descriptors of a device identification page (83h). Both outputs are zeroed first, so 0
// means not found, and either pointer may be null. If several descriptors match, the last one
// wins.
void vaze_lib_get_wwns(const std::uint8_t* p, int length, std::uint64_t* wwnn, std::uint64_t* wwpn) {
    if (wwnn != nullptr) *wwnn = 0;
    if (wwpn != nullptr) *wwpn = 0;
    if (p == nullptr || length < 4) return;
    // Descriptors are read only within the page and within the bytes that arrived.
    int end = ((p[2] << 8) | p[3]) + 4;
    // The page's own length may exceed what was received. A length field of 24 gives end 28, but
    // with 20 bytes received the walk stops at 20.
    if (end > length) end = length;
    for (int pos = 4; pos + 4 <= end;) {
        const std::uint8_t* d = p + pos;
        const int code_set = d[0] & 0x0F;
        const int association = (d[1] >> 4) & 0x03;
        const int type = d[1] & 0x0F;
        const int len = d[3];
        // Code set 0 is not a usable descriptor; zero padding looks like this, so the walk ends
        // here.
        if (code_set == 0) break;
        if (pos + 4 + len > end) break;
        // Accepts binary NAA names of 8 bytes. Association 1 belongs to the target port and fills
        // wwpn; 0 (logical unit) and 2 (target device) both fill wwnn.
        if (code_set == 1 && type == 3 && len == 8 && association != 3) {
            std::uint64_t v = 0;
            for (int i = 0; i < 8; ++i) v = v << 8 | d[4 + i];
            if (association == 1) {
                if (wwpn != nullptr) *wwpn = v;
            } else if (wwnn != nullptr) {
                *wwnn = v;
            }
        }
        pos += len + 4;
    }
}

// Opens a session over the already opened device. The session fields of s change only after the
// answer has passed its checks, so a refused connect leaves cid, protocol_version and tx_packetno
// alone.
bool vaze_lib_do_connect(std::uint8_t vdvN, VDVSOCK* s, bool force) {
    s->error = 0;
    if (s->type != 1 && s->type != 2) {
        vdvlog(s, 1, "%s: Invalid protocol %d\n", __func__, s->type);
        s->error = 0x8005;
        return false;
    }
    std::uint8_t transport = s->domain == 10 ? 0 : 1;  // TCP over IPv6 or IPv4
    if (s->type == 2) transport = static_cast<std::uint8_t>(transport + 2);
    std::uint8_t cdb[16] = {};
    cdb[0] = 0xA3;
    cdb[1] = 0x3F;
    // Bit 6 is set for an unforced attempt. With vdvN set, no force and TCP over IPv4, the byte is
    // 0x80 | 0x40 | 1 = 0xC1.
    cdb[2] = static_cast<std::uint8_t>((vdvN != 0 ? 0x80 : 0) | (force ? 0 : 0x40) | transport);
    put_be16(cdb + 3, s->cid);
    put_be16(cdb + 5, s->listen_port);
    cdb[7] = s->protocol_version;
    cdb[8] = vederivi_version_minor;
    cdb[9] = 10;
    vdvlog(s, 3, "%s: os=%u protocol=%u cid=%u listen_port=%u VaZELib=%u.%u\n", __func__, 0u, transport, s->cid,
           s->listen_port, vederivi_version_major, vederivi_version_minor);
    vaze_lib_scsi_set_timeout(s, 60000);
    std::uint8_t answer[10] = {};
    const std::int32_t n = vaze_lib_scsi_cdb(s, cdb, 16, answer, 10);
    if (n < 0) return false;
    // Bytes 0 to 3 hold the version, the connection id and the first packet number. The transfer
    // size sits in bytes 6 to 9, so a shorter answer is accepted but keeps the old max_xfer_size.
    if (n < 5) {
        s->error = 0x8015;
        vdvlog(s, 1, "%s: ERROR expected >= 5 bytes response to a vederivi connect, Got %d\n", __func__, n);
        return false;
    }
    if (answer[0] == 0 || answer[0] > vederivi_version_major) {
        s->error = 0x8014;
        vdvlog(s, 1, "%s: ERROR : Invalid protocol version Got:%u Min:%u Max:%u\n", __func__, answer[0], 1u,
               vederivi_version_major);
        return false;
    }
    // The answered version, from 1 up to our own major, replaces the one offered.
    s->protocol_version = answer[0];
    s->cid = static_cast<std::uint16_t>(answer[1] << 8 | answer[2]);
    s->tx_packetno = answer[3];
    if (n >= 10) {
        const std::uint32_t size = be32(answer + 6);
        s->max_xfer_size = size > VAZE_MAX_XFER_SIZE ? VAZE_MAX_XFER_SIZE : size;
    }
    return true;
}

// Ends the session but leaves the device open. The cid is cleared on success alone; a caller
// dropping the connection regardless has to clear it itself, as connect_round does.
bool vaze_lib_do_disconnect(VDVSOCK* s) {
    s->error = 0;
    if (s->drv.fd < 0) return false;
    std::uint8_t cdb[16] = {};
    cdb[0] = 0xA4;
    cdb[1] = 0x3F;
    cdb[2] = vdvn_bit(s);
    // The test flag works once: it sets bit 6 in the next disconnect, send or receive command and
    // is then reset.
    if (s->test) {
        cdb[2] |= 0x40;
        s->test = false;
    }
    put_be16(cdb + 3, s->cid);
    vaze_lib_scsi_set_timeout(s, 60000);
    if (vaze_lib_scsi_cdb(s, cdb, 16, nullptr, 0) < 0) return false;
    s->cid = 0;
    return true;
}

// Sends one packet under the current tx_packetno, which is not advanced here. Byte 2 collects the
// flags: the first of several packets with CRC on and no vdvN bit gives 0x20 | 0x10 | 0x04 = 0x34.
ssize_t vaze_lib_send_packet(VDVSOCK* s, const void* data, std::uint32_t length, bool first, bool last,
                             bool retry_data) {
    s->error = 0;
    std::uint8_t cdb[16] = {};
    cdb[0] = 0xA4;
    cdb[1] = 0x5F;
    std::uint8_t b2 = vdvn_bit(s);
    if (s->options & VDV_OPTION_CRC) b2 |= 0x20;
    if (!last) b2 |= 0x10;
    if (first) b2 |= 0x04;
    if (retry_data) b2 |= 0x02;
    if (s->test) {
        b2 |= 0x40;
        s->test = false;
    }
    cdb[2] = b2;
    put_be16(cdb + 3, s->cid);
    cdb[5] = s->tx_packetno;
    // With CRC on, the checksum takes the place of the length in bytes 6 to 9.
    put_be32(cdb + 6, (s->options & VDV_OPTION_CRC) ? vaze_lib_crc32c(data, length) : length);
    vaze_lib_scsi_set_timeout(s, 120000);
    return vaze_lib_scsi_cdb(s, cdb, 16, const_cast<void*>(data), static_cast<int>(length));
}

// Receives one packet and remembers its CRC, which the next receive command hands back to the
// target. The packet number is not advanced here.
ssize_t vaze_lib_recv_packet(VDVSOCK* s, void* data, std::uint32_t length, std::uint32_t seconds) {
    s->error = 0;
    std::uint8_t cdb[16] = {};
    cdb[0] = 0xA3;
    cdb[1] = 0x5F;
    std::uint8_t b2 = vdvn_bit(s);
    if (s->prev_in_crc32c_valid) b2 |= 0x20;
    if (s->options & VDV_OPTION_CRC) b2 |= 0x10;
    if (s->test) {
        b2 |= 0x40;
        s->test = false;
    }
    cdb[2] = b2;
    put_be16(cdb + 3, s->cid);
    cdb[5] = s->rx_packetno;
    // Bit 5 of byte 2 tells which of the two values these bytes carry, so both must follow the
    // same flag.
    put_be32(cdb + 6, s->prev_in_crc32c_valid ? s->prev_in_crc32c : length);
    cdb[10] = static_cast<std::uint8_t>(seconds);
    // Twice the requested wait, in milliseconds: 30 seconds gives 60000, so the target's own wait
    // can run out first.
    vaze_lib_scsi_set_timeout(s, static_cast<std::int32_t>(seconds * 2000));
    const std::int32_t n = vaze_lib_scsi_cdb(s, cdb, 16, data, static_cast<int>(length));
    // Without new data the remembered CRC stays, and the next receive command carries it again.
    if (n <= 0) return n;
    if (s->options & VDV_OPTION_CRC) {
        s->prev_in_crc32c = vaze_lib_crc32c(data, static_cast<std::size_t>(n));
        s->prev_in_crc32c_valid = true;
        vdvlog(s, 3, "%s: Rxed CRC32C:%08X\n", __func__, s->prev_in_crc32c);
    } else {
        s->prev_in_crc32c = 0;
        s->prev_in_crc32c_valid = false;
    }
    return n;
}

// Rereads the transfer size of a running session. There is no return value: failure shows in
// s->error, and max_xfer_size then keeps its old value.
void vaze_lib_get_parameters(VDVSOCK* s) {
    s->error = 0;
    std::uint8_t cdb[16] = {};
    cdb[0] = 0xA3;
    cdb[1] = 0x7F;
    cdb[2] = vdvn_bit(s);
    put_be16(cdb + 3, s->cid);
    put_be16(cdb + 8, 8);
    vaze_lib_scsi_set_timeout(s, 60000);
    std::uint8_t answer[8] = {};
    const std::int32_t n = vaze_lib_scsi_cdb(s, cdb, 16, answer, 8);
    if (n >= 0) {
        const bool header = answer[0] == 0x00 || answer[1] == 0x08 || answer[2] == 0x01 || answer[3] == 0x06;
        if (n < 8 || !header) {
            s->error = 0x8005;
        } else {
            // Cut like a connect answer's: a larger packet would not fit the driver's reserved buffer.
            const std::uint32_t size = be32(answer + 4);
            s->max_xfer_size = size > VAZE_MAX_XFER_SIZE ? VAZE_MAX_XFER_SIZE : size;
        }
    }
    if (s->error != 0)
        vdvlog(s, 1, "%s: ERROR: CID:%u During window change vdvsock->error=%04X\n", __func__, s->cid, s->error);
}

// The length field has 16 bits, so the buffer length is cut to the same 0xFFFF in the command and
// in the call. s->error is not cleared here.
int vaze_lib_do_vederivi_discovery(VDVSOCK* s, std::uint8_t MaintFlags, std::uint8_t* buffer, int len) {
    std::uint8_t cdb[16] = {};
    cdb[0] = 0xA3;
    cdb[1] = 0x1F;
    cdb[2] = MaintFlags;
    put_be16(cdb + 8, static_cast<std::uint16_t>(len < 0xFFFF ? len : 0xFFFF));
    vaze_lib_scsi_set_timeout(s, 60000);
    return vaze_lib_scsi_cdb(s, cdb, 16, buffer, len < 0xFFFF ? len : 0xFFFF);
}

// Splits a discovery answer into records of protocols, lun, identifier length with vdvN in bit 7,
// identifier, alias length and alias. A damaged or truncated record ends the walk, and the records
// before it are returned.
std::vector<VazeDiscoveryRecord> vaze_lib_read_discovery_records(const std::uint8_t* data, int n) {
    std::vector<VazeDiscoveryRecord> out;
    if (data == nullptr) return out;
    for (int used = 0; used < n;) {
        const int remaining = n - used;
        const std::uint8_t* r = data + used;
        if (remaining < 3) break;
        const int id_len = r[2] & 0x7F;
        // A record without an identifier field has no terminator either: the answer ends there.
        if (id_len == 0) break;
        // The alias length byte must lie inside the data too: an identifier of 8 needs 3 + 8 + 1 =
        // 12 bytes remaining.
        if (!(id_len + 3 < remaining)) break;
        const int alias_len = r[3 + id_len];
        if (alias_len > 0 && id_len + 4 + alias_len > remaining) break;
        VazeDiscoveryRecord rec{};
        rec.supported_protocols = r[0];
        rec.lun8 = r[1];
        rec.vdvN = (r[2] & 0x80) ? 1 : 0;
        std::memcpy(rec.identifier, r + 3, static_cast<std::size_t>(id_len));
        // The identifier's length counts its terminator, so forcing the last byte to zero loses
        // nothing from a well-formed record. The alias length does not, hence the extra byte after
        // it.
        rec.identifier[id_len - 1] = '\0';
        std::memcpy(rec.alias, r + 4 + id_len, static_cast<std::size_t>(alias_len));
        rec.alias[alias_len] = '\0';
        try {
            out.push_back(rec);
        } catch (const std::bad_alloc&) {
            break;  // no memory: the records read so far
        }
        used += id_len + 4 + alias_len;
    }
    return out;
}

int vaze_lib_do_TUR(VDVSOCK* s) {
    vaze_lib_scsi_set_timeout(s, 60000);
    // A unit that reports power-on or reset without end is given up after a few tries.
    for (int i = 0; i < kMaxUnitReadyTries; ++i) {
        if (vaze_lib_scsi_test_unit_ready(s) >= 0) return 0;
        // Additional sense 29h reports power-on or reset, a condition that reporting normally
        // clears, so the command is worth repeating. A different failure is returned at once.
        if (!(s->drv.scsi_status == 2 && (s->drv.addl_sense >> 8) == 0x29)) return -1;
    }
    return -1;
}

// Takes and returns the raw register without inversion, so a result can seed the next block of the
// same data. Length 0 returns the seed.
std::uint32_t vaze_lib_crc32c_partial(std::uint32_t seed, const void* data, std::size_t length) {
    auto* p = static_cast<unsigned char*>(const_cast<void*>(data));
    std::uint32_t crc = seed;
    // The library takes an int length; feed it in pieces below that bound.
    while (length > 0) {
        const std::size_t n = length > 0x40000000u ? 0x40000000u : length;
        crc = crc32_iscsi(p, static_cast<int>(n), crc);
        p += n;
        length -= n;
    }
    return crc;
}

// Starts from all ones and inverts the result, as CRC-32C requires; empty data gives 0.
std::uint32_t vaze_lib_crc32c(const void* data, std::size_t length) {
    return ~vaze_lib_crc32c_partial(0xFFFFFFFFu, data, length);
}
