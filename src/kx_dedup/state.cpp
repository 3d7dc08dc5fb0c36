/*
 * Holds the settings and the last error that the library's calls share, and passes log lines to
 * the caller's callback. library_init sets the address, then the callback, transport and an empty
 * session table; until a callback is set, log lines are dropped.
 */
#include "state.hpp"

#include "restore.hpp"

namespace kxd {

std::optional<std::string> ADDR;
int REQUEST_TIMEOUT_SECONDS = kDefaultRequestTimeoutSeconds;
std::atomic<bool> SERVER_STALLED{false};

std::string no_answer_text() {
    return "no answer from the deduplication server within " + std::to_string(REQUEST_TIMEOUT_SECONDS) + " seconds";
}

namespace restore_state {

dedup_log_callback_t LOGGER = nullptr;
std::string CLIENT = kCurl;
std::unique_ptr<std::map<std::int32_t, std::unique_ptr<Session>>> MAP;

static void emit(const char* prefix, std::string_view msg) {
    if (!LOGGER) return;
    std::string line;
    // The longest prefix (4) and the tag (8) add 12 characters, so 16 spare ones let the line grow
    // without a second allocation.
    line.reserve(msg.size() + 16);
    line += prefix;
    line += "Nq8-NG: ";
    line += msg;
    LOGGER(line.c_str());
}

void error_log(std::string_view msg) { emit("%l0 ", msg); }
void info_log(std::string_view msg) { emit("%l4 ", msg); }
void debug_log(std::string_view msg) { emit("%l5 ", msg); }
void log(std::string_view msg) { emit("", msg); }

void send_log(std::string_view line) {
    if (!LOGGER) return;
    std::string copy(line);
    LOGGER(copy.c_str());
}

void init(dedup_log_callback_t log_cb, std::string_view client) {
    // Set first, so that the lines below about the chosen client reach the new callback.
    LOGGER = log_cb;
    if (client == kCurl) {
        info_log("Curl client in use");
        CLIENT = kCurl;
    } else if (client == kAsync) {
        info_log("Async HTTP client in use");
        CLIENT = kAsync;
    } else {
        error_log("Invalid HTTP client name: '" + std::string(client) +
                  "'. Use 'async' (default) or 'curl'. Falling back to the async client");
        CLIENT = kAsync;
    }
    // Replaces an earlier table and frees its sessions with their buffers, without any request to
    // the server.
    MAP = std::make_unique<std::map<std::int32_t, std::unique_ptr<Session>>>();
}

}  // namespace restore_state

void gentle_init(std::string_view addr) { ADDR = std::string(addr); }

void library_init(const char* host, int port, dedup_log_callback_t log, std::string_view client) {
    ADDR = std::string(host ? host : "") + ":" + std::to_string(port);
    SERVER_STALLED = false;
    restore_state::init(log, client);
}

namespace global_error {

static std::optional<std::string> ERROR;

bool has_error() { return ERROR.has_value(); }
// The pointer holds until the next set_error or keep changes the text.
const char* get_error() { return ERROR ? ERROR->c_str() : ""; }

void set_error(std::string text) {
    restore_state::error_log("Unexpected error occur. Error: " + text);
    ERROR = std::move(text);
}

void keep(std::string text) { ERROR = std::move(text); }

}  // namespace global_error

}  // namespace kxd
