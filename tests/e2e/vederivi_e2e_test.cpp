// BACKUP and RESTORE through frontend_sim and the real worker to the appliance simulator,
// which runs in this test process so its stores can be read: stores created through the
// client library's command calls, one per write policy; local devices in high and low
// bandwidth; an existing object written again; a selective restore; and "VI://" devices
// whose secrets must not be left anywhere in the installation.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/password_cipher.hpp"
#include "listing_e2e_util.hpp"
#include "vederivi_e2e_util.hpp"
#include "vederivi_sim.hpp"

namespace fs = std::filesystem;
using e2e::Installation;
using vie2e::tail;

namespace {

// The size of the round trips' streams: a few MiB, or VEDERIVI_E2E_MIB MiB.
size_t stream_bytes() {
    const char* env = std::getenv("VEDERIVI_E2E_MIB");
    const long mib = env != nullptr ? std::strtol(env, nullptr, 10) : 0;
    return mib > 0 ? static_cast<size_t>(mib) << 20 : 3u << 20;
}

std::string key_of(const OSCMN_sKeyType& k) { return std::string(k.String, std::min<size_t>(k.StringSize, 255)); }

class VederiviE2e : public ::testing::Test {
protected:
    // One appliance member on 127.0.0.1 (clients: empty accepts every identifier) and
    // one store per write policy, created through the library.
    void start(std::vector<vederivi_sim::ClientEntry> clients = {}, const std::string& identifier = "e2e-admin",
               const std::string& password = "") {
        vederivi_sim::MemberConfig m;
        m.address = "127.0.0.1";
        m.keep_received = false;
        m.clients = std::move(clients);
        ASSERT_EQ(sim_.add_member(m), 0);
        std::string error;
        ASSERT_TRUE(sim_.start(&error)) << error;
        appliance_.command_port = sim_.port(0, vederivi_sim::Port::Command);
        appliance_.data_port = sim_.port(0, vederivi_sim::Port::Data);
        vie2e::CommandSession s(appliance_, inst_.scratch() / "admin.log", identifier, password);
        ASSERT_EQ(s.open_result(), 0) << e2e::slurp(inst_.scratch() / "admin.log");
        for (const auto& row : vie2e::kStores) ASSERT_EQ(s.create_store(row.store, row.mode), 0) << row.store;
    }
    void SetUp() override { vie2e::quiet_logs(inst_); }

    vederivi_sim::ApplianceModel& model() { return sim_.model(0); }
    // The object the saveset went to (its key begins with the saveset name).
    std::optional<OSCMN_sObjectType> object_of(const std::string& store, const std::string& saveset) {
        for (const auto& o : model().objects(store))
            if (e2e::starts_with(key_of(o.Key), saveset)) return o;
        return std::nullopt;
    }
    std::string tags_of(const OSCMN_sObjectType& o) {
        return std::string(o.TagList.String, std::min<size_t>(o.TagList.StringSize, 511));
    }
    std::string meta_of(const std::string& store, const OSCMN_sObjectType& o) {
        std::vector<std::uint8_t> m;
        model().meta(store, key_of(o.Key), &m);
        return std::string(m.begin(), m.end());
    }
    std::string worker_logs() {
        std::string all;
        for (const auto& [path, text] : vie2e::files_below(inst_.home() / "log")) all += text;
        return all;
    }

    Installation inst_;
    vederivi_sim::Simulator sim_{true};
    vie2e::Appliance appliance_;
};

struct BandwidthRow {
    const char* name;
    const char* device;  // a trailing "+" asks for low bandwidth
    const char* store;   // its default decides the mode
    bool low;
};

void PrintTo(const BandwidthRow& row, std::ostream* os) { *os << row.name; }

class VederiviRoundTrip : public VederiviE2e, public ::testing::WithParamInterface<BandwidthRow> {};

// Random data and a duplicate-heavy stream come back identical; the object is marked
// complete with the data job's sizes in the listing; in low bandwidth a second backup
// of the same stream stores almost nothing new.
TEST_P(VederiviRoundTrip, BackupRestoreAndRepeat) {
    const BandwidthRow& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(start());
    std::string device = row.device;
    if (device.back() == '+') device.pop_back();
    vie2e::write_vi_device(inst_, device, row.store, appliance_);
    const std::string workdir = std::string("VMQ:DS@") + row.device;

    const size_t size = stream_bytes();
    const fs::path random_path = inst_.scratch() / "random";
    e2e::write_random(random_path, size, 0x51DE);
    const fs::path dups_path = inst_.scratch() / "dups";
    e2e::write_repeated(dups_path, size / 16, 16, 0xB10C);

    struct Stream {
        const char* name;
        fs::path path;
    };
    for (const Stream& s : {Stream{"RND", random_path}, Stream{"DUP", dups_path}}) {
        SCOPED_TRACE(s.name);
        const std::string data = e2e::slurp(s.path);
        const size_t jobs_before = model().data_jobs(row.store).size();
        const size_t chunks_before = model().chunk_count();
        auto b = vie2e::run(inst_, vie2e::backup_cmd(workdir, s.name), s.path);
        ASSERT_EQ(b.exit_code, 0) << tail(b.err);
        EXPECT_EQ(b.reply, "OK");
        EXPECT_EQ(b.checksum, e2e::adler_of(data));
        // Low bandwidth sends chunks the appliance keeps by digest; high bandwidth sends bytes.
        if (row.low) {
            EXPECT_GT(model().chunk_count(), chunks_before);
        } else {
            EXPECT_EQ(model().chunk_count(), chunks_before);
        }

        const auto obj = object_of(row.store, s.name);
        ASSERT_TRUE(obj.has_value());
        EXPECT_EQ(obj->DataSize, data.size());
        const std::string tags = tags_of(*obj);
        EXPECT_TRUE(tags.size() > 9 && tags.compare(tags.size() - 9, 9, " Complete") == 0) << tags;
        EXPECT_NE(meta_of(row.store, *obj).find("kelva_saveset done"), std::string::npos) << meta_of(row.store, *obj);
        const auto jobs = model().data_jobs(row.store);
        ASSERT_GT(jobs.size(), jobs_before);
        const auto& job = jobs[jobs_before];
        EXPECT_EQ(key_of(job.ObjectKey), key_of(obj->Key));
        EXPECT_EQ(job.JobStatus, OSCMN_JOB_STATUS_COMPLETED);
        EXPECT_EQ(job.JobStatistics.BytesWritten, data.size());
        const std::string lis = e2e::slurp(inst_.home() / (std::string("lis/") + s.name + ".lis"));
        EXPECT_NE(lis.find(", Dedup: " + std::to_string(job.JobStatistics.BytesWritten) + "/" +
                           std::to_string(job.JobStatistics.DedupedBytesWritten)),
                  std::string::npos)
            << lis;

        auto r = vie2e::run(inst_, vie2e::restore_cmd(workdir, s.name));
        ASSERT_EQ(r.exit_code, 0) << tail(r.err);
        EXPECT_EQ(r.reply, "OK");
        EXPECT_EQ(r.out.size(), data.size());
        EXPECT_TRUE(r.out == data);

        if (row.low) {
            const size_t first = model().chunk_count() - chunks_before;
            const size_t before = model().chunk_count();
            auto again = vie2e::run(inst_, vie2e::backup_cmd(workdir, std::string(s.name) + "2"), s.path);
            ASSERT_EQ(again.exit_code, 0) << tail(again.err);
            EXPECT_EQ(again.reply, "OK");
            EXPECT_LE((model().chunk_count() - before) * 50, first) << "new chunks of the repeat";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Bandwidth, VederiviRoundTrip,
                         ::testing::Values(BandwidthRow{"High", "vih", "vi_default_high", false},
                                           BandwidthRow{"Low", "vil+", "vi_default_low", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A backup onto an object that holds a complete saveset writes a work object while it
// runs: the saveset keeps its bytes, its complete mark and its "done" metadata until the
// backup has completed, then holds the shorter second stream alone, and the work object
// is gone.
TEST_F(VederiviE2e, BackupOntoExistingObjectReplacesItOnceComplete) {
    ASSERT_NO_FATAL_FAILURE(start());
    vie2e::write_vi_device(inst_, "vih", "vi_high_only", appliance_);
    const std::string workdir = "VMQ:DS@vih";
    const fs::path first_path = inst_.scratch() / "first";
    e2e::write_random(first_path, 2u << 20, 0xF125);
    auto b = vie2e::run(inst_, vie2e::backup_cmd(workdir, "OVR"), first_path);
    ASSERT_EQ(b.exit_code, 0) << tail(b.err);
    ASSERT_EQ(b.reply, "OK");
    auto obj = object_of("vi_high_only", "OVR");
    ASSERT_TRUE(obj.has_value());
    ASSERT_EQ(obj->DataSize, 2u << 20);

    const fs::path second_path = inst_.scratch() / "second";
    e2e::write_random(second_path, (1u << 20) + 1234, 0x5EC0);
    const std::string second = e2e::slurp(second_path);
    vie2e::FeProcess fe(inst_, vie2e::backup_cmd(workdir, "OVR"), {}, inst_.scratch() / "ovr.out", "ovr");
    ASSERT_TRUE(fe.write_input(second.data(), 256u << 10));
    const auto ends = [](const std::string& text, const std::string& tail) {
        return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    };
    // The work object appears, marked incomplete; the saveset stays as it was.
    bool working = false;
    for (int i = 0; i < 1000 && !working; ++i) {
        const auto w = object_of("vi_high_only", ".part-OVR");
        working = w.has_value() && ends(tags_of(*w), " Incomplete");
        if (!working) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(working);
    obj = object_of("vi_high_only", "OVR");
    ASSERT_TRUE(obj.has_value());
    EXPECT_EQ(obj->DataSize, 2u << 20);
    EXPECT_TRUE(ends(tags_of(*obj), " Complete")) << tags_of(*obj);
    EXPECT_NE(meta_of("vi_high_only", *obj).find("kelva_saveset done"), std::string::npos);
    ASSERT_TRUE(fe.write_input(second.data() + (256u << 10), second.size() - (256u << 10)));
    fe.close_input();
    auto b2 = fe.finish();
    ASSERT_EQ(b2.exit_code, 0) << tail(b2.err);
    EXPECT_EQ(b2.reply, "OK");
    obj = object_of("vi_high_only", "OVR");
    ASSERT_TRUE(obj.has_value());
    EXPECT_EQ(obj->DataSize, second.size());
    EXPECT_TRUE(ends(tags_of(*obj), "SAVESET_SIZE#3a" + std::to_string(second.size()) + " Complete")) << tags_of(*obj);
    EXPECT_NE(meta_of("vi_high_only", *obj).find("kelva_saveset done"), std::string::npos);
    EXPECT_FALSE(object_of("vi_high_only", ".part-OVR").has_value());

    auto r = vie2e::run(inst_, vie2e::restore_cmd(workdir, "OVR"));
    ASSERT_EQ(r.exit_code, 0) << tail(r.err);
    EXPECT_EQ(r.reply, "OK");
    EXPECT_TRUE(r.out == second) << r.out.size();
}

// A selective restore of a member near the end of a cpio saveset moves the read
// position on the appliance and gives that member's bytes.
TEST_F(VederiviE2e, SelectiveRestoreSeeks) {
    ASSERT_NO_FATAL_FAILURE(start());
    vie2e::write_vi_device(inst_, "vih", "vi_default_high", appliance_);
    const std::string workdir = "VMQ:DS@vih";
    const fs::path tree = inst_.scratch() / "tree";
    fs::create_directories(tree);
    e2e::write_random(tree / "a.bin", 300000, 1);
    e2e::write_random(tree / "b.bin", 1500000, 2);
    e2e::write_random(tree / "c.bin", 200000, 3);
    const fs::path arc = inst_.scratch() / "tree.cpio";
    ASSERT_EQ(0, lise2e::make_newc(tree, arc));
    const std::string archive = e2e::slurp(arc);
    auto b = vie2e::run(inst_, vie2e::backup_cmd(workdir, "SEL", "cpio"), arc);
    ASSERT_EQ(b.exit_code, 0) << tail(b.err);
    ASSERT_EQ(b.reply, "OK");

    size_t archive_end = 0;
    size_t start = 0, end = 0;
    for (const auto& m : lise2e::archive_members(archive, &archive_end))
        if (m.name == "c.bin") start = m.start, end = m.end;
    ASSERT_GT(start, 1u << 20);
    std::ofstream(inst_.home() / "lis/SEL.sel", std::ios::trunc)
        << "selection\n\"c.bin\" f 1 " << start << " " << end << "\n";
    auto r = vie2e::run(inst_, vie2e::restore_cmd(workdir, "SEL", "s", "cpio"));
    ASSERT_EQ(r.exit_code, 0) << tail(r.err);
    EXPECT_EQ(r.reply, "OK");
    const std::string member = archive.substr(start, end - start);
    ASSERT_GE(r.out.size(), member.size());
    // The header comes back with lower-case hex fields; the rest byte for byte.
    EXPECT_EQ(lise2e::fold_case(member.substr(0, 110)), r.out.substr(0, 110));
    EXPECT_TRUE(r.out.compare(110, member.size() - 110, member, 110, std::string::npos) == 0);
    EXPECT_LT(r.out.size(), archive.size() / 2);
    EXPECT_NE(worker_logs().find("DS_Move_Cursor: Successful."), std::string::npos);
}

struct SecretRow {
    const char* name;
    bool braced;  // the secret in its encrypted form, in braces
};

void PrintTo(const SecretRow& row, std::ostream* os) { *os << row.name; }

class VederiviSecrets : public VederiviE2e, public ::testing::WithParamInterface<SecretRow> {};

// The appliance only lets the right password in, so the transfers show the secret was
// used; afterwards no form of it is found in any file of the installation, in the
// worker's error output or in the reply.
TEST_P(VederiviSecrets, NoFormOfTheSecretIsLeftBehind) {
    const std::string access = "AKv4Qz7Distinct";
    const std::string secret = "Sk9#w/Zq!Secret-v4";
    const std::string store = "vi_default_high";
    ASSERT_NO_FATAL_FAILURE(start({{access, secret}}, access, secret));
    // Full worker logging: a leak at any level must show.
    for (const char* name : {"ktpd.ini", "kelva.ini"}) {
        const fs::path p = inst_.home() / name;
        std::string t = e2e::slurp(p);
        for (size_t at = t.find("Log_Levels=012\n"); at != std::string::npos; at = t.find("Log_Levels=012\n"))
            t.replace(at, 15, "Log_Levels=0123456\n");
        std::ofstream(p, std::ios::trunc) << t;
    }
    std::string stored = secret, encrypted;
    if (GetParam().braced) {
        char enc[KBC_MAX_ENC_PASSWORD_LEN + 1] = {};
        ASSERT_EQ(kbc_encrypt_password(enc, secret.c_str(), sizeof enc, store.c_str()), 0);
        encrypted = enc;
        stored = "{" + encrypted + "}";
    }
    const std::string workdir = "VMQ:DS@" + vie2e::vi_device_name(access, stored, appliance_, store);
    const fs::path data_path = inst_.scratch() / "data";
    e2e::write_random(data_path, 200000, 0x5EC2);
    auto b = vie2e::run(inst_, vie2e::backup_cmd(workdir, "SEC"), data_path);
    ASSERT_EQ(b.exit_code, 0) << tail(b.err);
    EXPECT_EQ(b.reply, "OK");
    auto r = vie2e::run(inst_, vie2e::restore_cmd(workdir, "SEC"));
    ASSERT_EQ(r.exit_code, 0) << tail(r.err);
    EXPECT_EQ(r.reply, "OK");
    EXPECT_TRUE(r.out == e2e::slurp(data_path));

    std::vector<std::pair<std::string, std::string>> forms = {
        {"secret", secret},
        {"URL-encoded", vie2e::percent_encode(secret)},
        {"URL-encoded (lower case)", vie2e::percent_encode(secret, false)},
        {"legacy hash", vie2e::legacy_hash(secret, access)},
        {"legacy hash (lower case)", vie2e::lower(vie2e::legacy_hash(secret, access))},
        // The access key is an identifier, and masked as the secret is.
        {"access key", access},
        {"access key URL-encoded", vie2e::percent_encode(access)},
    };
    if (!encrypted.empty()) {
        forms.emplace_back("encrypted", encrypted);
        forms.emplace_back("encrypted (lower case)", vie2e::lower(encrypted));
        forms.emplace_back("encrypted (upper case)", [&] {
            std::string u = encrypted;
            std::transform(u.begin(), u.end(), u.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            return u;
        }());
    }
    auto places = vie2e::files_below(inst_.home());
    ASSERT_FALSE(places.empty());
    bool saw_vi_log = false;
    for (const auto& [path, text] : places)
        if (path.filename().string().rfind("ktpd_vi_", 0) == 0) saw_vi_log = true;
    EXPECT_TRUE(saw_vi_log) << "no ktpd_vi log below the installation";
    places.emplace_back("backup reply", b.reply);
    places.emplace_back("restore reply", r.reply);
    places.emplace_back("backup error output", b.err);
    places.emplace_back("restore error output", r.err);
    for (const auto& [place, text] : places)
        for (const auto& [form, value] : forms) EXPECT_EQ(text.find(value), std::string::npos) << form << " in " << place;
}

INSTANTIATE_TEST_SUITE_P(Forms, VederiviSecrets,
                         ::testing::Values(SecretRow{"Plain", false}, SecretRow{"Braced", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
