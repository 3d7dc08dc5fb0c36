// The two HTTP transports: a libcurl easy handle and an Asio/Beast client driven
// to completion on a single-threaded io_context inside each call.
#pragma once

#include "core_utils.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kxd::http {

enum class Method { Get, Post, Put, Delete };

// ---- libcurl -------------------------------------------------------------
// POST or PUT with a body of exactly that size; the body content type is set.
// Status 200 gives the reply bytes; otherwise the reply body is the failure text.
Res<std::string> curl_send(Method m, const std::string& path, std::span<const std::uint8_t> body,
                           const char* content_type);
// curl_send of a JSON text; the reply must then be UTF-8 text.
Res<std::string> curl_send_json(Method m, const std::string& path, const std::string& json);
// GET, PUT without a body, or DELETE (connection closed after it). Transfer
// failures give libcurl's error text; a status other than 200 gives the body.
Res<std::string> curl_execute(Method m, const std::string& path);
// GET into the caller's buffer; gives the count placed. A reply longer than
// the buffer is an error.
Res<std::size_t> curl_read_bytes(const std::string& path, std::uint8_t* buf, std::size_t cap);
std::string curl_url(const std::string& path);

// ---- asynchronous --------------------------------------------------------
inline constexpr std::size_t kDefaultBodyLimit = 1 << 20;

struct AsyncRequest {
    Method method = Method::Get;
    std::string path;
    const char* content_type = nullptr;  // no header when null
    std::span<const std::uint8_t> body{};
    bool close = false;                  // "Connection: close"
    std::size_t body_limit = kDefaultBodyLimit;
    bool read_body_on_error = true;      // read the body of a non-2xx reply
    std::uint8_t* into = nullptr;        // a 2xx body goes straight here (at most body_limit bytes)
};

struct AsyncReply {
    bool responded = false;   // a status line arrived
    unsigned status = 0;
    bool body_ok = false;     // the whole body was read
    std::string body;
    std::size_t placed = 0;   // bytes written to AsyncRequest::into
    std::string error;        // cause when !responded or !body_ok
    bool success() const { return responded && status >= 200 && status <= 299; }
};

AsyncReply async_request(const AsyncRequest& rq);

// An asynchronous reply sorted for the session code: success with its body, a refusal whose
// body is text, or another failure (no answer, a broken body, a body that is not text).
enum class Kind { Ok, BadStatus, Other };
struct Outcome {
    Kind kind;
    std::string text;        // the body, or the cause
    bool responded = false;  // a status line arrived
};
// need_text: a success's body must be UTF-8 text too.
Outcome async_call(Method m, const std::string& path, const char* content_type, std::span<const std::uint8_t> body,
                   bool close, bool need_text);
std::string async_url(const std::string& path);
// Drops the pooled client with its connections; the next request builds a new one.
void drop_client();
// Test hook: how many clients were built so far.
std::uint64_t clients_built();

}  // namespace kxd::http
