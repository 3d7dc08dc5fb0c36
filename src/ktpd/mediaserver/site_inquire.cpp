/*
 * Answers an inquiry about the media server by sending one request per value and turning each
 * reply record into one text line. ktpd_vmq_inquire picks a single value by option, or asks for
 * all four and also writes them to a log file if one is configured. Each line comes from ask,
 * which takes its label and request function from a constant table entry. The lines stand between
 * an opening "213-" and a closing "213 " line, the form of a multi-line FTP reply.
 */
#include "ktpd/mediaserver/site_inquire.hpp"

#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ktpd/records/ktpd_settings.hpp"
#include "ktpd/mediaserver/vmq_session.hpp"
#include "common/write_log.hpp"

namespace {

struct Inquiry {
    const char* option;
    // Only this many characters are compared: STATUSX still selects STATUS, while STAT matches
    // nothing.
    std::size_t compared;
    const char* label;
    int (*request)(BCK_MESSAGE*);
};

constexpr Inquiry kOpCount{"OP_COUNT", 8, "OP_COUNT:", inquire_op_count_from_VMQ};
constexpr Inquiry kStatus{"STATUS", 6, "STATUS:", inquire_status_from_VMQ};
constexpr Inquiry kAmount{"AMOUNT", 6, "AMOUNT:", inquire_amount_from_VMQ};
constexpr Inquiry kThroughput{"THROUGHPUT", 10, "THROUGHPUT:", inquire_throughput_from_VMQ};

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    // Text beyond 1023 characters is cut, and the line end at its tail is lost with it.
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Sends one inquiry on a cleared record and returns its reply line.
std::string ask(const Inquiry& q, int timeout) {
    BCK_MESSAGE m;
    std::memset(&m, 0, sizeof m);
    // ReplyCode carries the time-out into the request and brings the result back.
    m.ReplyCode = static_cast<_ReplyCode>(timeout);
    q.request(&m);
    m.ReplyMsg[sizeof m.ReplyMsg - 1] = '\0';
    if (m.ReplyCode != eOK) return format("    %sERROR:%s\r\n", q.label, m.ReplyMsg);
    // The entry is recognised by its address, so callers must pass one of the four constants
    // themselves. A copy would be printed as a throughput line.
    if (&q == &kStatus) {
        const char* name = ktpd_get_status(m.un.WorkingState);
        if (name != nullptr) return format("    STATUS:%s\r\n", name);
        return format("    STATUS:UNKNOWN(%d)\r\n", static_cast<int>(m.un.WorkingState));
    }
    if (&q == &kOpCount) return format("    OP_COUNT:BLOCKS:%f\r\n", m.un.InquireResult);
    if (&q == &kAmount) return format("    AMOUNT:BYTES:%f\r\n", m.un.InquireResult);
    return format("    THROUGHPUT:GB/H:%f\r\n", m.un.InquireResult);
}

}  // namespace

const char* ktpd_get_status(int iWorkingState) {
    static const char* const kNames[] = {"IDLE",    "TAPE_INIT",      "GET_LABEL",     "VMQ_READ",
                                         "VMQ_WRT", "CHANGING_MEDIA", "EXCLUSIVE_BUSY"};
    if (iWorkingState < 0 || iWorkingState > 6) return nullptr;
    return kNames[iWorkingState];
}

int ktpd_vmq_inquire(char* cpOption, char* cpReply, std::size_t iReplySize) {
    std::string reply = "213-VMQ Inquire status begin\r\n";
    const std::string ini = get_full_path_for_ini_file();
    int timeout = static_cast<int>(ini_get_number("KTPD_Inquire", "Inquire_Timeout", 10, ini.c_str()));
    if (cpOption != nullptr && *cpOption != '\0') {
        // The caller's text is changed, so it must be writable. The cast keeps toupper defined for
        // characters with a negative value.
        for (char* p = cpOption; *p != '\0'; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        const Inquiry* match = nullptr;
        for (const Inquiry* q : {&kOpCount, &kStatus, &kAmount, &kThroughput})
            if (std::strncmp(cpOption, q->option, q->compared) == 0) {
                match = q;
                break;
            }
        if (match != nullptr)
            reply += ask(*match, timeout);
        else
            reply += format("    %s - invalid inquire option\r\n", cpOption);
    } else {
        std::string log_path = ini_get_string("KTPD_Inquire", "Inquire_Log", "", ini.c_str());
        FILE* log = nullptr;
        if (!log_path.empty()) {
            // The file is rewritten each time, so it holds the latest full inquiry only. If it
            // cannot be opened, the reply is still built.
            log = std::fopen(log_path.c_str(), "w");
            if (log == nullptr)
                WriteLog("%l0 ktpd_vmq_inquire:: Cannot open inquire log file: %s Reason: %s", log_path.c_str(),
                         std::strerror(errno));
        }
        for (const Inquiry* q : {&kStatus, &kOpCount, &kAmount, &kThroughput}) {
            std::string line = ask(*q, timeout);
            reply += line;
            if (log != nullptr) {
                // The log gets the line without its indent and line end; ask puts text behind the
                // indent in each case, so the search finds a position.
                std::string plain = line.substr(line.find_first_not_of(' '));
                if (plain.size() >= 2 && plain.compare(plain.size() - 2, 2, "\r\n") == 0) plain.resize(plain.size() - 2);
                std::fprintf(log, "%s\n", plain.c_str());
            }
        }
        if (log != nullptr) std::fclose(log);
    }
    reply += "213 VMQ Inquire status end\r\n";
    // If the buffer is too small the end of the text is lost, the closing 213 line first.
    if (cpReply != nullptr && iReplySize > 0) std::snprintf(cpReply, iReplySize, "%s", reply.c_str());
    return 0;
}
