// Login password hashes: the legacy SHA-1 form written over the password field, and
// the secure-mode PBKDF2 form keyed by what the appliance hands out. Every buffer that
// held key or hash bytes is wiped before it is released.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "log_lines.hpp"
#include "vederivi/osclt_services.h"

namespace {

// Turns a login password into uppercase hex digits, either in place with SHA-1 or into a separate
// buffer with PBKDF2. Both forms check their arguments, accept a blank password without hashing
// it, compute into local buffers that wipe themselves, and copy the digits out only once the hash
// has succeeded. The SHA-1 form also mixes in a process-wide constant, which a setter and a getter
// exchange under one mutex, so a replacement must be set before the first hash that should use it.
constexpr const char* kSrc = "objectstoreclient/lib/src/mod_lib/ClientCrypt";
// A lower count is refused in secure mode, even when the password is blank.
constexpr std::uint32_t kMinHashingIterations = 10000;

// The library's one default of the legacy constant; the appliance must use the same bytes.
constexpr OSCLTCRYPT_sLegacyHashConstantType kDefaultLegacyConstant = {
    {'V',  'd',  'v',  '-',  'l',  'o',  'g',  'i',  'n',  '-', 'k',
     0x1B, 0x5E, 0x02, 0xC4, 0x77, 0x90, 0x3D, 0xA8, 0x61, 0xF2}};

// Guards g_legacyConstant, which is a multi-byte record that a reader could otherwise see half
// replaced.
std::mutex g_legacyMutex;
OSCLTCRYPT_sLegacyHashConstantType g_legacyConstant = kDefaultLegacyConstant;

// Wipes a buffer of secret bytes when it goes out of scope.
template <std::size_t N>
struct SecretBytes {
    // Starts zeroed, and the destructor wipes it on each return path, including the failure
    // returns.
    unsigned char bytes[N] = {};
    // OPENSSL_cleanse is used because a plain memset on a dying buffer may be optimised away.
    ~SecretBytes() { OPENSSL_cleanse(bytes, N); }
};

// Writes exactly 2 * n characters, high nibble first, and no terminator: the byte 0x3D becomes '3'
// then 'D'. Callers must size the output for that.
void to_hex(const unsigned char* bytes, std::size_t n, char* out) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
}

// Lets a check log its failure and return the same status in one statement.
std::int32_t fail(const OSCLTTBL_sLogContextType* pLogContext, std::int32_t status) {
    OSCLT_LOG_FAIL(pLogContext, status);
    return status;
}

// Lets unique_ptr release the digest context however the hashing function returns.
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

// Replaces the constant for later hashes in the whole process; null restores the default. The old
// value is returned, so a caller can put it back with a second call.
OSCLTCRYPT_sLegacyHashConstantType osCltCrypt_SetLegacyHashConstant(
    const OSCLTCRYPT_sLegacyHashConstantType* pConstant) {
    std::lock_guard<std::mutex> lock(g_legacyMutex);
    // Read and replacement happen under one lock, so no other setter can slip in between and have
    // its value lost from the returned copy.
    const OSCLTCRYPT_sLegacyHashConstantType previous = g_legacyConstant;
    g_legacyConstant = pConstant != nullptr ? *pConstant : kDefaultLegacyConstant;
    return previous;
}

// Returns a copy, so the caller can use it after the lock is released.
OSCLTCRYPT_sLegacyHashConstantType osCltCrypt_GetLegacyHashConstant() {
    std::lock_guard<std::mutex> lock(g_legacyMutex);
    return g_legacyConstant;
}

// Replaces the password with the hex of SHA-1 over password, identifier and constant, in that
// order. PasswordString and its size are both input and output, so calling this twice hashes the
// hash. A failure leaves both as they were.
std::int32_t osCltCrypt_HashPasswordString(const OSCLTTBL_sLogContextType* pLogContext,
                                           std::uint32_t IdentifierStringSize, const char* IdentifierString,
                                           std::uint32_t* pPasswordStringSize,
                                           char PasswordString[OSCMN_MAX_STRING_SIZE]) {
    if (pLogContext == nullptr) {
        OSCLT_LOG_ERROR(nullptr, "The log context handle is null.");
        return fail(nullptr, OSCLT_CLTERR_NULL_PARAMETER);
    }
    if (pPasswordStringSize == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "The PasswordStringSize pointer is NULL");
        return fail(pLogContext, OSCLT_CLTERR_NULL_PARAMETER);
    }
    if (PasswordString == nullptr || IdentifierString == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "The password or identifier string pointer is NULL");
        return fail(pLogContext, OSCLT_CLTERR_NULL_PARAMETER);
    }
    // Taken before anything is written, because the same variable later receives the size of the
    // hash.
    const std::uint32_t passwordSize = *pPasswordStringSize;
    // Both texts live in 256-character fields: a larger size would hash what lies beyond.
    if (passwordSize >= OSCMN_MAX_STRING_SIZE || IdentifierStringSize >= OSCMN_MAX_STRING_SIZE) {
        OSCLT_LOG_ERROR(pLogContext, "Password size %u or identifier size %u is not below %u.", passwordSize,
                        IdentifierStringSize, OSCMN_MAX_STRING_SIZE);
        return fail(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    // A blank password stays blank: neither the field nor its size is changed.
    if (passwordSize == 0) {
        // Room for four characters per byte of a full-size identifier, plus one.
        char shown[4 * OSCMN_MAX_STRING_SIZE + 1];
        OSCLT_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_DEBUG,
                     "Not hashing password as it is blank (Identifier : %s).",
                     osCltTbl_EscapeText(IdentifierString, IdentifierStringSize, shown, sizeof shown));
        return OSCLT_ERR_SUCCESS;
    }
    // One copy serves the whole hash, so a concurrent setter cannot change the constant partway
    // through.
    const OSCLTCRYPT_sLegacyHashConstantType k = osCltCrypt_GetLegacyHashConstant();
    SecretBytes<EVP_MAX_MD_SIZE> digest;
    SecretBytes<2 * OSCLT_SHA1_HASH_LENGTH> hex;
    unsigned int digestLength = 0;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
    const char* fault = nullptr;
    // The chain stops at the first step that fails and keeps its message. The order of the three
    // updates is part of the result, so reordering them would give a different hash.
    if (md == nullptr || EVP_DigestInit_ex(md.get(), EVP_sha1(), nullptr) != 1)
        fault = "Failed to initialise the hash.";
    else if (EVP_DigestUpdate(md.get(), PasswordString, passwordSize) != 1)
        fault = "Failed to update hash with the password.";
    else if (EVP_DigestUpdate(md.get(), IdentifierString, IdentifierStringSize) != 1)
        fault = "Failed to update hash with the identifier.";
    else if (EVP_DigestUpdate(md.get(), k.Bytes, sizeof k.Bytes) != 1)
        fault = "Failed to update hash with k.";
    else if (EVP_DigestFinal_ex(md.get(), digest.bytes, &digestLength) != 1 ||
             digestLength != OSCLT_SHA1_HASH_LENGTH)
        fault = "Failed to finalise hash.";
    if (fault != nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "%s", fault);
        return fail(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    // SHA-1 yields 20 bytes, hence 40 digits.
    to_hex(digest.bytes, OSCLT_SHA1_HASH_LENGTH, reinterpret_cast<char*>(hex.bytes));
    // The whole field is wiped before the copy; otherwise a 60-character password would leave its
    // last 20 characters behind the 40 digits.
    OPENSSL_cleanse(PasswordString, OSCMN_MAX_STRING_SIZE);
    std::memcpy(PasswordString, hex.bytes, sizeof hex.bytes);
    *pPasswordStringSize = sizeof hex.bytes;
    return OSCLT_ERR_SUCCESS;
}

// Derives the hash into a separate output and leaves the clear text alone. The two string buffers
// must not overlap, because the output is wiped before the clear text is read.
std::int32_t osCltCrypt_HashPasswordStringSecureMode(
    const OSCLTTBL_sLogContextType* pLogContext,
    const OSCMNI_sSecureSessionAncilliariesType* pSecureSessionAncilliaries,
    std::uint32_t clearTextPasswordStringSize, const char* clearTextPasswordString,
    std::uint32_t* pHashedPasswordStringSize, char hashedPasswordString[OSCMN_MAX_STRING_SIZE]) {
    if (pLogContext == nullptr) {
        OSCLT_LOG_ERROR(nullptr, "The log context handle is null.");
        return fail(nullptr, OSCLT_CLTERR_NULL_PARAMETER);
    }
    const auto* anc = pSecureSessionAncilliaries;
    if (anc == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "The pSecureSessionAncilliaries pointer is NULL");
        return fail(pLogContext, OSCLT_CLTERR_NULL_PARAMETER);
    }
    if (pHashedPasswordStringSize == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "The pHashedPasswordStringSize pointer is NULL");
        return fail(pLogContext, OSCLT_CLTERR_NULL_PARAMETER);
    }
    if (hashedPasswordString == nullptr || clearTextPasswordString == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "The password string pointer is NULL");
        return fail(pLogContext, OSCLT_CLTERR_NULL_PARAMETER);
    }
    // From here on a failure leaves the caller with an empty result of size 0 instead of stale
    // content; the null checks above return without touching the output.
    OPENSSL_cleanse(hashedPasswordString, OSCMN_MAX_STRING_SIZE);
    *pHashedPasswordStringSize = 0;
    if (clearTextPasswordStringSize >= OSCMN_MAX_STRING_SIZE) {
        OSCLT_LOG_ERROR(pLogContext, "Password size %u is not below %u.", clearTextPasswordStringSize,
                        OSCMN_MAX_STRING_SIZE);
        return fail(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    if (anc->KeyLength == 0) {
        OSCLT_LOG_ERROR(pLogContext,
                        "Keylength is 0. A valid key length is required to hash the Secure Mode password.");
        return fail(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    if (anc->HashingIterations < kMinHashingIterations) {
        OSCLT_LOG_ERROR(pLogContext, "Invalid HashingIterations value. Must be at least %u - Actual : %u",
                        kMinHashingIterations, anc->HashingIterations);
        return fail(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    // Tested after the key length and iteration checks, so a blank password still fails when the
    // key length is 0. Success here means an output size of 0.
    if (clearTextPasswordStringSize == 0) {
        OSCLT_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_DEBUG,
                     "Not hashing password (Secure Mode) as it is blank.");
        return OSCLT_ERR_SUCCESS;
    }
    // The key length selects the digest whose output has the same length: 32 bytes give SHA-256
    // and 64 hex digits, 48 give SHA-384 and 96, 64 give SHA-512 and 128.
    const EVP_MD* digest = anc->KeyLength == 32   ? EVP_sha256()
                           : anc->KeyLength == 48 ? EVP_sha384()
                           : anc->KeyLength == 64 ? EVP_sha512()
                                                  : nullptr;
    if (digest == nullptr) {
        OSCLT_LOG_ERROR(pLogContext, "Invalid Keylength - Actual : %u, Permitted : %u/%u/%u", anc->KeyLength,
                        32u, 48u, 64u);
        return fail(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    // Both buffers fit the largest permitted key length, 64 bytes and its 128 digits.
    SecretBytes<64> derived;
    SecretBytes<128> hex;
    // The key bytes are passed as the PBKDF2 salt and the clear text as its password; the key
    // length is also the number of bytes derived.
    const int callStatus =
        PKCS5_PBKDF2_HMAC(clearTextPasswordString, static_cast<int>(clearTextPasswordStringSize), anc->Key,
                          static_cast<int>(anc->KeyLength), static_cast<int>(anc->HashingIterations), digest,
                          static_cast<int>(anc->KeyLength), derived.bytes);
    if (callStatus != 1) {
        OSCLT_LOG_ERROR(pLogContext, "Failed to hash the password (Secure Mode). callStatus : %d",
                        callStatus);
        return fail(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    to_hex(derived.bytes, anc->KeyLength, reinterpret_cast<char*>(hex.bytes));
    // Only the digits in use are copied, and the earlier wipe leaves zero bytes after them.
    std::memcpy(hashedPasswordString, hex.bytes, 2 * anc->KeyLength);
    *pHashedPasswordStringSize = 2 * anc->KeyLength;
    return OSCLT_ERR_SUCCESS;
}
