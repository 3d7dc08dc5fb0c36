// Public calls against the appliance simulator in-process: one member on 127.0.0.2 (or a
// team of three on 127.0.0.2 to 127.0.0.4), each port chosen by the system, a store holding
// one object, client credentials, a session log in a scratch file, and helpers that open
// command and data sessions through the public calls.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime_log_capture.hpp"
#include "teaming/member_records.hpp"
#include "vederivi/osclt_api.h"
#include "vederivi/osclt_errors.h"
#include "vederivi/osclt_services.h"
#include "vederivi_sim.hpp"

namespace api_sim {

using vederivi_sim::Port;
using vederivi_sim::Simulator;

// Runs the client library's public calls against a simulator in the same process, so a test can
// look at both ends of a session. SetUp() prepares the log path, options and credentials; a test
// then calls start(), a seed function and the open helpers, in that order. The open helpers pass
// the shared descriptor, options and creds and return the library's code without asserting on it,
// which lets tests expect refusals. TearDown() closes sessions left in the four handles before it
// stops the simulator.
inline const std::string kStore = "apistore";
inline const std::string kObject = "apiobject";
inline constexpr std::int64_t kNow = 1797422400;  // 2026-12-16 12:00:00 UTC

using team_records::set_counted;
using team_records::set_text;

inline OSCMN_sKeyType key(const std::string& k) {
    OSCMN_sKeyType out{};
    set_text(out, k);
    return out;
}

// With the time held at kNow, the simulator's clock gives the same value on every run.
inline std::int64_t fixed_clock() { return kNow; }

// What a data open hands back besides the handle.
struct DataOpenOutputs {
    OSCMN_sServerPropertiesType properties{};
    OSCMN_sObjectStoreType store{};
    OSCMN_sObjectType object{};
    std::uint64_t jobId = 0;
    OSCLT_sTeamMemberConnectionStatusType status{};
    OSCMN_sObjectDataJobTeamingType jobTeaming{};
};

// SetUp() does not start the simulator, so a derived fixture or test picks the number of members
// and the seeding itself. Options, descriptor and creds may be changed up to the open that should
// use them.
class ApiSimTest : public ::testing::Test {
  protected:
    // Starts `members` simulator members (1, or 3 for a team) before the store is seeded.
    // Properties may be changed with sim->set_property() between start() and the opens.
    void start(int members = 1, std::vector<vederivi_sim::ClientEntry> clients = {}) {
        previousClock_ = vederivi_sim::set_clock(&fixed_clock);
        // Set right after the clock is swapped, so TearDown() restores the old clock even when an
        // assertion below ends start() early.
        clockSet_ = true;
        sim = std::make_unique<Simulator>(true);
        for (int i = 0; i < members; ++i) {
            vederivi_sim::MemberConfig m;
            m.address = "127.0.0." + std::to_string(i + 2);
            m.serial = "VSIM-000" + std::to_string(i + 1);
            m.clients = clients;
            // The other helpers address members by this index, so it must equal the loop counter.
            ASSERT_EQ(sim->add_member(m), i);
        }
        std::string error;
        ASSERT_TRUE(sim->start(&error)) << error;
    }

    // A plain store on member 0 with one variable-block object.
    void seed_plain(OSCMN_eDedupeModeType mode = OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE, std::uint32_t block = 0) {
        OSCMN_sObjectStoreType s;
        std::memset(&s, 0, sizeof s);
        set_text(s.Key, kStore);
        s.Status.IsOnline = true;
        s.ConfigState = OSCMN_CONFIG_STATE_CONFIGURED;
        ASSERT_EQ(sim->model(0).create_store(s), 0);
        ASSERT_EQ(sim->model(0).create_object(kStore, object_record(mode, block)), 0);
    }

    // The teamed store on all three members and the object on all of them.
    void seed_team(std::uint64_t duplication = 1) {
        OSCMN_sObjectStoreType s;
        std::memset(&s, 0, sizeof s);
        set_text(s.Key, kStore);
        s.TeamingPolicy.IsTeamed = true;
        s.TeamingPolicy.TeamCapabilities.AllowDegradedOperation = true;
        for (int i = 0; i < 3; ++i) {
            auto& e = s.TeamingPolicy.TeamMembers.TeamMemberArray[i];
            e.IsConfigured = true;
            set_text(e.ServerAddress, sim->address(i));
            // Ports are read from the simulator, so start(3) must have run before a team is
            // seeded.
            e.ServerCommandPort = sim->port(i, Port::Command);
            e.ServerDataPort = sim->port(i, Port::Data);
        }
        s.TeamingPolicy.TeamMembers.NumTeamMembers = 3;
        s.Status.IsOnline = true;
        s.ConfigState = OSCMN_CONFIG_STATE_CONFIGURED;
        // One bit per member: 0b111 names members 0, 1 and 2.
        s.ObjectStoreTeaming.CreationTeamMemberBitMask = 0b111;
        s.ObjectStoreTeaming.LastModifiedTeamMemberBitMask = 0b111;
        // The store's id runs from 0x30 to 0x3F and the object's below from 0x60 to 0x6F, so the
        // two never match.
        for (int b = 0; b < 16; ++b)
            s.ObjectStoreTeaming.TeamedObjectStoreUUID.UUID[b] = static_cast<std::uint8_t>(0x30 + b);
        s.ObjectStoreTeaming.LastModifiedUUID = s.ObjectStoreTeaming.TeamedObjectStoreUUID;
        OSCMN_sObjectType o = object_record(OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE, 0);
        for (int b = 0; b < 16; ++b) o.ObjectTeaming.TeamedObjectUUID.UUID[b] = static_cast<std::uint8_t>(0x60 + b);
        o.ObjectTeaming.CreationTeamMemberBitMask = 0b111;
        o.ObjectTeaming.MetaLastModifiedTeamMemberBitMask = 0b111;
        o.ObjectTeaming.DataLastModifiedTeamMemberBitMask = 0b111;
        o.ObjectTeaming.DataSegmentDuplication = duplication;
        for (int i = 0; i < 3; ++i) {
            // The members get identical store records except for this index, which tells each one
            // its place in the team.
            s.ObjectStoreTeaming.TeamMemberIndex = static_cast<std::uint8_t>(i);
            auto& model = sim->model(i);
            // The order matters: the store must exist before it is bound to the team or given an
            // object, and the object before its teaming data is set.
            ASSERT_EQ(model.create_store(s), 0);
            ASSERT_EQ(model.bind_team(kStore, s.ObjectStoreTeaming), 0);
            ASSERT_EQ(model.create_object(kStore, o), 0);
            ASSERT_EQ(model.set_object_teaming(kStore, kObject, o.ObjectTeaming), 0);
        }
    }

    // Zeroes the record before setting key, dedupe mode and block size. Derived fixtures also use
    // it to add further objects by replacing the key; the seed functions pass block 0 by default,
    // for variable blocks.
    static OSCMN_sObjectType object_record(OSCMN_eDedupeModeType mode, std::uint32_t block) {
        OSCMN_sObjectType o;
        std::memset(&o, 0, sizeof o);
        set_text(o.Key, kObject);
        o.StorageMode.DedupeMode = mode;
        o.StorageMode.FixedBlockSizeUsed = block;
        return o;
    }

    void SetUp() override {
        char tmpl[] = "/tmp/vdv_api_XXXXXX";
        // mkdtemp writes the final name into tmpl, which is why that is a local array and not a
        // literal pointer.
        dir_ = mkdtemp(tmpl);
        logPath_ = dir_ + "/api.log";
        set_text(descriptor.SessionLogId, "apitest");
        descriptor.LogLevel = osClt_SessionLogLevel(OSCLT_LOG_LEVEL_INFO);
        set_text(descriptor.LogFile, logPath_);
        // 64u << 20 is 67108864 bytes, or 64 MiB.
        descriptor.MaxLogfileSize = 64u << 20;
        options.MinProtocolVersion = 4;
        options.MaxProtocolVersion = 11;
        options.ThreadCount = 1;
        options.TeamMemberUTCSpreadThresholdSeconds = 5;
        set_counted(creds.VendorStringSize, creds.VendorString, "Kelva");
        set_counted(creds.ProductVersionStringSize, creds.ProductVersionString, "ktpd 1");
        set_counted(creds.IdentifierStringSize, creds.IdentifierString, "client-7");
        jobReference = OSCMN_sStringType{};
    }

    void TearDown() override {
        OSCMN_sObjectDataJobType job{};
        // Sessions go first, while the simulator can still answer their closing calls. A handle
        // with a null pointer was never opened or is already closed, and is skipped.
        for (auto* h : {&data, &data2})
            if (h->pSessionHandlePointer != nullptr) osCltData_CloseObjectDataSession(h, &job);
        for (auto* h : {&cmd, &cmd2})
            if (h->pSessionHandlePointer != nullptr) osCltCmd_CloseCommandSession(h);
        // sim is still null when a test never called start().
        if (sim) sim->stop();
        sim.reset();
        if (clockSet_) vederivi_sim::set_clock(previousClock_);
        // rmdir removes only an empty directory, so the log file has to go first.
        unlink(logPath_.c_str());
        rmdir(dir_.c_str());
    }

    OSCMN_sAddressPortType address(int member, Port port) const {
        OSCMN_sAddressPortType a{};
        set_text(a.Address, sim->address(member));
        a.PortNumber = sim->port(member, port);
        return a;
    }

    std::int32_t open_cmd(OSCLT_sSessionHandleType* h) {
        const OSCMN_sAddressPortType a = address(0, Port::Command);
        return osCltCmd_OpenCommandSession(&descriptor, &options, &a, &creds, h);
    }
    std::int32_t open_team_cmd(OSCLT_sSessionHandleType* h, const std::string& teamKey,
                               OSCLT_sTeamMemberConnectionStatusType* status) {
        const OSCMN_sAddressPortType a = address(0, Port::Command);
        const OSCMN_sKeyType k = key(teamKey);
        return osCltCmd_OpenTeamedCommandSession(&descriptor, &options, &a, &creds, &k, h, status);
    }
    // The library call needs an address for each output, so a caller that passes no out gets a
    // local set that is thrown away. This opens a session to member 0's data port.
    std::int32_t open_data(OSCLT_sSessionHandleType* h, DataOpenOutputs* out = nullptr,
                           const std::string& object = kObject) {
        DataOpenOutputs local;
        DataOpenOutputs& o = out != nullptr ? *out : local;
        const OSCMN_sAddressPortType a = address(0, Port::Data);
        const OSCMN_sKeyType s = key(kStore), k = key(object);
        return osCltData_OpenObjectDataSession(&descriptor, &options, &a, &creds, &s, &k, &jobReference, h,
                                               &o.properties, &o.store, &o.object, &o.jobId);
    }
    // Unlike open_data(), this fills status and jobTeaming and leaves jobId as it was.
    std::int32_t open_team_data(OSCLT_sSessionHandleType* h, DataOpenOutputs* out = nullptr,
                                const std::string& object = kObject) {
        DataOpenOutputs local;
        DataOpenOutputs& o = out != nullptr ? *out : local;
        const OSCMN_sAddressPortType a = address(0, Port::Data);
        const OSCMN_sKeyType s = key(kStore), k = key(object);
        return osCltData_OpenTeamedObjectDataSession(&descriptor, &options, &a, &creds, &s, &k, &jobReference, h,
                                                     &o.status, &o.properties, &o.store, &o.object, &o.jobTeaming);
    }
    std::int32_t close_data(OSCLT_sSessionHandleType* h, OSCMN_sObjectDataJobType* job = nullptr) {
        OSCMN_sObjectDataJobType local{};
        return osCltData_CloseObjectDataSession(h, job != nullptr ? job : &local);
    }

    // The session context behind a handle (null when the handle is closed).
    static OSCLT_sClientDataSessionContextType* data_context(const OSCLT_sSessionHandleType& h) {
        if (h.pSessionHandlePointer == nullptr) return nullptr;
        return static_cast<OSCLT_sClientDataSessionContextType*>(h.pSessionHandlePointer->pSessionContextPointer);
    }
    // The cast is unchecked, so the handle must belong to a command session; a data handle would
    // be read with the wrong layout.
    static OSCLT_sClientCmdSessionContextType* cmd_context(const OSCLT_sSessionHandleType& h) {
        if (h.pSessionHandlePointer == nullptr) return nullptr;
        return static_cast<OSCLT_sClientCmdSessionContextType*>(h.pSessionHandlePointer->pSessionContextPointer);
    }

    // Messages of the session log file (the lines' prefixes stripped).
    std::vector<std::string> session_log() const {
        std::ifstream in(logPath_, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        std::string s = ss.str();
        // The fixed-size file header is dropped first; a file no longer than the header gives an
        // empty list.
        s = s.size() > OSCLTTBL_LOG_HEADER_SIZE ? s.substr(OSCLTTBL_LOG_HEADER_SIZE) : std::string();
        std::vector<std::string> out;
        std::size_t start = 0;
        while (start < s.size()) {
            std::size_t end = s.find('\n', start);
            // A last line without a newline runs to the end of the text; start then moves past the
            // end and the loop stops.
            if (end == std::string::npos) end = s.size();
            std::string line = s.substr(start, end - start);
            const std::size_t ln = line.find(" : Ln ");
            if (ln != std::string::npos) {
                // The marker is 6 characters long, so the search resumes after it. From "x : Ln 12
                // : Seek done" the text after the next " : " is kept, giving "Seek done"; a line
                // without the marker is kept whole.
                const std::size_t msg = line.find(" : ", ln + 6);
                if (msg != std::string::npos) line = line.substr(msg + 3);
            }
            if (!line.empty() && line[0] != '\0') out.push_back(line);
            start = end + 1;
        }
        return out;
    }
    // Reads the file again on each call and matches any part of a message. Older entries count
    // too, so a repeated message proves nothing new unless the log was cleared in between.
    bool log_has(const std::string& text) const {
        for (const auto& l : session_log())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // Cuts the file by path, header included; a descriptor that a session holds on it keeps its
    // own offset.
    void clear_session_log() const { truncate(logPath_.c_str(), 0); }

    // Sockets of this process connected to any port of any simulator member: a session's
    // transports (the simulator's own accepted sockets have the member as local end).
    int client_connections() const {
        int count = 0;
        DIR* d = opendir("/proc/self/fd");
        if (d == nullptr) return -1;
        while (dirent* e = readdir(d)) {
            const int fd = std::atoi(e->d_name);
            // Skips the standard streams and the directory's own descriptor; the entries "." and
            // ".." convert to 0 and drop out here as well.
            if (fd <= 2 || fd == dirfd(d)) continue;
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            // getpeername fails for plain files and for listening or unconnected sockets, which
            // leaves only connected ones.
            if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) continue;
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
            const std::uint16_t port = ntohs(peer.sin_port);
            // Both address and port must match, so a connection to some other local service is not
            // counted.
            for (int m = 0; m < sim->member_count(); ++m)
                if (sim->address(m) == text &&
                    (port == sim->port(m, Port::Command) || port == sim->port(m, Port::Data)))
                    ++count;
        }
        closedir(d);
        return count;
    }

    // As the first member declared here it is destroyed after the others, so it is still in place
    // while they go.
    RuntimeLogCapture syslogCapture{OSCLT_LOG_LEVEL_ERROR};  // catches lines written without a session log
    std::unique_ptr<Simulator> sim;
    OSCLT_sSessionLogDescriptorType descriptor{};
    OSCLT_sSessionOptionsType options{};
    OSCMN_sCredentialsType creds{};
    OSCMN_sStringType jobReference{};
    OSCLT_sSessionHandleType cmd{}, cmd2{}, data{}, data2{};  // closed at tear-down when still open

  private:
    std::string dir_;
    std::string logPath_;
    vederivi_sim::ClockFn previousClock_ = nullptr;
    bool clockSet_ = false;
};

}  // namespace api_sim
