/*
 * Enciphers and deciphers stored passwords with Blowfish-CBC, and offers SHA-1, base64, random
 * text and a general streaming cipher on top of OpenSSL. A stored password is hex text: eight
 * bytes of initialisation vector, then the cipher blocks, under a key that is the SHA-1 digest of
 * the caller's key password. kbc_encrypt_password and kbc_decrypt_password must agree on this
 * layout and on the padding inside the blocks. Both they and evp_crypt take their ciphers from one
 * library context, which cipher_lib sets up on first use. They also share cbc_iv, which is global
 * and has no lock.
 */
#include "password_cipher.hpp"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "strings.hpp"

// kbc_encrypt_password overwrites this with random bytes on each run, and evp_crypt copies it when
// it opens a stream. Enciphering and deciphering through evp_crypt match only if both streams
// start with the same contents here.
unsigned char cbc_iv[8] = {0x3c, 0x71, 0xe0, 0x4a, 0x9b, 0x2d, 0x58, 0xf6};

namespace {

// Blowfish lives in OpenSSL's legacy provider. A library context of our own holds
// it, so loading it does not change which algorithms the rest of the process sees.
struct CipherLib {
    OSSL_LIB_CTX* ctx = nullptr;
    EVP_CIPHER* blowfish = nullptr;
    // Empty exactly when blowfish is set, so either field tells whether setup worked.
    std::string error;
};

CipherLib& cipher_lib() {
    static CipherLib lib;
    static std::once_flag once;
    // Setup runs once per process, and a failure is kept as well: later calls see the same error
    // text and do not try again. The context and cipher stay in place for the life of the process.
    std::call_once(once, [] {
        lib.ctx = OSSL_LIB_CTX_new();
        if (lib.ctx == nullptr) {
            lib.error = "OpenSSL library context could not be created";
            return;
        }
        // Loading a provider by hand turns off the automatic loading of the default one in this
        // context, so it is loaded explicitly. Without it evp_crypt could not fetch ciphers such
        // as AES.
        if (OSSL_PROVIDER_load(lib.ctx, "default") == nullptr) {
            lib.error = "OpenSSL default provider could not be loaded";
            // The failure is reported through lib.error, so OpenSSL's error queue is emptied to
            // keep stale entries away from other code that reads it.
            ERR_clear_error();
            return;
        }
        if (OSSL_PROVIDER_load(lib.ctx, "legacy") == nullptr) {
            lib.error = "OpenSSL legacy provider could not be loaded, Blowfish is not available";
            ERR_clear_error();
            return;
        }
        lib.blowfish = EVP_CIPHER_fetch(lib.ctx, "BF-CBC", nullptr);
        if (lib.blowfish == nullptr) {
            lib.error = "Blowfish (BF-CBC) is not available from the OpenSSL legacy provider";
            ERR_clear_error();
        }
    });
    return lib;
}

// Gives the 20 bytes that serve as the Blowfish key, so a key password of any length fits.
bool sha1(const void* data, size_t len, unsigned char out[20]) {
    unsigned int n = 0;
    return EVP_Digest(data, len, out, &n, EVP_sha1(), nullptr) == 1 && n == 20;
}

// Blowfish-CBC without padding over whole blocks, with a 20-byte key.
bool blowfish_cbc(bool encrypt, const unsigned char key[20], const unsigned char iv[8], const unsigned char* in,
                  size_t len, unsigned char* out) {
    CipherLib& lib = cipher_lib();
    if (lib.blowfish == nullptr) return false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return false;
    int outl = 0;
    int finl = 0;
    // The cipher is chosen first, then the key length, then the key is given. Blowfish defaults to
    // 16 bytes, so passing the key in the first call would use only part of it. With padding off,
    // the final step fails unless len is a multiple of 8, and the output is as long as the input.
    bool ok = EVP_CipherInit_ex2(ctx, lib.blowfish, nullptr, nullptr, encrypt ? 1 : 0, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_key_length(ctx, 20) == 1 &&
              EVP_CipherInit_ex2(ctx, nullptr, key, iv, encrypt ? 1 : 0, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_CipherUpdate(ctx, out, &outl, in, static_cast<int>(len)) == 1 &&
              EVP_CipherFinal_ex(ctx, out + outl, &finl) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Triggers the setup if it has not run yet. The text is empty when Blowfish is available, and the
// pointer stays valid because the library object is static.
const char* kbc_cipher_error(void) { return cipher_lib().error.c_str(); }

// Adds each digit times its power of 16: "1f" is 1 * 16 + 15 = 31. Null or a character that is not
// hex gives -1, and an empty text gives 0. Up to seven digits are sure to fit an int.
int HexToDec(const char* hex) {
    if (hex == nullptr) return -1;
    int value = 0;
    size_t len = strlen(hex);
    for (size_t i = 0; i < len; ++i) {
        int d = hex_digit(hex[i]);
        if (d < 0) return -1;
        value += d * GetMultiplicant(static_cast<int>(len - 1 - i));
    }
    return value;
}

// Returns 16 to the power n, so 0 gives 1 and 2 gives 256; n must stay at 7 or below to fit an
// int.
int GetMultiplicant(int n) {
    int m = 1;
    for (int i = 0; i < n; ++i) m *= 16;
    return m;
}

int bf_random(void) {
    // Drawn from OpenSSL's generator instead of a time-seeded one.
    unsigned int r = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof(r)) != 1) return -1;
    // Clearing the top bit keeps valid results at zero or above, which leaves -1 free to mean
    // failure.
    return static_cast<int>(r & 0x7FFFFFFF);
}

// Reverses kbc_encrypt_password. cpPlainPassword must have room for KBC_PLAIN_PASSWORD_BUF bytes,
// since that whole length is cleared whatever the password's size.
int kbc_decrypt_password(char* cpPlainPassword, const char* cpEncPassword, const char* cpPassword) {
    if (cpPlainPassword == nullptr || cpEncPassword == nullptr || cpPassword == nullptr) return -1;
    size_t enc_len = strlen(cpEncPassword);
    // This limit also protects the fixed array below, which holds one byte for two hex digits.
    if (enc_len > KBC_MAX_ENC_PASSWORD_LEN) {
        fprintf(stderr, "ERROR: The inserted password (length %d) exceeds the maximal password length of %d.\n",
                static_cast<int>(enc_len), KBC_MAX_ENC_PASSWORD_LEN);
        return -1;
    }
    CipherLib& lib = cipher_lib();
    if (lib.blowfish == nullptr) {
        fprintf(stderr, "ERROR: kbc_decrypt_password - %s.\n", lib.error.c_str());
        memset(cpPlainPassword, 0, KBC_PLAIN_PASSWORD_BUF);
        return -1;
    }
    unsigned char bytes[KBC_MAX_ENC_PASSWORD_LEN / 2];
    size_t n = 0;
    // Reads whole pairs, so an odd last digit is ignored. A pair that is not hex becomes 0xFF and
    // does not stop the decoding.
    for (size_t i = 0; i + 1 < enc_len; i += 2) {
        char pair[3] = {cpEncPassword[i], cpEncPassword[i + 1], '\0'};
        int v = HexToDec(pair);
        bytes[n++] = static_cast<unsigned char>(v < 0 ? 0xFF : v);
    }
    unsigned char key[20];
    if (!sha1(cpPassword, strlen(cpPassword), key)) return -1;
    // Decrypt into a zeroed buffer with room for the length walk's look-ahead, so a
    // short or odd value and a caller's unzeroed buffer never matter.
    unsigned char plain[KBC_PLAIN_PASSWORD_BUF + 8];
    memset(plain, 0, sizeof(plain));
    // Skips the 8 vector bytes and rounds the rest down to whole blocks: 27 bytes leave 19, of
    // which 16 are deciphered. With 8 bytes or fewer nothing is deciphered, and the result is an
    // empty password with return value 0.
    size_t body = n > 8 ? ((n - 8) / 8) * 8 : 0;
    if (body > 0 && !blowfish_cbc(false, key, bytes, bytes + 8, body, plain)) {
        fprintf(stderr, "ERROR: kbc_decrypt_password - Blowfish decryption failed.\n");
        OPENSSL_cleanse(key, sizeof(key));
        memset(cpPlainPassword, 0, KBC_PLAIN_PASSWORD_BUF);
        return -1;
    }
    OPENSSL_cleanse(key, sizeof(key));
    size_t pos = 0;
    size_t zeros = 0;
    // Each character is stored as a zero byte and then the character, so counting zeros counts
    // characters. The walk stops at the first two equal neighbours, normally the padding. "ab" is
    // 00 61 00 62 04 04 04 00: it stops at the first 04 with two zeros. With three characters the
    // block ends in 02 00, and the zeroed byte behind it ends the walk.
    while (pos < KBC_PLAIN_PASSWORD_BUF && plain[pos] != plain[pos + 1]) {
        if (plain[pos] == 0) ++zeros;
        ++pos;
    }
    memset(cpPlainPassword, 0, KBC_PLAIN_PASSWORD_BUF);
    size_t out = 0;
    // Two bytes per character are scanned and the zeros dropped. One place is kept back, so the
    // cleared buffer always ends in a terminator.
    for (size_t i = 0; i < 2 * zeros && i < KBC_PLAIN_PASSWORD_BUF && out < KBC_PLAIN_PASSWORD_BUF - 1; ++i)
        if (plain[i] != 0) cpPlainPassword[out++] = static_cast<char>(plain[i]);
    // OPENSSL_cleanse is used because a plain memset on a buffer that is no longer read may be
    // optimised away.
    OPENSSL_cleanse(plain, sizeof(plain));
    return 0;
}

int kbc_encrypt_password(char* cpEncryptedPassword, const char* cpPlainPassword, unsigned long ulDestLen,
                         const char* cpPassword) {
    if (cpEncryptedPassword == nullptr || cpPlainPassword == nullptr || cpPassword == nullptr) return -1;
    size_t len = strlen(cpPlainPassword);
    // Rounds the doubled length down to whole blocks and adds one, so there is always padding: 2
    // characters need 8 bytes, 4 characters need 16.
    size_t total = (2 * len / 8) * 8 + 8;
    std::vector<unsigned char> plain(total);
    std::vector<unsigned char> cipher(total);
    for (size_t i = 0; i < len; ++i) {
        plain[2 * i] = 0;
        plain[2 * i + 1] = static_cast<unsigned char>(cpPlainPassword[i]);
    }
    // Between 2 and 8 bytes remain, always an even number, and each is filled with that count
    // before the last one is changed.
    size_t pad = total - 2 * len;
    for (size_t i = 2 * len; i < total; ++i) plain[i] = static_cast<unsigned char>(pad);
    // The last byte is enciphered as 0, as stored values have always been made.
    plain[total - 1] = 0;
    // Two hex digits per byte of vector and cipher text, plus the terminator. A password of 2
    // characters needs 2 * (8 + 8) + 1 = 33 bytes.
    if (2 * (8 + total) + 1 > ulDestLen) {
        fprintf(stderr, "ERROR: kbc_encrypt_password - output buffer too small.\n");
        return -1;
    }
    unsigned char key[20];
    if (!sha1(cpPassword, strlen(cpPassword), key)) return -1;
    // A new vector each time makes the same password give a different text. It is written in front
    // of the cipher text because decryption needs it.
    if (RAND_bytes(cbc_iv, sizeof(cbc_iv)) != 1) {
        OPENSSL_cleanse(key, sizeof(key));
        return -1;
    }
    bool ok = blowfish_cbc(true, key, cbc_iv, plain.data(), total, cipher.data());
    OPENSSL_cleanse(key, sizeof(key));
    OPENSSL_cleanse(plain.data(), plain.size());
    if (!ok) {
        fprintf(stderr, "ERROR: kbc_encrypt_password - %s.\n",
                cipher_lib().error.empty() ? "Blowfish encryption failed" : cipher_lib().error.c_str());
        return -1;
    }
    // Clears all of ulDestLen, so that value must not exceed the real size of the buffer.
    memset(cpEncryptedPassword, 0, ulDestLen);
    char* o = cpEncryptedPassword;
    // Each snprintf writes two digits and a terminator, and the next one starts on that
    // terminator. The last terminator ends the text.
    for (unsigned char b : cbc_iv) o += snprintf(o, 3, "%02x", b);
    for (unsigned char b : cipher) o += snprintf(o, 3, "%02x", b);
    return 0;
}

// ---------------------------------------------------------------- SHA-1

PSHA1CTX KX_SHA1_Create(void) {
    // The caller owns the result and releases it with KX_SHA1_Destroy. It is returned ready for
    // KX_SHA1_Update.
    auto* ctx = static_cast<PSHA1CTX>(calloc(1, sizeof(KX_SHA1_CTX)));
    if (ctx == nullptr) return nullptr;
    ctx->md = EVP_MD_CTX_new();
    if (ctx->md == nullptr) {
        free(ctx);
        return nullptr;
    }
    KX_SHA1_Initialize(ctx);
    return ctx;
}

// Starts a new digest in the same context and lifts the block that KX_SHA1_Final sets.
void KX_SHA1_Initialize(PSHA1CTX ctx) {
    if (ctx == nullptr) return;
    EVP_DigestInit_ex(ctx->md, EVP_sha1(), nullptr);
    ctx->done = 0;
}

void KX_SHA1_Reset(PSHA1CTX ctx) { KX_SHA1_Initialize(ctx); }

void KX_SHA1_Update(PSHA1CTX ctx, const unsigned char* data, uint32_t len) {
    // Data that arrives after KX_SHA1_Final is ignored until the context is initialised again.
    if (ctx == nullptr || ctx->done || (data == nullptr && len > 0)) return;
    EVP_DigestUpdate(ctx->md, data, len);
}

void KX_SHA1_Final(unsigned char digest[20], PSHA1CTX ctx) {
    if (ctx == nullptr || digest == nullptr) return;
    unsigned int n = 0;
    // A second call without a reset skips this and leaves the caller's digest buffer as it was.
    if (!ctx->done) EVP_DigestFinal_ex(ctx->md, digest, &n);
    // Wipes the running state. The done flag then keeps KX_SHA1_Update away from a digest context
    // that is no longer initialised.
    EVP_MD_CTX_reset(ctx->md);
    ctx->done = 1;
}

void KX_SHA1_Destroy(PSHA1CTX ctx) {
    if (ctx == nullptr) return;
    // Must come before the wipe below, which also clears the md pointer.
    EVP_MD_CTX_free(ctx->md);
    OPENSSL_cleanse(ctx, sizeof(*ctx));
    free(ctx);
}

// Returns 1 when all three digests match. One context is reused throughout, so the reset after a
// finished digest is tested too.
int SHA1_SelfTest(void) {
    static const char* const kMessages[] = {"abc", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", nullptr};
    static const unsigned char kDigests[3][20] = {
        {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
         0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d},
        {0x84, 0x98, 0x3e, 0x44, 0x1c, 0x3b, 0xd2, 0x6e, 0xba, 0xae,
         0x4a, 0xa1, 0xf9, 0x51, 0x29, 0xe5, 0xe5, 0x46, 0x70, 0xf1},
        {0x34, 0xaa, 0x97, 0x3c, 0xd4, 0xc4, 0xda, 0xa4, 0xf6, 0x1e,
         0xeb, 0x2b, 0xdb, 0xad, 0x27, 0x31, 0x65, 0x34, 0x01, 0x6f},
    };
    PSHA1CTX ctx = KX_SHA1_Create();
    if (ctx == nullptr) return 0;
    int ok = 1;
    for (int i = 0; i < 3; ++i) {
        KX_SHA1_Reset(ctx);
        if (kMessages[i] != nullptr) {
            KX_SHA1_Update(ctx, reinterpret_cast<const unsigned char*>(kMessages[i]),
                           static_cast<uint32_t>(strlen(kMessages[i])));
        } else {
            // The null entry selects this case. Feeding 1000 pieces of 1000 bytes also checks that
            // a digest built over many updates is right.
            std::string a(1000, 'a');  // one million 'a'
            for (int k = 0; k < 1000; ++k)
                KX_SHA1_Update(ctx, reinterpret_cast<const unsigned char*>(a.data()), 1000);
        }
        unsigned char digest[20];
        KX_SHA1_Final(digest, ctx);
        if (memcmp(digest, kDigests[i], 20) != 0) ok = 0;
    }
    KX_SHA1_Destroy(ctx);
    return ok;
}

// Produces a short text from an MD5 digest; no cipher is involved and it cannot be reversed. cpOut
// needs 17 bytes. If the digest fails, the text is empty.
char* Blowfish_ENCRYPT(const char* cpString, char* cpOut) {
    if (cpString == nullptr || cpOut == nullptr) return nullptr;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    cpOut[0] = '\0';
    if (EVP_Digest(cpString, strlen(cpString), md, &n, EVP_md5(), nullptr) != 1 || n != 16) return cpOut;
    // Uses the first eight digest bytes, each group of four in reverse order. The format does not
    // pad, so a byte such as 0x0a prints as "a" and the result has between 8 and 16 characters.
    // Padding it would change the texts produced.
    snprintf(cpOut, 17, "%hx%hx%hx%hx%hx%hx%hx%hx", static_cast<unsigned short>(md[3]),
             static_cast<unsigned short>(md[2]), static_cast<unsigned short>(md[1]),
             static_cast<unsigned short>(md[0]), static_cast<unsigned short>(md[7]),
             static_cast<unsigned short>(md[6]), static_cast<unsigned short>(md[5]),
             static_cast<unsigned short>(md[4]));
    return cpOut;
}

// ---------------------------------------------------------------- encoders

int base64(const unsigned char* input_buf, int input_len, unsigned char* output_buf, int output_len,
           int operation) {
    // Returns the number of bytes written, and 0 for failure as well as for empty input. The
    // output size must be at least the input size even when decoding, where the result is shorter.
    if (input_buf == nullptr || output_buf == nullptr || input_len < 0 || output_len < input_len) return 0;
    if (operation < BASE_64_ENCRYPT || operation > BASE_64_DECRYPT_NO_NL) return 0;
    int result = 0;
    if (operation == BASE_64_ENCRYPT || operation == BASE_64_ENCRYPT_NO_NL) {
        BIO* b64 = BIO_new(BIO_f_base64());
        BIO* mem = BIO_new(BIO_s_mem());
        if (b64 == nullptr || mem == nullptr) {
            BIO_free(b64);
            BIO_free(mem);
            return 0;
        }
        // Without this flag OpenSSL breaks the text after every 64 characters. Only the final line
        // break is cut below: 100 bytes give 136 characters and two inner breaks, so 138.
        if (operation == BASE_64_ENCRYPT_NO_NL) BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
        BIO* chain = BIO_push(b64, mem);
        // The flush writes out the last incomplete group and its '=' signs; without it the end of
        // the text would be missing.
        if (BIO_write(chain, input_buf, input_len) == input_len && BIO_flush(chain) == 1) {
            BUF_MEM* text = nullptr;
            // The memory still belongs to the BIO, so it has to be copied before the chain is
            // freed.
            BIO_get_mem_ptr(mem, &text);
            int len = static_cast<int>(text->length);
            if (operation == BASE_64_ENCRYPT && len > 0 && text->data[len - 1] == '\n') --len;
            // The whole text and its terminator must fit; a cut text would be wrong.
            if (len + 1 <= output_len) {
                memcpy(output_buf, text->data, static_cast<size_t>(len));
                output_buf[len] = '\0';
                result = len;
            }
        }
        BIO_free_all(chain);
        return result;
    }
    // OpenSSL's decoder works by lines unless told otherwise, so a line break is added to a copy
    // of the input. That copy must outlive the BIO below, which reads from it directly.
    std::string in(reinterpret_cast<const char*>(input_buf), static_cast<size_t>(input_len));
    in += '\n';
    BIO* b64 = BIO_new(BIO_f_base64());
    BIO* mem = BIO_new_mem_buf(in.data(), static_cast<int>(in.size()));
    if (b64 == nullptr || mem == nullptr) {
        BIO_free(b64);
        BIO_free(mem);
        return 0;
    }
    if (operation == BASE_64_DECRYPT_NO_NL) {
        BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
        BIO_set_flags(mem, BIO_FLAGS_BASE64_NO_NL);
    }
    BIO* chain = BIO_push(b64, mem);
    int got;
    // One read may return only part of the data, so reading goes on until the end or until the
    // buffer is full. The decoded bytes get no terminator.
    while (result < output_len && (got = BIO_read(chain, output_buf + result, output_len - result)) > 0)
        result += got;
    BIO_free_all(chain);
    return result;
}

// iOut must cover the encoded text and its terminator, or the result is 0: 16 random bytes become
// 24 characters and need 25. The '=' signs at the end are kept.
int cm_rand_base64url(char* cpOut, int iBytes, int iOut) {
    if (cpOut == nullptr || iBytes <= 0 || iBytes > 256 || iOut <= 0) return 0;
    if (RAND_status() != 1) return 0;
    unsigned char bytes[256];
    if (RAND_bytes(bytes, iBytes) != 1) return 0;
    int len = base64(bytes, iBytes, reinterpret_cast<unsigned char*>(cpOut), iOut, BASE_64_ENCRYPT);
    OPENSSL_cleanse(bytes, sizeof(bytes));
    if (len <= 0) return 0;
    for (int i = 0; i < iOut && cpOut[i] != '\0'; ++i) {
        if (cpOut[i] == '+') cpOut[i] = '-';
        if (cpOut[i] == '/') cpOut[i] = '_';
    }
    return 1;
}

char* url_encode_string(const char* str, const char* savechars) { return cm_url_encode(str, savechars, 0); }

char* url_decode_string(const char* str) { return cm_url_decode(str, 0); }

char* uri_lowercase(char* str) {
    if (str == nullptr) return nullptr;
    for (char* p = str; *p != '\0'; ++p) {
        // Lowers only the two characters after a percent sign, so "A%2Fb" becomes "A%2fb", and
        // then steps over them.
        if (*p == '%' && p[1] != '\0' && p[2] != '\0' && p[3] != '\0') {
            p[1] = static_cast<char>(tolower(static_cast<unsigned char>(p[1])));
            p[2] = static_cast<char>(tolower(static_cast<unsigned char>(p[2])));
            p += 2;
        }
    }
    return str;
}

// Enciphers or deciphers a stream over several calls. The first call creates the context, later
// ones pass more data, and a call with bFinalize writes the last block and ends the stream. The
// cipher name, key and direction count only when the stream is opened. out needs room for in_len
// plus one cipher block.
int evp_crypt(EVP_CIPHER_CTX** sEvpCipherCtx, unsigned char* out, int* out_len, const unsigned char* in,
              int in_len, int bCrypt, int bFinalize, const char* cipher_name, const char* passwd) {
    if (sEvpCipherCtx == nullptr || out == nullptr || out_len == nullptr) return 0;
    // Freeing and clearing go together, so after an error or the final call the caller holds a
    // null pointer and the next call opens a new stream.
    auto release = [&] {
        EVP_CIPHER_CTX_free(*sEvpCipherCtx);
        *sEvpCipherCtx = nullptr;
    };
    if (*sEvpCipherCtx == nullptr || EVP_CIPHER_CTX_get0_cipher(*sEvpCipherCtx) == nullptr) {
        // A stream cannot be opened by its final call, so finishing one that was never started
        // returns 0.
        if (bFinalize || cipher_name == nullptr || passwd == nullptr) return 0;
        CipherLib& lib = cipher_lib();
        if (lib.ctx == nullptr) return 0;
        EVP_CIPHER* cipher = EVP_CIPHER_fetch(lib.ctx, cipher_name, nullptr);
        if (cipher == nullptr) {
            ERR_clear_error();
            return 0;
        }
        if (*sEvpCipherCtx == nullptr) *sEvpCipherCtx = EVP_CIPHER_CTX_new();
        // The vector buffer is only 8 bytes; ciphers with longer vectors get it zero-extended.
        unsigned char iv[EVP_MAX_IV_LENGTH] = {0};
        memcpy(iv, cbc_iv, sizeof(cbc_iv));
        // The characters of passwd are the key itself, without hashing. A cipher with a fixed key
        // size accepts only that exact length, so AES-128-CBC needs 16 characters.
        std::vector<unsigned char> key(passwd, passwd + strlen(passwd));
        bool ok = *sEvpCipherCtx != nullptr &&
                  EVP_CipherInit_ex2(*sEvpCipherCtx, cipher, nullptr, nullptr, bCrypt ? 1 : 0, nullptr) == 1 &&
                  EVP_CIPHER_CTX_set_key_length(*sEvpCipherCtx, static_cast<int>(key.size())) == 1 &&
                  EVP_CipherInit_ex2(*sEvpCipherCtx, nullptr, key.data(), iv, bCrypt ? 1 : 0, nullptr) == 1;
        // The context holds its own reference to the cipher, so this one can be dropped whether or
        // not the setup worked.
        EVP_CIPHER_free(cipher);
        OPENSSL_cleanse(key.data(), key.size());
        if (!ok) {
            ERR_clear_error();
            release();
            return 0;
        }
    }
    if (bFinalize) {
        // When deciphering, this fails if the last block does not end in valid padding. The
        // context is released either way.
        int ok = EVP_CipherFinal_ex(*sEvpCipherCtx, out, out_len);
        release();
        return ok == 1 ? 1 : 0;
    }
    if (EVP_CipherUpdate(*sEvpCipherCtx, out, out_len, in, in_len) != 1) {
        release();
        return 0;
    }
    return 1;
}
