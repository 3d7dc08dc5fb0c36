// Steering from outside: the line commands, the Unix control socket that serves them,
// the JSON state dump and the JSON configuration.
#include <arpa/inet.h>
#include <fcntl.h>
#include <jansson.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "simulator_impl.hpp"

namespace vederivi_sim {

namespace {

// Splits on whitespace alone. There is no quoting, so an argument cannot contain a space, and a
// blank line gives an empty vector.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Base 0 lets the prefix choose the radix: "16", "0x10" and "020" all give 16. On failure *out
// keeps its old value.
bool to_i64(const std::string& text, std::int64_t* out) {
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would look like a range error here.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 0);
    // Empty text needs its own test: strtoll would return 0 with end at the terminator, which
    // looks like a full match. The test on *end refuses trailing characters, as in "12x".
    if (text.empty() || errno != 0 || *end != '\0') return false;
    *out = v;
    return true;
}

bool to_port(const std::string& text, Port* out) {
    if (text == "command" || text == "cmd")
        *out = Port::Command;
    else if (text == "data")
        *out = Port::Data;
    else if (text == "any")
        *out = Port::Any;
    else
        return false;
    return true;
}

// "any" becomes -1, which lies outside the 0 to 255 range accepted for a number and so cannot
// collide with a real opcode.
bool to_opcode(const std::string& text, int* out) {
    std::int64_t v = 0;
    if (text == "any") {
        *out = -1;
        return true;
    }
    if (!to_i64(text, &v) || v < 0 || v > 255) return false;
    *out = static_cast<int>(v);
    return true;
}

// Reads two digits per byte, so "1fa0" gives 31 and 160. An odd length is refused, and empty text
// succeeds with no bytes. After a failure *out may hold the bytes converted so far, so callers
// must look at the result first.
bool hex_bytes(const std::string& text, std::vector<std::uint8_t>* out) {
    if (text.size() % 2 != 0) return false;
    out->clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        std::int64_t v = 0;
        if (!to_i64("0x" + text.substr(i, 2), &v)) return false;
        out->push_back(static_cast<std::uint8_t>(v));
    }
    return true;
}

// Takes over the caller's reference and releases it, so j must not be used afterwards. The compact
// form contains no line break, which lets control() send it as a one-line answer.
std::string json_text(json_t* j) {
    char* text = json_dumps(j, JSON_COMPACT);
    std::string out = text != nullptr ? text : "null";
    free(text);
    json_decref(j);
    return out;
}

}  // namespace

// Builds one tree under root. The *_new calls hand each child's reference to its parent, so
// releasing root in json_text() frees the whole tree.
std::string Simulator::dump_json() const {
    json_t* root = json_object();
    json_object_set_new(root, "strict", json_boolean(impl_->strict));
    json_t* ms = json_array();
    for (int i = 0; i < member_count(); ++i) {
        Member& m = *impl_->members[static_cast<std::size_t>(i)];
        json_t* jm = json_object();
        {
            // Configuration, faults and the received count are read under one lock and so belong
            // to the same moment. The lock ends with this block, before the model is asked for its
            // own JSON.
            std::lock_guard lock(m.mutex);
            const MemberConfig& c = m.config;
            json_object_set_new(jm, "name", json_string(m.config_name.c_str()));
            json_object_set_new(jm, "address", json_string(c.address.c_str()));
            json_object_set_new(jm, "command_port", json_integer(c.command_port));
            json_object_set_new(jm, "data_port", json_integer(c.data_port));
            json_object_set_new(jm, "online", json_boolean(m.online));
            json_object_set_new(jm, "serial", json_string(c.serial.c_str()));
            json_object_set_new(jm, "skew_seconds", json_integer(c.clock_skew_seconds));
            json_object_set_new(jm, "min_version", json_integer(c.min_version));
            json_object_set_new(jm, "max_version", json_integer(c.max_version));
            json_object_set_new(jm, "job_end_status", json_integer(c.job_end_status));
            // Key bytes and passwords stay inside: only their shape is shown.
            json_object_set_new(jm, "secure_key_length", json_integer(c.secure.key_length));
            json_object_set_new(jm, "secure_iterations", json_integer(c.secure.iterations));
            json_t* clients = json_array();
            for (const auto& e : c.clients) json_array_append_new(clients, json_string(e.identifier.c_str()));
            json_object_set_new(jm, "clients", clients);
            json_t* faults = json_array();
            for (const auto& f : m.faults) {
                json_t* jf = json_object();
                json_object_set_new(jf, "port", json_string(port_name(f.port)));
                // An opcode of -1 stands for a fault set with "any".
                json_object_set_new(jf, "opcode", json_integer(f.opcode));
                json_object_set_new(jf, "kind", json_string(fault_name(f.kind)));
                json_object_set_new(jf, "value", json_integer(f.value));
                json_object_set_new(jf, "nth", json_integer(f.nth));
                json_object_set_new(jf, "times", json_integer(f.times));
                json_object_set_new(jf, "seen", json_integer(f.seen));
                json_array_append_new(faults, jf);
            }
            json_object_set_new(jm, "faults", faults);
            json_object_set_new(jm, "received", json_integer(static_cast<json_int_t>(m.received.size())));
        }
        // The model delivers its state as text. Parsing it again nests it as real JSON instead of
        // one escaped string; if it does not parse, "stores" becomes an empty array.
        json_t* model = json_loads(m.model.to_json().c_str(), 0, nullptr);
        json_object_set_new(jm, "stores", model != nullptr ? model : json_array());
        json_array_append_new(ms, jm);
    }
    json_object_set_new(root, "members", ms);
    json_t* vs = json_array();
    for (const Violation& v : violations()) {
        json_t* jv = json_object();
        json_object_set_new(jv, "member", json_string(v.member.c_str()));
        json_object_set_new(jv, "port", json_string(port_name(v.port)));
        json_object_set_new(jv, "opcode", json_integer(v.opcode));
        json_object_set_new(jv, "exchange_id", json_integer(v.exchange_id));
        json_object_set_new(jv, "what", json_string(v.what.c_str()));
        json_array_append_new(vs, jv);
    }
    json_object_set_new(root, "violations", vs);
    return json_text(root);
}

// Runs one command line and returns the answer without its final newline, which control_main()
// adds. Answers start with "OK" or "ERR". The text must stay on one line, because a client finds
// the end of an answer by the newline.
std::string Simulator::control(const std::string& line) {
    const std::vector<std::string> w = words(line);
    if (w.empty()) return "ERR empty command";
    const std::string& cmd = w[0];
    if (cmd == "members") {
        std::string t = ready_text();
        // The list of members has line breaks of its own; they become semicolons so that the
        // answer stays a single line.
        for (char& ch : t)
            if (ch == '\n') ch = ';';
        return "OK " + t;
    }
    if (cmd == "dump") return "OK " + dump_json();
    if (cmd == "violations") return "OK " + std::to_string(violations().size());
    if (cmd == "quit") {
        if (impl_->quit_hook == nullptr) return "ERR quit not available";
        // For a command from the socket the hook runs on the control thread, and "OK" is sent
        // after it returns. The hook must therefore not call stop_control(), which joins that same
        // thread.
        impl_->quit_hook();
        return "OK";
    }
    // The commands that take a member as their second word. Checking the name first means a
    // misspelled command is reported as such and not as a missing member. A new member command
    // needs an entry here as well as a branch below.
    static const char* const kMemberCommands[] = {"offline", "online", "clear", "skew",  "serial",
                                                  "set",     "fail",   "delay", "fault", "script", "jobend"};
    if (std::find(std::begin(kMemberCommands), std::end(kMemberCommands), cmd) == std::end(kMemberCommands))
        return "ERR unknown command " + cmd;
    if (w.size() < 2) return "ERR missing member";
    const int m = member_index(w[1]);
    if (m < 0) return "ERR unknown member " + w[1];
    if (cmd == "offline" || cmd == "online")
        return set_online(m, cmd == "online") ? "OK" : "ERR cannot listen";
    if (cmd == "clear") {
        clear_faults(m);
        return "OK";
    }
    if (cmd == "skew" && w.size() == 3) {
        std::int64_t s = 0;
        if (!to_i64(w[2], &s)) return "ERR bad seconds";
        set_skew(m, s);
        return "OK";
    }
    if (cmd == "serial" && w.size() == 3)
        return set_property(m, "SerialNumber", w[2]) ? "OK" : "ERR bad serial";
    if (cmd == "set" && w.size() == 4) return set_property(m, w[2], w[3]) ? "OK" : "ERR bad property";
    if (cmd == "jobend" && w.size() == 3) {
        std::int64_t s = 0;
        // The range is checked before the cast, so the enum receives nothing outside 0 to
        // OSCMN_JOB_STATUS_NUMLEVELS - 1.
        if (!to_i64(w[2], &s) || s < 0 || s >= OSCMN_JOB_STATUS_NUMLEVELS) return "ERR bad job status";
        set_job_end_status(m, static_cast<OSCMN_eJobStatusType>(s));
        return "OK";
    }
    // Two layouts share this branch. "fail" and "delay" take member, port, opcode, value and
    // optionally nth and times. "fault" takes a fault name after the opcode, then optionally
    // value, offset, nth and times.
    if ((cmd == "fail" || cmd == "delay" || cmd == "fault") && w.size() >= 5) {
        Fault f;
        if (!to_port(w[2], &f.port) || !to_opcode(w[3], &f.opcode)) return "ERR bad port or opcode";
        std::size_t next = 4;
        if (cmd == "fault") {
            if (!fault_from_name(w[4], &f.kind)) return "ERR unknown fault " + w[4];
            next = 5;
        } else {
            f.kind = cmd == "fail" ? FaultKind::Status : FaultKind::Delay;
        }
        // Numbers that are left out keep these presets, so a short command makes a fault with nth
        // 1 and times 1.
        std::int64_t nums[4] = {0, 0, 1, 1};  // value, offset, nth, times
        const std::size_t slots = cmd == "fault" ? 4 : 3;
        for (std::size_t i = 0; next + i < w.size(); ++i) {
            if (i >= slots) return "ERR too many arguments";
            // "fail" and "delay" have no offset, so their numbers after the first skip slot 1.
            // With "fail m data 5 7 2 3" the 7 goes to slot 0, the 2 to slot 2 and the 3 to slot
            // 3: value 7, offset 0, nth 2, times 3.
            const std::size_t slot = cmd == "fault" || i == 0 ? i : i + 1;
            if (!to_i64(w[next + i], &nums[slot])) return "ERR bad number " + w[next + i];
        }
        if (cmd != "fault" && next >= w.size()) return "ERR missing value";
        // These three become unsigned below, where a negative number would turn into a huge one.
        // The value itself may be negative.
        if (nums[2] < 0 || nums[3] < 0 || nums[1] < 0) return "ERR bad counts";
        f.value = nums[0];
        f.offset = static_cast<std::uint32_t>(nums[1]);
        f.nth = static_cast<std::uint32_t>(nums[2]);
        f.times = static_cast<std::uint32_t>(nums[3]);
        add_fault(m, f);
        return "OK";
    }
    if (cmd == "script" && (w.size() == 4 || w.size() == 5)) {
        Port p;
        std::vector<std::uint8_t> bytes;
        // A scripted reply needs one definite port, so "any" is refused here although to_port()
        // accepts it.
        if (!to_port(w[2], &p) || p == Port::Any || !hex_bytes(w[3], &bytes)) return "ERR bad script";
        // The exact word "raw" is what turns the last argument of script_reply() to false; a
        // different fifth word is ignored.
        const bool raw = w.size() == 5 && w[4] == "raw";
        script_reply(m, p, std::move(bytes), !raw);
        return "OK";
    }
    return "ERR unknown command " + cmd;
}

// Body of the control thread. It serves all clients from one poll loop, so their commands run one
// after another and a slow command holds up the other clients. It ends when the wake pipe becomes
// readable or poll fails, and closes the client sockets; the listening socket and the pipe are
// left to stop_control().
void Simulator::Impl::control_main() {
    struct Client {
        int fd;
        // Bytes received but not yet ended by a newline. A command may arrive in several reads,
        // and a last line without a newline is dropped when the client closes.
        std::string pending;
    };
    std::vector<Client> clients;
    while (true) {
        // Rebuilt on each round with a fixed layout: slot 0 is the listening socket, slot 1 the
        // wake pipe, and client k sits in slot k + 2.
        std::vector<pollfd> fds{{control_fd, POLLIN, 0}, {control_wake[0], POLLIN, 0}};
        for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Tested before the sockets, so a stop request takes effect without serving further
        // commands from this round.
        if (fds[1].revents != 0) break;
        if ((fds[0].revents & POLLIN) != 0) {
            const int fd = accept4(control_fd, nullptr, nullptr, SOCK_CLOEXEC);
            // The new client goes to the end of the list and has no slot in fds yet. Earlier
            // clients keep their positions, and the new one is polled from the next round on.
            if (fd >= 0) clients.push_back({fd, {}});
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            // Hangups and errors count as well as input: the read below then returns 0 or -1, and
            // the client is closed.
            if (fds[i].revents == 0) continue;
            Client& c = clients[i - 2];
            char buf[4096];
            const ssize_t n = read(c.fd, buf, sizeof buf);
            // Complete lines are removed as they are handled, so a long pending text normally
            // means a line that never ends. The limit is tested before appending, so pending can
            // exceed 65536 by up to one buffer before the next read closes the client.
            if (n <= 0 || c.pending.size() > 65536) {
                close(c.fd);
                c.fd = -1;
                continue;
            }
            c.pending.append(buf, static_cast<std::size_t>(n));
            // One read can bring several commands. They are answered in order, and the unfinished
            // rest waits for the next read.
            for (std::size_t nl; (nl = c.pending.find('\n')) != std::string::npos;) {
                const std::string line = c.pending.substr(0, nl);
                c.pending.erase(0, nl + 1);
                const std::string answer = owner->control(line) + "\n";
                // Without MSG_NOSIGNAL, a client that has already gone would raise SIGPIPE, which
                // by default ends the whole process.
                if (send(c.fd, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) break;
            }
        }
        // Closed clients are removed after the loop; erasing them inside it would shift the list
        // and break the i - 2 mapping to fds.
        std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
    }
    for (const Client& c : clients) close(c.fd);
}

// Until a hook is set, and again after setting null, "quit" is answered with an error. Set it
// before start_control() so that it is in place for the first client.
void Simulator::set_quit_hook(void (*hook)()) {
    impl_->quit_hook = hook;
}

// Opens the socket and starts the thread that serves it. Do not call it again before
// stop_control(): it would unlink the socket in use, and assigning to a control_thread that is
// still joinable terminates the process.
bool Simulator::start_control(const std::string& path, std::string* error) {
    sockaddr_un sa{};
    // A path that exactly fills sun_path is refused too, because the copy below includes the
    // terminating zero.
    if (path.size() >= sizeof sa.sun_path) {
        *error = "control socket path too long";
        return false;
    }
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    // A socket left by an earlier run is replaced; any other file is left alone.
    struct stat st {};
    // bind() fails when the path already exists, hence the removal. lstat() does not follow links,
    // so a symbolic link to a socket is not taken for a socket and stays.
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Only the owner may steer the simulator.
    const mode_t old = umask(0077);
    // bind() creates the socket file, so it has to run under the narrowed umask. The chain stops
    // at the first failure, which leaves errno for the message below. The umask belongs to the
    // whole process and is therefore restored directly afterwards.
    const bool ok =
        fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && listen(fd, 8) == 0;
    umask(old);
    if (!ok || pipe2(impl_->control_wake, O_CLOEXEC) != 0) {
        *error = path + ": " + std::strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    // These fields must be set before the thread starts, because control_main() reads control_fd
    // and calls control() through owner.
    impl_->owner = this;
    impl_->control_fd = fd;
    impl_->control_path = path;
    impl_->control_thread = std::thread([this] { impl_->control_main(); });
    return true;
}

// Must run on a thread other than the control thread, since it waits for that one. A second call
// does nothing, because control_fd is -1 after the first.
void Simulator::Impl::stop_control() {
    if (control_fd < 0) return;
    const char b = 1;
    // The loop polls without a timeout, so this byte is what wakes it and makes it leave.
    if (write(control_wake[1], &b, 1) != 1) {
    }
    // The join comes before the closes: while the thread runs it still polls these descriptors,
    // and a closed number could be reused for something else.
    if (control_thread.joinable()) control_thread.join();
    close(control_fd);
    close(control_wake[0]);
    close(control_wake[1]);
    unlink(control_path.c_str());
    control_fd = -1;
}

// ---------------------------------------------------------------------------
// Configuration
// ---------------------------------------------------------------------------
namespace {

// A missing key is a success that leaves *out alone, so callers put the default there first. A
// JSON null, a real number such as 1.0 or a value above max is an error.
bool get_uint(json_t* obj, const char* key, std::uint64_t max, std::uint64_t* out, std::string* error) {
    json_t* v = json_object_get(obj, key);
    if (v == nullptr) return true;
    if (!json_is_integer(v) || json_integer_value(v) < 0 ||
        static_cast<std::uint64_t>(json_integer_value(v)) > max) {
        *error = std::string("\"") + key + "\" must be an integer from 0 to " + std::to_string(max);
        return false;
    }
    *out = static_cast<std::uint64_t>(json_integer_value(v));
    return true;
}

bool get_bool(json_t* obj, const char* key, bool* out, std::string* error) {
    json_t* v = json_object_get(obj, key);
    if (v == nullptr) return true;
    if (!json_is_boolean(v)) {
        *error = std::string("\"") + key + "\" must be true or false";
        return false;
    }
    *out = json_is_true(v);
    return true;
}

// A store of the configuration reports what a store made by a client reports; each
// capability can be switched off in its "capabilities" object.
bool take_store_capabilities(json_t* js, OSCMN_sObjectStoreCapabilitiesType* c, std::string* error) {
    c->SupportStorageModeVariableBlockDedupe = true;
    c->SupportStorageModeFixedBlockDedupe = true;
    c->SupportStorageModeNoDedupe = true;
    c->SupportCloneExtent = true;
    json_t* jc = json_object_get(js, "capabilities");
    if (jc == nullptr) return true;
    if (!json_is_object(jc)) {
        *error = "\"capabilities\" must be an object";
        return false;
    }
    // Pairs each key with a pointer to the matching member, so one loop serves all the flags. A
    // new capability needs a default above and a row here.
    const struct {
        const char* key;
        bool OSCMN_sObjectStoreCapabilitiesType::*field;
    } fields[] = {{"SupportStorageModeVariableBlockDedupe",
                   &OSCMN_sObjectStoreCapabilitiesType::SupportStorageModeVariableBlockDedupe},
                  {"SupportStorageModeFixedBlockDedupe",
                   &OSCMN_sObjectStoreCapabilitiesType::SupportStorageModeFixedBlockDedupe},
                  {"SupportStorageModeNoDedupe", &OSCMN_sObjectStoreCapabilitiesType::SupportStorageModeNoDedupe},
                  {"SupportCloneExtent", &OSCMN_sObjectStoreCapabilitiesType::SupportCloneExtent}};
    for (const auto& f : fields) {
        // Starts from the current value, so a missing key writes back what was there.
        bool v = c->*f.field;
        if (!get_bool(jc, f.key, &v, error)) return false;
        c->*f.field = v;
    }
    return true;
}

bool get_string(json_t* obj, const char* key, std::string* out, std::string* error) {
    json_t* v = json_object_get(obj, key);
    if (v == nullptr) return true;
    if (!json_is_string(v)) {
        *error = std::string("\"") + key + "\" must be a string";
        return false;
    }
    *out = json_string_value(v);
    return true;
}

// Overlays the JSON on the defaults already in *m. On failure *m may be partly changed, so the
// caller must discard it. The properties have to come last because their defaults are computed
// from the fields read before them.
bool parse_member(json_t* jm, MemberConfig* m, std::string* error) {
    if (!json_is_object(jm)) {
        *error = "a member must be an object";
        return false;
    }
    std::uint64_t v = 0;
    if (!get_string(jm, "name", &m->name, error) || !get_string(jm, "address", &m->address, error) ||
        !get_string(jm, "serial", &m->serial, error))
        return false;
    in_addr a{};
    if (inet_pton(AF_INET, m->address.c_str(), &a) != 1 || (ntohl(a.s_addr) >> 24) != 127) {
        *error = "member address must be a loopback address: " + m->address;
        return false;
    }
    // v is loaded with the present value before each of these reads, so a missing key passes the
    // default through the narrowing cast unchanged. The maximum given to get_uint() matches the
    // width of the target.
    v = m->command_port;
    if (!get_uint(jm, "command_port", 65535, &v, error)) return false;
    m->command_port = static_cast<std::uint16_t>(v);
    v = m->data_port;
    if (!get_uint(jm, "data_port", 65535, &v, error)) return false;
    m->data_port = static_cast<std::uint16_t>(v);
    v = m->min_version;
    if (!get_uint(jm, "min_version", 255, &v, error)) return false;
    m->min_version = static_cast<std::uint8_t>(v);
    v = m->max_version;
    if (!get_uint(jm, "max_version", 255, &v, error)) return false;
    m->max_version = static_cast<std::uint8_t>(v);
    v = m->job_end_status;
    if (!get_uint(jm, "job_end_status", OSCMN_JOB_STATUS_NUMLEVELS - 1, &v, error)) return false;
    m->job_end_status = static_cast<OSCMN_eJobStatusType>(v);
    if (!get_uint(jm, "max_body_size", 0xFFFFFFFFu, &v, error)) return false;
    // v was not reloaded for this key and still holds the job end status if the key is missing,
    // hence the separate test for its presence.
    if (json_object_get(jm, "max_body_size") != nullptr) m->max_body_size = static_cast<std::uint32_t>(v);
    // Benchmarks switch off what only tests need: the record of received frames and the
    // re-hash of every stored chunk.
    for (auto [key, flag] : {std::pair<const char*, bool*>{"keep_received", &m->keep_received},
                             std::pair<const char*, bool*>{"verify_chunks", &m->verify_chunks}}) {
        json_t* b = json_object_get(jm, key);
        if (b == nullptr) continue;
        if (!json_is_boolean(b)) {
            *error = std::string("\"") + key + "\" must be true or false";
            return false;
        }
        *flag = json_is_true(b);
    }
    json_t* skew = json_object_get(jm, "skew_seconds");
    if (skew != nullptr) {
        if (!json_is_integer(skew)) {
            *error = "\"skew_seconds\" must be an integer";
            return false;
        }
        // A skew may be negative, which is why get_uint() is not used for it.
        m->clock_skew_seconds = json_integer_value(skew);
    }
    if (json_t* js = json_object_get(jm, "secure"); js != nullptr) {
        // Unlike the iterations below, the key length does not fall back to its preset: a "secure"
        // object without "key_length" sets it to 0.
        v = 0;
        if (!get_uint(js, "key_length", 64, &v, error)) return false;
        m->secure.key_length = static_cast<std::uint32_t>(v);
        v = m->secure.iterations;
        if (!get_uint(js, "iterations", 0xFFFFFFFFu, &v, error)) return false;
        m->secure.iterations = static_cast<std::uint32_t>(v);
        std::string key;
        if (!get_string(js, "key", &key, error)) return false;
        if (!key.empty()) {
            std::vector<std::uint8_t> bytes;
            // Two digits make one byte, so 128 digits are the 64 bytes that "key_length" also
            // allows at most. The length is tested first, so no more than 64 bytes reach the copy
            // below.
            if (key.size() > 128 || !hex_bytes(key, &bytes)) {
                *error = "\"key\" must be at most 64 bytes of hexadecimal";
                return false;
            }
            std::copy(bytes.begin(), bytes.end(), m->secure.key.begin());
            m->random_key = false;
        }
    }
    if (json_t* jc = json_object_get(jm, "clients"); jc != nullptr) {
        std::size_t i;
        json_t* e;
        json_array_foreach(jc, i, e) {
            ClientEntry ce;
            if (!get_string(e, "identifier", &ce.identifier, error) ||
                !get_string(e, "password", &ce.password, error))
                return false;
            m->clients.push_back(std::move(ce));
        }
    }
    // Computed here, after names, ports and the other fields have their final values; moving it up
    // would base the defaults on the presets.
    m->properties = default_properties(*m);
    m->properties_set = true;
    if (json_t* jp = json_object_get(jm, "properties"); jp != nullptr) {
        const char* key;
        json_t* value;
        json_object_foreach(jp, key, value) {
            // set_property() takes text, so booleans and integers are written out first: true
            // becomes "true" and 5 becomes "5". Null, real numbers, arrays and objects arrive as
            // empty text.
            std::string text = json_is_string(value)    ? json_string_value(value)
                               : json_is_boolean(value) ? (json_is_true(value) ? "true" : "false")
                               : json_is_integer(value) ? std::to_string(json_integer_value(value))
                                                        : "";
            if (!set_property(m->properties, key, text)) {
                *error = std::string("bad property \"") + key + "\"";
                return false;
            }
        }
    }
    return true;
}

// The caller owns the returned root and must release it with json_decref(). Null means failure
// with *error filled in. A key given twice in one object is an error instead of the later value
// silently winning.
json_t* load_json(const std::string& text, std::string* error) {
    json_error_t je;
    json_t* root = json_loads(text.c_str(), JSON_REJECT_DUPLICATES, &je);
    if (root == nullptr)
        *error = std::string("configuration: ") + je.text + " at line " + std::to_string(je.line);
    else if (!json_is_object(root)) {
        *error = "configuration must be a JSON object";
        json_decref(root);
        root = nullptr;
    }
    return root;
}

}  // namespace

// Members are appended in the order of the array. When a later one is bad, the earlier ones are
// already in *members, so use the vector only after a true result. The "stores" of a member are
// not read here; seed_model_from_config() does that from the same text.
bool parse_config(const std::string& text, std::vector<MemberConfig>* members, bool* strict,
                  std::string* error) {
    json_t* root = load_json(text, error);
    if (root == nullptr) return false;
    bool ok = true;
    // Without the key *strict keeps the caller's value; a value other than true, even a number or
    // a string, counts as false.
    if (json_t* s = json_object_get(root, "strict"); s != nullptr) *strict = json_is_true(s);
    json_t* jms = json_object_get(root, "members");
    if (!json_is_array(jms) || json_array_size(jms) == 0) {
        *error = "\"members\" must be a non-empty array";
        ok = false;
    }
    std::size_t i;
    json_t* jm;
    if (ok) json_array_foreach(jms, i, jm) {
            MemberConfig m;
            if (!parse_member(jm, &m, error)) {
                ok = false;
                break;
            }
            members->push_back(std::move(m));
        }
    json_decref(root);
    return ok;
}

bool load_config(const std::string& path, std::vector<MemberConfig>* members, bool* strict,
                 std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    return parse_config(s.str(), members, strict, error);
}

// Parses the configuration text again and creates the stores of the member at position
// memberIndex. A member without "stores" succeeds with nothing added. Work stops at the first
// failure, and what was created before it stays in the model. Pass an empty *error, since the
// general messages are set only when it is still empty.
bool seed_model_from_config(const std::string& text, int memberIndex, ApplianceModel& model,
                            std::string* error) {
    json_t* root = load_json(text, error);
    if (root == nullptr) return false;
    json_t* jm = json_array_get(json_object_get(root, "members"), static_cast<std::size_t>(memberIndex));
    json_t* stores = jm != nullptr ? json_object_get(jm, "stores") : nullptr;
    bool ok = true;
    std::size_t i;
    json_t* js;
    json_array_foreach(stores, i, js) {
        OSCMN_sObjectStoreType store{};
        std::string key, description;
        // The write policy's bandwidth mode: 0 high only (the default), 1 low only,
        // 2 both with high by default, 3 both with low by default.
        std::uint64_t mode = OSCMN_WRITEBANDWIDTHMODE_HIGH_ONLY;
        const bool mode_ok = get_uint(js, "write_bandwidth_mode", OSCMN_WRITEBANDWIDTHMODE_BOTH_DEFAULT_LOW, &mode, error);
        store.WritePolicy.WriteBandwidthMode = static_cast<OSCMN_eWriteBandwidthModeType>(mode);
        // The operands run from left to right and stop at the first failure, so create_store() is
        // reached only with a completely filled store. A specific message from a getter is kept;
        // the general one below covers the steps that set none.
        if (!mode_ok || !take_store_capabilities(js, &store.Capabilities, error) || !get_string(js, "key", &key, error) || !get_string(js, "description", &description, error) ||
            !set_counted(&store.Key.StringSize, store.Key.String, sizeof store.Key.String, key) ||
            !set_counted(&store.Description.StringSize, store.Description.String,
                         sizeof store.Description.String, description) ||
            model.create_store(store) != 0) {
            if (error->empty()) *error = "cannot create store \"" + key + "\"";
            ok = false;
            break;
        }
        if (json_t* team = json_object_get(js, "team"); team != nullptr) {
            OSCMN_sObjectStoreTeamingType t{};
            std::string uuid;
            std::vector<std::uint8_t> bytes;
            std::uint64_t index = 0;
            // A missing uuid leaves bytes empty, and the test for 16 bytes then rejects it. The
            // index stops at 63 because it also selects a bit of a 64-bit mask.
            if (!get_string(team, "uuid", &uuid, error) || !hex_bytes(uuid, &bytes) || bytes.size() != 16 ||
                !get_uint(team, "member_index", 63, &index, error)) {
                if (error->empty()) *error = "team needs a 16-byte hexadecimal uuid";
                ok = false;
                break;
            }
            std::copy(bytes.begin(), bytes.end(), t.TeamedObjectStoreUUID.UUID);
            t.TeamMemberIndex = static_cast<std::uint8_t>(index);
            // Sets the bit of this one member: index 3 gives 8. The 64-bit constant matters, since
            // shifting a plain int would be undefined for the higher indexes.
            t.CreationTeamMemberBitMask = std::uint64_t{1} << index;
            model.bind_team(key, t);
        }
        std::size_t j;
        json_t* jo;
        json_array_foreach(json_object_get(js, "objects"), j, jo) {
            OSCMN_sObjectType object{};
            std::string okey, data, meta, tags;
            if (!get_string(jo, "key", &okey, error) || !get_string(jo, "data", &data, error) ||
                !get_string(jo, "meta", &meta, error) || !get_string(jo, "tags", &tags, error) ||
                !set_counted(&object.Key.StringSize, object.Key.String, sizeof object.Key.String, okey) ||
                !set_counted(&object.TagList.StringSize, object.TagList.String, sizeof object.TagList.String,
                             tags) ||
                model.create_object(key, object,
                                    {reinterpret_cast<const std::uint8_t*>(meta.data()), meta.size()}) != 0 ||
                model.write_bytes(key, okey, 0,
                                  {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()}) != 0) {
                if (error->empty()) *error = "cannot create object \"" + okey + "\"";
                ok = false;
                break;
            }
        }
        // The break in the object loop leaves just that loop; this one stops the remaining stores
        // as well.
        if (!ok) break;
    }
    // Reached on success and failure alike, since the loops leave by break and not by return. The
    // js and jo pointers are borrowed from root and end with it.
    json_decref(root);
    return ok;
}

}  // namespace vederivi_sim
