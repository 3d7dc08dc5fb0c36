// The REST test peer checks every appended chunk against the digest it asked for, off the
// request thread: a chunk whose bytes do not match must never become part of an object,
// however many requests of the session follow it.
#include "rest_server.hpp"
#include "test_support.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

namespace {

struct Answer {
    long status = 0;
    std::string body;
};

size_t collect(char* p, size_t size, size_t n, void* ud) {
    static_cast<std::string*>(ud)->append(p, size * n);
    return size * n;
}

// One request on a fresh handle; the body is sent as given.
Answer call(unsigned short port, const char* method, const std::string& path, const std::string& body = {}) {
    Answer a;
    CURL* h = curl_easy_init();
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/" + path;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
    if (std::string(method) != "GET" && std::string(method) != "DELETE") {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &a.body);
    if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &a.status);
    curl_easy_cleanup(h);
    return a;
}

// A hash record: count 1, then the SHA-1 of the bytes.
std::string record(const std::string& bytes) {
    unsigned char d[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
    return std::string("\x00\x01", 2) + std::string(reinterpret_cast<const char*>(d), sizeof d);
}

std::string chunk(std::uint64_t seed) {
    auto v = kxt::random_bytes(50000, seed);
    return std::string(v.begin(), v.end());
}

struct PeerCase {
    const char* name;
    int records;  // chunks offered in the one batch
    int bad;      // index of the chunk sent with other bytes than offered; -1: none
};

class RestPeerDigests : public ::testing::TestWithParam<PeerCase> {};

TEST_P(RestPeerDigests, OnlyMatchingChunksMakeAnObject) {
    const PeerCase& c = GetParam();
    dedup_rest::RestServer server;
    server.start(0);
    const unsigned short port = server.port();

    Answer start = call(port, "POST", "backup", R"({"id":"obj","overwrite":true})");
    ASSERT_EQ(start.status, 200);
    const std::string sid = start.body;
    std::vector<std::string> chunks;
    std::string list;
    for (int i = 0; i < c.records; ++i) {
        chunks.push_back(chunk(2 * static_cast<std::uint64_t>(i) + 7));  // odd seeds: all distinct
        list += record(chunks.back());
    }
    Answer bitmap = call(port, "PUT", "backup/" + sid + "/hashes", list);
    ASSERT_EQ(bitmap.status, 200);
    ASSERT_EQ(bitmap.body.size(), static_cast<std::size_t>((c.records + 7) / 8));
    for (int i = 0; i < c.records; ++i)
        ASSERT_TRUE(static_cast<unsigned char>(bitmap.body[static_cast<std::size_t>(i / 8)]) & (0x80 >> (i % 8)));

    bool refused = false;
    for (int i = 0; i < c.records && !refused; ++i) {
        std::string sent = chunks[static_cast<std::size_t>(i)];
        if (i == c.bad) sent[100] = static_cast<char>(sent[100] ^ 1);
        Answer a = call(port, "PUT", "backup/" + sid + "/append", sent);
        refused = a.status != 200;
    }
    Answer fin = call(port, "DELETE", "backup/" + sid);
    if (c.bad < 0) {
        EXPECT_FALSE(refused);
        EXPECT_EQ(fin.status, 200) << fin.body;
        EXPECT_EQ(server.object_size("obj"), 50000u * static_cast<unsigned>(c.records));
        // The stored bytes are the chunks, in order.
        Answer rs = call(port, "POST", "restore", R"({"id":"obj"})");
        ASSERT_EQ(rs.status, 200);
        Answer rd = call(port, "GET", "restore/" + rs.body + "/read/" + std::to_string(50000 * c.records + 1));
        ASSERT_EQ(rd.status, 200);
        std::string want;
        for (auto& ch : chunks) want += ch;
        EXPECT_TRUE(rd.body == want);
    } else {
        EXPECT_NE(fin.status, 200);
        if (!refused) {
            EXPECT_EQ(fin.body, "chunk digest mismatch");
        }
        EXPECT_FALSE(server.has_object("obj"));
        // The session stays broken: offering the batch again cannot finish it either.
        if (!refused) {
            EXPECT_NE(call(port, "PUT", "backup/" + sid + "/hashes", list).status, 200);
            EXPECT_NE(call(port, "DELETE", "backup/" + sid).status, 200);
        }
        EXPECT_EQ(call(port, "DELETE", "backup/" + sid + "/abort").status, 200);
        EXPECT_FALSE(server.has_object("obj"));
    }
    server.stop();
}

INSTANTIATE_TEST_SUITE_P(Cases, RestPeerDigests,
                         ::testing::Values(PeerCase{"AllMatch", 40, -1}, PeerCase{"OnlyChunkWrong", 1, 0},
                                           PeerCase{"FirstOfManyWrong", 40, 0}, PeerCase{"LastOfManyWrong", 40, 39}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
