// Runs a program with a given standard input and collects its output, exit code and
// standard error, for the process-level tests of the peers.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kxtest {

// Runs a child to completion with its standard streams redirected to files in a scratch directory,
// then reads the files back. Since no pipe is involved, a large output cannot fill one and block
// the child while the parent waits.
struct ProcessResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                                 const std::filesystem::path& scratch,
                                 const std::vector<std::string>& env = {}) {
    const auto in_path = scratch / "stdin";
    const auto out_path = scratch / "stdout";
    const auto err_path = scratch / "stderr";
    std::ofstream(in_path, std::ios::binary) << input;
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(in_path.c_str(), O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // putenv keeps the pointer itself, which is fine here because env outlives the execv call.
        for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // execv does not search PATH, so argv[0] must be a usable path.
        execv(args[0], args.data());
        _exit(127);
    }
    ProcessResult r;
    int st = 0;
    waitpid(pid, &st, 0);
    // A child killed by a signal is reported as a shell would: signal 9 gives 137.
    r.exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = slurp(out_path);
    r.err = slurp(err_path);
    return r;
}

}  // namespace kxtest
