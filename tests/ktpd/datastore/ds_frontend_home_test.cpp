// The installation that frontend_sim writes: its disk1 device initialises as a disk
// store with a configured size, and a saveset lands in its storage directory.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ds_test_env.hpp"

TEST(FrontendHome, Disk1TakesASaveset) {
    kxtest::TempDir dir;
    const std::string home = dir / "home";
    std::string cmd = std::string(FRONTEND_SIM) + " init " + home + " > " + (dir / "init.out") + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << kxtest::read_file(dir / "init.out");
    ::setenv("KELVA_INI", (home + "/root.ini").c_str(), 1);
    kx::set_root_ini_candidates({dir / "none.ini"});
    DsTransferState ds;
    DSResetProcessState(ds);

    std::vector<DSInfoStruct> table(kDsChannels);
    DSInfoStruct* ch = nullptr;
    ASSERT_EQ(DSInitialize(ds.channel, &ch, table.data(), "disk1"), 0) << ch->szReplyMsg;
    EXPECT_EQ(ch->eBackend, DISK);
    EXPECT_EQ(ch->iNoPadding, 1);
    EXPECT_EQ(ch->lVbufsize, 2097152);
    const std::string storage = home + "/storage/disk1";
    EXPECT_EQ(std::filesystem::canonical(ch->szMediaDir), std::filesystem::canonical(storage));

    std::filesystem::create_directories(storage + "/DISK-/DISK-00001");
    DSSavesetStruct* p = &ds.saveset.svs;
    p->sSavesetInfo.iInfoFile = 1;
    BCK_MESSAGE m{};
    m.bDSInterface = 1;
    std::strcpy(m.un.OpenClose.SavesetName, "FS1");
    std::strcpy(m.un.OpenClose.TapeLabel, "DISK-00001");
    m.un.OpenClose.Mode = WRITE;
    ASSERT_EQ(open_saveset_common(ds, &m), 0) << m.ReplyMsg;
    std::vector<char> block(65536, 'k');
    BCK_MESSAGE w{};
    w.bDSInterface = 1;
    w.un.ReadWrite.pBuffer = block.data();
    ASSERT_EQ(write_data_direct_common(ds, &w), 0) << w.ReplyMsg;
    BCK_MESSAGE c{};
    c.bDSInterface = 1;
    ASSERT_EQ(close_saveset_common(ds, &c), 0) << c.ReplyMsg;
    ASSERT_EQ(write_tape_trailer_common(ds, &c), 0);
    EXPECT_EQ(std::filesystem::file_size(storage + "/DISK-/DISK-00001/FS1.data"), 65472u);
    EXPECT_NE(kxtest::read_file(storage + "/DISK-/DISK-00001/FS1.info").find("SAVESET_SIZE=65472\n"),
              std::string::npos);
    DSResetProcessState(ds);
    ::unsetenv("KELVA_INI");
    kx::set_root_ini_candidates({});
}
