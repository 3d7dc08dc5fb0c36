// Password hashes: secure mode against the openssl tool's PBKDF2, the legacy form against
// a SHA-1 computed here, failure lines, blank passwords and oversized fields.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime_log_capture.hpp"
#include "vederivi/osclt_services.h"

namespace {

// The loop variable is unsigned on purpose. A plain char may be signed, and byte 0xC3 would then
// print as FFFFFFC3, which the three-character buffer cuts to "FF".
std::string hex_of(const std::string& bytes) {
    std::string out;
    char b[3];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02X", c);
        out += b;
    }
    return out;
}

// PBKDF2 as the openssl command-line tool computes it, in upper-case hex.
std::string openssl_pbkdf2(const std::string& password, const std::string& salt, unsigned iterations,
                           unsigned keylen, const char* digest) {
    // Password and salt travel as hex, so the blanks, the "&" and the non-ASCII bytes of the test
    // password never reach the shell as text it could interpret.
    const std::string cmd = "openssl kdf -keylen " + std::to_string(keylen) + " -kdfopt digest:" + digest +
                            " -kdfopt hexpass:" + hex_of(password) + " -kdfopt hexsalt:" + hex_of(salt) +
                            " -kdfopt iter:" + std::to_string(iterations) + " PBKDF2";
    FILE* p = popen(cmd.c_str(), "r");
    // An empty result stands for a tool that could not be started; the caller's length check then
    // stops the test.
    if (p == nullptr) return "";
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
    std::string hex;
    // The tool prints byte pairs with colons between them and a newline at the end. Keeping hex
    // digits only turns "ab:cd\n" into "ABCD", the form hex_of produces.
    for (char c : out)
        if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::toupper(c));
    return hex;
}

OSCMNI_sSecureSessionAncilliariesType ancillaries(std::uint32_t keyLength, std::uint32_t iterations) {
    OSCMNI_sSecureSessionAncilliariesType a{};
    a.KeyLength = keyLength;
    // Steps of 7 wrap modulo 256 (byte 0 is A0, byte 1 is A7, byte 14 is 02) and do not repeat
    // within 256 bytes, so a salt read from the wrong offset or cut short changes the hash.
    for (std::uint32_t i = 0; i < sizeof a.Key; ++i) a.Key[i] = static_cast<std::uint8_t>(0xA0 + i * 7);
    a.HashingIterations = iterations;
    return a;
}

TEST(VederiviPasswordHash, SecureModeMatchesOpensslPbkdf2) {
    const std::string password = "Pässword with blanks & symbols!";
    struct Case {
        std::uint32_t keyLength;
        const char* digest;
    };
    // The key length does three jobs: it picks the digest, sets how many leading bytes of Key
    // serve as the salt, and sets the length of the derived hash.
    for (const Case c : {Case{32, "SHA256"}, Case{48, "SHA384"}, Case{64, "SHA512"}}) {
        RuntimeLogCapture log;
        const auto anc = ancillaries(c.keyLength, 10000);
        char out[OSCMN_MAX_STRING_SIZE];
        // The 'x' fill and the size of 99 are stale values that the call has to replace, which
        // makes anything left unwritten show up below.
        std::memset(out, 'x', sizeof out);
        std::uint32_t size = 99;
        ASSERT_EQ(
            osCltCrypt_HashPasswordStringSecureMode(
                log.ctx(), &anc, static_cast<std::uint32_t>(password.size()), password.c_str(), &size, out),
            0);
        const std::string want =
            openssl_pbkdf2(password, std::string(reinterpret_cast<const char*>(anc.Key), c.keyLength), 10000,
                           c.keyLength, c.digest);
        // Two hex digits per byte, so key length 32 gives 64 characters. Stopping here separates a
        // failed openssl command from a wrong hash.
        ASSERT_EQ(want.size(), 2u * c.keyLength) << "openssl kdf output";
        EXPECT_EQ(size, 2 * c.keyLength);
        EXPECT_EQ(std::string(out, size), want) << c.digest;
        // The tail behind the hash must be zeroed, not left at 'x'.
        for (std::size_t i = size; i < sizeof out; ++i) ASSERT_EQ(out[i], 0) << i;
        EXPECT_EQ(log.all_text().find(want), std::string::npos);
    }
}

TEST(VederiviPasswordHash, SecureModeRefusals) {
    struct Case {
        std::uint32_t keyLength, iterations, passwordSize;
        std::int32_t rc;
        const char* line;  // nullptr: success with an empty output
    };
    // Each row breaks one rule while the other values stay valid. 10000 iterations is the lowest
    // accepted count, a key length of 0 has a message of its own, and a blank password is a
    // success that yields no hash.
    const Case cases[] = {
        {40, 10000, 4, -1000, "Invalid Keylength - Actual : 40, Permitted : 32/48/64"},
        {32, 9999, 4, -1000, "Invalid HashingIterations value. Must be at least 10000 - Actual : 9999"},
        {0, 10000, 4, -1000,
         "Keylength is 0. A valid key length is required to hash the Secure Mode password."},
        {32, 10000, 256, -1000, "Password size 256 is not below 256."},
        {32, 10000, 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        RuntimeLogCapture log;
        const auto anc = ancillaries(c.keyLength, c.iterations);
        // Longer than the largest size passed (256), so the oversized case still points at
        // readable memory.
        std::vector<char> clear(300, 'p');
        char out[OSCMN_MAX_STRING_SIZE];
        std::memset(out, 'x', sizeof out);
        std::uint32_t size = 99;
        EXPECT_EQ(osCltCrypt_HashPasswordStringSecureMode(log.ctx(), &anc, c.passwordSize, clear.data(),
                                                          &size, out),
                  c.rc);
        // Refusals and the blank password alike leave a size of 0 and a fully zeroed field, so a
        // caller that ignores the return code finds no stale text.
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, '\0'));
        const auto lines = log.lines();
        if (c.line != nullptr) {
            // A refusal logs two lines in this order: the reason, then the status with its
            // symbolic name.
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[0], c.line);
            EXPECT_EQ(lines[1],
                      "GOTO ReturnStatus = -1000 (" + std::string(osClt_ErrorNumToString(-1000)) + ").");
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{"Not hashing password (Secure Mode) as it is blank."});
        }
    }
    std::uint32_t size = 0;
    char out[OSCMN_MAX_STRING_SIZE];
    const auto anc = ancillaries(32, 10000);
    // Null pointers return -1100, apart from the -1000 used for bad values. The temporary capture
    // in the second call lives until the end of the full expression, so its context stays valid
    // during the call.
    EXPECT_EQ(osCltCrypt_HashPasswordStringSecureMode(nullptr, &anc, 1, "p", &size, out), -1100);
    EXPECT_EQ(osCltCrypt_HashPasswordStringSecureMode(RuntimeLogCapture().ctx(), nullptr, 1, "p", &size, out),
              -1100);
}

std::string sha1_hex(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), md, &n, EVP_sha1(), nullptr);
    return hex_of(std::string(reinterpret_cast<char*>(md), n));
}

struct LegacyResult {
    std::int32_t rc;
    std::uint32_t size;
    std::string field;  // all 256 characters
};

// The legacy call works in place: field holds the clear password going in and the hash coming out,
// and size changes with it. passwordSize is passed apart from the text so that a test can choose
// it freely. The identifier copy is not clamped, so identifiers must not exceed 256 bytes.
LegacyResult legacy(const OSCLTTBL_sLogContextType* ctx, const std::string& identifier,
                    const std::string& password, std::uint32_t passwordSize) {
    char field[OSCMN_MAX_STRING_SIZE] = {};
    std::memcpy(field, password.data(), std::min(password.size(), sizeof field));
    char id[OSCMN_MAX_STRING_SIZE] = {};
    std::memcpy(id, identifier.data(), identifier.size());
    std::uint32_t size = passwordSize;
    const std::int32_t rc =
        osCltCrypt_HashPasswordString(ctx, static_cast<std::uint32_t>(identifier.size()), id, &size, field);
    // The explicit length keeps the NULs, so tests can check the whole field and not just its
    // text.
    return {rc, size, std::string(field, sizeof field)};
}

TEST(VederiviPasswordHash, LegacyFormIsSha1OfPasswordIdentifierAndConstant) {
    RuntimeLogCapture log;
    const OSCLTCRYPT_sLegacyHashConstantType k = osCltCrypt_GetLegacyHashConstant();
    const std::string kBytes(reinterpret_cast<const char*>(k.Bytes), sizeof k.Bytes);
    const auto a = legacy(log.ctx(), "client-1", "secret", 6);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.size, 40u);
    // The three parts are joined without separators. The two adjacent literals merge into
    // "secretclient-1" before the constant is added; 40 hex digits and 216 NULs fill the 256
    // characters.
    EXPECT_EQ(a.field, sha1_hex("secret"
                                "client-1" +
                                kBytes) +
                           std::string(216, '\0'));
    // The identifier is part of the hashed data, so the same password hashes differently for
    // another client.
    EXPECT_NE(legacy(log.ctx(), "client-2", "secret", 6).field, a.field);

    // The constant is a setting: another value gives another hash, and the default comes back.
    OSCLTCRYPT_sLegacyHashConstantType mine{};
    // Exactly 21 letters, copied without a terminating NUL, because all bytes of the constant are
    // hashed.
    std::memcpy(mine.Bytes, "abcdefghijklmnopqrstu", 21);
    const auto previous = osCltCrypt_SetLegacyHashConstant(&mine);
    const auto b = legacy(log.ctx(), "client-1", "secret", 6);
    // The constant outlives the call that sets it, so the former value goes back before any check
    // on b.
    osCltCrypt_SetLegacyHashConstant(&previous);
    EXPECT_EQ(b.field.substr(0, 40), sha1_hex("secretclient-1abcdefghijklmnopqrstu"));
    osCltCrypt_SetLegacyHashConstant(nullptr);
    EXPECT_EQ(std::memcmp(osCltCrypt_GetLegacyHashConstant().Bytes, k.Bytes, 21), 0);
    // Neither the password nor the beginning of the constant may show up in the log.
    EXPECT_EQ(log.all_text().find("secret"), std::string::npos);
    EXPECT_EQ(log.all_text().find(kBytes.substr(0, 8)), std::string::npos);
}

TEST(VederiviPasswordHash, LegacyBlankAndOversizedPasswords) {
    RuntimeLogCapture log;
    const auto blank = legacy(log.ctx(), "client-1", "", 0);
    EXPECT_EQ(blank.rc, 0);
    EXPECT_EQ(blank.size, 0u);
    EXPECT_EQ(blank.field, std::string(256, '\0'));
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"Not hashing password as it is blank (Identifier : client-1)."});

    // Sizes that reach past the 256-character fields are refused before anything is hashed.
    const std::string full(256, 'q');
    // Unlike secure mode, a refusal here leaves the size and the field as the caller passed them.
    const auto over = legacy(log.ctx(), "client-1", full, 256);
    EXPECT_EQ(over.rc, -1000);
    EXPECT_EQ(over.size, 256u);
    EXPECT_EQ(over.field, full);
    // The identifier has the same limit as the password: 256 is refused and 255 is the longest
    // that passes.
    EXPECT_EQ(legacy(log.ctx(), std::string(256, 'i'), "pw", 2).rc, -1000);
    EXPECT_EQ(legacy(log.ctx(), std::string(255, 'i'), "pw", 2).rc, 0);

    char field[OSCMN_MAX_STRING_SIZE] = {};
    EXPECT_EQ(osCltCrypt_HashPasswordString(log.ctx(), 1, "i", nullptr, field), -1100);
    std::uint32_t size = 1;
    EXPECT_EQ(osCltCrypt_HashPasswordString(nullptr, 1, "i", &size, field), -1100);
    // With a null context there is no session log to write to, so the message is looked for among
    // the syslog lines.
    const auto sys = log.syslog();
    EXPECT_NE(std::find(sys.begin(), sys.end(), "The log context handle is null."), sys.end());
}

}  // namespace
