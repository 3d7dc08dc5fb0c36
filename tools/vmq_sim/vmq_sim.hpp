// A media-server simulator for tests and hand runs: it serves one device of a
// media-server ini (FIFO pairs, tape FIFO, lock files, data window and control
// block), stores each saveset's blocks on disk per segment, and can be told to
// misbehave. A write of a saveset replaces the earlier one of its name only when the
// writer closes it without a failure in its status; until then, and after a failed or
// broken-off write, the earlier one is what a read gets. The mailbox helper plays the
// main server's side of a media change.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace vmqsim {

struct Config {
    std::string ini;          // the media server's ini ("<home>/kelva.ini" of a frontend_sim home)
    std::string device;       // key in [VMQ_Device]; empty: the first one
    std::string store;        // directory for the stored blocks and the request log
    std::string ready_file;   // written once everything is in place
    bool tape = false;        // tape mode: blocks arrive on the tape FIFO
    int block_size = 65536;   // the device's block size (login reply, control block)
    int working_state = 0;    // answered to the status inquiry
    std::string label = "KTP00001";  // medium in the drive at start
    // Scripted faults, by name: busy_opens=N (the first N opens answer "1024:"),
    // eom_after=N (the Nth block written answers end of medium), fail_write_at=N (the
    // Nth block to be written is refused with "1045:" and not stored), fail_cmd=C (command C
    // answers a failure; C + 1000 fails it once only), tapemark_at=N (the Nth block read answers a tape mark),
    // close_reply_after=N (the reply FIFO closes instead of the Nth data reply),
    // die_after=N (the simulator ends instead of the Nth data reply), trailer_fail=1,
    // init_fail=1, read_trailer_fail=1, login_fail=1, segment_blocks=N (a new segment of
    // the saveset every N blocks written).
    // Reading serves the saveset's blocks on the medium in the drive and answers end of
    // medium after them when the saveset goes on elsewhere; a move to a position counts
    // whole blocks from the saveset's start on the medium, its header block included.
    std::map<std::string, int> faults;
};

// Parsed [section] key=value lines of an ini file.
using IniFile = std::map<std::string, std::map<std::string, std::string>>;
IniFile read_ini(const std::string& path);

// Serves until SIGTERM or SIGINT; returns the exit code.
int run_server(const Config& cfg);

// The main server's side of the media-change mailbox of one device. Each time the
// worker has written one of its requests or reports, the next scripted answer goes
// into the mailbox. An answer "LOAD <label>" only puts that medium into the drive
// (a file the simulator reads) and the next answer follows at once.
class MailboxHelper {
public:
    MailboxHelper(std::string glbv_dir, std::string device, std::string store);
    void script(std::vector<std::string> answers);
    // Reads the mailbox once and answers when the worker is waiting; true if it answered.
    bool step();
    // Every value the worker wrote, in order, as observed by step().
    const std::vector<std::string>& seen() const { return seen_; }
    std::string read(const std::string& var) const;
    void write(const std::string& var, const std::string& value) const;
    std::string eom_var() const { return "gv_vmq_eom_" + device_; }
    std::string lbl_var() const { return "gv_vmq_lbl_" + device_; }

private:
    std::string glbv_dir_, device_, store_;
    std::deque<std::string> answers_;
    std::vector<std::string> seen_;
    std::string last_answer_;
    std::string last_observed_;
};

}  // namespace vmqsim
