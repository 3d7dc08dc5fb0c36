/*
 * Drives ktpd_vmq_stor_i and ktpd_vmq_retr_i with a shell script in the place of the COM utility.
 * A test points gv_ro_bin and gv_rw_tmp at its own directories, writes the script, puts a COM_
 * device name into the vmq session and opens slot->stream on an output file before the call. The
 * script records its arguments and answers through a session file named after the process id. The
 * output file, the args file and the slot's status fields then show what the transfer did.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/glbv.hpp"
#include "io_test_env.hpp"
#include "ktpd/io/com_transfer.hpp"

namespace {

void set_var(const char* name, const std::string& value) {
    // glbv takes writable char pointers, so it gets local copies and not the caller's const text.
    std::string n = name;
    std::string v = value;
    glbv('w', n.data(), v.data());
}

// A COM utility: writes the answer into the session file "<gv_rw_tmp><pid>.tmp".
void write_utility(const iotest::Env& env, const std::string& body) {
    const std::string path = env.ds.cfg.bin_dir + "kx_kbc_com";
    // The shell's printf repeats its format for every argument, so args holds one argument per
    // line, written before the body runs. An argument split at a blank would show up as an extra
    // line.
    kxtest::write_file(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + env.ds.cfg.dir / "args" + "\"\n" + body);
    ::chmod(path.c_str(), 0755);
}

}  // namespace

TEST(ComTransfer, RelaysTheAnswerAndPicksSavesetAndStatus) {
    iotest::Env env;
    set_var("gv_ro_bin", env.ds.cfg.bin_dir);
    set_var("gv_rw_tmp", env.ds.cfg.dir / "");
    const std::string long_line(300, 'x');
    write_utility(env, "printf 'message=all done\\n" + long_line + "\\nsavesetname=COM_SV1 more\\n' > \"" +
                           env.ds.cfg.dir / "" + "$1.tmp\"\n");
    // The text after the last colon, sess7, is expected as the utility's third argument; the
    // signal test below expects 0 for COM_X, which has no colon.
    std::snprintf(vmq_session().gc_device_name, sizeof vmq_session().gc_device_name, "COM_OPEN:a:sess7");
    std::snprintf(env.slot->szFQDNClientName, sizeof env.slot->szFQDNClientName, "client.example");
    const std::string out_path = env.ds.cfg.dir / "out";
    env.slot->stream = std::fopen(out_path.c_str(), "wb");
    const int r = ktpd_vmq_stor_i(*env.ctx, env.slot.get(), "COM_SV1:x", env.err.data());
    // Closing flushes stdio's buffer, so the read below sees all relayed bytes.
    std::fclose(env.slot->stream);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(kxtest::read_file(out_path), "message=all done\n" + long_line + "\nsavesetname=COM_SV1 more\n");
    // The saveset name stops at the first blank, COM_SV1 out of "COM_SV1 more", while the message
    // keeps its blank.
    EXPECT_STREQ(env.slot->szComSaveset, "COM_SV1");
    EXPECT_STREQ(env.slot->szComStatus, "all done");
    EXPECT_EQ(kxtest::read_file(env.ds.cfg.dir / "args"),
              std::to_string(::getpid()) + "\nSTOR\nsess7\nCOM_SV1:x:C=client.example\n");
    EXPECT_FALSE(std::filesystem::exists(env.ds.cfg.dir / (std::to_string(::getpid()) + ".tmp")));
}

TEST(ComTransfer, UtilityKilledBySignalIsAFailure) {
    iotest::Env env;
    set_var("gv_ro_bin", env.ds.cfg.bin_dir);
    set_var("gv_rw_tmp", env.ds.cfg.dir / "");
    // The answer is written in full before the script kills itself, so the failure has to come
    // from how the process ended and not from a missing session file.
    write_utility(env, "echo 'message=x' > \"" + env.ds.cfg.dir / "" + "$1.tmp\"\nkill -9 $$\n");
    std::snprintf(vmq_session().gc_device_name, sizeof vmq_session().gc_device_name, "COM_X");
    const std::string out_path = env.ds.cfg.dir / "out";
    env.slot->stream = std::fopen(out_path.c_str(), "wb");
    const int r = ktpd_vmq_retr_i(*env.ctx, env.slot.get(), "COM_SV2:1:A=auth_x", env.err.data());
    std::fclose(env.slot->stream);
    EXPECT_NE(r, 0);
    EXPECT_EQ(kxtest::read_file(env.ds.cfg.dir / "args"), std::to_string(::getpid()) + "\nRETR\n0\nCOM_SV2:1:A=auth_x\n");
}

// Client text is one argument whatever it holds, and the utility runs only from the
// configured binary directory.
TEST(ComTransfer, ClientTextIsOneArgumentAndTheUtilityComesFromTheBinaryDirectory) {
    iotest::Env env;
    set_var("gv_ro_bin", env.ds.cfg.bin_dir);
    set_var("gv_rw_tmp", env.ds.cfg.dir / "");
    write_utility(env, "echo 'message=ok' > \"" + env.ds.cfg.dir / "" + "$1.tmp\"\n");
    std::snprintf(vmq_session().gc_device_name, sizeof vmq_session().gc_device_name, "COM_X:s1");
    const std::string out_path = env.ds.cfg.dir / "out";
    env.slot->stream = std::fopen(out_path.c_str(), "wb");
    // Blanks, quotes and a trailing blank: a shell or a split at blanks would change the lines in
    // args.
    const char* arg = "COM_SV3:x -A auth_write \"-Z injected\" 'q' ";
    EXPECT_EQ(ktpd_vmq_retr_i(*env.ctx, env.slot.get(), arg, env.err.data()), 0);
    EXPECT_EQ(kxtest::read_file(env.ds.cfg.dir / "args"),
              std::to_string(::getpid()) + "\nRETR\ns1\n" + arg + ":C=" + env.slot->szFQDNClientName + "\n");

    // With the earlier record gone, an args file found in the loop would prove that the script had
    // run.
    std::filesystem::remove(env.ds.cfg.dir / "args");
    for (const char* bin : {"?", "relative/"}) {
        set_var("gv_ro_bin", bin);
        EXPECT_EQ(ktpd_vmq_retr_i(*env.ctx, env.slot.get(), "COM_SV3:x", env.err.data()), -1) << bin;
        EXPECT_STREQ(env.slot->szComStatus, "COM Interface command could not be executed.");
        EXPECT_FALSE(std::filesystem::exists(env.ds.cfg.dir / "args")) << bin;
    }
    std::fclose(env.slot->stream);
}

// Only the session file this transfer created is relayed: a symbolic link planted at its
// path beforehand, or put in its place while the utility runs, never reaches the client.
TEST(ComTransfer, SessionFileIsOnlyTheOneThisTransferCreated) {
    struct Case {
        const char* name;
        bool plant_before;    // a link to the secret lies at the session path beforehand
        const char* utility;  // the utility's script; $S is the session path, $T the secret
        int result;
        const char* relayed;
    };
    // With a planted link and a silent utility the transfer succeeds and relays nothing. A plain
    // file swapped in under the right name fails just as a link does, so a matching name and file
    // type are not enough.
    const Case cases[] = {
        {"PlantedLinkUtilitySilent", true, "exit 0\n", 0, ""},
        {"LinkSwappedInByTheUtilityRun", false, "rm -f \"$S\"; ln -s \"$T\" \"$S\"\n", -1, ""},
        {"FileSwappedInByTheUtilityRun", false, "rm -f \"$S\"; echo 'message=forged' > \"$S\"\n", -1, ""},
        {"OwnFileFilled", false, "echo 'message=fine' > \"$S\"\n", 0, "message=fine\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        iotest::Env env;
        set_var("gv_ro_bin", env.ds.cfg.bin_dir);
        set_var("gv_rw_tmp", env.ds.cfg.dir / "");
        const std::string session = env.ds.cfg.dir / (std::to_string(::getpid()) + ".tmp");
        const std::string secret = env.ds.cfg.dir / "secret";
        kxtest::write_file(secret, "message=secret bytes\n");
        write_utility(env, "S='" + session + "'\nT='" + secret + "'\n" + c.utility);
        if (c.plant_before) std::filesystem::create_symlink(secret, session);
        std::snprintf(vmq_session().gc_device_name, sizeof vmq_session().gc_device_name, "COM_X:s1");
        const std::string out_path = env.ds.cfg.dir / "out";
        env.slot->stream = std::fopen(out_path.c_str(), "wb");
        EXPECT_EQ(ktpd_vmq_retr_i(*env.ctx, env.slot.get(), "COM_SV4:x", env.err.data()), c.result);
        std::fclose(env.slot->stream);
        EXPECT_EQ(kxtest::read_file(out_path), c.relayed);
        if (c.result != 0) {
            EXPECT_EQ(std::string(env.slot->szComStatus).rfind("COM session file: ", 0), 0u);
        }
        // Emptying the link's target or writing through the link would have changed this file.
        EXPECT_EQ(kxtest::read_file(secret), "message=secret bytes\n");
        // symlink_status looks at the link itself, so a leftover link counts as existing even when
        // its target is gone.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(session)));
    }
}
