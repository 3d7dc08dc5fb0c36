// Test peer: a fake SCSI generic bus behind the link's platform seam. Each node sgN is
// one port (WWNN, WWPN, LUN, vdvN) of a fake appliance that answers INQUIRY, page 83h,
// discovery and the link's vendor commands, relaying each connection's stream to a
// loopback TCP peer on the listen port. Faults are scripted per node. Every descriptor is
// a real temporary file, so record locks behave as between real processes.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vaze/vaze_link.hpp"
#include "vederivi/osclt_runtime.h"

namespace vaze_fake {

// One scripted fault: the matching command (op / service action, -1 for any) after
// `after` matching commands have passed, `count` times.
struct Fault {
    // op and sa are compared with whole CDB bytes 0 and 1. The default mask and value of 0 let
    // byte 2 match whatever it holds.
    int op = -1;
    int sa = -1;
    int b2_mask = 0;   // and CDB byte 2 & b2_mask == b2_value
    int b2_value = 0;
    // With after = 3 and count = 1, three matching commands go through, the fourth fails and the
    // fifth goes through again.
    int after = 0;
    int count = 1;
    // apply() looks at err_no first, then asc_ascq, and uses the plain status fields just when
    // neither is set.
    int err_no = 0;         // SG_IO itself fails with this errno
    int host = 0;           // host status
    int driver = 0;         // driver status
    // INT_MIN means not set, and the full transfer length is then reported as not moved. Zero and
    // negative residuals can therefore be scripted.
    int resid = INT_MIN;    // residual count to report
    int status = -1;        // SCSI status without sense (e.g. 8 BUSY)
    int asc_ascq = -1;      // CHECK CONDITION with this ASC/ASCQ (0 for all-zero sense)
    std::uint32_t info = 0; // sense bytes 16-19
};

struct Target {
    std::string identifier;
    std::string alias;
    std::uint8_t protocols = 0x03;
};

// What a node's discovery answer says: one record per target it serves.
struct Served {
    // At most 126 characters: the length byte has seven bits and counts the terminator as well.
    std::string identifier;
    std::string alias;
    std::uint8_t protocols = 0x03;
    std::uint8_t lun8 = 0;
    // Any non-zero value sets the top bit of the identifier's length byte; the value itself is not
    // sent.
    std::uint8_t vdvN = 0;
};

// Settings and live state of one device. Tests may change fields after add(); sg_io() counts edom,
// unit_attention and the faults' counts down as it uses them.
struct Node {
    std::string name;  // "sg0"
    bool char_device = true;
    int sys_type = 3;  // -1: no type file
    int open_errno = 0;
    int version = 30536;
    int lock_errno = 0;  // refuse the record lock with this errno (0: real lock)
    std::uint64_t wwnn = 0, wwpn = 0;
    // Keep these three at 8, 16 and 4 bytes, padded with spaces: execute() copies exactly those
    // lengths into the INQUIRY answer.
    std::string vendor = "VOZ     ";
    std::string product = "VezevIriv VaZE  ";
    std::string revision = "VDV1";
    std::uint8_t inquiry_byte0 = 3;
    std::vector<Served> serves;
    std::vector<std::uint8_t> discovery_override;  // raw answer instead of the records
    std::vector<Fault> faults;
    // Taken before the faults are looked at, so these failures do not advance the fault counters,
    // though the commands are still logged.
    int edom = 0;             // SG_IO fails with EDOM this many times
    // The full answer has 10 bytes. A smaller number cuts it short and a larger one pads it with
    // zeros.
    int connect_answer = 10;  // bytes of the connect answer
    std::uint8_t connect_version = 1;
    std::uint32_t max_size = 0x80000;
    std::vector<std::uint8_t> parameters_answer;  // empty: the proper header and max_size
    int unit_attention = 0;   // TEST UNIT READY answers 29h this many times
    std::string backing;      // the temporary file behind the descriptor
    // Keyed by position in faults, so removing or reordering entries midway would hand one fault's
    // count to another.
    std::map<int, int> matched;  // fault index -> commands matched
};

struct Command {
    std::string node;
    std::vector<std::uint8_t> cdb;
    unsigned length = 0;
};

// offset is where the next packet belongs and can move back for a resend; delivered is the highest
// point already passed to the peer and goes back just when a new message starts. The difference
// tells send() how much to skip.
struct Connection {
    int tcp = -1;
    std::uint8_t next_tx = 0;
    std::uint64_t offset = 0;     // offset of the next packet within the message
    std::uint64_t delivered = 0;  // bytes of the message passed on
};

// open_device() ties a descriptor to its Node; sg_io() looks the Node up, logs the command, tries
// the scripted faults and otherwise lets execute() answer. m_ guards the descriptor map, the
// connections and the command log. The node list is also walked without it, so nodes are to be
// added before the link works on another thread.
class Bus : public VazePlatform {
  public:
    Bus() {
        char tmpl[] = "/tmp/vaze_bus_XXXXXX";
        dir_ = mkdtemp(tmpl);
        // Keeping the former platform lets a second Bus be nested inside the first, provided they
        // are destroyed in reverse order.
        previous_ = vaze_set_platform(this);
    }
    ~Bus() override {
        // The platform is handed back before anything is torn down, so a later link call cannot
        // reach a half-destroyed bus. The backing files go before the directory because rmdir
        // needs it empty.
        vaze_set_platform(previous_);
        for (auto& [cid, c] : conns_)
            if (c.tcp >= 0) ::close(c.tcp);
        for (auto& n : nodes_) ::unlink(n->backing.c_str());
        ::rmdir(dir_.c_str());
    }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Nodes live on the heap, so the returned reference and the pointers in fds_ stay valid as
    // more are added.
    Node& add(const std::string& name, std::uint64_t wwnn, std::uint64_t wwpn, std::vector<Served> serves) {
        auto n = std::make_unique<Node>();
        n->name = name;
        n->wwnn = wwnn;
        n->wwpn = wwpn;
        n->serves = std::move(serves);
        n->backing = dir_ + "/node" + std::to_string(nodes_.size());
        // Created here and closed at once, because open_device() uses the link's flags, which need
        // not include O_CREAT.
        const int fd = ::open(n->backing.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
        nodes_.push_back(std::move(n));
        return *nodes_.back();
    }
    Node* node(const std::string& name) {
        for (auto& n : nodes_)
            if (n->name == name) return n.get();
        return nullptr;
    }
    // Returns a copy made under the lock, so a test can walk it while the link goes on sending.
    std::vector<Command> commands() {
        std::lock_guard<std::mutex> g(m_);
        return log_;
    }
    void clear_commands() {
        std::lock_guard<std::mutex> g(m_);
        log_.clear();
    }
    // Commands of one op/service action, in order.
    std::vector<Command> commands(int op, int sa) {
        // The lock is taken inside commands(). m_ is not recursive, so a caller must not hold it
        // already. A negative sa matches whatever service action the command has.
        std::vector<Command> out;
        for (auto& c : commands())
            if (c.cdb[0] == op && (sa < 0 || c.cdb[1] == sa)) out.push_back(c);
        return out;
    }
    // An open error is the return value of list_dir(), while a read error comes back through
    // read_errno with a return of 0, so the two failures can be told apart.
    int dir_open_errno = 0;
    int dir_read_errno = 0;
    int recv_wait_ms = 5000;  // how long a receive waits for the peer before CA09h

    // ---- platform -------------------------------------------------------
    int list_dir(const char*, std::vector<VazeDirEntry>* entries, int* read_errno) override {
        *read_errno = dir_read_errno;
        if (dir_open_errno != 0) return dir_open_errno;
        entries->push_back({".", false});
        entries->push_back({"..", false});
        if (dir_read_errno != 0) return 0;  // the read fails before any device
        // A character device that is not an sg node, present even on a bus without nodes, so the
        // link has to filter the listing by name.
        entries->push_back({"null", true});
        for (auto& n : nodes_) entries->push_back({n->name, n->char_device});
        return 0;
    }
    // Returns the number of characters written, as with type 3, which gives "3" and a newline and
    // so 2. Both an unknown path and a sys_type below zero give -1.
    int read_small_file(const char* path, char* buffer, std::size_t size) override {
        for (auto& n : nodes_) {
            if ("/sys/class/scsi_generic/" + n->name + "/device/type" != path) continue;
            if (n->sys_type < 0) return -1;
            return std::snprintf(buffer, size, "%d\n", n->sys_type);
        }
        return -1;
    }
    int open_device(const char* path, int flags) override {
        std::lock_guard<std::mutex> g(m_);
        for (auto& n : nodes_) {
            if ("/dev/" + n->name != path) continue;
            if (n->open_errno != 0) {
                errno = n->open_errno;
                return -1;
            }
            const int fd = ::open(n->backing.c_str(), flags | O_CLOEXEC);
            // Several descriptors may lead to the same Node when a device is opened more than
            // once.
            if (fd >= 0) fds_[fd] = n.get();
            return fd;
        }
        errno = ENOENT;
        return -1;
    }
    int close_device(int fd) override {
        std::lock_guard<std::mutex> g(m_);
        // The entry goes before the descriptor is closed, both under the lock, because the system
        // may hand the same number out again for the next open.
        fds_.erase(fd);
        return ::close(fd);
    }
    int get_version(int fd, int* version) override {
        Node* n = by_fd(fd);
        if (n == nullptr) return fail(EBADF);
        *version = n->version;
        return 0;
    }
    int set_reserved_size(int fd, int) override { return by_fd(fd) ? 0 : fail(EBADF); }
    int get_reserved_size(int fd, int* size) override {
        // Whatever size was asked for in set_reserved_size(), the buffer is reported as 0x100000
        // bytes, 1 MiB.
        if (!by_fd(fd)) return fail(EBADF);
        *size = 0x100000;
        return 0;
    }
    int set_lock(int fd, struct flock* lock) override {
        Node* n = by_fd(fd);
        if (n != nullptr && n->lock_errno != 0) return fail(n->lock_errno);
        // Record locks belong to a process, so a second descriptor in the same process is not
        // refused. Seeing a real conflict takes another process; lock_errno scripts one without
        // it.
        return ::fcntl(fd, F_SETLK, lock);
    }
    int sg_io(int fd, sg_io_hdr_t* h) override {
        Node* n = by_fd(fd);
        if (n == nullptr) return fail(EBADF);
        const std::uint8_t* cdb = h->cmdp;
        {
            // Logged before any failure is decided, so refused commands show up in commands() too.
            // The lock is dropped again here because the handlers below take it themselves.
            std::lock_guard<std::mutex> g(m_);
            log_.push_back({n->name, std::vector<std::uint8_t>(cdb, cdb + h->cmd_len), h->dxfer_len});
        }
        if (n->edom > 0) {
            --n->edom;
            return fail(EDOM);
        }
        // Start from full success: a handler that just returns 0, as for a completed send, reports
        // good status and nothing left over.
        h->host_status = 0;
        h->driver_status = 0;
        h->status = 0;
        h->resid = 0;
        h->sb_len_wr = 0;
        // The first fault that matches and is due answers the command. Faults still waiting count
        // it and pass it on, but those after the one that fires do not see it and do not count it.
        for (std::size_t i = 0; i < n->faults.size(); ++i) {
            Fault& f = n->faults[i];
            if (f.count <= 0) continue;
            if (f.op >= 0 && f.op != cdb[0]) continue;
            if (f.sa >= 0 && f.sa != cdb[1]) continue;
            if ((cdb[2] & f.b2_mask) != f.b2_value) continue;
            if (n->matched[static_cast<int>(i)]++ < f.after) continue;
            --f.count;
            return apply(f, h);
        }
        return execute(*n, h);
    }

  private:
    static int fail(int e) {
        errno = e;
        return -1;
    }
    // The Node pointer may be used after the lock is released, since nodes are not removed while
    // the bus exists.
    Node* by_fd(int fd) {
        std::lock_guard<std::mutex> g(m_);
        auto it = fds_.find(fd);
        return it == fds_.end() ? nullptr : it->second;
    }
    // Builds fixed-format sense and marks the command as failed while the ioctl itself succeeds.
    // For 0xCA0D, byte 12 is 0xCA and byte 13 is 0x0D. The sense key is unit attention for ASC 29h
    // and aborted command otherwise. The caller's sense buffer must hold 20 bytes.
    static void check(sg_io_hdr_t* h, int asc_ascq, std::uint32_t info) {
        auto* s = static_cast<std::uint8_t*>(h->sbp);
        std::memset(s, 0, 20);
        s[0] = 0x70;
        s[2] = asc_ascq >> 8 == 0x29 ? 0x06 : 0x0B;
        // Additional length: 12 bytes follow the first 8, which makes the 20 reported in
        // sb_len_wr.
        s[7] = 12;
        s[12] = static_cast<std::uint8_t>(asc_ascq >> 8);
        s[13] = static_cast<std::uint8_t>(asc_ascq);
        s[16] = static_cast<std::uint8_t>(info >> 24);
        s[17] = static_cast<std::uint8_t>(info >> 16);
        s[18] = static_cast<std::uint8_t>(info >> 8);
        s[19] = static_cast<std::uint8_t>(info);
        h->sb_len_wr = 20;
        h->status = 2;
        h->masked_status = 1;
        h->driver_status = 0x08;
        // The whole length is left over, telling the link that no data moved.
        h->resid = static_cast<int>(h->dxfer_len);
    }
    int apply(const Fault& f, sg_io_hdr_t* h) {
        if (f.err_no != 0) return fail(f.err_no);
        if (f.asc_ascq >= 0) {
            check(h, f.asc_ascq, f.info);
            // Remembered for the next send(), which needs the offset of a scripted resend. Checks
            // raised inside execute() do not pass through here and leave this state alone.
            last_check_info_ = f.info;
            last_check_ = f.asc_ascq;
            return 0;
        }
        h->host_status = static_cast<unsigned short>(f.host);
        h->driver_status = static_cast<unsigned short>(f.driver);
        h->status = static_cast<unsigned char>(f.status >= 0 ? f.status : 0);
        h->resid = f.resid != INT_MIN ? f.resid : static_cast<int>(h->dxfer_len);
        return 0;
    }
    // Copies no more than the caller's buffer takes and reports the rest as residual: a 10-byte
    // answer to a 64-byte request leaves 54. That is how the link can see a short answer.
    static void answer(sg_io_hdr_t* h, const std::vector<std::uint8_t>& bytes) {
        const std::size_t n = bytes.size() < h->dxfer_len ? bytes.size() : h->dxfer_len;
        std::memcpy(h->dxferp, bytes.data(), n);
        h->resid = static_cast<int>(h->dxfer_len - n);
    }
    static std::uint32_t be32(const std::uint8_t* p) {
        return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
               static_cast<std::uint32_t>(p[2]) << 8 | p[3];
    }
    // Picks the answer from CDB byte 0 and, for the vendor commands, the whole of byte 1. Device
    // errors are reported through the header with a return of 0, as a working ioctl would.
    int execute(Node& n, sg_io_hdr_t* h) {
        const std::uint8_t* c = h->cmdp;
        if (c[0] == 0x00) {
            if (n.unit_attention > 0) {
                --n.unit_attention;
                check(h, 0x2900, 0);
            }
            return 0;
        }
        if (c[0] == 0x12 && (c[1] & 1) == 0) {
            std::vector<std::uint8_t> inq(96, 0);
            inq[0] = n.inquiry_byte0;
            // The additional length counts what follows byte 4: 96 - 5 = 91.
            inq[4] = 91;
            std::memcpy(&inq[8], n.vendor.data(), 8);
            std::memcpy(&inq[16], n.product.data(), 16);
            std::memcpy(&inq[32], n.revision.data(), 4);
            answer(h, inq);
            return 0;
        }
        // With the vital data bit set, the answer is page 83h whichever page was asked for.
        if (c[0] == 0x12) {
            // The page length 24 is two descriptors of 12 bytes, a 4-byte header and an 8-byte
            // name in each.
            std::vector<std::uint8_t> p{n.inquiry_byte0, 0x83, 0, 24};
            for (int assoc : {0, 1}) {
                const std::uint64_t v = assoc == 0 ? n.wwnn : n.wwpn;
                // The association sits in the upper half of the byte and type 3, an NAA name, in
                // the lower: 0x03 for the WWNN and 0x13 for the WWPN. The name follows with its
                // high byte first.
                p.insert(p.end(), {0x01, static_cast<std::uint8_t>(assoc << 4 | 3), 0, 8});
                for (int i = 7; i >= 0; --i) p.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
            }
            answer(h, p);
            return 0;
        }
        if (c[0] == 0xA3 && c[1] == 0x1F) {
            std::vector<std::uint8_t> d = n.discovery_override;
            // An empty override means the records are built from serves, so an empty discovery
            // answer is had by leaving serves empty.
            if (d.empty()) {
                for (const Served& s : n.serves) {
                    d.push_back(s.protocols);
                    d.push_back(s.lun8);
                    // The length includes the terminator: "VAZE-one" gives 9, or 0x89 with the
                    // flag set. The alias further down has a plain length byte and no terminator.
                    d.push_back(static_cast<std::uint8_t>((s.vdvN ? 0x80 : 0) | (s.identifier.size() + 1)));
                    d.insert(d.end(), s.identifier.begin(), s.identifier.end());
                    d.push_back(0);
                    d.push_back(static_cast<std::uint8_t>(s.alias.size()));
                    d.insert(d.end(), s.alias.begin(), s.alias.end());
                }
            }
            answer(h, d);
            return 0;
        }
        if (c[0] == 0xA3 && c[1] == 0x3F) return connect(n, h);
        if (c[0] == 0xA4 && c[1] == 0x3F) {
            const std::uint16_t cid = static_cast<std::uint16_t>(c[3] << 8 | c[4]);
            std::lock_guard<std::mutex> g(m_);
            auto it = conns_.find(cid);
            // Disconnecting an unknown id succeeds as well, so a repeated disconnect does no harm.
            if (it != conns_.end()) {
                if (it->second.tcp >= 0) ::close(it->second.tcp);
                conns_.erase(it);
            }
            return 0;
        }
        if (c[0] == 0xA3 && c[1] == 0x7F) {
            std::vector<std::uint8_t> a = n.parameters_answer;
            if (a.empty()) {
                a = {0x00, 0x08, 0x01, 0x06};
                // Sent with the high byte first: 0x80000 becomes 00 08 00 00. The connect answer
                // carries the same limit.
                for (int i = 3; i >= 0; --i) a.push_back(static_cast<std::uint8_t>(n.max_size >> (8 * i)));
            }
            answer(h, a);
            return 0;
        }
        if (c[0] == 0xA4 && c[1] == 0x5F) return send(h);
        if (c[0] == 0xA3 && c[1] == 0x5F) return recv(h);
        check(h, 0x2000, 0);  // invalid command operation code
        return 0;
    }
    int connect(Node& n, sg_io_hdr_t* h) {
        const std::uint8_t* c = h->cmdp;
        std::uint16_t cid = static_cast<std::uint16_t>(c[3] << 8 | c[4]);
        const std::uint16_t port = static_cast<std::uint16_t>(c[5] << 8 | c[6]);
        std::lock_guard<std::mutex> g(m_);
        // An id of zero or one not in the map opens a new connection. A known id gets the existing
        // one back with its socket and packet counter, so the stream carries on.
        if (cid == 0 || conns_.find(cid) == conns_.end()) {
            // Ids are handed out from 0x41 on, because the counter starts at 0x40 and is raised
            // first. A failed connect uses one up too.
            cid = ++next_cid_;
            Connection conn;
            conn.tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            // The stream goes to the local test peer whatever target was named; just the port is
            // taken from the CDB.
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(port);
            if (::connect(conn.tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(conn.tcp);
                check(h, 0xCA03, 0);
                return 0;
            }
            // A start other than zero lets a test tell whether the link takes its packet counter
            // from byte 3 of the answer.
            conn.next_tx = 7;
            conns_[cid] = conn;
        }
        ++connects_;
        const Connection& conn = conns_[cid];
        std::vector<std::uint8_t> a{n.connect_version, static_cast<std::uint8_t>(cid >> 8),
                                    static_cast<std::uint8_t>(cid), conn.next_tx, 0, 0};
        for (int i = 3; i >= 0; --i) a.push_back(static_cast<std::uint8_t>(n.max_size >> (8 * i)));
        a.resize(static_cast<std::size_t>(n.connect_answer));
        answer(h, a);
        return 0;
    }
    // The caller must hold m_, and the pointer is good just while it does, because a disconnect
    // erases the entry.
    Connection* conn_of(const std::uint8_t* c) {
        auto it = conns_.find(static_cast<std::uint16_t>(c[3] << 8 | c[4]));
        return it == conns_.end() ? nullptr : &it->second;
    }
    // Relays one packet to the peer. The lock is held throughout, so the socket data and both
    // offsets move together; other commands wait until the peer has taken the bytes.
    int send(sg_io_hdr_t* h) {
        const std::uint8_t* c = h->cmdp;
        std::lock_guard<std::mutex> g(m_);
        Connection* conn = conn_of(c);
        if (conn == nullptr) {
            check(h, 0xCA07, 0);
            return 0;
        }
        // After CA12h this packet starts at the offset given in the sense data. Other scripted
        // checks leave the offset as it was, since the refused packet was not passed on.
        if (last_check_ == 0xCA12) conn->offset = last_check_info_;
        last_check_ = -1;
        // This bit starts a new message, so both positions return to zero. It comes after the
        // resend step and overrides it.
        if (c[2] & 0x04) conn->offset = conn->delivered = 0;
        const auto* p = static_cast<const std::uint8_t*>(h->dxferp);
        const std::uint64_t len = h->dxfer_len;
        // Bytes of a resent stretch that were passed on before are not passed on again.
        std::uint64_t skip = conn->delivered > conn->offset ? conn->delivered - conn->offset : 0;
        // With 524288 bytes delivered and a resend from 4096, 520192 bytes are skipped, so a
        // packet of 524288 passes on its last 4096. A packet that lies wholly in the old stretch
        // sends nothing.
        if (skip > len) skip = len;
        // The socket may take part of the data at a time. MSG_NOSIGNAL turns a closed peer into an
        // error return, answered with CA04h, instead of a signal that would end the test process.
        for (std::uint64_t off = skip; off < len;) {
            const ssize_t w = ::send(conn->tcp, p + off, len - off, MSG_NOSIGNAL);
            if (w <= 0) {
                check(h, 0xCA04, 0);
                return 0;
            }
            off += static_cast<std::uint64_t>(w);
        }
        // The whole packet counts, skipped bytes included: in the example above both positions end
        // at 528384.
        conn->offset += len;
        if (conn->offset > conn->delivered) conn->delivered = conn->offset;
        // The 8-bit counter wraps, so 255 is followed by 0.
        conn->next_tx = static_cast<std::uint8_t>(c[5] + 1);
        packets_.push_back(Command{"", std::vector<std::uint8_t>(c, c + 16), static_cast<unsigned>(len)});
        return 0;
    }
    int recv(sg_io_hdr_t* h) {
        const std::uint8_t* c = h->cmdp;
        int tcp = -1;
        {
            // The lock covers just the lookup. The wait below can last recv_wait_ms, and holding
            // the lock that long would block the other commands, sends among them.
            std::lock_guard<std::mutex> g(m_);
            Connection* conn = conn_of(c);
            if (conn == nullptr) {
                check(h, 0xCA07, 0);
                return 0;
            }
            tcp = conn->tcp;
        }
        pollfd p{tcp, POLLIN, 0};
        // A timeout and a poll error both end in CA09h.
        if (::poll(&p, 1, recv_wait_ms) <= 0) {
            check(h, 0xCA09, 0);
            return 0;
        }
        const ssize_t n = ::recv(tcp, h->dxferp, h->dxfer_len, 0);
        // Zero means the peer has closed the stream, and it is answered like a socket error.
        if (n <= 0) {
            check(h, 0xCA04, 0);
            return 0;
        }
        // One receive may return less than was asked for: 1000 bytes into a 4096-byte buffer leave
        // a residual of 3096.
        h->resid = static_cast<int>(h->dxfer_len - static_cast<unsigned>(n));
        return 0;
    }

  public:
    // Filled after the relay succeeds, so refused packets are missing here though commands() lists
    // them. The node name is left empty.
    std::vector<Command> packets_;  // send packets passed on, with their CDBs
    // Counts successful connect answers, including those that reuse an existing connection.
    int connects_ = 0;

  private:
    std::string dir_;
    VazePlatform* previous_ = nullptr;
    std::vector<std::unique_ptr<Node>> nodes_;
    std::map<int, Node*> fds_;
    std::map<std::uint16_t, Connection> conns_;
    std::uint16_t next_cid_ = 0x40;
    std::mutex m_;
    std::vector<Command> log_;
    // Shared by the whole bus, not kept per connection; -1 means no scripted check is waiting for
    // the next send.
    int last_check_ = -1;
    std::uint32_t last_check_info_ = 0;
};

// Test time: the clock only moves when the link sleeps (or a test moves it).
class Time {
  public:
    // The hooks are plain functions without a context argument, so their state is static. It is
    // reset here so that readings, sleeps and the step of an earlier test do not leak into this
    // one.
    Time() {
        now_us() = 1'700'000'000ull * 1000000u;
        sleeps().clear();
        step_us() = 0;
        prev_clock_ = osCltTim_SetClock(&Time::clock);
        prev_sleep_ = osCltTim_SetSleep(&Time::sleep);
    }
    ~Time() {
        osCltTim_SetClock(prev_clock_);
        osCltTim_SetSleep(prev_sleep_);
    }
    Time(const Time&) = delete;
    Time& operator=(const Time&) = delete;
    static std::atomic<std::uint64_t>& now_us() {
        static std::atomic<std::uint64_t> v{0};
        return v;
    }
    static std::vector<std::uint64_t>& sleeps() {
        static std::vector<std::uint64_t> v;
        return v;
    }
    static std::atomic<std::uint64_t>& step_us() {
        static std::atomic<std::uint64_t> v{0};
        return v;
    }

  private:
    static void clock(struct timeval* t) {
        // Returns the value before the step is added: with a step of 3, successive readings are 3
        // microseconds apart, and with 0 they are equal.
        const std::uint64_t us = now_us().fetch_add(step_us().load());
        t->tv_sec = static_cast<time_t>(us / 1000000u);
        t->tv_usec = static_cast<suseconds_t>(us % 1000000u);
    }
    // Does not block. The request is recorded for tests to check and the clock jumps ahead by the
    // same amount, so waits measured on this clock still run out.
    static void sleep(std::uint64_t us) {
        sleeps().push_back(us);
        now_us() += us;
    }
    OSCLTTIM_fClockType prev_clock_;
    OSCLTTIM_fSleepType prev_sleep_;
};

// The link's log lines through its hook.
class Lines {
  public:
    // The store is static and outlives the object, so it is emptied here before the hook goes in.
    // Two Lines at once would share both store and hook, and the first to be destroyed would
    // switch the hook off.
    Lines() {
        std::lock_guard<std::mutex> g(mutex());
        lines().clear();
        vederivi_setlogfunc(&Lines::hook);
    }
    ~Lines() { vederivi_setlogfunc(nullptr); }
    Lines(const Lines&) = delete;
    Lines& operator=(const Lines&) = delete;
    void* arg() { return this; }
    // Hands out the store without locking; hold mutex() around its use while the link may still be
    // logging.
    static std::vector<std::pair<int, std::string>>& lines() {
        static std::vector<std::pair<int, std::string>> v;
        return v;
    }
    static bool has(const std::string& part) {
        // Takes the lock itself, so do not call it while holding mutex().
        std::lock_guard<std::mutex> g(mutex());
        for (auto& l : lines())
            if (l.second.find(part) != std::string::npos) return true;
        return false;
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }

  private:
    static void hook(void*, const char* line, int level) {
        std::lock_guard<std::mutex> g(mutex());
        // The text is copied into a string, so the link's buffer need not outlive the call.
        lines().emplace_back(level, line);
    }
};

}  // namespace vaze_fake
