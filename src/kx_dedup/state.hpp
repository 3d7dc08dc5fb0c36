// Process-wide state of the library: address, log callback, transport name,
// restore session table and the last error text.
#pragma once

#include "kx_dedup.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kxd {

inline constexpr const char* kCurl = "curl";
inline constexpr const char* kAsync = "async";

inline bool is_async(std::string_view transport) { return transport != kCurl; }

struct Session;  // restore session, restore.hpp

namespace restore_state {

extern dedup_log_callback_t LOGGER;
extern std::string CLIENT;
extern std::unique_ptr<std::map<std::int32_t, std::unique_ptr<Session>>> MAP;

void init(dedup_log_callback_t log, std::string_view client);

void error_log(std::string_view msg);
void info_log(std::string_view msg);
void debug_log(std::string_view msg);
void log(std::string_view msg);
void send_log(std::string_view line);

}  // namespace restore_state

extern std::optional<std::string> ADDR;

// A server that stops answering fails a request after this many seconds.
inline constexpr int kDefaultRequestTimeoutSeconds = 300;
extern int REQUEST_TIMEOUT_SECONDS;
// Set once a request's time-out has passed without an answer; until the next
// initialisation no request is sent again, so one stall of the server costs the caller
// one time-out, not one a request.
extern std::atomic<bool> SERVER_STALLED;
// "no answer from the deduplication server within N seconds".
std::string no_answer_text();

void gentle_init(std::string_view addr);
// Sets ADDR and runs restore_state::init.
void library_init(const char* host, int port, dedup_log_callback_t log, std::string_view client);

namespace global_error {

bool has_error();
const char* get_error();
// Logs "Unexpected error occur. Error: <text>" and keeps the text.
void set_error(std::string text);
// Keeps the text without a log line.
void keep(std::string text);

}  // namespace global_error

}  // namespace kxd
