/*
 * Answers media-change requests made through a variable that is kept as a file. script sets the
 * answers, then each step reads the variable, records a new value in seen_ and may overwrite it
 * with the next answer.
 */
#include <fstream>
#include <sstream>

#include "vmq_sim.hpp"

namespace vmqsim {

MailboxHelper::MailboxHelper(std::string glbv_dir, std::string device, std::string store)
    : glbv_dir_(std::move(glbv_dir)), device_(std::move(device)), store_(std::move(store)) {
    if (!glbv_dir_.empty() && glbv_dir_.back() != '/') glbv_dir_ += '/';
}

void MailboxHelper::script(std::vector<std::string> answers) {
    answers_.assign(answers.begin(), answers.end());
}

// A global variable is the file "<dir><name>.kgv" holding the value without a line end.
std::string MailboxHelper::read(const std::string& var) const {
    std::ifstream in(glbv_dir_ + var + ".kgv", std::ios::binary);
    if (!in) return {};
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void MailboxHelper::write(const std::string& var, const std::string& value) const {
    std::string path = glbv_dir_ + var + ".kgv";
    // Renamed over the old file, so a reader finds either the old value or the whole new one.
    std::string tmp = path + ".mbx";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << value;
    }
    std::rename(tmp.c_str(), path.c_str());
}

bool MailboxHelper::step() {
    std::string v = read(eom_var());
    // The helper's own answer still standing is no new request.
    if (v.empty() || v == last_answer_) return false;
    if (v != last_observed_) {
        seen_.push_back(v);
        last_observed_ = v;
    }
    if (v == "READY" || answers_.empty()) return false;
    // "LOAD A2" puts A2 into the drive file before the next real answer is written, so the medium
    // has changed when the worker reads that answer.
    while (!answers_.empty() && answers_.front().rfind("LOAD ", 0) == 0) {
        std::ofstream(store_ + "/drive", std::ios::trunc) << answers_.front().substr(5);
        answers_.pop_front();
    }
    if (answers_.empty()) return false;
    last_answer_ = answers_.front();
    answers_.pop_front();
    write(eom_var(), last_answer_);
    last_observed_ = last_answer_;
    return true;
}

}  // namespace vmqsim
