// dedup_rest_server: serves the REST test store on 127.0.0.1 and prints its port.
//   dedup_rest_server [--port N] [--fault key=value,...]... [--report-holds]
// Fault keys: method, path, skip, times, kind (status|drop|delay), status, body, delay.
// --report-holds prints "held METHOD target" as a delay starts holding a request.
#include "rest_server.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// Fills f from a comma-separated list and gives false on an item without '=', an unknown key or an
// unknown kind; the caller then drops f. A value cannot hold a comma, but it may hold '=', because
// the split is at the first one: "path=a=b,times=2" sets path_contains to "a=b" and times to 2.
bool parse_fault(const std::string& text, dedup_rest::Fault& f) {
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) {
        auto eq = item.find('=');
        if (eq == std::string::npos) return false;
        std::string k = item.substr(0, eq), v = item.substr(eq + 1);
        if (k == "method") f.method = v;
        else if (k == "path") f.path_contains = v;
        else if (k == "skip") f.skip = std::atoi(v.c_str());
        else if (k == "times") f.times = std::atoi(v.c_str());
        else if (k == "status") f.status = std::atoi(v.c_str());
        else if (k == "body") f.body = v;
        else if (k == "delay") f.delay_ms = std::atoi(v.c_str());
        else if (k == "kind") {
            if (v == "status") f.kind = dedup_rest::Fault::Kind::Status;
            else if (v == "drop") f.kind = dedup_rest::Fault::Kind::Drop;
            else if (v == "delay") f.kind = dedup_rest::Fault::Kind::Delay;
            else return false;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned short port = 0;
    dedup_rest::RestServer server;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // As the last argument, without a value after it, the option falls through to the usage
        // message.
        if (a == "--port" && i + 1 < argc) {
            port = static_cast<unsigned short>(std::atoi(argv[++i]));
        } else if (a == "--report-holds") {
            server.set_hold_notice([](const std::string& what) {
                std::printf("held %s\n", what.c_str());
                // The notice runs on a connection thread. With stdout going to a pipe the text is
                // block-buffered, so without the flush a waiting reader would see the line late.
                std::fflush(stdout);
            });
        } else if (a == "--fault" && i + 1 < argc) {
            dedup_rest::Fault f;
            if (!parse_fault(argv[++i], f)) {
                std::cerr << "bad fault: " << argv[i] << "\n";
                return 2;
            }
            server.add_fault(f);
        } else {
            std::cerr << "usage: dedup_rest_server [--port N] [--fault key=value,...] [--report-holds]\n";
            return 2;
        }
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // Blocked before start creates its threads, so that the signals stay pending for sigwait below
    // instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
        server.start(port);
    } catch (const std::exception& e) {
        std::cerr << "cannot listen: " << e.what() << "\n";
        return 1;
    }
    // Printed after start has returned, when the socket is already listening; with port 0 this is
    // the number the system picked.
    std::printf("%u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
    server.stop();
    return 0;
}
