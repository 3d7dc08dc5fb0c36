/*
 * Tests how a client gets from a full medium to the next one while writing or reading, and how a
 * busy open is repeated. Requests go to a simulated media server, while a mailbox helper plays the
 * main server that names, loads or refuses media. Both sides meet in one thread: each long sleep
 * of the tested code runs one helper step instead of waiting. The outcome is read from the return
 * value, the reports the helper saw, the global g_media and the simulator's request log. The last
 * test runs the helper as a separate process instead.
 */
#include <algorithm>
#include <cstring>

#include "ktpd/mediaserver/media_change.hpp"
#include "vmq_sim.hpp"
#include "vmq_test_support.hpp"

namespace vmqtest {
namespace {

using Strings = std::vector<std::string>;

class MediaChange : public VmqHome {
protected:
    void SetUp() override {
        VmqHome::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be asked for
        // again here.
        if (IsSkipped()) return;
        // g_media is global and outlives a test, so labels and flags of the previous test are
        // cleared first.
        g_media = MediaChangeState{};
        mailbox = std::make_unique<vmqsim::MailboxHelper>(home + "/glbv/", "vmq1", home + "/store");
        clock = std::make_unique<TestClock>();
        // The helper moves only when the tested code sleeps. A change that stops without waiting
        // therefore leaves the rest of the script unused.
        clock->on_long_sleep = [this] { mailbox->step(); };
    }
    void TearDown() override {
        // The callback reaches the mailbox through this, so the clock goes first, while the
        // mailbox and the rest of the fixture still exist.
        clock.reset();
        VmqHome::TearDown();
    }
    void login() {
        BCK_MESSAGE m = login_record();
        ASSERT_EQ(login_to_VMQ_i(&m, nullptr), 0) << m.ReplyMsg;
    }
    void open_for_writing(const char* name) {
        BCK_MESSAGE o{};
        o.un.OpenClose.Mode = WRITE;
        std::snprintf(o.un.OpenClose.TapeLabel, 128, "KTP00001");
        std::snprintf(o.un.OpenClose.SavesetName, 256, "%s", name);
        ASSERT_EQ(open_saveset_in_VMQ(&o), 0) << o.ReplyMsg;
    }
    // Sends one block and collects its reply in the same message. The return values of both calls
    // are dropped, so callers judge the result by ReplyCode or hand the message to analyze_status.
    // The message holds just a pointer to the buffer, which has to live until the reply is in.
    BCK_MESSAGE write_block(std::vector<char>& buffer) {
        BCK_MESSAGE w{};
        w.un.ReadWrite.pBuffer = buffer.data();
        write_data_direct(&w);
        get_back_message(&w);
        return w;
    }
    // Puts g_media in the middle of a backup on the first medium; the restore tests set
    // gc_operation to 1 instead. The label KTP00001 and tape number 1 belong together, and the
    // block size 4096 is the one that later appears in the init request of the new medium.
    void backup_state() {
        g_media.gc_operation = 0;
        std::snprintf(g_media.gc_tape_label, sizeof g_media.gc_tape_label, "KTP00001");
        g_media.gui_curr_tape = 1;
        g_media.gi_init_blocksize = 4096;
        g_media.gi_eom_error_flag = 0;
        mailbox->write(mailbox->eom_var(), "READY");
    }
    // Compares whole lines, so a request that merely contains the text is not counted.
    std::size_t count(const std::string& line) const {
        auto log = requests();
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), line));
    }
    std::unique_ptr<vmqsim::MailboxHelper> mailbox;
    std::unique_ptr<TestClock> clock;
};

TEST_F(MediaChange, FullMediumDuringBackupIsChangedAndTheWriteGoesOn) {
    // With eom_after=2 the first block is accepted and the second one gets the end-of-media reply.
    start_sim(sim_options(false, 4096, {"eom_after=2"}));
    login();
    backup_state();
    vmq_set_block_buffer_size(4096);
    open_for_writing("set_eom");
    std::vector<char> buffer(4096, 'e');
    BCK_MESSAGE w = write_block(buffer);
    ASSERT_EQ(analyze_status(&w, 7, 1), 0);
    // Four answers meet three reports, because LOAD and LOADED follow each other without a report
    // between them.
    mailbox->script({"KTP00017", "LOAD KTP00017", "LOADED", "CONTINUE"});
    w = write_block(buffer);
    EXPECT_EQ(w.ReplyCode, eEOM);
    // The whole change happens inside this call: trailer on the old medium, label and init of the
    // new one, then resume. The result 0 tells the writer to carry on as if the block had simply
    // succeeded.
    EXPECT_EQ(analyze_status(&w, 7, 1), 0) << w.ReplyMsg;
    EXPECT_EQ(mailbox->seen(), (Strings{"EOM", "TRAILER READY", "INIT_OK"}));
    EXPECT_EQ(mailbox->read(mailbox->lbl_var()), "KTP00017");
    // The tape number comes from the digits of the label: KTP00017 gives 17, the id that the init
    // and resume requests carry.
    EXPECT_EQ(g_media.gui_new_tape, 17u);
    EXPECT_STREQ(g_media.gc_next_tape_label, "KTP00017");
    EXPECT_EQ(count("trailer KTP00001 next KTP00017"), 1u);
    EXPECT_EQ(count("init KTP00017 id 17 bs 4096"), 1u);
    EXPECT_EQ(count("resume KTP00017 id 17"), 1u);
    // Every wait of the handshake is a 3-second poll, and none of them was real.
    for (auto ms : clock->long_sleeps()) EXPECT_EQ(ms, 3000);
    // The next block lands in the new segment on the new medium.
    w = write_block(buffer);
    EXPECT_EQ(analyze_status(&w, 7, 1), 0);
    EXPECT_EQ(w.un.ReadWrite.SegmentNumber, 2);
    EXPECT_EQ(w.un.ReadWrite.TapeID, 17.0);
}

TEST_F(MediaChange, BackupAnswersOfTheMainServer) {
    start_sim();
    login();
    // One row is one media change. The rows share a session and its request log, except that a row
    // with a fault gets a simulator of its own.
    struct Case {
        const char* name;
        Strings script;
        int eom_flag;        // failure count before the change
        const char* fault;   // simulator command that fails
        int expected;        // result of the write phase
        Strings seen;
        const char* resumed;  // "resume ..." line, or null
    } cases[] = {
        {"continue with label", {"KTP00017", "CONTINUE KTP00018"}, 0, nullptr, 0, {"EOM", "TRAILER READY"},
         "resume KTP00018 id 18"},
        {"continue alone", {"KTP00017", "CONTINUE"}, 0, nullptr, 0, {"EOM", "TRAILER READY"}, "resume KTP00017 id 17"},
        {"wrong label first",
         {"KTP00017", "LOAD KTP00099", "LOADED", "LOAD KTP00017", "LOADED", "CONTINUE"},
         0, nullptr, 0, {"EOM", "TRAILER READY", "WRONG_LABEL", "INIT_OK"}, "resume KTP00017 id 17"},
        {"break", {"KTP00017", "BREAK"}, 0, nullptr, -3, {"EOM", "TRAILER READY"}, nullptr},
        // Nothing is awaited after the report: the change stops at once.
        {"label without number", {"KTPABCDE"}, 0, nullptr, -3, {"EOM"}, nullptr},
        {"earlier write failure", {"KTP00017", "CONTINUE"}, 1, nullptr, 0, {"EOM_IO_ERROR", "TRAILER FAULT"},
         "resume KTP00017 id 17"},
        // The media server ended the medium for storage problems: reported as a failure.
        {"storage problems", {"KTP00017", "CONTINUE"}, 0, nullptr, 0, {"EOM_IO_ERROR", "TRAILER FAULT"},
         "resume KTP00017 id 17"},
        {"no further tape fails too", {"KTP00017", "BREAK"}, 0, "fail_cmd=23", -3,
         {"EOM", "TRAILER READY"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults are start options of the simulator, so the running one has to be logged out of
        // and stopped before another can take over.
        if (c.fault != nullptr) {
            BCK_MESSAGE out{};
            logout_from_VMQ_i(&out);
            stop_sim();
            start_sim(sim_options(false, 4096, {c.fault}));
            login();
        }
        // A new helper starts without answers or reports left from the row before, so seen() can
        // be compared as a whole.
        mailbox = std::make_unique<vmqsim::MailboxHelper>(home + "/glbv/", "vmq1", home + "/store");
        backup_state();
        g_media.gi_eom_error_flag = c.eom_flag;
        std::filesystem::remove(home + "/store/drive");
        // The log grows from row to row, so the checks look at the increase. "resume KTP00017 id
        // 17" is expected by several rows: "continue alone" takes its count from 0 to 1, "wrong
        // label first" from 1 to 2.
        std::size_t no_further = count("2 cmd 23 rc 0");
        std::size_t resumed = c.resumed != nullptr ? count(c.resumed) : 0;
        mailbox->script(c.script);
        BCK_MESSAGE w{};
        // No block is written here; the end-of-media reply is made by hand. The code is eEOM in
        // every row, and only the text starting with 2013 turns the report into EOM_IO_ERROR, as
        // an earlier write failure does.
        w.ReplyCode = eEOM;
        std::snprintf(w.ReplyMsg, sizeof w.ReplyMsg, "%s",
                      std::strcmp(c.name, "storage problems") == 0
                          ? "2013: End of media reached due to storage media problems."
                          : "2002: End of media reached.");
        EXPECT_EQ(analyze_status(&w, 7, 1), c.expected);
        EXPECT_EQ(mailbox->seen(), c.seen);
        if (c.resumed != nullptr) {
            EXPECT_EQ(count(c.resumed), resumed + 1);
        }
        // A change that fails sends the no-further-tape request, command 23, exactly once, and one
        // that succeeds sends none. The rc in the log is the ReplyCode that went out with the
        // request, so the row whose command 23 fails is counted too.
        EXPECT_EQ(count("2 cmd 23 rc 0"), no_further + (c.expected == 0 ? 0 : 1));
        // The failed request shows in the mailbox only; the result stays -3, as for a plain BREAK.
        if (c.fault != nullptr) {
            EXPECT_EQ(mailbox->read(mailbox->eom_var()), "NO_FURTHER_TAPE FAILURE");
        }
    }
}

TEST_F(MediaChange, RestoreAsksForTheNextMediumAndOpensTheSavesetAgain) {
    start_sim();
    login();
    // A saveset to read back, and a trailer that names the medium after this one.
    open_for_writing("set_r");
    std::vector<char> buffer(4096, 'r');
    vmq_set_block_buffer_size(4096);
    BCK_MESSAGE w = write_block(buffer);
    ASSERT_EQ(w.ReplyCode, eOK);
    BCK_MESSAGE c{};
    ASSERT_EQ(close_saveset_in_VMQ(&c), 0);
    BCK_MESSAGE t{};
    std::snprintf(t.un.TapeTrailer.TapeLabel, 128, "KTP00001");
    std::snprintf(t.un.TapeTrailer.NextTapeLabel, 128, "KTP00003");
    ASSERT_EQ(write_tape_trailer_to_VMQ(&t), 0);

    g_media.gc_operation = 1;
    g_media.gi_folt_flag = 0;
    std::snprintf(g_media.gc_saveset_name, sizeof g_media.gc_saveset_name, "set_r");
    mailbox->script({"LOAD KTP00002", "CONTINUE"});
    // The label is passed in and there is no message, so the request names KTP00002 although the
    // trailer written above names KTP00003.
    EXPECT_EQ(ZUV_sync(g_media, nullptr, "KTP00002"), 0);
    EXPECT_EQ(mailbox->seen(), Strings{"NEXT KTP00002"});
    EXPECT_EQ(mailbox->read(mailbox->lbl_var()), "KTP00002");
    EXPECT_EQ(g_media.gui_new_tape, 2u);
    EXPECT_STREQ(g_media.gc_tape_label, "KTP00002");
    EXPECT_EQ(g_media.gi_folt_flag, 1);

    // At the end of a medium without a requested label, the trailer names the next one.
    mailbox = std::make_unique<vmqsim::MailboxHelper>(home + "/glbv/", "vmq1", home + "/store");
    mailbox->script({"LOAD KTP00003", "LOADED"});
    BCK_MESSAGE r{};
    r.ReplyCode = eEOM;
    // Starts at 4 so that the 0 expected below shows that a successful read phase clears it.
    r.un.ReadWrite.SegmentNumber = 4;
    EXPECT_EQ(analyze_status(&r, 6, 1), 0) << r.ReplyMsg;
    EXPECT_EQ(r.un.ReadWrite.SegmentNumber, 0);
    EXPECT_EQ(mailbox->seen(), Strings{"NEXT KTP00003"});
    EXPECT_EQ(g_media.gui_new_tape, 3u);

    // A BREAK ends the change with the no-further-tape request.
    mailbox = std::make_unique<vmqsim::MailboxHelper>(home + "/glbv/", "vmq1", home + "/store");
    mailbox->script({"BREAK"});
    EXPECT_EQ(ZUV_sync(g_media, nullptr, "KTP00004"), -1);
    // The two changes before this one ended well and sent no such request, so the total is 1.
    EXPECT_EQ(count("2 cmd 23 rc 0"), 1u);
}

TEST_F(MediaChange, RestoreWhoseTrailerCannotBeReadReportsNextFailure) {
    start_sim(sim_options(false, 4096, {"read_trailer_fail=1"}));
    login();
    g_media.gc_operation = 1;
    BCK_MESSAGE r{};
    r.ReplyCode = eEOM;
    EXPECT_EQ(ZUV_sync(g_media, &r, nullptr), -1);
    EXPECT_STREQ(r.ReplyMsg, "NEXT FAILURE");
    EXPECT_EQ(mailbox->read(mailbox->eom_var()), "NEXT FAILURE");
    // The change fails before anything is asked of the main server; a wait for an answer would
    // have left a 3-second sleep here.
    EXPECT_TRUE(clock->long_sleeps().empty());
}

TEST_F(MediaChange, MountTapeAsksOnlyForAnotherMedium) {
    start_sim();
    login();
    EXPECT_EQ(mountTape(g_media, "KTP00001"), 0);
    // Neither mailbox variable exists, which shows that this mount passed without a word to the
    // main server. No answer is scripted for it either.
    EXPECT_FALSE(std::filesystem::exists(home + "/glbv/gv_vmq_eom_vmq1.kgv"));
    EXPECT_FALSE(std::filesystem::exists(home + "/glbv/gv_vmq_lbl_vmq1.kgv"));
    EXPECT_STREQ(g_media.gc_tape_label, "KTP00001");

    mailbox->script({"LOAD KTP00005", "LOADED"});
    EXPECT_EQ(mountTape(g_media, "KTP00005"), 0);
    EXPECT_EQ(mailbox->seen(), Strings{"NEXT KTP00005"});
    EXPECT_EQ(mailbox->read(mailbox->lbl_var()), "KTP00005");
    EXPECT_STREQ(g_media.gc_tape_label, "KTP00005");
}

TEST_F(MediaChange, BusyOpenIsRepeatedEveryThirtySecondsWithinItsBudget) {
    struct Case {
        int busy;
        int budget;
        int expected;
        // The budget counts repeats after the first try. With 3 busy replies and a budget of 2,
        // all three tries fail and the result is -2; with 2 busy replies the third try succeeds. A
        // budget of 0 leaves a single try.
        std::size_t sent;
    } cases[] = {{3, 2, -2, 3}, {2, 2, 0, 3}, {1, 0, -2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.busy);
        start_sim(sim_options(false, 4096, {"busy_opens=" + std::to_string(c.busy)}));
        login();
        clock.reset();
        // A new clock has an empty list of sleeps, so just the waits of this open are compared.
        clock = std::make_unique<TestClock>();
        BCK_MESSAGE o{};
        o.iVmqRetry = c.budget;
        o.ReplyCode = eEOS;  // goes out unchanged on every try
        o.un.OpenClose.Mode = WRITE;
        std::snprintf(o.un.OpenClose.TapeLabel, 128, "KTP00001");
        std::snprintf(o.un.OpenClose.SavesetName, 256, "busy");
        EXPECT_EQ(open_saveset_in_VMQ(&o), c.expected);
        EXPECT_EQ(count("2 cmd 8 rc 2"), c.sent);
        // The waits lie between tries: three tries give two sleeps of 30000 ms, a single try gives
        // none, and nothing is slept after the last one.
        EXPECT_EQ(clock->long_sleeps(), std::vector<std::int64_t>(c.sent - 1, 30000));
        if (c.expected != 0) {
            EXPECT_NE(std::string(o.ReplyMsg).find("1024:"), std::string::npos);
        }
        BCK_MESSAGE out{};
        EXPECT_EQ(logout_from_VMQ_i(&out), 0);
        stop_sim();
        // The count above is absolute, so the next row needs an empty log.
        std::filesystem::remove(home + "/store/requests.log");
    }
}

}  // namespace
}  // namespace vmqtest

namespace vmqtest {
namespace {

// The helper as a process of its own, polling the mailbox in real time.
TEST_F(MediaChange, MailboxHelperProgramAnswersAWorker) {
    start_sim();
    login();
    backup_state();
    // Replaces the step of the in-process helper, which would otherwise answer in the same
    // mailbox. The short real sleep gives the other process time to act.
    clock->on_long_sleep = [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t helper = ::fork();
    if (helper == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        std::string glbv = home + "/glbv", store = home + "/store";
        ::execl(VMQ_SIM_PATH, "vmq_sim", "mailbox", "--glbv", glbv.c_str(), "--device", "vmq1", "--store", store.c_str(),
                "--answers", "KTP00017,CONTINUE KTP00018", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    BCK_MESSAGE w{};
    w.ReplyCode = eEOM;
    int result = analyze_status(&w, 7, 1);
    EXPECT_EQ(result, 0) << w.ReplyMsg;
    if (result != 0) ::kill(helper, SIGKILL);  // it would wait for a turn that never comes
    std::string seen;
    char buf[256];
    // Reads until end of file, which comes once the helper has ended, as the parent has closed its
    // own copy of the write end.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) seen.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int st = 0;
    ::waitpid(helper, &st, 0);
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(seen, "EOM\nTRAILER READY\n");
    // The label sent with CONTINUE wins over the one announced first, so the number is 18 and not
    // 17.
    EXPECT_EQ(g_media.gui_new_tape, 18u);
    EXPECT_EQ(count("resume KTP00018 id 18"), 1u);
}

}  // namespace
}  // namespace vmqtest
