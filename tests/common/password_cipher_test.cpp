/*
 * Checks the decryption of stored passwords, and beside it SHA-1, Base64, URL and general cipher
 * helpers. A stored value is text: 16 hex digits of start vector, then the cipher text in hex.
 * Encrypter builds such values without using the code under test, the local decrypt helper reads
 * them with kbc_decrypt_password, and kbc_encrypt_password is checked by a round trip. Other cases
 * feed malformed values, or run a process without the legacy provider, and expect a return code
 * and a terminated buffer.
 */
#include "password_cipher.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// An independent writer of stored values: the layout built here from the rules
// (zero byte before every password byte, 2..8 padding bytes holding their count),
// Blowfish-CBC through a library context of the test's own, key = SHA-1(phrase).
class Encrypter {
public:
    // Blowfish lives in the legacy provider. Loading it into a private context leaves the default
    // context as it was, so the code under test still has to load the provider for itself.
    Encrypter() {
        ctx_ = OSSL_LIB_CTX_new();
        legacy_ = OSSL_PROVIDER_load(ctx_, "legacy");
        default_ = OSSL_PROVIDER_load(ctx_, "default");
        bf_ = EVP_CIPHER_fetch(ctx_, "BF-CBC", nullptr);
    }
    // Release runs in reverse: the cipher belongs to a provider, and the providers to the context.
    ~Encrypter() {
        EVP_CIPHER_free(bf_);
        OSSL_PROVIDER_unload(legacy_);
        OSSL_PROVIDER_unload(default_);
        OSSL_LIB_CTX_free(ctx_);
    }
    // False where the legacy provider cannot be loaded; the cases stop there instead of encrypting
    // with a null cipher.
    bool ready() const { return bf_ != nullptr; }

    std::string stored(const std::string& password, const std::string& phrase, const unsigned char iv[8],
                       bool last_byte_zero) {
        std::vector<unsigned char> plain;
        for (char c : password) {
            plain.push_back(0);
            plain.push_back(static_cast<unsigned char>(c));
        }
        // A full block is added when the length is already a multiple of 8, so padding is never
        // absent: abc gives 6 bytes, total 8 and pad 2; abcd gives 8 bytes, total 16 and pad 8.
        size_t total = (plain.size() / 8) * 8 + 8;
        unsigned char pad = static_cast<unsigned char>(total - plain.size());
        plain.resize(total, pad);
        // This replaces the padding count in the final byte by 0, a form the decrypter must accept
        // as well.
        if (last_byte_zero) plain.back() = 0;
        unsigned char key[20];
        unsigned int klen = 0;
        EVP_Digest(phrase.data(), phrase.size(), key, &klen, EVP_sha1(), nullptr);
        std::vector<unsigned char> out(total + 8);
        int outl = 0, fin = 0;
        EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
        // The cipher is set first without a key, because the key length must be changed from the
        // default 16 to 20 bytes before the key is read.
        EVP_EncryptInit_ex2(c, bf_, nullptr, nullptr, nullptr);
        EVP_CIPHER_CTX_set_key_length(c, 20);
        EVP_EncryptInit_ex2(c, nullptr, key, iv, nullptr);
        EXPECT_EQ(EVP_CIPHER_CTX_get_key_length(c), 20);  // the whole digest is the key
        // The text already fills whole blocks; with padding left on, OpenSSL would add one more.
        EVP_CIPHER_CTX_set_padding(c, 0);
        EVP_EncryptUpdate(c, out.data(), &outl, plain.data(), static_cast<int>(plain.size()));
        EVP_EncryptFinal_ex(c, out.data() + outl, &fin);
        EVP_CIPHER_CTX_free(c);
        std::string hex;
        char b[3];
        for (int i = 0; i < 8; ++i) {
            snprintf(b, sizeof(b), "%02x", iv[i]);
            hex += b;
        }
        for (int i = 0; i < outl + fin; ++i) {
            snprintf(b, sizeof(b), "%02x", out[static_cast<size_t>(i)]);
            hex += b;
        }
        return hex;
    }

private:
    OSSL_LIB_CTX* ctx_ = nullptr;
    OSSL_PROVIDER* legacy_ = nullptr;
    OSSL_PROVIDER* default_ = nullptr;
    EVP_CIPHER* bf_ = nullptr;
};

const unsigned char kIv[8] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe};

std::string decrypt(const std::string& stored, const char* phrase, int* rc = nullptr) {
    char plain[256];
    memset(plain, 0, sizeof(plain));
    int r = kbc_decrypt_password(plain, stored.c_str(), phrase);
    if (rc != nullptr) *rc = r;
    return plain;
}

TEST(PasswordCipher, DecryptsIndependentFixtures) {
    Encrypter enc;
    ASSERT_TRUE(enc.ready());
    // The first four lengths give padding of 6, 4, 2 and 8 bytes, which are the possible values.
    const char* passwords[] = {"a", "ab", "abc", "abcd", "secret-Key_42", "0123456789abcdefghijklmnopqrstuvwxyz!"};
    for (const char* pw : passwords) {
        for (bool zero_last : {false, true}) {
            std::string stored = enc.stored(pw, "STORE01", kIv, zero_last);
            int rc = -9;
            EXPECT_EQ(decrypt(stored, "STORE01", &rc), pw) << pw << " zero_last=" << zero_last;
            EXPECT_EQ(rc, 0);
            std::string upper = stored;
            for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
            EXPECT_EQ(decrypt(upper, "STORE01"), pw) << "upper-case digits";
        }
    }
}

TEST(PasswordCipher, LengthLimitAndRoundTrip) {
    Encrypter enc;
    ASSERT_TRUE(enc.ready());
    // 256 hex digits: 8 bytes of vector and 120 bytes of cipher text (a 56-byte password).
    std::string pw56(56, 'p');
    std::string stored = enc.stored(pw56, "phrase", kIv, true);
    ASSERT_EQ(stored.size(), 256u);
    EXPECT_EQ(decrypt(stored, "phrase"), pw56);
    testing::internal::CaptureStderr();
    int rc = 0;
    EXPECT_EQ(decrypt(stored + "0", "phrase", &rc), "");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: The inserted password (length 257) exceeds the maximal password length of 256.\n");

    char out[600];
    ASSERT_EQ(kbc_encrypt_password(out, "Top$ecret", sizeof(out), "STORE01"), 0);
    // Nine characters become 18 bytes, padded to 24; the first 16 digits are the vector.
    EXPECT_EQ(strlen(out), 16u + 2u * 24u);
    for (const char* p = out; *p; ++p) EXPECT_TRUE(isdigit(*p) || (*p >= 'a' && *p <= 'f'));
    EXPECT_EQ(decrypt(out, "STORE01"), "Top$ecret");
    // 64 digits and a terminator do not fit into 20 bytes, so the call fails rather than cutting
    // the value.
    char small[20];
    EXPECT_EQ(kbc_encrypt_password(small, "Top$ecret", sizeof(small), "STORE01"), -1);
}

TEST(PasswordCipher, MalformedValuesStayInBounds) {
    // In turn: nothing, less than a vector, no hex digits, one digit behind the vector, cipher
    // text that is not hex, and three digits behind a whole block.
    const char* values[] = {"", "0011", "zz", "0123456789abcdef0", "0123456789abcdefzzzzzzzzzzzzzzzz",
                            "0123456789abcdef0123456789abcdef012"};
    for (const char* v : values) {
        char plain[256];
        memset(plain, 'X', sizeof(plain));  // not zero-filled on purpose
        EXPECT_EQ(kbc_decrypt_password(plain, v, "x"), 0) << v;
        EXPECT_LT(strnlen(plain, sizeof(plain)), sizeof(plain)) << v;
    }
}

TEST(PasswordCipherDeath, MissingLegacyProviderIsAClearError) {
    // This style runs the binary anew for the child; a provider already loaded by an earlier case
    // would otherwise hide the bad module path.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death test runs in a fresh process, where the providers are not loaded yet.
    EXPECT_EXIT(
        {
            setenv("OPENSSL_MODULES", "/nonexistent-kx-modules", 1);
            char plain[256] = {0};
            int rc = kbc_decrypt_password(plain, "0123456789abcdef0123456789abcdef", "x");
            fprintf(stderr, "rc=%d plain=[%s]\n", rc, plain);
            exit(rc == -1 && plain[0] == '\0' ? 0 : 1);
        },
        testing::ExitedWithCode(0), "legacy provider could not be loaded.*\nrc=-1 plain=\\[\\]");
}

TEST(Sha1, DigestsAndSelfTest) {
    EXPECT_EQ(SHA1_SelfTest(), 1);
    PSHA1CTX ctx = KX_SHA1_Create();
    ASSERT_NE(ctx, nullptr);
    // Feeding ab and c separately must give the same digest as abc in one piece.
    KX_SHA1_Update(ctx, reinterpret_cast<const unsigned char*>("ab"), 2);
    KX_SHA1_Update(ctx, reinterpret_cast<const unsigned char*>("c"), 1);
    unsigned char d[20];
    KX_SHA1_Final(d, ctx);
    EXPECT_EQ(ctx->done, 1);
    const unsigned char abc[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                   0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
    EXPECT_EQ(memcmp(d, abc, 20), 0);
    // Reset makes a finished context usable again; without an update it yields the digest of empty
    // input.
    KX_SHA1_Reset(ctx);
    KX_SHA1_Final(d, ctx);
    const unsigned char empty[20] = {0xda, 0x39, 0xa3, 0xee, 0x5e, 0x6b, 0x4b, 0x0d, 0x32, 0x55,
                                     0xbf, 0xef, 0x95, 0x60, 0x18, 0x90, 0xaf, 0xd8, 0x07, 0x09};
    EXPECT_EQ(memcmp(d, empty, 20), 0);
    KX_SHA1_Destroy(ctx);
}

TEST(Encoders, Base64Table) {
    unsigned char out[128];
    const unsigned char* in = reinterpret_cast<const unsigned char*>("hello world");
    EXPECT_EQ(base64(in, 11, out, sizeof(out), BASE_64_ENCRYPT), 16);
    EXPECT_STREQ(reinterpret_cast<char*>(out), "aGVsbG8gd29ybGQ=");
    EXPECT_EQ(base64(in, 11, out, sizeof(out), BASE_64_ENCRYPT_NO_NL), 16);
    EXPECT_STREQ(reinterpret_cast<char*>(out), "aGVsbG8gd29ybGQ=");
    EXPECT_EQ(base64(in, 11, out, 10, BASE_64_ENCRYPT), 0);  // output shorter than input
    EXPECT_EQ(base64(in, 11, out, 12, BASE_64_ENCRYPT), 0);  // whole text would not fit
    EXPECT_EQ(base64(in, 11, nullptr, 64, BASE_64_ENCRYPT), 0);
    EXPECT_EQ(base64(in, 11, out, sizeof(out), 9), 0);
    const unsigned char* enc = reinterpret_cast<const unsigned char*>("aGVsbG8gd29ybGQ=");
    memset(out, 0, sizeof(out));
    EXPECT_EQ(base64(enc, 16, out, sizeof(out), BASE_64_DECRYPT), 11);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 11), "hello world");
    EXPECT_EQ(base64(enc, 16, out, sizeof(out), BASE_64_DECRYPT_NO_NL), 11);

    // 100 bytes make 34 groups of four characters, broken after 64 and 128.
    std::string big(100, 'x');  // line breaks every 64 characters with operation 0
    unsigned char wide[256];
    int n = base64(reinterpret_cast<const unsigned char*>(big.data()), 100, wide, sizeof(wide), BASE_64_ENCRYPT);
    EXPECT_EQ(n, 138);  // 136 characters, two inner line breaks, the last one dropped
    EXPECT_EQ(wide[64], '\n');
    unsigned char back[256];
    // n counts the line breaks too, and the decoder passes over them.
    EXPECT_EQ(base64(wide, n, back, sizeof(back), BASE_64_DECRYPT), 100);
}

TEST(Encoders, UrlAndHelpers) {
    char* e = url_encode_string("k=v,w x/y", "=,");
    EXPECT_STREQ(e, "k=v,w+x%2fy");
    free(e);
    char* d = url_decode_string("a+b%2Fc");
    EXPECT_STREQ(d, "a b/c");
    free(d);
    // Complete escapes are lowered; the closing %C lacks a digit and stays.
    char u[] = "%2F%3Aab%C";
    EXPECT_STREQ(uri_lowercase(u), "%2f%3aab%C");
    EXPECT_EQ(HexToDec("fF"), 255);
    EXPECT_EQ(HexToDec("1A3"), 0x1A3);
    EXPECT_EQ(HexToDec("g0"), -1);
    EXPECT_EQ(GetMultiplicant(3), 4096);
    char out[64];
    // 32 bytes take 11 groups of four, so 44 characters; 300 bytes would take 400 and are refused
    // for this buffer.
    EXPECT_EQ(cm_rand_base64url(out, 32, sizeof(out)), 1);
    EXPECT_EQ(strlen(out), 44u);
    EXPECT_EQ(strpbrk(out, "+/"), nullptr);
    EXPECT_EQ(cm_rand_base64url(out, 300, sizeof(out)), 0);
    // 17 bytes hold up to 16 digits and the terminator; here the bytes 04 and 00 print as one
    // digit each, which leaves 14.
    char md[17];
    // MD5("") = d41d8cd98f00b204...: bytes 3..0 then 7..4, each "%hx" (no zero padding).
    EXPECT_STREQ(Blowfish_ENCRYPT("", md), "d98c1dd44b208f");
}

TEST(Encoders, EvpCryptRoundTrip) {
    const unsigned char plain[] = "sixteen byte msg and some more";
    unsigned char enc[64], dec[64];
    int n1 = 0, n2 = 0, n3 = 0, n4 = 0;
    EVP_CIPHER_CTX* ctx = nullptr;
    // A null ctx is created by the first call and kept for the next; the call with the final flag
    // flushes the last block and sets ctx back to null. The 31 bytes, terminator included, become
    // 32 encrypted and 31 again.
    ASSERT_EQ(evp_crypt(&ctx, enc, &n1, plain, sizeof(plain), 1, 0, "AES-128-CBC", "0123456789abcdef"), 1);
    ASSERT_EQ(evp_crypt(&ctx, enc + n1, &n2, nullptr, 0, 1, 1, "AES-128-CBC", "0123456789abcdef"), 1);
    EXPECT_EQ(ctx, nullptr);
    ASSERT_EQ(evp_crypt(&ctx, dec, &n3, enc, n1 + n2, 0, 0, "AES-128-CBC", "0123456789abcdef"), 1);
    ASSERT_EQ(evp_crypt(&ctx, dec + n3, &n4, nullptr, 0, 0, 1, "AES-128-CBC", "0123456789abcdef"), 1);
    EXPECT_EQ(n3 + n4, static_cast<int>(sizeof(plain)));
    EXPECT_EQ(memcmp(dec, plain, sizeof(plain)), 0);
    EXPECT_EQ(evp_crypt(&ctx, enc, &n1, plain, 4, 1, 0, "NO-SUCH-CIPHER", "k"), 0);
    EXPECT_EQ(evp_crypt(&ctx, enc, &n1, plain, 4, 1, 1, "AES-128-CBC", "k"), 0);  // finalising without a cipher
}

}  // namespace
