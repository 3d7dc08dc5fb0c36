// vederivi_sim: serves simulated appliances until SIGTERM, SIGINT or the control
// command "quit".
//
//   vederivi_sim [--config FILE] [--ready FILE] [--control SOCKET] [--strict]
//                [--address A] [--command-port N] [--data-port N] [--serial S]
//
// Without --config one member is served on --address (default 127.0.0.1). Once every
// port listens, each member's "<name> <address> <command port> <data port>" line is
// printed and written to the ready file.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "vederivi/osclt_runtime.h"
#include "vederivi_sim.hpp"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: vederivi_sim [--config FILE] [--ready FILE] [--control SOCKET] [--strict]\n"
                 "                    [--address A] [--command-port N] [--data-port N] [--serial S]\n");
}

// Library failure lines without a session log would go to syslog; the simulator keeps quiet.
void no_syslog(int, const char*) {}

void quit() {
    kill(getpid(), SIGTERM);
}

bool port_arg(const char* text, std::uint16_t* out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || v < 0 || v > 65535) return false;
    *out = static_cast<std::uint16_t>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string configPath, readyPath, controlPath;
    bool strict = false;
    vederivi_sim::MemberConfig single;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--strict") {
            strict = true;
        } else if (next == nullptr) {
            usage();
            return 2;
        } else if (a == "--config") {
            configPath = argv[++i];
        } else if (a == "--ready") {
            readyPath = argv[++i];
        } else if (a == "--control") {
            controlPath = argv[++i];
        } else if (a == "--address") {
            single.address = argv[++i];
        } else if (a == "--serial") {
            single.serial = argv[++i];
        } else if (a == "--command-port" || a == "--data-port") {
            if (!port_arg(argv[++i], a == "--command-port" ? &single.command_port : &single.data_port)) {
                usage();
                return 2;
            }
        } else {
            usage();
            return 2;
        }
    }
    osCltTbl_SetSyslogSink(no_syslog);

    std::vector<vederivi_sim::MemberConfig> members;
    std::string configText, error;
    if (!configPath.empty()) {
        std::ifstream in(configPath, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        configText = s.str();
        bool configStrict = false;
        if (!in || !vederivi_sim::parse_config(configText, &members, &configStrict, &error)) {
            std::fprintf(stderr, "vederivi_sim: %s\n",
                         in ? error.c_str() : ("cannot read " + configPath).c_str());
            return 2;
        }
        strict = strict || configStrict;
    } else {
        members.push_back(single);
    }

    // Signals are taken by sigwait below; every thread started from here inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    vederivi_sim::Simulator sim(strict);
    sim.set_quit_hook(quit);
    for (auto& m : members) sim.add_member(m);
    for (int i = 0; i < sim.member_count() && !configText.empty(); ++i)
        if (!vederivi_sim::seed_model_from_config(configText, i, sim.model(i), &error)) {
            std::fprintf(stderr, "vederivi_sim: %s\n", error.c_str());
            return 2;
        }
    if (!sim.start(&error)) {
        std::fprintf(stderr, "vederivi_sim: %s\n", error.c_str());
        return 1;
    }
    if (!controlPath.empty() && !sim.start_control(controlPath, &error)) {
        std::fprintf(stderr, "vederivi_sim: %s\n", error.c_str());
        return 1;
    }
    const std::string ready = sim.ready_text();
    if (!readyPath.empty()) {
        // Written whole under another name first, so a reader never sees half of it.
        const std::string tmp = readyPath + ".tmp";
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out << ready;
        }
        if (std::rename(tmp.c_str(), readyPath.c_str()) != 0) {
            std::fprintf(stderr, "vederivi_sim: cannot write %s\n", readyPath.c_str());
            return 1;
        }
    }
    std::fputs(ready.c_str(), stdout);
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stopSignals, &sig);
    sim.stop();
    return 0;
}
