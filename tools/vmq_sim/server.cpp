/*
 * Plays the media server of one device: blocks pass through a shared memory window, fixed-size
 * request records through FIFOs, and savesets become directories of block files below the store.
 * Server::setup makes the segments and FIFOs, run polls the FIFOs and hands each record to
 * handle_request or handle_tape, and the answer goes back on a reply FIFO of the same index. An
 * index k ties together a request FIFO, a Conn, a window slot and a thread table entry. Everything
 * runs in one thread, so the handlers share counters and state without locks. Configured faults
 * change single steps, many of them at a given count.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "peer_layout.hpp"
#include "vmq_sim.hpp"

namespace fs = std::filesystem;

namespace vmqsim {

namespace {

// Command numbers and reply codes of the request record, as the protocol fixes them.
enum Cmd {
    kLogin = 0, kLogout = 1, kInitTape = 2, kGetLabel = 3, kWriteTrailer = 4, kReadTrailer = 5, kResume = 6,
    kOpenSaveset = 8, kReadData = 9, kWriteData = 10, kCloseSaveset = 11, kInqOpCount = 12, kInqStatus = 13,
    kInqAmount = 14, kInqThroughput = 15, kMoveTape = 21, kNoFurtherTape = 23
};
enum Code { kOK = 0, kEOM = 1, kEOS = 2, kFMRet = 4, kFailure = 6 };
constexpr int kMoveRewind = 0;
constexpr int kMovePosition = 4;
constexpr int kTapeClientLogin = 6;
constexpr int kTapeWriteDirect = 8;
// The thread entries follow directly behind the control record in the same segment.
constexpr std::size_t kThreadTableOffset = peer::tape_cs::kSize;

// Finds a field by name and aborts on an unknown one, so a name that does not match the layout
// shows at its first use and nothing is written at a wrong offset.
const peer::Field& field(const peer::Field* all, std::size_t n, const char* name) {
    for (std::size_t i = 0; i < n; ++i)
        if (std::strcmp(all[i].name, name) == 0) return all[i];
    std::fprintf(stderr, "vmq_sim: no field %s\n", name);
    std::abort();
}
#define BCK(name) field(peer::bck::kAll, std::size(peer::bck::kAll), name)
#define TMSG(name) field(peer::tape_msg::kAll, std::size(peer::tape_msg::kAll), name)
#define TCS(name) field(peer::tape_cs::kAll, std::size(peer::tape_cs::kAll), name)
#define THR(name) field(peer::tape_cs::kThreadInfo, std::size(peer::tape_cs::kThreadInfo), name)

// Copied byte by byte because a record offset need not be aligned for a double.
void put_f64(void* base, const peer::Field& f, double v) { std::memcpy(static_cast<char*>(base) + f.offset, &v, 8); }
double get_f64(const void* base, const peer::Field& f) {
    double v;
    std::memcpy(&v, static_cast<const char*>(base) + f.offset, 8);
    return v;
}

// The handler just sets this flag; run sees it between polls and does the cleanup in normal flow,
// outside the signal handler.
volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

std::string trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r\n");
    // Blank text must leave here: substr would throw on a start of npos.
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Reads a size with an optional k or m suffix: "64k" is 64 * 1024 = 65536. Text without leading
// digits gives 0, which setup refuses as a slot size.
int parse_size(std::string v) {
    v = trim(v);
    if (v.empty()) return 0;
    long n = std::atol(v.c_str());
    char last = v.back();
    if (last == 'k' || last == 'K') n *= 1024;
    if (last == 'm' || last == 'M') n *= 1048576;
    return static_cast<int>(n);
}

// Makes a name usable as a single path component, so a saveset or label stays within its
// directory: "a/b" becomes "a_b", ".." becomes "_.." and an empty name becomes "_".
std::string safe_name(std::string s) {
    for (char& c : s)
        if (c == '/' || c == '\\' || c == '\0') c = '_';
    if (s.empty() || s == "." || s == "..") s = "_" + s;
    return s;
}

struct Saveset {
    std::string name;
    fs::path dir;  // where its blocks go: while written, the writer's work directory
    int segment = 1;
    // Counts over all segments and numbers the next block file, so the numbering runs on when a
    // segment changes.
    int blocks = 0;
    int seg_blocks = 0;  // blocks in the segment being written
    long long bytes = 0;
};

// One stored block of a saveset as a read sees it.
struct ReadBlock {
    int segment;
    double tape;
    fs::path file;
};

// State of one index. A login resets it but keeps the two reply descriptors, which belong to the
// index and not to the worker using it; -1 marks one that is not open.
struct Conn {
    bool logged_in = false;
    bool writing = false;
    Saveset set;
    // The saveset's blocks on the medium in the drive, in order, for an open for reading.
    std::vector<ReadBlock> read_list;
    std::size_t read_pos = 0;
    bool first_part = false;       // the saveset begins on this medium (behind its header block)
    bool continues = false;        // further segments lie on other media
    int reply_fd = -1;
    int tape_reply_fd = -1;
};

class Server {
public:
    explicit Server(const Config& c) : cfg_(c) {}
    int run();

private:
    bool setup();
    void cleanup();
    void handle_request(int k);
    void handle_tape();
    void reply(int k, std::vector<char>& rec, int code, const std::string& text);
    void tape_reply(int k, std::vector<char>& rec, int code, const std::string& text);
    bool data_fault(int k);
    bool store_block(int k, const char* data, int size, std::vector<char>& rec);
    void open_for_reading(Conn& c);
    fs::path saveset_dir(const std::string& name) const { return fs::path(cfg_.store) / "savesets" / name; }
    // The index is part of the path, so two connections writing the same name at once do not mix
    // their blocks.
    fs::path work_dir(int k, const std::string& name) const {
        return fs::path(cfg_.store) / "work" / std::to_string(k) / name;
    }
    void publish(Conn& c, const std::string& info);
    std::string media_file(const std::string& label) const { return cfg_.store + "/media/" + safe_name(label) + ".next"; }
    void log(const std::string& line);
    // A fault that was not given reads as 0, so counted faults test for more than 0 first.
    int fault(const char* name) const {
        auto it = cfg_.faults.find(name);
        return it == cfg_.faults.end() ? 0 : it->second;
    }
    std::string drive_label();
    // A reply FIFO closed by a fault is opened again on the next request of its index,
    // so the worker that was cut off has seen the end of file by then.
    void reopen(int k) {
        Conn& c = conns_[static_cast<std::size_t>(k)];
        if (c.reply_fd < 0) c.reply_fd = ::open(fifo(".WRT_PIPE_DATA", k).c_str(), O_RDWR);
        if (c.tape_reply_fd < 0) c.tape_reply_fd = ::open(fifo(".DLL_TC_", k).c_str(), O_RDWR);
    }
    // Device 3 and index 5 give ".WRT_PIPE_DATA0305" for the data reply prefix.
    std::string fifo(const char* prefix, int k) const {
        char name[64];
        std::snprintf(name, sizeof name, "%s%s%02d", prefix, dd_.c_str(), k);
        return ctl_ + "/" + name;
    }

    Config cfg_;
    std::string ctl_, dd_;
    // Indexes run from 0 to max_ + 1, and the slot of index k begins at k * slot_ in the window.
    int devnum_ = 0, max_ = 8, slot_ = 0x100000;
    // -1 means not made by this process, which keeps cleanup from removing a segment that belongs
    // to another simulator.
    int window_id_ = -1, cs_id_ = -1;
    char* window_ = nullptr;
    char* cs_ = nullptr;
    std::vector<int> req_fds_;
    std::vector<Conn> conns_;
    int tape_fd_ = -1;
    // Counted over all connections together, so a fault such as eom_after strikes whichever worker
    // reaches the number.
    int opens_ = 0, blocks_written_ = 0, data_replies_ = 0, blocks_read_ = 0;
    long long bytes_total_ = 0;
    double tape_id_ = 1;
    // The label noted for newly written segments; what a reader finds in the drive comes from
    // drive_label instead.
    std::string tape_label_;
    std::string next_label_;
};

// A segment of the device's key, made afresh. One left by a simulator that was killed
// (its maker gone) is removed first; one whose maker runs is refused (EEXIST).
int make_own_segment(int key, std::size_t size) {
    // Exclusive creation makes an existing segment fail with EEXIST rather than be shared by
    // accident.
    int id = shmget(key, size, IPC_CREAT | IPC_EXCL | 0640);
    if (id != -1 || errno != EEXIST) return id;
    // Size 0 and no flags look up the existing segment whatever its size is.
    const int old = shmget(key, 0, 0);
    shmid_ds ds{};
    if (old == -1 || shmctl(old, IPC_STAT, &ds) != 0) return -1;
    // Signal 0 delivers nothing and just tells whether the process can be reached.
    if (ds.shm_cpid > 0 && ::kill(ds.shm_cpid, 0) == 0) {
        std::fprintf(stderr, "vmq_sim: key %d is in use (process %d made it)\n", key, static_cast<int>(ds.shm_cpid));
        errno = EEXIST;
        return -1;
    }
    std::fprintf(stderr, "vmq_sim: removing key %d left by process %d\n", key, static_cast<int>(ds.shm_cpid));
    // Removal frees the key at once, even while some process still has the old segment attached,
    // so the exclusive creation below can succeed.
    shmctl(old, IPC_RMID, nullptr);
    return shmget(key, size, IPC_CREAT | IPC_EXCL | 0640);
}

// The file is opened and closed for each line, so what was logged is written out even when the
// die_after fault ends the process with _exit.
void Server::log(const std::string& line) {
    std::ofstream(cfg_.store + "/requests.log", std::ios::app) << line << "\n";
}

// The drive file decides which medium is loaded. It is written on a resume and may be changed from
// outside between requests, so it is read afresh each time; without a line in it the configured
// label holds.
std::string Server::drive_label() {
    std::ifstream in(cfg_.store + "/drive");
    std::string l;
    if (in && std::getline(in, l)) return trim(l);
    return cfg_.label;
}

bool Server::setup() {
    IniFile ini = read_ini(cfg_.ini);
    std::string device = cfg_.device;
    if (device.empty() && !ini["VMQ_Device"].empty()) device = ini["VMQ_Device"].begin()->first;
    // A device missing from the section gives an empty value here, which the prefix test below
    // turns into a refusal.
    std::string value = ini["VMQ_Device"][device];
    if (value.rfind("Device_Name_", 0) != 0) {
        std::fprintf(stderr, "vmq_sim: device %s not in [VMQ_Device] of %s\n", device.c_str(), cfg_.ini.c_str());
        return false;
    }
    // Skips the 12 characters of "Device_Name_": "Device_Name_3" gives device number 3 and the
    // suffix "03".
    devnum_ = std::atoi(value.c_str() + 12);
    char dd[8];
    std::snprintf(dd, sizeof dd, "%02d", devnum_);
    dd_ = dd;
    auto& server = ini["VMQ_Server"];
    ctl_ = server["Ctl_Directory"];
    // A stream count for this device goes before the general one; with neither it is 8.
    std::string m = server["Maximal_Number_Of_Parallel_Streams_" + std::to_string(devnum_)];
    if (m.empty()) m = server["Maximal_Number_Of_Parallel_Streams"];
    max_ = m.empty() ? 8 : std::atoi(m.c_str());
    std::string bs = ini["VMQ_Tape"]["Block_Size"];
    slot_ = bs.empty() ? 0x100000 : parse_size(bs);
    if (ctl_.empty() || max_ < 0 || slot_ <= 0) {
        std::fprintf(stderr, "vmq_sim: incomplete media-server ini %s\n", cfg_.ini.c_str());
        return false;
    }
    fs::create_directories(ctl_);
    fs::create_directories(cfg_.store);
    tape_label_ = cfg_.label;

    // With 8 streams and slots of 1 MiB the window has 10 slots, 10 MiB in all.
    std::size_t window = static_cast<std::size_t>(max_ + 2) * static_cast<std::size_t>(slot_);
    // Holds one thread entry more than there are indexes; the same max_ + 3 is announced in
    // iThreadNumber below.
    std::size_t control = peer::tape_cs::kSize + static_cast<std::size_t>(max_ + 3) * peer::tape_cs::kThreadInfoSize;
    // Keys count down with the device number: device 3 uses 7651 and 9996, so devices do not share
    // segments.
    window_id_ = make_own_segment(7654 - devnum_, window);
    cs_id_ = make_own_segment(9999 - devnum_, control);
    if (window_id_ == -1 || cs_id_ == -1) {
        std::fprintf(stderr, "vmq_sim: shmget: %s\n", std::strerror(errno));
        return false;
    }
    window_ = static_cast<char*>(shmat(window_id_, nullptr, 0));
    cs_ = static_cast<char*>(shmat(cs_id_, nullptr, 0));
    // shmat reports failure as -1, not null, which is why cleanup tests for both.
    if (window_ == reinterpret_cast<char*>(-1) || cs_ == reinterpret_cast<char*>(-1)) return false;
    std::memset(cs_, 0, control);
    peer::put_text(cs_, TCS("sDeviceName"), device);
    peer::put_i32(cs_, TCS("eDeviceType"), cfg_.tape ? 5 : 1);
    peer::put_i32(cs_, TCS("iThreadNumber"), max_ + 3);
    peer::put_i32(cs_, TCS("iTapeDevice"), cfg_.tape ? 1 : 0);
    peer::put_u64(cs_, TCS("llBlockSize"), static_cast<uint64_t>(cfg_.block_size));
    peer::put_i32(cs_, TCS("iCurrentSegmentNum"), 1);
    put_f64(cs_, TCS("dTapeId"), tape_id_);
    peer::put_i32(cs_, TCS("eWorkingState"), cfg_.working_state);
    peer::put_text(cs_, TCS("szCtlDirectory"), ctl_);
    peer::put_text(cs_, TCS("szTapeLabel"), tape_label_);

    for (const char* lock : {".TAPE_LOCK", ".ALARM_LOCK"}) {
        // Made to exist and kept as they are if they do; the server itself takes no lock on them.
        int fd = ::open((ctl_ + "/" + lock + dd_).c_str(), O_RDWR | O_CREAT, 0664);
        if (fd >= 0) ::close(fd);
    }
    conns_.resize(static_cast<std::size_t>(max_ + 2));
    for (int k = 0; k <= max_ + 1; ++k) {
        for (const char* prefix : {".READ_PIPE_DATA", ".WRT_PIPE_DATA", ".DLL_TC_"}) {
            std::string p = fifo(prefix, k);
            // A FIFO left by an earlier run is used again.
            if (::mkfifo(p.c_str(), 0600) != 0 && errno != EEXIST) return false;
        }
        // Held open for reading and writing: the worker's opens never wait, and the
        // simulator never sees an end of file between workers.
        req_fds_.push_back(::open(fifo(".READ_PIPE_DATA", k).c_str(), O_RDWR));
        conns_[static_cast<std::size_t>(k)].reply_fd = ::open(fifo(".WRT_PIPE_DATA", k).c_str(), O_RDWR);
        conns_[static_cast<std::size_t>(k)].tape_reply_fd = ::open(fifo(".DLL_TC_", k).c_str(), O_RDWR);
    }
    std::string tape = ctl_ + "/.READ_PIPE_TAPE" + dd_;
    if (::mkfifo(tape.c_str(), 0600) != 0 && errno != EEXIST) return false;
    tape_fd_ = ::open(tape.c_str(), O_RDWR);
    // Request FIFOs must all be open, since poll depends on them. A reply FIFO that failed to open
    // is let through, because reopen tries it again on the next request.
    if (tape_fd_ < 0 || std::count(req_fds_.begin(), req_fds_.end(), -1) != 0) return false;
    return true;
}

// Also runs after a setup that stopped halfway, so each step checks whether there is anything to
// undo. The FIFOs and lock files stay on disk.
void Server::cleanup() {
    if (window_ != nullptr && window_ != reinterpret_cast<char*>(-1)) shmdt(window_);
    if (cs_ != nullptr && cs_ != reinterpret_cast<char*>(-1)) shmdt(cs_);
    if (window_id_ != -1) shmctl(window_id_, IPC_RMID, nullptr);
    if (cs_id_ != -1) shmctl(cs_id_, IPC_RMID, nullptr);
}

// Sends back the request's own record with the result filled in, so fields that no handler touched
// return as the worker sent them.
void Server::reply(int k, std::vector<char>& rec, int code, const std::string& text) {
    peer::put_i32(rec.data(), BCK("ReplyCode"), code);
    peer::put_text(rec.data(), BCK("ReplyMsg"), text);
    int fd = conns_[static_cast<std::size_t>(k)].reply_fd;
    if (fd >= 0 && ::write(fd, rec.data(), rec.size()) != static_cast<ssize_t>(rec.size()))
        std::fprintf(stderr, "vmq_sim: reply write failed: %s\n", std::strerror(errno));
}

// The tape path answers on its own FIFO. The record starts out zeroed there, because the request
// came in a different layout.
void Server::tape_reply(int k, std::vector<char>& rec, int code, const std::string& text) {
    peer::put_i32(rec.data(), BCK("ReplyCode"), code);
    peer::put_text(rec.data(), BCK("ReplyMsg"), text);
    int fd = conns_[static_cast<std::size_t>(k)].tape_reply_fd;
    if (fd >= 0 && ::write(fd, rec.data(), rec.size()) != static_cast<ssize_t>(rec.size()))
        std::fprintf(stderr, "vmq_sim: tape reply write failed: %s\n", std::strerror(errno));
}

// Faults that strike in place of a data reply: true when no reply must follow.
bool Server::data_fault(int k) {
    // Counts reads and writes of both paths, before the block is handled.
    ++data_replies_;
    if (fault("die_after") > 0 && data_replies_ >= fault("die_after")) {
        log("die");
        // _exit runs no destructors and never returns to run, so the shared segments must be
        // removed here.
        cleanup();
        ::_exit(3);
    }
    // Tested for equality, so it strikes once: with 5, the fifth data request finds its reply
    // FIFOs closed, and the sixth is served again after reopen.
    if (fault("close_reply_after") > 0 && data_replies_ == fault("close_reply_after")) {
        log("close_reply " + std::to_string(k));
        Conn& c = conns_[static_cast<std::size_t>(k)];
        ::close(c.reply_fd);
        ::close(c.tape_reply_fd);
        c.reply_fd = c.tape_reply_fd = -1;
        return true;
    }
    return false;
}

// Files one block in the current segment of the saveset and fills in where it went. Both write
// paths end here; false means that no saveset is open for writing.
bool Server::store_block(int k, const char* data, int size, std::vector<char>& rec) {
    Conn& c = conns_[static_cast<std::size_t>(k)];
    if (!c.writing) return false;
    // segment_blocks=N: the media server starts a new segment of the saveset every N blocks,
    // as when other streams' data comes between.
    if (fault("segment_blocks") > 0 && c.set.seg_blocks >= fault("segment_blocks")) {
        ++c.set.segment;
        c.set.seg_blocks = 0;
        peer::put_i32(cs_, TCS("iCurrentSegmentNum"), c.set.segment);
    }
    fs::path seg = c.set.dir / ("seg" + std::to_string(c.set.segment));
    // The medium is noted once, when the segment's directory is made. A change of medium therefore
    // has to start a new segment, as kResume does, or later blocks would count as lying on the old
    // one.
    if (!fs::exists(seg)) {
        fs::create_directories(seg);
        // The medium that holds the segment: "<tape id> <label>".
        std::ofstream(seg / "medium") << static_cast<long>(tape_id_) << " " << tape_label_ << "\n";
    }
    char name[32];
    // Zero-padded so that sorting by name is sorting by number, on which open_for_reading relies.
    std::snprintf(name, sizeof name, "%08d.blk", c.set.blocks);
    std::ofstream(seg / name, std::ios::binary).write(data, size);
    ++c.set.blocks;
    ++c.set.seg_blocks;
    c.set.bytes += size;
    ++blocks_written_;
    bytes_total_ += size;
    // Taken after the increment: the first block reports number 1 although its file is numbered 0.
    peer::put_i32(rec.data(), BCK("ReadWrite.BlockNumber"), c.set.blocks);
    peer::put_i32(rec.data(), BCK("ReadWrite.SegmentNumber"), c.set.segment);
    put_f64(rec.data(), BCK("ReadWrite.TapeID"), tape_id_);
    return true;
}

// A write closed with a failure in the worker's status is dropped and the earlier saveset
// of the name stays; any other close replaces the earlier one with it.
void Server::publish(Conn& c, const std::string& info) {
    const fs::path work = c.set.dir;
    c.set.dir = saveset_dir(c.set.name);
    const std::size_t at = info.find("ktpd_status=");
    // "ktpd_status=error,size=5" yields "error"; without a comma the status runs to the end of the
    // text. An info text with no status at all counts as a successful close.
    const std::string status = at == std::string::npos ? "" : info.substr(at + 12, info.find(',', at) - at - 12);
    std::error_code ec;
    if (at != std::string::npos && status != "success") {
        log("drop " + c.set.name + " " + status);
        fs::remove_all(work, ec);
        return;
    }
    // A directory cannot be renamed onto one that has contents, so the earlier saveset goes first.
    // No other request is handled in between, so no reader meets the gap.
    fs::remove_all(c.set.dir, ec);
    fs::create_directories(c.set.dir.parent_path(), ec);
    fs::rename(work, c.set.dir, ec);
    if (ec) std::fprintf(stderr, "vmq_sim: cannot publish saveset %s: %s\n", c.set.name.c_str(), ec.message().c_str());
}

// Lists the blocks that a reader can get from the medium in the drive, and works out from the
// segments on other media whether the saveset begins here and whether it goes on elsewhere.
void Server::open_for_reading(Conn& c) {
    c.read_list.clear();
    c.read_pos = 0;
    c.first_part = false;
    c.continues = false;
    const std::string in_drive = drive_label();
    std::vector<std::pair<int, fs::path>> segs;
    for (auto& e : fs::directory_iterator(c.set.dir))
        if (e.path().filename().string().rfind("seg", 0) == 0)
            segs.emplace_back(std::atoi(e.path().filename().string().c_str() + 3), e.path());
    // Sorted by the parsed number, so seg10 comes after seg2 and not before it.
    std::sort(segs.begin(), segs.end());
    int last_here = -1;
    std::vector<int> elsewhere;
    for (auto& [num, p] : segs) {
        // A segment without a medium note lies on whatever medium is loaded.
        double tape = tape_id_;
        std::string label = in_drive;
        std::ifstream mf(p / "medium");
        if (mf) mf >> tape >> label;
        if (label != in_drive) {
            elsewhere.push_back(num);
            continue;
        }
        // Set just when the lowest segment is here; positioning needs it to account for the header
        // block.
        if (num == segs.front().first) c.first_part = true;
        last_here = num;
        std::vector<fs::path> files;
        for (auto& e : fs::directory_iterator(p))
            if (e.path().extension() == ".blk") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (auto& f : files) c.read_list.push_back({num, tape, f});
    }
    // Take segments 1 and 3 on medium A and 2 on B. With B loaded, 3 lies behind the last one
    // here, so the saveset continues; with A loaded, 2 lies before it, so it does not.
    for (int num : elsewhere)
        if (last_here >= 0 && num > last_here) c.continues = true;
}

void Server::handle_request(int k) {
    std::vector<char> rec(peer::bck::kSize);
    ssize_t n = ::read(req_fds_[static_cast<std::size_t>(k)], rec.data(), rec.size());
    // A record that is not complete is dropped without a reply.
    if (n != static_cast<ssize_t>(rec.size())) return;
    Conn& c = conns_[static_cast<std::size_t>(k)];
    // Comes before anything that may reply, as the descriptors may have been closed by a fault.
    reopen(k);
    int cmd = peer::get_i32(rec.data(), BCK("Command"));
    log(std::to_string(k) + " cmd " + std::to_string(cmd) + " rc " + std::to_string(peer::get_i32(rec.data(), BCK("ReplyCode"))));
    // An unset fault reads as 0, which is also the number of kLogin, so without the exception each
    // login would fail. 1010 fails the next write once; 1000 does the same for a login.
    if (fault("fail_cmd") == cmd + 1000 || (fault("fail_cmd") == cmd && cmd != kLogin)) {
        // fail_cmd=C fails command C; C+1000 does so only once, then the simulator recovers.
        if (fault("fail_cmd") >= 1000) cfg_.faults.erase("fail_cmd");
        reply(k, rec, kFailure, "1045: System error.");
        return;
    }
    switch (cmd) {
        case kLogin: {
            // A new login clears whatever an earlier worker left on this index, an unfinished
            // write included.
            c = Conn{false, false, {}, {}, 0, false, false, c.reply_fd, c.tape_reply_fd};
            if (fault("login_fail")) return reply(k, rec, kFailure, "3001: Login refused by the simulator.");
            c.logged_in = true;
            peer::put_i32(rec.data(), BCK("bIsTape"), cfg_.tape ? 1 : 0);
            peer::put_i32(rec.data(), BCK("Login.BlockSize"), cfg_.block_size);
            peer::put_i32(rec.data(), BCK("Login.DefaultBlockSize"), static_cast<int32_t>(cfg_.block_size));
            peer::put_i32(rec.data(), BCK("Login.VMQStatus"), 1);
            peer::put_i32(rec.data(), BCK("Login.ServerPID"), static_cast<int32_t>(::getpid()));
            std::size_t thr = kThreadTableOffset + static_cast<std::size_t>(k) * peer::tape_cs::kThreadInfoSize;
            peer::put_u64(cs_ + thr, THR("ClientPID"), peer::get_u64(rec.data(), BCK("Login.ClientPID")));
            return reply(k, rec, kOK, "");
        }
        // A logout gets no reply. The blocks of a write that was not closed stay in the work
        // directory until the name is next opened for writing.
        case kLogout:
            c.logged_in = false;
            c.writing = false;
            return;
        case kOpenSaveset: {
            ++opens_;
            // With busy_opens=2 the first two opens are refused and the third goes through,
            // whichever connections they come from.
            if (opens_ <= fault("busy_opens")) return reply(k, rec, kFailure, "1024: VMQ busy. Try again later.");
            std::string name = safe_name(peer::get_text(rec.data(), BCK("OpenClose.SavesetName")));
            int mode = peer::get_i32(rec.data(), BCK("OpenClose.Mode"));
            c.set = Saveset{name, saveset_dir(name), 1, 0, 0};
            // Mode 1 opens for writing; other modes open for reading.
            if (mode == 1) {
                // The earlier saveset of the name stays readable until this write closes
                // successfully; what a writer left that never closed goes now.
                for (int j = 0; j < static_cast<int>(conns_.size()); ++j) {
                    const Conn& o = conns_[static_cast<std::size_t>(j)];
                    if (j == k || !o.writing || o.set.name != name) fs::remove_all(work_dir(j, name));
                }
                c.set.dir = work_dir(k, name);
                fs::create_directories(c.set.dir);
                c.writing = true;
                peer::put_i32(rec.data(), BCK("OpenClose.Id"), static_cast<int32_t>(tape_id_));
                peer::put_i32(rec.data(), {"Id.marks", 28, 4}, 1);
                return reply(k, rec, kOK, "");
            }
            c.writing = false;
            if (!fs::exists(c.set.dir)) return reply(k, rec, kFailure, "1031: Saveset not found.");
            open_for_reading(c);
            log("open read " + drive_label() + " blocks " + std::to_string(c.read_list.size()) +
                (c.first_part ? " first" : "") + (c.continues ? " continues" : ""));
            return reply(k, rec, kOK, "");
        }
        case kWriteData: {
            // Comes before the block is stored, so a block whose reply was cut off is not on the
            // medium and the worker can send it again.
            if (data_fault(k)) return;
            const char* slot = window_ + static_cast<std::size_t>(k) * static_cast<std::size_t>(slot_);
            // Refused before it is stored, so blocks_written_ stays put and a retry meets the same
            // fault: with 3, two blocks are stored and further ones fail.
            if (fault("fail_write_at") > 0 && blocks_written_ + 1 == fault("fail_write_at"))
                return reply(k, rec, kFailure, "1045: System error.");
            if (!store_block(k, slot, cfg_.block_size, rec)) return reply(k, rec, kFailure, "1050: No saveset open for writing.");
            // The block that brings end of medium is already stored and counted: with eom_after=4
            // the fourth block is kept and answered with kEOM, and the fifth is answered normally.
            if (fault("eom_after") > 0 && blocks_written_ == fault("eom_after"))
                return reply(k, rec, kEOM, "2002: End of media reached.");
            return reply(k, rec, kOK, "");
        }
        case kReadData: {
            // Comes before read_pos moves, so a worker that was cut off can get the same block
            // again.
            if (data_fault(k)) return;
            ++blocks_read_;
            // Set first, so that the replies below that carry no data report zero bytes.
            peer::put_i32(rec.data(), BCK("ReadWrite.NumberOfBytesRead"), 0);
            // The position stays where it is, so the next read delivers the block that this one
            // would have.
            if (fault("tapemark_at") > 0 && blocks_read_ == fault("tapemark_at"))
                return reply(k, rec, kFMRet, "1011: Tapemark detected.");
            // A segment number asks to go to the first block of that segment on this medium.
            int go_to = peer::get_i32(rec.data(), BCK("ReadWrite.SegmentNumber"));
            // 0 reads on from the current position. A request that keeps naming a segment gets
            // that segment's first block each time.
            if (go_to > 0) {
                auto it = std::find_if(c.read_list.begin(), c.read_list.end(),
                                       [go_to](const ReadBlock& e) { return e.segment == go_to; });
                if (it == c.read_list.end()) return reply(k, rec, kFailure, "1016: Failed to read block from tape.");
                c.read_pos = static_cast<std::size_t>(it - c.read_list.begin());
            }
            // Past the saveset's last block on this medium: end of medium when it goes on
            // elsewhere, else the end of the saveset, on which the reader strips the last
            // block's padding (end of data is only for stripped data-store savesets).
            if (c.read_list.empty()) return reply(k, rec, kFailure, "1031: Saveset not on this medium.");
            if (c.read_pos >= c.read_list.size())
                return c.continues ? reply(k, rec, kEOM, "2002: End of media reached.") : reply(k, rec, kEOS, "");
            const ReadBlock& blk = c.read_list[c.read_pos];
            peer::put_i32(rec.data(), BCK("ReadWrite.SegmentNumber"), blk.segment);
            put_f64(rec.data(), BCK("ReadWrite.TapeID"), blk.tape);
            std::ifstream in(blk.file, std::ios::binary);
            std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ++c.read_pos;
            // Cut to the slot so that the copy stays out of the next index's data. Bytes behind
            // len keep their old contents; the count in the reply tells how much is valid.
            std::size_t len = std::min<std::size_t>(data.size(), static_cast<std::size_t>(slot_));
            std::memcpy(window_ + static_cast<std::size_t>(k) * static_cast<std::size_t>(slot_), data.data(), len);
            peer::put_i32(rec.data(), BCK("ReadWrite.NumberOfBytesRead"), static_cast<int32_t>(len));
            // read_pos has moved on already, so the first block on this medium is number 1.
            peer::put_i32(rec.data(), BCK("ReadWrite.BlockNumber"), static_cast<int32_t>(c.read_pos));
            return reply(k, rec, kOK, "");
        }
        case kCloseSaveset: {
            // The worker's account of the saveset (status, sizes) travels in the info text.
            const std::string info = peer::get_text(rec.data(), BCK("OpenClose.SavesetInfo"));
            log("close " + info);
            // Closing a saveset that was read leaves the store as it is.
            if (c.writing) publish(c, info);
            // This field takes the low 32 bits of the size; the two below carry all of it.
            peer::put_i32(rec.data(), BCK("OpenClose.uiNumberOfBytesWritten"), static_cast<int32_t>(c.set.bytes));
            peer::put_u64(rec.data(), BCK("OpenClose.llTotalSize"), static_cast<uint64_t>(c.set.bytes));
            peer::put_u64(rec.data(), BCK("OpenClose.llStoredSize"), static_cast<uint64_t>(c.set.bytes));
            c.writing = false;
            return reply(k, rec, kOK, "");
        }
        case kWriteTrailer: {
            log("trailer " + peer::get_text(rec.data(), BCK("TapeTrailer.TapeLabel")) + " next " +
                peer::get_text(rec.data(), BCK("TapeTrailer.NextTapeLabel")));
            if (fault("trailer_fail")) return reply(k, rec, kFailure, "1045: System error.");
            next_label_ = peer::get_text(rec.data(), BCK("TapeTrailer.NextTapeLabel"));
            // The trailer of a full medium names the next one; a restore reads it back.
            if (!next_label_.empty() && !trim(peer::get_text(rec.data(), BCK("TapeTrailer.TapeLabel"))).empty()) {
                fs::create_directories(cfg_.store + "/media");
                std::ofstream(media_file(peer::get_text(rec.data(), BCK("TapeTrailer.TapeLabel")))) << next_label_ << "\n";
            }
            return reply(k, rec, kOK, "");
        }
        case kReadTrailer: {
            if (fault("read_trailer_fail")) return reply(k, rec, kFailure, "1016: Failed to read block from tape.");
            const std::string in_drive = drive_label();
            // The name kept in memory serves when the medium has no note. A note on disk goes
            // before it and also outlasts a restart of the simulator.
            std::string next = next_label_;
            std::ifstream nf(media_file(in_drive));
            if (nf) std::getline(nf, next);
            peer::put_text(rec.data(), BCK("TapeTrailer.TapeLabel"), in_drive);
            peer::put_text(rec.data(), BCK("TapeTrailer.NextTapeLabel"), trim(next));
            return reply(k, rec, kOK, "");
        }
        case kGetLabel: {
            std::string l = drive_label();
            log("get_label " + l);
            peer::put_text(rec.data(), BCK("TapeHandling.TapeLabel"), l);
            return reply(k, rec, kOK, "");
        }
        case kInitTape: {
            std::string l = peer::get_text(rec.data(), BCK("TapeHandling.TapeLabel"));
            log("init " + l + " id " + std::to_string(static_cast<long>(get_f64(rec.data(), BCK("TapeHandling.TapeID")))) +
                " bs " + std::to_string(peer::get_i32(rec.data(), BCK("TapeHandling.BlockSize"))));
            if (fault("init_fail")) return reply(k, rec, kFailure, "1045: System error.");
            // Segments begun from now on are noted under this label.
            tape_label_ = l;
            return reply(k, rec, kOK, "");
        }
        case kResume: {
            // Id and label must change before the next block is stored, since store_block copies
            // both into the note of a new segment.
            tape_id_ = get_f64(rec.data(), BCK("Resume.TapeID"));
            tape_label_ = peer::get_text(rec.data(), BCK("Resume.TapeLabel"));
            log("resume " + tape_label_ + " id " + std::to_string(static_cast<long>(tape_id_)));
            // Moves each open write to a new segment, the caller's included. A stream in seg1 on
            // medium A1 goes on in seg2, whose note names the new medium.
            for (Conn& other : conns_)
                if (other.writing) {
                    ++other.set.segment;
                    other.set.seg_blocks = 0;
                }
            // Writing resumes on the medium now in the drive.
            std::ofstream(cfg_.store + "/drive", std::ios::trunc) << tape_label_ << "\n";
            // The shared record shows the segment of the connection that resumed, not those of
            // other writers.
            peer::put_i32(cs_, TCS("iCurrentSegmentNum"), c.set.segment);
            put_f64(cs_, TCS("dTapeId"), tape_id_);
            peer::put_text(cs_, TCS("szTapeLabel"), tape_label_);
            return reply(k, rec, kOK, "");
        }
        // The inquiries share the field "un" and differ in its type: the status is a 32-bit
        // integer, the others are doubles. Counts cover all connections since the start.
        case kInqOpCount:
            put_f64(rec.data(), BCK("un"), static_cast<double>(blocks_written_));
            return reply(k, rec, kOK, "");
        case kInqStatus:
            peer::put_i32(rec.data(), BCK("un"), cfg_.working_state);
            return reply(k, rec, kOK, "");
        case kInqAmount:
            put_f64(rec.data(), BCK("un"), static_cast<double>(bytes_total_));
            return reply(k, rec, kOK, "");
        case kInqThroughput:
            put_f64(rec.data(), BCK("un"), 1.5);
            return reply(k, rec, kOK, "");
        case kMoveTape: {
            const int type = peer::get_i32(rec.data(), BCK("MoveTape.MoveType"));
            const uint64_t bytes = peer::get_u64(rec.data(), BCK("MoveTape.biBytesToSkip"));
            log("move " + std::to_string(type) + " " +
                std::to_string(peer::get_i32(rec.data(), BCK("MoveTape.iNoOfUnitsToSkip"))) + " " + std::to_string(bytes));
            // Types other than rewind and position are logged and acknowledged, with no change of
            // position.
            if (type == kMoveRewind) {
                c.read_pos = 0;
            } else if (type == kMovePosition) {
                // Whole blocks from the start of the saveset on this medium, where the
                // saveset begins with its header block; later segments have none of their
                // own in this count. The header block itself is never delivered.
                std::size_t at = static_cast<std::size_t>(bytes / static_cast<uint64_t>(cfg_.block_size));
                if (c.first_part && at > 0) --at;
                // A position just behind the last block is allowed; the next read then reports the
                // end.
                if (at > c.read_list.size()) return reply(k, rec, kFailure, "1017: Position beyond the saveset.");
                c.read_pos = at;
            }
            return reply(k, rec, kOK, "");
        }
        // kNoFurtherTape and unknown commands are acknowledged without any effect.
        default:
            return reply(k, rec, kOK, "");
    }
}

// Takes block writes that come on the tape FIFO shared by all indexes. The message carries no
// index, so it is worked out from the block's offset in the window.
void Server::handle_tape() {
    std::vector<char> msg(peer::tape_msg::kSize);
    ssize_t n = ::read(tape_fd_, msg.data(), msg.size());
    if (n != static_cast<ssize_t>(msg.size())) return;
    int cmd = peer::get_i32(msg.data(), TMSG("TapeCommand"));
    int offset = peer::get_i32(msg.data(), TMSG("WriteBlock.ShmKey"));
    // With 1 MiB slots, offset 3145728 is index 3. An offset that is not the start of a slot
    // belongs to no index, so there is no one to reply to.
    int k = offset / slot_;
    if (k < 0 || k > max_ + 1 || offset % slot_ != 0) return;
    log("tape " + std::to_string(k) + " cmd " + std::to_string(cmd));
    // The login on this path expects no answer.
    if (cmd == kTapeClientLogin) return;
    if (cmd != kTapeWriteDirect) return;
    std::vector<char> rec(peer::bck::kSize);
    reopen(k);
    if (data_fault(k)) return;
    int size = peer::get_i32(msg.data(), TMSG("WriteBlock.Size"));
    // Keeps the block within its own slot; unlike kWriteData, this path takes the size from the
    // message.
    if (size <= 0 || size > slot_) return tape_reply(k, rec, kFailure, "1046: Invalid block size.");
    if (fault("fail_write_at") > 0 && blocks_written_ + 1 == fault("fail_write_at"))
        return tape_reply(k, rec, kFailure, "1045: System error.");
    if (!store_block(k, window_ + offset, size, rec)) return tape_reply(k, rec, kFailure, "1050: No saveset open for writing.");
    if (fault("eom_after") > 0 && blocks_written_ == fault("eom_after"))
        return tape_reply(k, rec, kEOM, "2002: End of media reached.");
    tape_reply(k, rec, kOK, "");
}

int Server::run() {
    if (!setup()) {
        cleanup();
        return 2;
    }
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    // Written after setup, so whoever waits for this file finds the segments and FIFOs in place,
    // and the process id to stop the simulator with.
    if (!cfg_.ready_file.empty()) std::ofstream(cfg_.ready_file) << ::getpid() << "\n";
    while (!g_stop) {
        std::vector<pollfd> pfds;
        // The order matters: position i in the list is index i, and the tape FIFO comes last.
        for (int fd : req_fds_) pfds.push_back({fd, POLLIN, 0});
        pfds.push_back({tape_fd_, POLLIN, 0});
        // The time limit covers a signal that arrives between the test of g_stop and the poll: the
        // flag is then seen after 200 ms at the latest.
        int rc = ::poll(pfds.data(), pfds.size(), 200);
        if (rc <= 0) continue;
        // One record is read from each ready FIFO per round, so a busy worker does not hold up the
        // others.
        for (std::size_t i = 0; i + 1 < pfds.size(); ++i)
            if (pfds[i].revents & POLLIN) handle_request(static_cast<int>(i));
        if (pfds.back().revents & POLLIN) handle_tape();
    }
    cleanup();
    return 0;
}

}  // namespace

// Reads sections of key=value lines; of a key given twice in a section the later value holds. A
// file that cannot be opened gives an empty result, which setup refuses for want of the device.
IniFile read_ini(const std::string& path) {
    IniFile ini;
    std::ifstream in(path);
    std::string line, section;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            // "[VMQ_Tape]" has its bracket at 9, so 8 characters from position 1 are taken.
            section = line.substr(1, line.find(']') - 1);
            continue;
        }
        // Split at the first equals sign, so a value may contain further ones.
        std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        ini[section][trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    return ini;
}

int run_server(const Config& cfg) {
    // Server keeps its own copy of the configuration, so a one-time fault erased while it runs
    // stays set in the caller's.
    Server s(cfg);
    return s.run();
}

}  // namespace vmqsim
