/*
 * Runs blocking HTTP requests through one libcurl easy handle that lives as long as the process.
 * An entry point takes the handle, lets prepare reset it, adds its own method, body and write
 * callback, and runs the transfer through run_transfer, directly or by way of perform. The
 * callbacks work on objects on the entry point's stack, which are read once the transfer has
 * ended. A time-out sets the shared SERVER_STALLED flag, and while that is set requests fail here
 * without touching the network.
 */
#include "http.hpp"
#include "state.hpp"

#include <curl/curl.h>

#include <cstring>
#include <memory>

namespace kxd::http {

namespace {

// The error buffer sits beside the handle because libcurl keeps a bare pointer to it and may write
// there during any call on the handle.
struct CurlHandle {
    CURL* h = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};
    ~CurlHandle() {
        if (h) curl_easy_cleanup(h);
    }
};

// A failed curl_easy_init leaves h null, so the next call tries again, and callers must test h
// before use. libcurl allows one thread at a time on a handle.
CurlHandle& get_curl() {
    static CurlHandle CURL_;
    if (!CURL_.h) CURL_.h = curl_easy_init();
    return CURL_;
}

// libcurl keeps only the pointer to the list, so the object must outlive the transfer. The strings
// themselves are copied by curl_slist_append, which is why temporaries may be passed to add.
struct HeaderList {
    curl_slist* l = nullptr;
    void add(const std::string& s) { l = curl_slist_append(l, s.c_str()); }
    ~HeaderList() { curl_slist_free_all(l); }
};

struct Upload {
    const std::uint8_t* p = nullptr;
    std::size_t left = 0;
};

// Returns 0 once nothing is left, which libcurl takes as the end of the body. A body of 20 bytes
// read through a 16-byte buffer gives 16, then 4, then 0.
size_t read_cb(char* buf, size_t size, size_t nmemb, void* ud) {
    auto* u = static_cast<Upload*>(ud);
    size_t n = std::min(size * nmemb, u->left);
    if (n) std::memcpy(buf, u->p, n);
    u->p += n;
    u->left -= n;
    return n;
}

// The full count must be returned: libcurl treats any smaller one as a write error and aborts the
// transfer.
size_t write_string(char* ptr, size_t size, size_t nmemb, void* ud) {
    static_cast<std::string*>(ud)->append(ptr, size * nmemb);
    return size * nmemb;
}

// placed never passes cap, so cap - placed cannot wrap below zero.
struct Into {
    std::uint8_t* buf;
    std::size_t cap;
    std::size_t placed = 0;
    bool overflow = false;
};

// Reports all n bytes as taken even when some are dropped, so the transfer runs to its end and the
// status can still be judged. With cap 10 and two pieces of 6 bytes it stores 6, then 4, and sets
// overflow.
size_t write_into(char* ptr, size_t size, size_t nmemb, void* ud) {
    auto* in = static_cast<Into*>(ud);
    size_t n = size * nmemb;
    size_t take = std::min(n, in->cap - in->placed);
    if (take) std::memcpy(in->buf + in->placed, ptr, take);
    in->placed += take;
    if (take < n) in->overflow = true;
    return n;
}

// Gives "[code] general text (detail)", where the detail appears only if libcurl filled errbuf.
std::string error_text(CurlHandle& c, CURLcode rc) {
    std::string s;
    // Worded as the asynchronous transport words it.
    if (rc == CURLE_OPERATION_TIMEDOUT) s = no_answer_text() + " ";
    s += "[";
    s += std::to_string(static_cast<int>(rc));
    s += "] ";
    s += curl_easy_strerror(rc);
    if (c.errbuf[0]) {
        s += " (";
        s += c.errbuf;
        s += ")";
    }
    return s;
}

// Resets the handle and sets what every request carries.
void prepare(CurlHandle& c, const std::string& path) {
    // A reset drops the options but keeps live connections, so requests can share a connection
    // while each one must set all its options anew.
    curl_easy_reset(c.h);
    // Cleared here because run_transfer may return without calling libcurl, and error_text would
    // then append the detail of an earlier request.
    c.errbuf[0] = 0;
    std::string url = curl_url(path);
    // libcurl copies string options, so url may go out of scope when this function returns.
    curl_easy_setopt(c.h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c.h, CURLOPT_ERRORBUFFER, c.errbuf);
    // Keeps libcurl from using signals for its time-outs, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(c.h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c.h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Each exchange is a request and its reply: Nagle would hold a body's tail for the peer's delayed ACK.
    curl_easy_setopt(c.h, CURLOPT_TCP_NODELAY, 1L);
    // A server that stops answering fails the request once the time-out has passed.
    curl_easy_setopt(c.h, CURLOPT_TIMEOUT, static_cast<long>(REQUEST_TIMEOUT_SECONDS));
}

// The status of the transfer just run (0 when no response arrived), or the libcurl error text.
Res<long> status_of(CurlHandle& c) {
    long status = 0;
    CURLcode ic = curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &status);
    if (ic != CURLE_OK) return Res<long>::fail(error_text(c, ic));
    return status;
}

// Runs the transfer, unless the server has already let a time-out pass.
CURLcode run_transfer(CurlHandle& c) {
    // The time-out code is returned as if the transfer had run, so callers need no special case.
    // With a limit of 300 seconds, ten requests to a dead server cost one wait of 300 seconds, not
    // ten.
    if (SERVER_STALLED) return CURLE_OPERATION_TIMEDOUT;
    const CURLcode rc = curl_easy_perform(c.h);
    if (rc == CURLE_OPERATION_TIMEDOUT) SERVER_STALLED = true;
    return rc;
}

// Runs the transfer; a failed transfer gives its libcurl error text.
Res<long> perform(CurlHandle& c) {
    CURLcode rc = run_transfer(c);
    if (rc != CURLE_OK) return Res<long>::fail(error_text(c, rc));
    return status_of(c);
}

Res<std::string> body_text(std::string body) {
    if (!is_utf8(body)) return Res<std::string>::fail("reply body is not valid UTF-8");
    return body;
}

}  // namespace

// The path is joined as it stands, so reserved characters in it must be encoded beforehand.
std::string curl_url(const std::string& path) { return ADDR.value_or("") + "/api/" + path; }

// Any method other than Put is sent as a POST. The body is not copied but read while the transfer
// runs, so it must stay unchanged until the call returns. Only status 200 succeeds; a 204, for
// instance, is reported as a failure.
Res<std::string> curl_send(Method m, const std::string& path, std::span<const std::uint8_t> body,
                           const char* content_type) {
    CurlHandle& c = get_curl();
    if (!c.h) return Res<std::string>::fail("cannot create libcurl handle");
    prepare(c, path);
    HeaderList hl;
    hl.add(std::string("Content-Type: ") + content_type);
    hl.add("Expect:");  // no 100-continue round trip
    curl_easy_setopt(c.h, CURLOPT_HTTPHEADER, hl.l);
    Upload up{body.data(), body.size()};
    curl_easy_setopt(c.h, CURLOPT_READFUNCTION, read_cb);
    curl_easy_setopt(c.h, CURLOPT_READDATA, &up);
    if (m == Method::Put) {
        curl_easy_setopt(c.h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c.h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else {
        // With no POSTFIELDS set, libcurl pulls the body from read_cb; the size lets it announce a
        // Content-Length.
        curl_easy_setopt(c.h, CURLOPT_POST, 1L);
        curl_easy_setopt(c.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    std::string reply;
    curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, write_string);
    curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &reply);
    CURLcode rc = run_transfer(c);
    std::string perform_error;
    if (rc != CURLE_OK) {
        perform_error = error_text(c, rc);
        restore_state::log("Unexpected error on transfer perform. Error: " + perform_error);
    }
    auto status = status_of(c);
    if (!status.ok()) return Res<std::string>::fail(status.error());
    // A transfer that broke after the status line is no success, whatever the status.
    if (status.value() == 200 && rc == CURLE_OK) return reply;
    // A transfer that failed says why, not what little of a body it may have brought.
    if (rc != CURLE_OK) return Res<std::string>::fail(perform_error);
    auto t = body_text(std::move(reply));
    return Res<std::string>::fail(t.ok() ? t.value() : t.error());
}

// Only a success needs the UTF-8 check here, as curl_send returns raw bytes for status 200 but has
// already checked the text of a refusal.
Res<std::string> curl_send_json(Method m, const std::string& path, const std::string& json) {
    auto r = curl_send(m, path, bytes_of(json), "application/json");
    if (!r.ok()) return r;
    return body_text(std::move(r.value()));
}

// Get has no branch of its own, since GET is what a freshly reset handle sends.
Res<std::string> curl_execute(Method m, const std::string& path) {
    CurlHandle& c = get_curl();
    if (!c.h) return Res<std::string>::fail("cannot create libcurl handle");
    prepare(c, path);
    HeaderList hl;
    Upload up{};
    if (m == Method::Put) {
        // An empty body of known size; libcurl would otherwise read standard input.
        hl.add("Expect:");
        curl_easy_setopt(c.h, CURLOPT_HTTPHEADER, hl.l);
        curl_easy_setopt(c.h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c.h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(c.h, CURLOPT_READFUNCTION, read_cb);
        curl_easy_setopt(c.h, CURLOPT_READDATA, &up);
    } else if (m == Method::Delete) {
        curl_easy_setopt(c.h, CURLOPT_FORBID_REUSE, 1L);
        // Replaces just the method word; the exchange otherwise runs like a GET, so a reply body
        // is still collected.
        curl_easy_setopt(c.h, CURLOPT_CUSTOMREQUEST, "DELETE");
    }
    std::string reply;
    curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, write_string);
    curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &reply);
    auto status = perform(c);
    if (!status.ok()) return Res<std::string>::fail(status.error());
    auto t = body_text(std::move(reply));
    if (status.value() == 200) return t;
    return Res<std::string>::fail(t.ok() ? t.value() : t.error());
}

// The buffer also receives the body of a refusal, from which the error text is made, so its
// contents count as data only on success. That text is cut at cap bytes.
Res<std::size_t> curl_read_bytes(const std::string& path, std::uint8_t* buf, std::size_t cap) {
    CurlHandle& c = get_curl();
    if (!c.h) return Res<std::size_t>::fail("cannot create libcurl handle");
    prepare(c, path);
    Into in{buf, cap};
    curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, write_into);
    curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &in);
    auto status = perform(c);
    if (!status.ok()) return Res<std::size_t>::fail(status.error());
    if (status.value() == 200) {
        // The first cap bytes are in the buffer by now, but the call still fails; a reply shorter
        // than cap is fine and shows in the count.
        if (in.overflow) return Res<std::size_t>::fail("reply longer than the " + std::to_string(cap) + " bytes asked for");
        return in.placed;
    }
    std::string text(reinterpret_cast<const char*>(buf), in.placed);
    return Res<std::size_t>::fail(is_utf8(text) ? text : "reply body is not valid UTF-8");
}

}  // namespace kxd::http
