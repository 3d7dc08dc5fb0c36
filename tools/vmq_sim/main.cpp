// vmq_sim serve (--home <frontend_sim home> | --ini <media-server ini> --store <dir>) [--device <name>] [--tape]
//                [--block-size <n>] [--state <n>] [--label <label>] [--ready <file>]
//                [--fault name=value]...
// vmq_sim mailbox --glbv <dir> --device <name> --store <dir> --answers <a,b,...>
//                 (answers the worker's media-change requests until the list is used up)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "vmq_sim.hpp"

namespace {

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: vmq_sim serve (--home DIR | --ini FILE --store DIR) [--device NAME] [--tape] [--block-size N] [--state N]\n"
                 "                     [--label LABEL] [--ready FILE] [--fault NAME=VALUE]...\n"
                 "       vmq_sim mailbox --glbv DIR --device NAME --store DIR --answers A,B,...\n");
    std::exit(2);
}

// "a,,b" gives an empty middle item, a trailing delimiter adds none, and empty text gives an empty
// list.
std::vector<std::string> split(const std::string& s, char d) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, d)) out.push_back(item);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) usage();
    std::string mode = argv[1];
    // Moves i on to the option's value, so the loops go on behind it; an option at the end of the
    // line without its value ends in usage.
    auto need = [&](int& i) -> std::string {
        if (i + 1 >= argc) usage();
        return argv[++i];
    };
    if (mode == "serve") {
        vmqsim::Config cfg;
        for (int i = 2; i < argc; ++i) {
            std::string a = argv[i];
            if (a == "--home") {
                // A frontend_sim home: its media-server ini, blocks below its VMQ directory.
                std::string h = need(i);
                // Fills in just what is still empty, and a later --ini or --store overwrites it,
                // so the explicit options win over --home in either order.
                if (cfg.ini.empty()) cfg.ini = h + "/kelva.ini";
                if (cfg.store.empty()) cfg.store = h + "/vmq";
            } else if (a == "--ini") cfg.ini = need(i);
            else if (a == "--store") cfg.store = need(i);
            else if (a == "--device") cfg.device = need(i);
            else if (a == "--tape") cfg.tape = true;
            else if (a == "--block-size") cfg.block_size = std::atoi(need(i).c_str());
            else if (a == "--state") cfg.working_state = std::atoi(need(i).c_str());
            else if (a == "--label") cfg.label = need(i);
            else if (a == "--ready") cfg.ready_file = need(i);
            else if (a == "--fault") {
                std::string f = need(i);
                auto eq = f.find('=');
                if (eq == std::string::npos) usage();
                // "eom_after=4" sets the fault eom_after to 4. Text that is no number becomes 0,
                // which the server treats like a fault that was not given.
                cfg.faults[f.substr(0, eq)] = std::atoi(f.c_str() + eq + 1);
            } else usage();
        }
        // A --block-size that is no number is 0 by now and is refused here.
        if (cfg.ini.empty() || cfg.store.empty() || cfg.block_size <= 0) usage();
        return vmqsim::run_server(cfg);
    }
    if (mode == "mailbox") {
        std::string glbv, device, store, answers;
        for (int i = 2; i < argc; ++i) {
            std::string a = argv[i];
            if (a == "--glbv") glbv = need(i);
            else if (a == "--device") device = need(i);
            else if (a == "--store") store = need(i);
            else if (a == "--answers") answers = need(i);
            else usage();
        }
        if (glbv.empty() || device.empty() || store.empty()) usage();
        vmqsim::MailboxHelper helper(glbv, device, store);
        std::vector<std::string> list = split(answers, ',');
        std::size_t left = 0;
        // Counts the answers alone, since step uses up LOAD entries together with the answer
        // behind them: "LOAD A2,OK" counts 1. A LOAD after the last answer is not carried out, as
        // the loop has ended by then.
        for (const auto& a : list) left += a.rfind("LOAD ", 0) == 0 ? 0 : 1;
        helper.script(list);
        // Polls ten times a second, without a time limit, until each answer has been given.
        while (left > 0) {
            if (helper.step()) --left;
            ::usleep(100000);
        }
        for (const auto& v : helper.seen()) std::printf("%s\n", v.c_str());
        return 0;
    }
    usage();
}
