#include <sys/statvfs.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "ds_test_env.hpp"
#include "common/write_log.hpp"
#include "vi_worker_log.hpp"

using dstest::DsEnv;

namespace {

std::string vi_name(const std::string& path) { return "vi1+" + dstest::url_encode(path) + "+"; }

}  // namespace

TEST(DsInitialize, DeviceNameFormsChooseBackEndAndStoreMaskedName) {
    struct Case {
        std::string name;
        int probe;
        _Backend backend;
        int ssdd;
        std::string stored;  // expected channel name ("" = same as name)
        std::string host;
        int port;
        bool low_bandwidth;
    };
    const Case cases[] = {
        {"disk1", 0, DISK, 0, "disk1", "", 0, false},
        {"disk1+", 0, DISK, 0, "disk1", "", 0, true},
        {"backup1+11000", 0, DEDUP, 1, "backup1+11000", "backup1", 11000, false},
        {"backup1+11000+", 0, DEDUP, 1, "backup1+11000+", "backup1", 11000, false},
        {"backup1+11000", 7, DEDUP2, 1, "backup1+11000", "backup1", 11000, false},
        {"nq+" + dstest::url_encode("NQ8://dd.example:8080") + "+", 0, DEDUP, 1, "", "dd.example", 8080, false},
        {"nq+" + dstest::url_encode("NQ8://dd.example:8080") + "+", -1, DEDUP2, 1, "", "dd.example", 8080, false},
        {vi_name("VI://AKEY:SKEY@appl1:100:200/store1"), 0, VI_VEDERIVI_STORE, 1,
         "vi1+VI://******:******@appl1:100:200/store1+", "appl1", 0, false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        DsEnv env;
        env.disk_device("disk1");
        dstest::dedup_calls().probe_result = tc.probe;
        DSInfoStruct* ch = nullptr;
        ASSERT_EQ(env.init(tc.name, &ch), 0) << (ch ? ch->szReplyMsg : "");
        EXPECT_EQ(env.state.channel.shared, &env.table[0]);
        EXPECT_EQ(env.state.channel.entry, ch);
        // The shared entry holds what set-up found.
        EXPECT_EQ(env.table[0].eBackend, tc.backend);
        EXPECT_EQ(env.table[0].bSSDD, tc.ssdd);
        EXPECT_EQ(ch->eBackend, tc.backend);
        EXPECT_EQ(ch->bSSDD, tc.ssdd);
        EXPECT_STREQ(ch->szDeviceName, (tc.stored.empty() ? tc.name : tc.stored).c_str());
        EXPECT_STREQ(ch->szReplyMsg, "ok");
        EXPECT_EQ(env.state.channel.low_bandwidth, tc.low_bandwidth);
        EXPECT_EQ(ch->lVbufsize, 2097152);
        if (!tc.host.empty()) {
            EXPECT_STREQ(env.state.channel.hostname, tc.host.c_str());
        }
        if (tc.backend == DEDUP || tc.backend == DEDUP2) {
            EXPECT_EQ(env.state.channel.dedup_port, tc.port);
            EXPECT_EQ(dstest::dedup_calls().probes, 1);
            EXPECT_EQ(ch->iNoPadding, 0);
        }
        if (tc.backend == DEDUP) {
            EXPECT_EQ(dstest::dedup_calls().afh_mode, AFH_MODE_Q4);
            EXPECT_EQ(dstest::dedup_calls().afh_host, tc.host);
            EXPECT_EQ(dstest::dedup_calls().afh_port, tc.port);
            EXPECT_EQ(dstest::dedup_calls().inits, 0);
        }
        if (tc.backend == DEDUP2) {
            EXPECT_EQ(dstest::dedup_calls().inits, 1);
            EXPECT_EQ(dstest::dedup_calls().init_transport, "async");
            EXPECT_EQ(dstest::dedup_calls().init_port, tc.port);
        }
        if (tc.backend == DISK) {
            EXPECT_STREQ(ch->szMediaDir, env.store.c_str());
        }
        if (tc.backend == VI_VEDERIVI_STORE) {
            EXPECT_STREQ(env.state.channel.access_key, "AKEY");
            EXPECT_STREQ(env.state.channel.secret_key, "SKEY");
            EXPECT_EQ(env.state.channel.command_port, 100);
            EXPECT_EQ(env.state.channel.data_port, 200);
            EXPECT_STREQ(ch->szStoreName, "store1");
            EXPECT_EQ(std::string(ch->szDeviceName).find("KEY"), std::string::npos);
            EXPECT_EQ(ch->iNoPadding, 1);
        }
    }
}

TEST(DsInitialize, VederiviPathWithoutKeysLeavesThemEmpty) {
    DsEnv env;
    ASSERT_EQ(env.init(vi_name("VI://:whatever@appl2:0:0/st")), 0);
    EXPECT_EQ(env.last->eBackend, VI_VEDERIVI_STORE);
    EXPECT_STREQ(env.state.channel.access_key, "");
    EXPECT_STREQ(env.state.channel.secret_key, "");
    EXPECT_STREQ(env.state.channel.hostname, "appl2");
    EXPECT_EQ(env.state.channel.command_port, 0);
    EXPECT_EQ(env.state.channel.data_port, 0);
    EXPECT_EQ(std::string(env.last->szDeviceName).find("whatever"), std::string::npos);
}

TEST(DsInitialize, ClaimReuseAndFullTable) {
    DsEnv env;
    env.disk_device("disk1");
    env.disk_device("disk2");
    ASSERT_EQ(env.init("disk1"), 0);
    EXPECT_EQ(env.state.channel.shared, &env.table[0]);
    ASSERT_EQ(env.init("disk1"), 0);
    EXPECT_EQ(env.state.channel.shared, &env.table[0]);
    ASSERT_EQ(env.init("disk2"), 0);
    EXPECT_EQ(env.state.channel.shared, &env.table[1]);
    // Repeated use of the low-bandwidth form keeps to one entry.
    ASSERT_EQ(env.init("disk2+"), 0);
    EXPECT_EQ(env.state.channel.shared, &env.table[1]);
    ASSERT_EQ(env.init("disk2+"), 0);
    EXPECT_EQ(env.state.channel.shared, &env.table[1]);
    EXPECT_STREQ(env.table[2].szDeviceName, "");

    // Local names become file names: no way out of the configuration directory.
    for (const char* bad : {"../etc/x", "a/b", "..", ""}) {
        DSInfoStruct* ch = nullptr;
        EXPECT_EQ(env.init(bad, &ch), -1) << bad;
        EXPECT_EQ(ch, &env.state.channel.refused);
        EXPECT_EQ(std::string(ch->szReplyMsg).rfind("Invalid device name", 0), 0u);
    }
    EXPECT_STREQ(env.table[2].szDeviceName, "");

    for (int i = 0; i < kDsChannels; ++i) std::snprintf(env.table[i].szDeviceName, 512, "other%d", i);
    DSInfoStruct* ch = nullptr;
    EXPECT_EQ(env.init("disk1", &ch), -1);
    EXPECT_EQ(ch, &env.state.channel.refused);
    EXPECT_STREQ(ch->szReplyMsg, "All DataStore channels used (1020)");
}

TEST(DsInitialize, LocalBackEndsFromTheDeviceFile) {
    DsEnv env;
    const std::string store = "storage_location=" + env.store + "\nsize=1GB\n";
    env.device("dd1", "[DISK_STORE]\nhostname=dedup.host\nbackend=dedup\nport=7000\n" + store);
    env.device("dd2", "[DISK_STORE]\nhostname=rest.host\nbackend=dedup2\nport=7001\n" + store +
                          "[DEDUP]\nhttp_type=curl\n");
    env.device("dd3", "[DISK_STORE]\nhostname=rest.host\nbackend=dedup2\n" + store);
    env.device("dd4", "[DISK_STORE]\nhostname=h\nbackend=tape\n" + store + "Storage_Type=plain\nNO_PADDING=0\n");
    env.device("vs1", "[DISK_STORE]\nhostname=x\nbackend=vederivi_store\nstorage_location=/nonexistent/dir\nsize=0\n"
                      "[VEDERIVI]\nhostname=appliance\nvederivi_store=vstore\n");

    ASSERT_EQ(env.init("dd1"), 0) << env.last->szReplyMsg;
    EXPECT_EQ(env.last->eBackend, DEDUP);
    EXPECT_EQ(dstest::dedup_calls().probe_host, "dedup.host");
    EXPECT_EQ(dstest::dedup_calls().probe_port, 7000);
    EXPECT_EQ(dstest::dedup_calls().afh_mode, AFH_MODE_Q4);

    // A local dedup device has no fallback when the probe fails.
    dstest::dedup_calls().probe_result = 1;
    EXPECT_EQ(env.init("dd1"), -1);
    EXPECT_STREQ(env.last->szReplyMsg, "DeDup Thrift connect failed");

    ASSERT_EQ(env.init("dd2"), 0);
    EXPECT_EQ(env.last->eBackend, DEDUP2);
    EXPECT_EQ(dstest::dedup_calls().init_transport, "curl");
    EXPECT_EQ(dstest::dedup_calls().init_host, "rest.host");
    EXPECT_EQ(env.last->llMediaSize, 1LL << 30);

    ASSERT_EQ(env.init("dd3"), 0);
    EXPECT_EQ(env.last->eBackend, DISK);
    EXPECT_EQ(env.last->iNoPadding, 1);

    ASSERT_EQ(env.init("dd4"), 0);
    EXPECT_EQ(env.last->eBackend, DISK);
    EXPECT_EQ(env.last->bPlainDs, 1);
    EXPECT_EQ(env.last->iNoPadding, 0);

    ASSERT_EQ(env.init("vs1"), 0) << env.last->szReplyMsg;
    EXPECT_EQ(env.last->eBackend, VI_VEDERIVI_STORE);
    EXPECT_STREQ(env.state.channel.hostname, "appliance");
    EXPECT_STREQ(env.last->szStoreName, "vstore");
    EXPECT_EQ(env.last->iNoPadding, 1);
}

TEST(DsInitialize, ConfigurationFailuresLeaveTheReason) {
    DsEnv env;
    env.device("a", "[DISK_STORE]\nsize=1GB\n");
    env.device("b", "[DISK_STORE]\nstorage_location=/nonexistent/store\nsize=1GB\n");
    env.device("c", "[DISK_STORE]\nstorage_location=" + env.store + "\n");
    env.device("d", "[DISK_STORE]\nstorage_location=" + env.store + "\nsize=0\n");
    env.device("e", "[DISK_STORE]\nhostname=x\nbackend=vederivi_store\n[VEDERIVI]\nhostname=h\n");
    ASSERT_EQ(env.init("a"), -1);
    EXPECT_NE(std::string(env.last->szReplyMsg).find("KEY NOT FOUND"), std::string::npos);
    ASSERT_EQ(env.init("b"), -1);
    EXPECT_STREQ(env.last->szReplyMsg, "Storage directory [/nonexistent/store] for media [b] is missing or not accessible");
    ASSERT_EQ(env.init("c"), -1);
    EXPECT_NE(std::string(env.last->szReplyMsg).find("KEY NOT FOUND"), std::string::npos);
    ASSERT_EQ(env.init("d"), -1);
    EXPECT_STREQ(env.last->szReplyMsg, "Error retrieving size of media.");
    ASSERT_EQ(env.init("e"), -1);
    EXPECT_NE(std::string(env.last->szReplyMsg).find("vederivi_store"), std::string::npos);
    // No device file at all.
    ASSERT_EQ(env.init("nofile"), -1);
    EXPECT_NE(std::string(env.last->szReplyMsg).find("NOT FOUND"), std::string::npos);
}

TEST(DsInitialize, ConfDirectoryFallsBackToTheProductIni) {
    DsEnv env;
    kxtest::write_file(env.cfg.ktpd, "[KTPD_Thread]\nvbufsize=64KB\nNO_PADDING=FALSE\n");
    const std::string ini_dir = env.cfg.dir / "ini";
    std::filesystem::create_directories(ini_dir + "/ktpd_conf");
    kxtest::write_file(env.cfg.kx_ini, "[PATHES]\ngv_rw_ini=" + ini_dir + "\n");
    kxtest::write_file(ini_dir + "/ktpd_conf/disk9.ini", "[DISK_STORE]\nstorage_location=" + env.store + "\nsize=500\n");
    ASSERT_EQ(env.init("disk9"), 0) << env.last->szReplyMsg;
    EXPECT_EQ(std::string(env.state.channel.conf_path), ini_dir + "/ktpd_conf/disk9.ini");
    EXPECT_EQ(env.last->lVbufsize, 65536);
    EXPECT_EQ(env.last->iNoPadding, 0);
    EXPECT_EQ(env.last->llMediaSize, 500);

    kxtest::write_file(env.cfg.kx_ini, "[Other]\n");
    EXPECT_EQ(env.init("disk9"), -1);
    EXPECT_NE(std::string(env.last->szReplyMsg).find("NOT FOUND"), std::string::npos);
}

TEST(DsInitialize, LogLevelsOfTheDevice) {
    struct Case {
        const char* value;
        int on[3];
        int off[2];
    };
    const Case cases[] = {{"3", {0, 2, 3}, {4, 5}}, {"0,2", {0, 2, 2}, {1, 3}}, {"x", {0, 0, 0}, {1, 2}}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.value);
        DsEnv env;
        env.disk_device("disk1", "1GB", std::string("[KTPD_Logging]\nLog_Levels=") + tc.value + "\n");
        ASSERT_EQ(env.init("disk1"), 0);
        for (int l : tc.on) EXPECT_TRUE(IsLogLevel(l)) << l;
        for (int l : tc.off) EXPECT_FALSE(IsLogLevel(l)) << l;
    }
    EqualizeLogVars(0x3F, 0x3F, 0);
}

TEST(DsSizes, SizeTexts) {
    struct Case {
        const char* text;
        long long expect;
    };
    const Case s2ll[] = {{"2MB", 2097152}, {"64KB", 65536}, {"500GB", 536870912000LL}, {"500", 500}, {"5XB", 5},
                         {"1TB", 1LL << 40}};
    for (const auto& tc : s2ll) EXPECT_EQ(str2ll(tc.text), tc.expect) << tc.text;
    DsChannelState ch;
    for (const auto& tc : s2ll) {
        EXPECT_EQ(ll_GetSizeOfMedia(ch, tc.text, "/tmp"), tc.expect) << tc.text;
        EXPECT_EQ(ch.media_size_var, 0);
    }
    struct statvfs vfs;
    ASSERT_EQ(statvfs("/tmp", &vfs), 0);
    long long total = static_cast<long long>(vfs.f_blocks) * static_cast<long long>(vfs.f_frsize);
    EXPECT_EQ(ll_GetSizeOfMedia(ch, "-10GB", "/tmp"), total - 10737418240LL);
    EXPECT_EQ(ch.media_size_var, -10737418240LL);
    EXPECT_EQ(ll_GetSizeOfMedia(ch, "-1GB", "/nonexistent/dir"), 0);
}

TEST(DsSizes, AvailableSpaceForSizeAndReserve) {
    DsEnv env;
    env.disk_device("disk1", "1MB");
    ASSERT_EQ(env.init("disk1"), 0);
    std::filesystem::create_directories(env.store + "/G/L");
    kxtest::write_file(env.store + "/G/a", std::string(100000, 'x'));
    kxtest::write_file(env.store + "/G/L/b", std::string(200000, 'y'));
    // The configured size minus what the store already holds.
    EXPECT_EQ(ll_IsAvailSpaceOnMedia(env.state.channel, env.store.c_str()), 1048576 - 300000);
    // Never more than the file system has free.
    env.disk_device("disk1", "1000000TB");
    ASSERT_EQ(env.init("disk1"), 0);
    struct statvfs vfs;
    ASSERT_EQ(statvfs(env.store.c_str(), &vfs), 0);
    long long free_now = static_cast<long long>(vfs.f_bavail) * static_cast<long long>(vfs.f_bsize);
    long long avail = ll_IsAvailSpaceOnMedia(env.state.channel, env.store.c_str());
    EXPECT_GT(avail, 0);
    EXPECT_LE(avail, free_now + (64LL << 20));
    // A reserve: free bytes minus the reserve.
    env.disk_device("disk1", "-1KB");
    ASSERT_EQ(env.init("disk1"), 0);
    avail = ll_IsAvailSpaceOnMedia(env.state.channel, env.store.c_str());
    EXPECT_GT(avail, 0);
    EXPECT_LE(avail, free_now - 1024 + (64LL << 20));
    EXPECT_EQ(ll_IsAvailSpaceOnMedia(env.state.channel, "/nonexistent/dir"), -1);
}

TEST(DsGetTapeLabel, FindsTheLabelDirectoryOfASaveset) {
    kxtest::TempDir dir;
    const std::string s = dir.path();
    std::filesystem::create_directories(s + "/DISK-/DISK-00001");
    std::filesystem::create_directories(s + "/DISK-/SHORT");
    std::filesystem::create_directories(s + "/.hidden/DISK-00009");
    kxtest::write_file(s + "/DISK-/SHORT/sv1.data", "");
    kxtest::write_file(s + "/.hidden/DISK-00009/sv2", "");
    kxtest::write_file(s + "/DISK-/DISK-00001/sv2.data", "");
    kxtest::write_file(s + "/DISK-/DISK-00001/sv3", "");
    kxtest::write_file(s + "/afile", "");
    char label[256] = "";
    EXPECT_EQ(DSGetTapeLabel(0, s.c_str(), label, "sv2", 1), 0);
    EXPECT_STREQ(label, "DISK-00001");
    label[0] = '\0';
    EXPECT_EQ(DSGetTapeLabel(0, s.c_str(), label, "sv3", 0), 0);
    EXPECT_STREQ(label, "DISK-00001");
    // Label directories of five characters and hidden entries are never searched.
    EXPECT_EQ(DSGetTapeLabel(0, s.c_str(), label, "sv1", 1), -1);
    EXPECT_EQ(DSGetTapeLabel(0, s.c_str(), label, "sv3", 1), -1);
    EXPECT_EQ(DSGetTapeLabel(0, (s + "/missing").c_str(), label, "sv2", 1), -1);
}

// A device file without log levels: the worker keeps its own and says so in these words.
TEST(DsInitialize, MissingLogLevelsAreLoggedInTheirWords) {
    vi_test::worker_log_path();
    DsEnv env;
    env.disk_device("disk1");
    const vi_test::LogMark log;
    ASSERT_EQ(env.init("disk1"), 0);
    EXPECT_TRUE(log.has("No log level set for [disk1], using default log level\n")) << log.text();
}

TEST(DsMaskDeviceName, KeysNeverShow) {
    char out[512];
    DSMaskDeviceName("VI://ak:sk@h:1:2/s", out, sizeof out);
    EXPECT_STREQ(out, "VI://******:******@h:1:2/s");
    DSMaskDeviceName("disk1", out, sizeof out);
    EXPECT_STREQ(out, "disk1");
    DSMaskDeviceName("h+1234", out, sizeof out);
    EXPECT_STREQ(out, "h+1234");
    // Keys of any URL-shaped name, whichever back end it would reach.
    DSMaskDeviceName("x+nq8%3A%2F%2Fuser%3Apw%40h%3A1+", out, sizeof out);
    EXPECT_STREQ(out, "x+nq8%3A%2F%2F******:******%40h%3A1+");
}

// A name holding "VI://", as it stands or once decoded, is a Vederivi name: a malformed
// one is refused with its reason and never read as a deduplication server's address, no
// key is taken from it, and only its masked form is stored, logged or shown.
TEST(DsInitialize, MalformedVederiviNamesAreRefusedWithoutTheirKeys) {
    const std::string kBadScheme = "the scheme is not written \"VI://\" (upper case, two slashes)";
    const std::string enc = dstest::url_encode("VI://AKEY9:SKEY9@appl1:100:200/store1");
    struct Case {
        std::string name;
        std::string shown;  // the name in the reply
        std::string reason;
    };
    const Case cases[] = {
        {"vi1+" + enc + "%G1+", "vi1+VI://******+",
         "a '%' in the encoded path is not followed by two hexadecimal digits"},
        {"vi1+" + enc + "%4+", "vi1+VI://******+",
         "a '%' in the encoded path is not followed by two hexadecimal digits"},
        {"vi1+" + enc, "vi1+VI://******+", "the name does not end with the '+' after the encoded path"},
        {"vi1+" + enc + "+tail", "vi1+VI://******+", "the name does not end with the '+' after the encoded path"},
        {"vi1+" + dstest::url_encode("VI://AKEY9:" + std::string(600, 'S') + "@h:1:2/s") + "+", "vi1+VI://******+",
         "the name is longer than 511 characters"},
        {vi_name("VI://AKEY9:SKEY9appl1:100:200/store1"), "vi1+VI://******+",
         "no access key, ':', secret key and '@' after \"VI://\""},
        {vi_name("VI://AKEY9\r:SKEY9@appl1:100:200/s"), "vi1+VI://******+", "a control character in the decoded path"},
        {vi_name("VI://AKEY9:SKEY9@appl1:70000:200/s"), "vi1+VI://******+",
         "the command port is not a number from 0 to 65535"},
        {vi_name("VI://AKEY9:SKEY9@appl1:100:2x/s"), "vi1+VI://******+", "the data port is not a number from 0 to 65535"},
        {"VI://AKEY9:SKEY9@appl1:100:200/store1+", "VI://******",
         "\"VI://\" stands before the first '+'"},
        // A mistyped scheme still names the appliance: never tried as a server's address.
        {vi_name("vi://AKEY9:SKEY9@appl1:100:200/store1"), "vi1+VI://******+", kBadScheme},
        {vi_name("Vi://AKEY9:SKEY9@appl1:100:200/store1"), "vi1+VI://******+", kBadScheme},
        {vi_name("VI:/AKEY9:SKEY9@appl1:100:200/store1"), "vi1+VI://******+", kBadScheme},
        {"vi1+vi%3a%2f%2fAKEY9%3aSKEY9%40appl1%3a100%3a200%2fs+", "vi1+VI://******+", kBadScheme},
        {"vi:/AKEY9", "VI://******", kBadScheme},
        // Escapes that only a loose decoder reads as ":" still make a Vederivi name.
        {"vi1+VI%3A%2F%2FAKEY9%3ASKEY9%40h%3A1%3A2%2Fs%4+", "vi1+VI://******+",
         "a '%' in the encoded path is not followed by two hexadecimal digits"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        DsEnv env;
        dstest::dedup_calls().probe_result = 0;
        std::memset(env.state.channel.access_key, 0, sizeof env.state.channel.access_key);
        std::memset(env.state.channel.secret_key, 0, sizeof env.state.channel.secret_key);
        DSInfoStruct* ch = nullptr;
        EXPECT_EQ(env.init(tc.name, &ch), -1);
        ASSERT_NE(ch, nullptr);
        EXPECT_EQ(std::string(ch->szReplyMsg), "Invalid Vederivi device name [" + tc.shown + "]: " + tc.reason);
        EXPECT_EQ(dstest::dedup_calls().probes, 0);
        EXPECT_STREQ(env.state.channel.access_key, "");
        EXPECT_STREQ(env.state.channel.secret_key, "");
        EXPECT_STREQ(env.table[0].szDeviceName, "");
        char masked[512];
        DSMaskDeviceName(tc.name.c_str(), masked, sizeof masked);
        EXPECT_EQ(std::string(masked), tc.shown);
    }
}

TEST(DsSizes, DirectorySizeAndFreeSpaceCheck) {
    DsEnv env;
    env.disk_device("disk1", "1MB");
    ASSERT_EQ(env.init("disk1"), 0);
    kxtest::write_file(env.store + "/a", std::string(1000, 'a'));
    kxtest::write_file(env.store + "/b", std::string(24, 'b'));
    EXPECT_EQ(get_DS_directory_size(env.store.c_str()), 1024);
    EXPECT_EQ(get_DS_directory_size("/nonexistent/dir"), -1);
    EXPECT_TRUE(bCheckFreeSpace(env.state.channel, 1024 + 65536, 65536));
    EXPECT_FALSE(bCheckFreeSpace(env.state.channel, 1023 + 65536, 65536));
}
