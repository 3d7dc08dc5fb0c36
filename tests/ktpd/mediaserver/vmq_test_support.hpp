// A private media-server installation for tests: configuration files below one
// temporary directory, a running vmq_sim child, a fake clock whose long sleeps let
// the mailbox helper answer, and the connection state reset after each test.
#pragma once

#include "ktpd/mediaserver/media_change.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/ini_functions.hpp"
#include "common/seams.hpp"
#include "ktpd/mediaserver/vmq_interface_lib.hpp"
#include "ktpd/records/vmq_records.hpp"
#include "ktpd/mediaserver/vmq_session.hpp"

namespace vmqtest {

// Set by main once the test process runs in an IPC namespace of its own.
extern bool g_private_ipc;
// The labels and tape numbers the media-change handshake works on in these tests (the
// worker's transfer context holds them there).
extern MediaChangeState g_media;

// A file that is missing or can't be opened yields an empty string rather than an error, so a test
// sees absent and empty files alike.
inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
// Replaces the whole file. The temporary stream closes at the end of the statement, so the text is
// on disk before the next call reads it.
inline void spit(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}
// A trailing newline adds no empty entry: "a\nb\n" gives two lines, and empty text gives none.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string l;
    while (std::getline(ss, l)) out.push_back(l);
    return out;
}

// The long waits of the product (3 s polls, 30 s retries) cost nothing; each of them
// gives the mailbox helper a turn. Short waits (FIFO polling) pass a little real time
// so that the simulator can answer.
class TestClock {
public:
    // Both clocks derive from one counter, so they can't drift apart: after two sleeps of 2000 ms,
    // now() is 1700000004 and monotonic_ms() is 4000. The hooks capture this object, so it must
    // stay in place until its destructor puts the earlier hooks back; nested clocks have to end in
    // reverse order.
    TestClock() {
        kx::ClockHooks h;
        h.now = [this] { return 1700000000 + fake_ms_ / 1000; };
        h.monotonic_ms = [this] { return fake_ms_; };
        h.sleep_ms = [this](std::int64_t ms) {
            // Time advances before the callback runs, so the callback already sees the moment at
            // which the wait ends.
            fake_ms_ += ms;
            if (ms >= 1000) {
                long_sleeps_.push_back(ms);
                if (on_long_sleep) on_long_sleep();
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        };
        previous_ = kx::set_clock_hooks(h);
    }
    ~TestClock() { kx::set_clock_hooks(previous_); }
    // Runs inside the sleep call, on the sleeping thread, and may be left empty. A test uses it to
    // change state mid-wait, for example resuming a stopped stream at the third poll.
    std::function<void()> on_long_sleep;
    const std::vector<std::int64_t>& long_sleeps() const { return long_sleeps_; }

private:
    std::int64_t fake_ms_ = 0;
    std::vector<std::int64_t> long_sleeps_;
    kx::ClockHooks previous_;
};

struct SimOptions {
    bool tape = false;
    int block_size = 4096;
    int state = 0;
    std::vector<std::string> faults;
    std::string label = "KTP00001";
};
// The fault list comes before the state here, unlike the member order of SimOptions.
inline SimOptions sim_options(bool tape, int block_size = 4096, std::vector<std::string> faults = {}, int state = 0) {
    SimOptions o;
    o.tape = tape;
    o.block_size = block_size;
    o.faults = std::move(faults);
    o.state = state;
    return o;
}

class VmqHome : public ::testing::Test {
public:
    std::vector<std::string> requests() const { return lines_of(slurp(home + "/store/requests.log")); }

protected:
    void SetUp() override {
        // The skip returns before home is set, and TearDown still runs afterwards; it recognises
        // this case by the empty home.
        if (!g_private_ipc) GTEST_SKIP() << "needs a private IPC namespace (unshare CLONE_NEWIPC)";
        char tmpl[] = "/tmp/kx_vmq_test_XXXXXX";
        // mkdtemp writes the generated name into its argument, which is why the template is a
        // writable array.
        home = ::mkdtemp(tmpl);
        for (const char* d : {"ctl", "glbv", "work/sem", "log", "store"}) std::filesystem::create_directories(home + "/" + d);
        spit(home + "/root.ini", "KX_INI=" + home + "/kx.ini\nKTPD_INI=" + home + "/ktpd.ini\nVMQ_INI=" + home +
                                     "/kelva.ini\n");
        spit(home + "/kx.ini", "[Pathes]\ngv_rw_glbv=" + home + "/glbv/\ngv_rw_work=" + home + "/work/\n");
        write_vmq_ini("vmq1=Device_Name_1\nbad=Device_Name_100\nodd=Tape_3\n");
        spit(home + "/ktpd.ini", "[KTPD_Inquire]\nInquire_Timeout=10\n");
        ::setenv("KELVA_INI", (home + "/root.ini").c_str(), 1);
        ::setenv("KELVA_ROOT", home.c_str(), 1);
        kx::set_root_ini_candidates({home + "/none.ini", home + "/root.ini"});
    }
    // Logout comes before the simulator stops, because a logout that can't be sent leaves the
    // connection in place for the next test. Tests log in through either layer, hence both
    // logouts.
    void TearDown() override {
        if (home.empty()) return;
        BCK_MESSAGE m{};
        logout_from_VMQ_i(&m);
        logout_from_VMQ(&m);
        stop_sim();
        vmq_set_block_buffer_size(0);
        kx::set_root_ini_candidates({});
        ::unsetenv("KELVA_INI");
        ::unsetenv("KELVA_ROOT");
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }

    // Rewrites the complete file, so devices from an earlier call are gone. With the default block
    // of "64k", a login reports a shared memory size of 65536.
    void write_vmq_ini(const std::string& devices, int max_streams = 4, const std::string& block = "64k") {
        spit(home + "/kelva.ini", "[VMQ_Server]\nCtl_Directory=" + home + "/ctl\nConnect_Timeout=10\nAnswer_Timeout=1800\n"
                                  "Maximal_Number_Of_Parallel_Streams=" + std::to_string(max_streams) +
                                      "\n\n[VMQ_Device]\n" + devices + "\n[VMQ_Tape]\nBlock_Size=" + block + "\n");
    }

    void start_sim(const SimOptions& o = {}) {
        std::vector<std::string> args = {"--ini", home + "/kelva.ini", "--store", home + "/store", "--device", "vmq1",
                                         "--block-size", std::to_string(o.block_size), "--state",
                                         std::to_string(o.state), "--label", o.label};
        if (o.tape) args.push_back("--tape");
        for (const auto& f : o.faults) {
            args.push_back("--fault");
            args.push_back(f);
        }
        start_sim_with(args);
    }
    void start_sim_with(std::vector<std::string> options) {
        std::string ready = home + "/sim.ready";
        // A ready file left by an earlier simulator would end the wait below before the new one is
        // up.
        std::filesystem::remove(ready);
        std::vector<std::string> args = {VMQ_SIM_PATH, "serve", "--ready", ready};
        args.insert(args.end(), options.begin(), options.end());
        sim_pid = ::fork();
        if (sim_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive a test that crashed
            std::vector<char*> argv;
            // The pointers refer into the strings of args, which must stay unchanged until execv.
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        // Waits at least 6 s of real time (3000 rounds of 2 ms) before giving up; a TestClock
        // doesn't shorten it.
        for (int i = 0; i < 3000 && !std::filesystem::exists(ready); ++i) {
            int st;
            if (::waitpid(sim_pid, &st, WNOHANG) == sim_pid) {
                // waitpid has already reaped the child, so the pid is cleared to keep stop_sim
                // from signalling a number that may be reused.
                sim_pid = -1;
                FAIL() << "vmq_sim ended early";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(std::filesystem::exists(ready));
    }
    void stop_sim() {
        // Makes repeated calls harmless, as when a test stops the simulator and TearDown does so
        // again; kill with -1 would signal every process it may reach.
        if (sim_pid > 0) {
            ::kill(sim_pid, SIGTERM);
            int st;
            ::waitpid(sim_pid, &st, 0);
        }
        sim_pid = -1;
    }
    // Exit status of a simulator that ended by itself (a scripted death).
    int wait_sim() {
        int st = 0;
        ::waitpid(sim_pid, &st, 0);
        sim_pid = -1;
        // A normal exit gives its code, such as 3 after the scripted death; an end by signal gives
        // -1.
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    static BCK_MESSAGE login_record(const char* device = "vmq1", _LoginType type = ltSHARE) {
        BCK_MESSAGE m{};
        std::snprintf(m.un.Login.DeviceName, sizeof m.un.Login.DeviceName, "%s", device);
        m.un.Login.LoginType = type;
        m.un.Login.RealLogin = 1;
        return m;
    }
    std::string home;
    pid_t sim_pid = -1;
};

}  // namespace vmqtest
