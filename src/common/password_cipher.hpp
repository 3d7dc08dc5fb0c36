// Secrets and encoders: decryption of the ciphered password texts kept in the
// configuration (Blowfish-CBC under a SHA-1 key of a pass phrase), SHA-1 digests,
// base64, URL encoding and a generic OpenSSL cipher call.
#pragma once

#include <cstddef>
#include <cstdint>

#include <openssl/evp.h>

extern "C" {

#define KBC_MAX_ENC_PASSWORD_LEN 256
#define KBC_PLAIN_PASSWORD_BUF 256

// Initialisation vector shared by the encrypter (writes it) and evp_crypt (reads it).
extern unsigned char cbc_iv[8];

// Decrypts a stored value (16 hex digits of IV, then the cipher text in hex) into
// cpPlainPassword (256 bytes). 0 on success; -1 when the value is longer than 256
// characters or the Blowfish cipher is not available (a text on standard error).
int kbc_decrypt_password(char* cpPlainPassword, const char* cpEncPassword, const char* cpPassword);
// Encrypts into cpEncryptedPassword (ulDestLen bytes) in the stored form; 0 or -1.
int kbc_encrypt_password(char* cpEncryptedPassword, const char* cpPlainPassword, unsigned long ulDestLen,
                         const char* cpPassword);
// Empty when the cipher can be used, else the reason it cannot.
const char* kbc_cipher_error(void);

// SHA-1 contexts.
typedef struct KX_SHA1_CTX {
    EVP_MD_CTX* md;
    int done;  // set by KX_SHA1_Final
} KX_SHA1_CTX;
typedef KX_SHA1_CTX* PSHA1CTX;

PSHA1CTX KX_SHA1_Create(void);
void KX_SHA1_Initialize(PSHA1CTX ctx);
void KX_SHA1_Reset(PSHA1CTX ctx);
void KX_SHA1_Update(PSHA1CTX ctx, const unsigned char* data, uint32_t len);
void KX_SHA1_Final(unsigned char digest[20], PSHA1CTX ctx);
void KX_SHA1_Destroy(PSHA1CTX ctx);
// 1 when the three standard test messages give their known digests.
int SHA1_SelfTest(void);

typedef enum {
    BASE_64_ENCRYPT = 0,
    BASE_64_DECRYPT = 1,
    BASE_64_ENCRYPT_NO_NL = 2,
    BASE_64_DECRYPT_NO_NL = 3
} EBase64Operation;

// Length of the encoded text or decoded bytes; 0 on bad arguments or failure.
int base64(const unsigned char* input_buf, int input_len, unsigned char* output_buf, int output_len,
           int operation);
int cm_rand_base64url(char* cpOut, int iBytes, int iOut);
char* url_encode_string(const char* str, const char* savechars);
char* url_decode_string(const char* str);
char* uri_lowercase(char* str);
// One step of a named OpenSSL cipher on *sEvpCipherCtx (created on first use);
// 1 on success, 0 on failure (the context is then released and set to NULL).
int evp_crypt(EVP_CIPHER_CTX** sEvpCipherCtx, unsigned char* out, int* out_len, const unsigned char* in,
              int in_len, int bCrypt, int bFinalize, const char* cipher_name, const char* passwd);
// Hex digits of either case to a number; -1 when a character is not a hex digit.
int HexToDec(const char* hex);
int GetMultiplicant(int n);
int bf_random(void);
// MD5 of a string, bytes 3,2,1,0,7,6,5,4 printed with "%hx" each, into cpOut (at least 17 bytes).
char* Blowfish_ENCRYPT(const char* cpString, char* cpOut);

}  // extern "C"
