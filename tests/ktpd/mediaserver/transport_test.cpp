#include <fcntl.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include <numeric>

#include "common/semaphore.hpp"
#include "vmq_test_support.hpp"

namespace vmqtest {
namespace {

class Transport : public VmqHome {};

// Holds the pipe locks of other workers in a child process until the test ends.
class PipeHolder {
public:
    explicit PipeHolder(std::vector<std::string> names) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            char msg[256];
            for (auto& n : names) i_GET_LOCK_FOR_PROCESS('+', n.c_str(), msg, sizeof msg);
            if (::write(fds[1], "x", 1) != 1) ::_exit(1);
            ::pause();
            ::_exit(0);
        }
        ::close(fds[1]);
        char c;
        if (::read(fds[0], &c, 1) != 1) ADD_FAILURE() << "pipe holder did not start";
        ::close(fds[0]);
    }
    ~PipeHolder() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

TEST_F(Transport, LoginSearchesFromTheIndexOfItsTypeAndSkipsBusyPipes) {
    start_sim();
    // Other workers hold indices 02 to 04: this one takes 05 (the last, MAX + 1). A pipe
    // lock stays with its process, so this comes before any login of this process.
    {
        PipeHolder busy({".WRT_PIPE_DATA012", ".WRT_PIPE_DATA013", ".WRT_PIPE_DATA014"});
        BCK_MESSAGE b = login_record();
        MULTIPLEXING* hb = login_to_VMQ(&b);
        ASSERT_NE(hb, nullptr) << b.ReplyMsg;
        EXPECT_STREQ(hb->ThreadNum, "05");
        logout_from_VMQ(&b);
    }
    // The lock files of this process's own indices are new to it.
    spit(home + "/kx.ini", "[Pathes]\ngv_rw_glbv=" + home + "/glbv/\ngv_rw_work=" + home + "/work2/\n");
    std::filesystem::create_directories(home + "/work2/sem");
    BCK_MESSAGE m = login_record();
    MULTIPLEXING* h = login_to_VMQ(&m);
    ASSERT_NE(h, nullptr) << m.ReplyMsg;
    EXPECT_STREQ(h->DeviceNum, "01");
    EXPECT_STREQ(h->ThreadNum, "02");
    EXPECT_STREQ(m.un.Login.ThreadNum, "02");
    EXPECT_EQ(m.un.Login.BlockSize, 4096);
    EXPECT_EQ(uiSharedMemSize, 65536u);
    ASSERT_NE(first_thread, nullptr);
    EXPECT_EQ(first_thread[2].stream_admin, 1);
    EXPECT_EQ(first_thread[2].ClientPID, static_cast<uint64_t>(::getpid()));

    // A second login returns the same handle.
    BCK_MESSAGE again = login_record();
    EXPECT_EQ(login_to_VMQ(&again), h);
    EXPECT_EQ(again.ReplyCode, eALREADY_LOGGED_IN);
    EXPECT_STREQ(again.ReplyMsg, "3018: Login denied. Client already logged in.");
    logout_from_VMQ(&m);
    EXPECT_EQ(m.ReplyCode, eOK);
    EXPECT_EQ(pMULTIPLEXING, nullptr);
    EXPECT_EQ(vmq_session().pTapeCS, nullptr);

    const std::pair<_LoginType, const char*> starts[] = {{ltADMIN, "00"}, {ltKILLADMIN, "01"}, {ltINQUIRE, "02"}};
    for (auto [type, thread] : starts) {
        BCK_MESSAGE a = login_record("vmq1", type);
        MULTIPLEXING* ha = login_to_VMQ(&a);
        ASSERT_NE(ha, nullptr) << a.ReplyMsg;
        EXPECT_STREQ(ha->ThreadNum, thread);
        logout_from_VMQ(&a);
    }

}

TEST_F(Transport, LoginFailuresGiveTheirTexts) {
    start_sim();
    struct Case {
        const char* device;
        const char* text;
    } cases[] = {{"nodev", "3021: Non-existing device name. Check vmq.ini configuration file"},
                 {"odd", "3021: Non-existing device name. Check vmq.ini configuration file"},
                 {"bad", "3017: Invalid device name."}};
    for (const Case& c : cases) {
        BCK_MESSAGE m = login_record(c.device);
        EXPECT_EQ(login_to_VMQ(&m), nullptr);
        EXPECT_EQ(m.ReplyCode, eFAILURE);
        EXPECT_STREQ(m.ReplyMsg, c.text);
        EXPECT_EQ(pMULTIPLEXING, nullptr);
    }
    {
        PipeHolder busy({".WRT_PIPE_DATA012", ".WRT_PIPE_DATA013", ".WRT_PIPE_DATA014", ".WRT_PIPE_DATA015"});
        BCK_MESSAGE m = login_record();
        EXPECT_EQ(login_to_VMQ(&m), nullptr);
        EXPECT_STREQ(m.ReplyMsg, "3002: VMQ pipes are busy");
        EXPECT_EQ(login_to_VMQ_i(&m, nullptr), -1);
        EXPECT_EQ(vmq_session().bVmqLoggedIn, 0);
    }
    // The media server has gone: its FIFOs are still there, but nobody reads them.
    stop_sim();
    BCK_MESSAGE m = login_record();
    EXPECT_EQ(login_to_VMQ(&m), nullptr);
    EXPECT_STREQ(m.ReplyMsg, "3003: VMQ pipes not running");
    // Without FIFOs at all the open fails twice.
    for (auto& e : std::filesystem::directory_iterator(home + "/ctl"))
        if (e.path().filename().string().rfind(".READ_PIPE_DATA", 0) == 0) std::filesystem::remove(e.path());
    EXPECT_EQ(login_to_VMQ(&m), nullptr);
    EXPECT_STREQ(m.ReplyMsg, "3009: Unable to open first free detected pipe");
}

TEST_F(Transport, MissingControlBlockFailsTheLoginWithoutEndingTheProcess) {
    start_sim();
    // The segments belong to device 1; device 2 has FIFOs of the same names but no segments.
    write_vmq_ini("vmq1=Device_Name_1\nvmq2=Device_Name_2\n");
    for (const char* p : {".READ_PIPE_DATA", ".WRT_PIPE_DATA"})
        for (int k = 0; k <= 5; ++k) {
            char n[64];
            std::snprintf(n, sizeof n, "%s/ctl/%s02%02d", home.c_str(), p, k);
            ::mkfifo(n, 0600);
        }
    spit(home + "/ctl/.TAPE_LOCK02", "");
    int keep[6];
    for (int k = 0; k <= 5; ++k) {
        char n[64];
        std::snprintf(n, sizeof n, "%s/ctl/.READ_PIPE_DATA02%02d", home.c_str(), k);
        keep[k] = ::open(n, O_RDWR);
    }
    // The data window exists, the control block does not.
    int window = ::shmget(7654 - 2, 6 * 65536, IPC_CREAT | 0640);
    ASSERT_NE(window, -1);
    BCK_MESSAGE m = login_record("vmq2", ltINQUIRE);
    m.un.Login.RealLogin = 0;
    EXPECT_EQ(login_to_VMQ(&m), nullptr);
    EXPECT_EQ(m.ReplyCode, eFAILURE);
    EXPECT_STREQ(m.ReplyMsg, "3020: Cannot attach shared memory of the media server");
    EXPECT_EQ(pMULTIPLEXING, nullptr);
    for (int fd : keep) ::close(fd);
    ::shmctl(window, IPC_RMID, nullptr);
}

std::vector<char> pattern(std::size_t n, int seed) {
    std::vector<char> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(seed) * 7) & 0xff);
    return v;
}

// Writes blocks through the window and reads them back; the simulator's files hold
// the same bytes.
void round_trip(VmqHome& t, const std::string& home, bool tape, int blocks) {
    constexpr int kBlock = 4096;
    vmq_set_block_buffer_size(kBlock);
    BCK_MESSAGE m{};
    std::snprintf(m.un.Login.DeviceName, sizeof m.un.Login.DeviceName, "vmq1");
    m.un.Login.RealLogin = 1;
    ASSERT_EQ(login_to_VMQ_i(&m, nullptr), 0) << m.ReplyMsg;
    EXPECT_EQ(vmq_session().bIsTape, tape ? 1 : 0);

    BCK_MESSAGE o{};
    o.un.OpenClose.Mode = WRITE;
    std::snprintf(o.un.OpenClose.TapeLabel, sizeof o.un.OpenClose.TapeLabel, "KTP00001");
    std::snprintf(o.un.OpenClose.SavesetName, sizeof o.un.OpenClose.SavesetName, "client1_set1");
    ASSERT_EQ(open_saveset_in_VMQ(&o), 0) << o.ReplyMsg;

    std::vector<std::vector<char>> written;
    std::vector<char> buffer(kBlock);
    BCK_MESSAGE w{};
    for (int b = 0; b < blocks; ++b) {
        written.push_back(pattern(kBlock, b));
        buffer = written.back();
        std::memset(&w, 0, sizeof w);
        w.un.ReadWrite.pBuffer = buffer.data();
        write_data_direct(&w);
        ASSERT_EQ(w.ReplyCode, eOK) << w.ReplyMsg;
        get_back_message(&w);
        ASSERT_EQ(analyze_status(&w, 7, 1), 0) << w.ReplyMsg;
        EXPECT_EQ(w.un.ReadWrite.pBuffer, buffer.data());
        EXPECT_EQ(w.un.ReadWrite.SegmentNumber, 1);
    }
    if (tape) {
        EXPECT_EQ(first_thread[2].block_num, blocks);
    }
    BCK_MESSAGE c{};
    EXPECT_EQ(close_saveset_in_VMQ(&c), 0);
    EXPECT_EQ(c.un.OpenClose.llTotalSize, static_cast<int64_t>(blocks) * kBlock);
    for (int b = 0; b < blocks; ++b) {
        char name[64];
        std::snprintf(name, sizeof name, "/store/savesets/client1_set1/seg1/%08d.blk", b);
        std::string stored = slurp(home + name);
        EXPECT_EQ(stored, std::string(written[static_cast<std::size_t>(b)].begin(), written[static_cast<std::size_t>(b)].end()));
    }

    std::memset(&o, 0, sizeof o);
    o.un.OpenClose.Mode = READ;
    std::snprintf(o.un.OpenClose.SavesetName, sizeof o.un.OpenClose.SavesetName, "client1_set1");
    ASSERT_EQ(open_saveset_in_VMQ(&o), 0) << o.ReplyMsg;
    for (int b = 0; b <= blocks; ++b) {
        std::fill(buffer.begin(), buffer.end(), 0);
        BCK_MESSAGE r{};
        r.un.ReadWrite.pBuffer = buffer.data();
        read_data(&r);
        get_back_message(&r);
        EXPECT_EQ(analyze_status(&r, 6, 1), 0) << r.ReplyMsg;
        if (b < blocks) {
            EXPECT_EQ(r.un.ReadWrite.NumberOfBytesRead, kBlock);
            EXPECT_EQ(buffer, written[static_cast<std::size_t>(b)]);
        } else {
            EXPECT_EQ(r.ReplyCode, eEOS);  // the end of the saveset, after its last block
        }
    }
    BCK_MESSAGE mv{};
    mv.un.MoveTape.MoveType = mtS;
    mv.un.MoveTape.iNoOfUnitsToSkip = 3;
    EXPECT_EQ(move_tape_in_VMQ(&mv), 0);
    BCK_MESSAGE ot{};
    EXPECT_EQ(open_tape_in_VMQ(&ot), 0);
    EXPECT_EQ(logout_from_VMQ_i(&m), 0);
    EXPECT_EQ(vmq_session().bVmqLoggedIn, 0);
    auto log = t.requests();
    EXPECT_NE(std::find(log.begin(), log.end(), "move 3 3 0"), log.end());
}

TEST_F(Transport, DiskDeviceSavesetRoundTripThroughTheWindow) {
    start_sim();
    round_trip(*this, home, false, 3);
    auto log = requests();
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l == "2 cmd 10 rc 0"; }), 3);
}

TEST_F(Transport, TapeDeviceWritesDirectlyThroughTheTapeFifo) {
    start_sim(sim_options(true));
    round_trip(*this, home, true, 3);
    auto log = requests();
    EXPECT_EQ(std::count(log.begin(), log.end(), "tape 2 cmd 6"), 1);  // client login on the tape FIFO
    EXPECT_EQ(std::count(log.begin(), log.end(), "tape 2 cmd 8"), 3);
}

TEST_F(Transport, BlockCopiesNeverLeaveTheCallersBuffer) {
    // The device announces blocks of 8 KiB while the caller's buffers hold 4 KiB.
    start_sim(sim_options(true, 8192));
    vmq_set_block_buffer_size(4096);
    BCK_MESSAGE m = login_record();
    ASSERT_NE(login_to_VMQ(&m), nullptr) << m.ReplyMsg;
    std::vector<char> buffer(4096, 'x');
    BCK_MESSAGE w{};
    w.un.ReadWrite.pBuffer = buffer.data();
    write_data_direct(&w);
    EXPECT_EQ(w.ReplyCode, eBROKEN_TRANSFER);
    EXPECT_STREQ(w.ReplyMsg, "3004: Cannot send command to VMQ");
    EXPECT_EQ(analyze_status(&w, 7, 1), -4);
    EXPECT_EQ(first_thread[2].block_num, 0);
}

TEST_F(Transport, RequestsWithoutConnectionAndReplyCodeOnTheWire) {
    BCK_MESSAGE m{};
    m.ReplyCode = eINIT_FAILED;
    get_label(&m);
    EXPECT_EQ(m.ReplyCode, eFAILURE);
    EXPECT_STREQ(m.ReplyMsg, "3004: Cannot send command to VMQ");

    start_sim();
    BCK_MESSAGE l = login_record();
    ASSERT_NE(login_to_VMQ(&l), nullptr);
    for (auto [sent, seen] : {std::pair{eINIT_FAILED, 0}, std::pair{eEOS, 2}}) {
        BCK_MESSAGE r{};
        r.ReplyCode = sent;
        get_label(&r);
        auto log = requests();
        auto last = std::find_if(log.rbegin(), log.rend(), [](const std::string& l) { return l.rfind("2 cmd 3 ", 0) == 0; });
        ASSERT_NE(last, log.rend());
        EXPECT_EQ(*last, "2 cmd 3 rc " + std::to_string(seen));
    }
    // Label checks refuse locally; six blanks go out as an empty label.
    BCK_MESSAGE i{};
    std::snprintf(i.un.TapeHandling.TapeLabel, 128, "KTP01");
    init_tape(&i);
    EXPECT_EQ(i.ReplyCode, eFAILURE);
    EXPECT_STREQ(i.ReplyMsg, "1065: Invalid tape label. Must be 6 characters at least.");
    BCK_MESSAGE t{};
    std::snprintf(t.un.TapeTrailer.TapeLabel, 128, "      ");
    write_tape_trailer(&t);
    EXPECT_EQ(t.ReplyCode, eOK);
    EXPECT_EQ(requests().back(), "trailer  next ");
}

TEST_F(Transport, BrokenTransfersAreReportedNotHidden) {
    struct Case {
        std::string fault;
        bool dies;
    } cases[] = {{"close_reply_after=2", false}, {"die_after=2", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        start_sim(sim_options(false, 4096, {c.fault}));
        BCK_MESSAGE m = login_record();
        ASSERT_NE(login_to_VMQ(&m), nullptr) << m.ReplyMsg;
        BCK_MESSAGE o{};
        o.un.OpenClose.Mode = WRITE;
        std::snprintf(o.un.OpenClose.TapeLabel, 128, "KTP00001");
        std::snprintf(o.un.OpenClose.SavesetName, 256, "s");
        ASSERT_EQ(open_saveset_in_VMQ(&o), 0);
        std::vector<char> buffer(4096, 'b');
        vmq_set_block_buffer_size(buffer.size());
        int failed_at = 0;
        for (int b = 1; b <= 3 && failed_at == 0; ++b) {
            BCK_MESSAGE w{};
            w.un.ReadWrite.pBuffer = buffer.data();
            write_data_direct(&w);
            get_back_message(&w);
            if (w.ReplyCode != eOK) {
                failed_at = b;
                EXPECT_EQ(w.ReplyCode, eBROKEN_TRANSFER);
                EXPECT_STREQ(w.ReplyMsg, "3016: Reading reply information from VMQ failed");
                EXPECT_EQ(analyze_status(&w, 7, 1), -4);
            }
        }
        EXPECT_EQ(failed_at, 2);
        if (c.dies) {
            EXPECT_EQ(wait_sim(), 3);
            BCK_MESSAGE out{};
            logout_from_VMQ(&out);
            EXPECT_STREQ(out.ReplyMsg, "3004: Cannot send command to VMQ");
            EXPECT_NE(pMULTIPLEXING, nullptr);  // the connection stays until a logout goes out
            start_sim();
        }
        BCK_MESSAGE out{};
        logout_from_VMQ(&out);
        EXPECT_EQ(out.ReplyCode, eOK);
        stop_sim();
        std::filesystem::remove(home + "/sim.ready");
    }
}

TEST_F(Transport, StreamAdminOnATapeDeviceActsOnTheThreadTable) {
    start_sim(sim_options(true));
    BCK_MESSAGE m = login_record();
    ASSERT_NE(login_to_VMQ(&m), nullptr);
    BCK_MESSAGE a{};
    a.un.Admin.OperationType = STOP;
    a.un.Admin.NumberOfStreams = MORE;
    std::snprintf(a.un.Admin.SelectedStream, 64, "2;4");
    stream_admin(&a);
    EXPECT_STREQ(a.ReplyMsg, "SUCCESS");
    EXPECT_EQ(first_thread[2].stream_admin, 0);
    EXPECT_EQ(first_thread[3].stream_admin, 0);  // never logged in
    EXPECT_EQ(first_thread[4].stream_admin, 0);
    // A stopped stream waits (every 2 s) until it is resumed.
    TestClock clock;
    int polls = 0;
    clock.on_long_sleep = [&] {
        if (++polls == 3) first_thread[2].stream_admin = 1;
    };
    std::vector<char> buffer(4096, 'q');
    vmq_set_block_buffer_size(buffer.size());
    BCK_MESSAGE o{};
    o.un.OpenClose.Mode = WRITE;
    std::snprintf(o.un.OpenClose.TapeLabel, 128, "KTP00001");
    std::snprintf(o.un.OpenClose.SavesetName, 256, "s");
    ASSERT_EQ(open_saveset_in_VMQ(&o), 0);
    BCK_MESSAGE w{};
    w.un.ReadWrite.pBuffer = buffer.data();
    write_data_direct(&w);
    get_back_message(&w);
    EXPECT_EQ(w.ReplyCode, eOK);
    EXPECT_EQ(polls, 3);
    EXPECT_EQ(clock.long_sleeps(), (std::vector<std::int64_t>{2000, 2000, 2000}));
}

}  // namespace
}  // namespace vmqtest

namespace vmqtest {
namespace {

// Writes saveset `name` onto KTP00001 in blocks of 4096 bytes filled with 'a', 'b', ...,
// one per entry of `segments`, the segment that block must land in; the medium changes
// to KTP00002 (id 2) before block `change_before`.
void write_lettered_saveset(const char* name, const std::vector<int>& segments, std::size_t change_before) {
    BCK_MESSAGE o{};
    o.un.OpenClose.Mode = WRITE;
    std::snprintf(o.un.OpenClose.TapeLabel, 128, "KTP00001");
    std::snprintf(o.un.OpenClose.SavesetName, 256, "%s", name);
    ASSERT_EQ(open_saveset_in_VMQ(&o), 0) << o.ReplyMsg;
    std::vector<char> buffer(4096);
    for (std::size_t b = 0; b < segments.size(); ++b) {
        if (b == change_before) {
            BCK_MESSAGE r{};
            r.un.Resume.TapeID = 2;
            std::snprintf(r.un.Resume.TapeLabel, 128, "KTP00002");
            ASSERT_EQ(resume_VMQ(&r), 0);
        }
        std::fill(buffer.begin(), buffer.end(), static_cast<char>('a' + b));
        BCK_MESSAGE w{};
        w.un.ReadWrite.pBuffer = buffer.data();
        write_data_direct(&w);
        get_back_message(&w);
        ASSERT_EQ(w.ReplyCode, eOK);
        EXPECT_EQ(w.un.ReadWrite.SegmentNumber, segments[b]) << b;
    }
    BCK_MESSAGE c{};
    ASSERT_EQ(close_saveset_in_VMQ(&c), 0);
}

TEST_F(Transport, ReadsGoToTheRequestedSegmentAndTapemarksPass) {
    start_sim(sim_options(false, 4096, {"tapemark_at=2"}));
    vmq_set_block_buffer_size(4096);
    BCK_MESSAGE m = login_record();
    ASSERT_EQ(login_to_VMQ_i(&m, nullptr), 0);
    // The medium changes before the third block.
    ASSERT_NO_FATAL_FAILURE(write_lettered_saveset("two_segments", {1, 1, 2}, 2));
    std::vector<char> buffer(4096);
    BCK_MESSAGE o{};
    o.un.OpenClose.Mode = READ;
    std::snprintf(o.un.OpenClose.SavesetName, 256, "two_segments");
    ASSERT_EQ(open_saveset_in_VMQ(&o), 0);

    BCK_MESSAGE r{};
    r.un.ReadWrite.pBuffer = buffer.data();
    r.un.ReadWrite.SegmentNumber = 2;
    read_data(&r);
    get_back_message(&r);
    EXPECT_EQ(r.un.ReadWrite.SegmentNumber, 2);
    EXPECT_EQ(buffer, std::vector<char>(4096, 'c'));
    EXPECT_EQ(analyze_status(&r, 6, 1), 0);
    EXPECT_EQ(r.un.ReadWrite.SegmentNumber, 0);  // cleared for the next read: read on

    std::fill(buffer.begin(), buffer.end(), 0);
    read_data(&r);
    get_back_message(&r);
    EXPECT_EQ(r.ReplyCode, eFM_RET);
    EXPECT_STREQ(r.ReplyMsg, "1011: Tapemark detected.");
    EXPECT_EQ(analyze_status(&r, 6, 1), 0);
    EXPECT_EQ(buffer, std::vector<char>(4096, 0));
}

}  // namespace
}  // namespace vmqtest

namespace vmqtest {
namespace {

TEST_F(Transport, RefusedLoginLeavesNoConnection) {
    start_sim(sim_options(false, 4096, {"login_fail=1"}));
    BCK_MESSAGE m = login_record();
    EXPECT_EQ(login_to_VMQ_i(&m, nullptr), -1);
    EXPECT_EQ(m.ReplyCode, eFAILURE);
    EXPECT_STREQ(m.ReplyMsg, "3001: Login refused by the simulator.");  // the media server's own text
    EXPECT_EQ(vmq_session().bVmqLoggedIn, 0);
    EXPECT_EQ(pMULTIPLEXING, nullptr);
    EXPECT_EQ(vmq_session().pTapeCS, nullptr);
}

}  // namespace
}  // namespace vmqtest

namespace vmqtest {
namespace {

// The simulator's read side as the restore reader relies on it: segments every two
// blocks, a medium change before the fourth block; positions count whole blocks from the
// saveset's start on the medium, its header block included where the saveset begins,
// and reading past a medium's part answers end of medium when the saveset goes on.
TEST_F(Transport, ReadsPositionWithinTheMediumInTheDrive) {
    start_sim(sim_options(false, 4096, {"segment_blocks=2"}));
    vmq_set_block_buffer_size(4096);
    BCK_MESSAGE m = login_record();
    ASSERT_EQ(login_to_VMQ_i(&m, nullptr), 0);
    ASSERT_NO_FATAL_FAILURE(write_lettered_saveset("positions", {1, 1, 2, 3, 3}, 3));
    std::vector<char> buffer(4096);

    auto open_read = [&] {
        BCK_MESSAGE r{};
        r.un.OpenClose.Mode = READ;
        std::snprintf(r.un.OpenClose.SavesetName, 256, "positions");
        ASSERT_EQ(open_saveset_in_VMQ(&r), 0) << r.ReplyMsg;
    };
    auto move = [&](_MoveType type, uint64_t blocks) {
        BCK_MESSAGE mv{};
        mv.un.MoveTape.MoveType = type;
        mv.un.MoveTape.biBytesToSkip = blocks * 4096;
        EXPECT_EQ(move_tape_in_VMQ(&mv), 0) << mv.ReplyMsg;
    };
    // The block read next: its fill letter, or the reply code when no block came.
    auto next = [&](int segment = 0) -> std::string {
        std::fill(buffer.begin(), buffer.end(), 0);
        BCK_MESSAGE r{};
        r.un.ReadWrite.pBuffer = buffer.data();
        r.un.ReadWrite.SegmentNumber = segment;
        read_data(&r);
        get_back_message(&r);
        if (r.ReplyCode != eOK) return "code " + std::to_string(r.ReplyCode);
        return std::string(1, buffer[0]) + std::to_string(r.un.ReadWrite.SegmentNumber);
    };

    // The second medium, in the drive since the resume: no header block in the count.
    open_read();
    move(mtP, 1);
    EXPECT_EQ(next(), "e3");
    EXPECT_EQ(next(), "code " + std::to_string(eEOS));

    // The first medium: position 0 is the saveset's header block, never delivered.
    spit(home + "/store/drive", "KTP00001\n");
    open_read();
    move(mtP, 3);
    EXPECT_EQ(next(), "c2");
    move(mtP, 0);
    EXPECT_EQ(next(), "a1");
    move(mtR, 0);
    EXPECT_EQ(next(2), "c2");
    EXPECT_EQ(next(), "code " + std::to_string(eEOM));  // the saveset goes on on KTP00002
    EXPECT_EQ(next(3), "code " + std::to_string(eFAILURE));  // that segment is not on this medium
}

}  // namespace
}  // namespace vmqtest

namespace vmqtest {
namespace {

// A reply left in the pair by another exchange is never taken for the answer to the
// request just sent: the request fails with that reason.
TEST_F(Transport, RepliesThatAnswerAnotherRequestAreRefused) {
    start_sim();
    BCK_MESSAGE l = login_record();
    MULTIPLEXING* h = login_to_VMQ(&l);
    ASSERT_NE(h, nullptr) << l.ReplyMsg;
    const std::string reply_fifo = home + "/ctl/.WRT_PIPE_DATA" + h->DeviceNum + h->ThreadNum;
    const int planted = ::open(reply_fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(planted, 0);
    BCK_MESSAGE stale{};
    stale.Command = ewrite_data;
    stale.ReplyCode = eOK;
    ASSERT_EQ(::write(planted, &stale, sizeof stale), static_cast<ssize_t>(sizeof stale));
    ::close(planted);
    const char* kForeign = "3016: Reading reply information from VMQ failed: the reply answers another request";

    BCK_MESSAGE g{};
    get_label(&g);
    EXPECT_EQ(g.ReplyCode, eFAILURE);
    EXPECT_STREQ(g.ReplyMsg, kForeign);
    EXPECT_EQ(g.Command, eget_label);

    // The label's own reply now comes one behind: a block read does not take it either.
    std::vector<char> buffer(4096, 'x');
    vmq_set_block_buffer_size(buffer.size());
    BCK_MESSAGE r{};
    r.un.ReadWrite.pBuffer = buffer.data();
    read_data(&r);
    get_back_message(&r);
    EXPECT_EQ(r.ReplyCode, eBROKEN_TRANSFER);
    EXPECT_STREQ(r.ReplyMsg, kForeign);
    EXPECT_EQ(r.un.ReadWrite.pBuffer, buffer.data());
    EXPECT_EQ(buffer, std::vector<char>(4096, 'x'));
    BCK_MESSAGE out{};
    logout_from_VMQ(&out);
}

}  // namespace
}  // namespace vmqtest
