/*
 * Sends HTTP/1.1 requests to the server one at a time, running a Boost.Asio coroutine to its end
 * inside a blocking call. async_call fills a request, async_request builds the URL and drives
 * run_request under a time limit, and run_request takes the pooled connection or opens a new one.
 * The runtime and the client are globals built on first use and shared by these calls, which must
 * not overlap. A timeout destroys both and sets SERVER_STALLED, and while that stands further
 * requests fail at once.
 */
#include "http.hpp"
#include "state.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/span_body.hpp>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace kxd::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// The pool: one idle connection to the one server we talk to.
struct Client {
    // Empty while a request uses the connection; it is filled again only when the reply leaves the
    // connection reusable.
    std::optional<tcp::socket> idle;
    // The host:port that idle is connected to, meaningful only while idle holds a socket.
    std::string idle_key;
};

std::unique_ptr<asio::io_context> RUNTIME;
std::unique_ptr<Client> CLIENT;
// Counts every client built, so it keeps its value when the client is dropped and rises when the
// next one is made.
std::uint64_t CLIENTS_BUILT = 0;

// The pooled client must go before the runtime it belongs to.
struct Teardown {
    ~Teardown() {
        // A socket's destructor still reaches into its io_context, which therefore has to exist at
        // this point.
        CLIENT.reset();
        RUNTIME.reset();
    }
} teardown;

asio::io_context& get_runtime() {
    if (!RUNTIME) {
        restore_state::debug_log("Runtime is created");
        // The 1 is a concurrency hint: a single thread runs this context.
        RUNTIME = std::make_unique<asio::io_context>(1);
    }
    return *RUNTIME;
}

Client& get_client() {
    if (!CLIENT) {
        CLIENT = std::make_unique<Client>();
        ++CLIENTS_BUILT;
    }
    return *CLIENT;
}

struct Target {
    std::string host;
    std::string port;
    std::string target;
    std::string key;
};

Res<Target> parse_url(const std::string& url) {
    const std::string scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0)
        return Res<Target>::fail("unsupported URL scheme in " + url + ": only plain http is spoken");
    // Refuses spaces, control characters and non-ASCII bytes, so no line break from a URL can end
    // up in the request head.
    for (unsigned char c : url) {
        if (c <= 0x20 || c >= 0x7f) return Res<Target>::fail("invalid URI: " + url);
    }
    std::string rest = url.substr(scheme.size());
    auto slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    Target t;
    // A URL with nothing after the authority asks for "/".
    t.target = slash == std::string::npos ? "/" : rest.substr(slash);
    if (authority.empty() || authority.find('@') != std::string::npos) return Res<Target>::fail("invalid URI: " + url);
    std::string host, port = "80";
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos) return Res<Target>::fail("invalid URI: " + url);
        host = authority.substr(1, close - 1);
        // Only a colon and a port may follow the bracket; "[::1]" alone keeps port 80.
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return Res<Target>::fail("invalid URI: " + url);
            port = authority.substr(close + 2);
        }
    } else {
        auto colon = authority.rfind(':');
        // Without a colon the position is npos, and substr then takes the whole authority as the
        // host.
        host = authority.substr(0, colon);
        if (colon != std::string::npos) port = authority.substr(colon + 1);
    }
    auto pn = parse_i32(port);
    // A sign is refused here whatever parse_i32 makes of it, and "host:" fails on its empty port.
    // The range check is what lets run_request narrow the port to 16 bits.
    if (host.empty() || port.empty() || port[0] == '+' || port[0] == '-' || !pn.ok() || pn.value() < 1 ||
        pn.value() > 65535)
        return Res<Target>::fail("invalid URI: " + url);
    t.host = host;
    t.port = port;
    t.key = host + ":" + port;
    return t;
}

// An idle connection is usable only if the peer has neither closed it nor sent anything.
bool healthy(tcp::socket& s) {
    if (!s.is_open()) return false;
    pollfd p{s.native_handle(), POLLIN, 0};
    int r;
    do {
        // With a zero timeout poll only looks. Waiting data, an end of stream, a hang-up or a poll
        // error all give a nonzero result, and the connection is not reused.
        r = ::poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    return r == 0;
}

bhttp::verb verb_of(Method m) {
    switch (m) {
    case Method::Get: return bhttp::verb::get;
    case Method::Post: return bhttp::verb::post;
    case Method::Put: return bhttp::verb::put;
    case Method::Delete: return bhttp::verb::delete_;
    }
    // Reached only by a value the switch does not list, which is then sent as GET.
    return bhttp::verb::get;
}

// Failure text of a reply read; a body over the request's limit says so.
std::string read_error(const boost::system::error_code& ec, std::size_t limit, const char* what) {
    if (ec == bhttp::error::body_limit) return "reply body longer than the " + std::to_string(limit) + " bytes allowed";
    return what + ec.message();
}

// Reads a reply's head into out (status, or the failure): false when it could not be read.
template <class Parser>
asio::awaitable<bool> read_head(tcp::socket& sock, beast::flat_buffer& buf, Parser& parser, std::size_t limit,
                                AsyncReply& out) {
    boost::system::error_code ec;
    // Set before the head is read, because the parser compares Content-Length with the limit as it
    // finishes the head. A reply declared too long thus fails before its body is fetched.
    parser.body_limit(limit);
    co_await bhttp::async_read_header(sock, buf, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        out.error = read_error(ec, limit, "error reading response: ");
        co_return false;
    }
    // From here on a failure in the body still leaves responded true, with body_ok false;
    // async_call passes that difference on.
    out.responded = true;
    out.status = parser.get().result_int();
    co_return true;
}

// The arguments are references held across suspensions, so they must outlive the coroutine.
// async_request keeps them in its own frame until the run ends or the runtime is destroyed.
asio::awaitable<void> run_request(const AsyncRequest& rq, const Target& t, AsyncReply& out) {
    auto ex = co_await asio::this_coro::executor;
    Client& client = get_client();
    boost::system::error_code ec;
    // A second pass happens only when writing to a reused connection failed. The pool is empty by
    // then, so that pass connects afresh; a failed read is not retried.
    for (int attempt = 0; attempt < 2; ++attempt) {
        tcp::socket sock(ex);
        bool reused = false;
        if (client.idle && client.idle_key == t.key && healthy(*client.idle)) {
            sock = std::move(*client.idle);
            reused = true;
        }
        // Done whatever the check found: it closes a stale connection or one to another server,
        // and clears the moved-from socket.
        client.idle.reset();
        if (!reused) {
            boost::system::error_code aec;
            // A literal address skips the resolver. The separate error code keeps a failed parse,
            // normal for a host name, out of ec.
            auto addr = asio::ip::make_address(t.host, aec);
            std::vector<tcp::endpoint> eps;
            auto port = static_cast<unsigned short>(std::stoi(t.port));
            if (!aec) {
                eps.emplace_back(addr, port);
            } else {
                tcp::resolver resolver(ex);
                auto results =
                    co_await resolver.async_resolve(t.host, t.port, asio::redirect_error(asio::use_awaitable, ec));
                if (ec) {
                    out.error = "error trying to connect: dns error: " + ec.message();
                    co_return;
                }
                for (auto& r : results) eps.push_back(r.endpoint());
            }
            // Tries the endpoints in turn until one accepts.
            co_await asio::async_connect(sock, eps, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                out.error = "error trying to connect: " + ec.message();
                co_return;
            }
            // Keeps small writes from being held back. A failure here is harmless to the request,
            // as the write below overwrites ec.
            sock.set_option(tcp::no_delay(true), ec);
        }
        // The body is sent from the caller's bytes, without a copy.
        bhttp::request<bhttp::span_body<const char>> req{verb_of(rq.method), t.target, 11};
        req.set(bhttp::field::host, t.host + ":" + t.port);
        if (rq.content_type) req.set(bhttp::field::content_type, rq.content_type);
        if (rq.close) req.set(bhttp::field::connection, "close");
        req.body() = boost::beast::span<const char>(reinterpret_cast<const char*>(rq.body.data()), rq.body.size());
        req.content_length(rq.body.size());
        co_await bhttp::async_write(sock, req, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            // A kept-alive connection may have gone stale; one retry on a fresh one.
            if (reused) continue;
            out.error = "error sending request: " + ec.message();
            co_return;
        }
        // May end up holding more than the head, since a read can bring in the start of the body
        // as well.
        beast::flat_buffer buf;
        bool keep = false;
        // With a caller's buffer the body is placed there, and it must have room for body_limit
        // bytes; otherwise the body is collected in a string.
        if (rq.into) {
            bhttp::response_parser<bhttp::buffer_body> parser;
            if (!co_await read_head(sock, buf, parser, rq.body_limit, out)) co_return;
            // The body of an unsuccessful reply stays unread, so the socket closes on return and
            // is not pooled.
            if (!out.success()) co_return;
            const auto length = parser.content_length();
            if (length && !parser.chunked() && *length <= rq.body_limit) {
                // A body of known length goes from the socket straight into the caller's
                // buffer: the bytes read past the head, then the rest, never through the
                // parser's buffer (a second copy of every byte).
                const auto n = static_cast<std::size_t>(*length);
                // For a length of 1000 with 300 bytes already in buf, 300 are copied and 700 read
                // directly. The minimum matters when buf holds more than this body.
                const std::size_t have = std::min(buf.size(), n);
                asio::buffer_copy(asio::buffer(rq.into, have), buf.data());
                buf.consume(have);
                if (have < n) {
                    co_await asio::async_read(sock, asio::buffer(rq.into + have, n - have),
                                              asio::redirect_error(asio::use_awaitable, ec));
                    // A peer closing early shows as a plain end of stream here; it is renamed to
                    // the error the parser uses for a cut-off message.
                    if (ec == asio::error::eof) ec = bhttp::error::partial_message;
                }
                if (ec) {
                    out.error = read_error(ec, rq.body_limit, "error reading response body: ");
                    co_return;
                }
                out.placed = n;
            } else {
                // The parser advances data and shrinks size as it fills the buffer, so size is the
                // room left.
                parser.get().body().data = rq.into;
                parser.get().body().size = rq.body_limit;
                while (!parser.is_done()) {
                    co_await bhttp::async_read(sock, buf, parser, asio::redirect_error(asio::use_awaitable, ec));
                    // With room left, need_buffer is no failure and the loop reads on; with none
                    // left it stands and ends the loop.
                    if (ec == bhttp::error::need_buffer && parser.get().body().size > 0) ec = {};
                    if (ec) break;
                }
                // The caller's buffer is full and the body goes on.
                if (ec == bhttp::error::need_buffer) ec = bhttp::error::body_limit;
                if (ec) {
                    out.error = read_error(ec, rq.body_limit, "error reading response body: ");
                    co_return;
                }
                // With a limit of 4096 and 1096 bytes of room left, 3000 were placed.
                out.placed = rq.body_limit - parser.get().body().size;
            }
            out.body_ok = true;
            keep = parser.get().keep_alive();
        } else {
            bhttp::response_parser<bhttp::string_body> parser;
            if (!co_await read_head(sock, buf, parser, rq.body_limit, out)) co_return;
            // Returns with body_ok false and no error text; the caller has only the status to go
            // by.
            if (!out.success() && !rq.read_body_on_error) co_return;
            co_await bhttp::async_read(sock, buf, parser, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                out.error = read_error(ec, rq.body_limit, "error reading response body: ");
                co_return;
            }
            out.body_ok = true;
            out.body = std::move(parser.get().body());
            keep = parser.get().keep_alive();
        }
        // Bytes left in buf would be lost with it, and the next reply on this connection would be
        // read from the wrong place.
        if (!rq.close && keep && buf.size() == 0) {
            client.idle.emplace(std::move(sock));
            client.idle_key = t.key;
        }
        co_return;
    }
    out.error = "error sending request: connection closed";
}

}  // namespace

std::string async_url(const std::string& path) {
    const std::string& a = ADDR.value_or("");
    if (a.compare(0, 4, "http") == 0) return a + "/api/" + path;
    return "http://" + a + "/api/" + path;
}

AsyncReply async_request(const AsyncRequest& rq) {
    AsyncReply out;
    if (SERVER_STALLED) {
        out.error = "error sending request: " + no_answer_text();
        return out;
    }
    auto t = parse_url(async_url(rq.path));
    if (!t.ok()) {
        out.error = t.error();
        return out;
    }
    asio::io_context& io = get_runtime();
    std::exception_ptr failure;
    bool timed_out = false;
    try {
        // The handler gets a null pointer when the coroutine ends normally. It runs inside run_for
        // on this thread, so it may write to the local failure.
        asio::co_spawn(io, run_request(rq, t.value(), out), [&](std::exception_ptr e) { failure = e; });
        // An earlier run that finished leaves the context stopped, and run_for would return at
        // once without this.
        io.restart();
        io.run_for(std::chrono::seconds(REQUEST_TIMEOUT_SECONDS));
        // Running out of work stops the context; if it is not stopped, the time ran out with the
        // request still pending.
        timed_out = !io.stopped();
    } catch (const std::exception& e) {
        failure = std::current_exception();
    }
    if (timed_out) {
        // The server stopped answering: the unfinished request goes with the runtime
        // that holds it (and the pooled connection with its client).
        CLIENT.reset();
        RUNTIME.reset();
        // Cleared after the runtime is gone, since the suspended coroutine refers to out. It may
        // hold a status already, which must not pass for a reply.
        out = AsyncReply{};
        SERVER_STALLED = true;
        out.error = "error sending request: " + no_answer_text();
        return out;
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            out = AsyncReply{};
            out.error = std::string("request failed: ") + e.what();
        } catch (...) {
            out = AsyncReply{};
            out.error = "request failed";
        }
        // After an exception the next request starts on a new connection.
        if (CLIENT) CLIENT->idle.reset();
    }
    return out;
}

Outcome async_call(Method m, const std::string& path, const char* content_type, std::span<const std::uint8_t> body,
                   bool close, bool need_text) {
    AsyncRequest rq;
    rq.method = m;
    rq.path = path;
    rq.content_type = content_type;
    rq.body = body;
    rq.close = close;
    AsyncReply r = async_request(rq);
    // The last field tells a reply that broke off in its body from one whose head was never read.
    if (!r.responded || !r.body_ok) return {Kind::Other, std::move(r.error), r.responded};
    // A successful body is handed over as raw bytes when no text is needed; in all other cases it
    // has to be valid UTF-8.
    if (r.success() && !need_text) return {Kind::Ok, std::move(r.body), true};
    if (!is_utf8(r.body)) return {Kind::Other, "reply body is not valid UTF-8", true};
    return {r.success() ? Kind::Ok : Kind::BadStatus, std::move(r.body), true};
}

// Closes the pooled connection but keeps the runtime; the next request that gets as far as
// run_request builds a new client.
void drop_client() { CLIENT.reset(); }

std::uint64_t clients_built() { return CLIENTS_BUILT; }

}  // namespace kxd::http
