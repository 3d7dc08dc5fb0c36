// Bounded string helpers and small string utilities on NUL-terminated byte strings.
// Truth values are ints (1/0). Functions that return a static buffer are not
// re-entrant: the next call of the same function overwrites the result.
#pragma once

#include <cstddef>
#include <cstring>  // strsep: the C library's own is used, it behaves as callers expect
#include <ctime>
#include <cwchar>

extern "C" {

// Zero means success, so a result used as a condition is true on failure, the reverse of the 1/0
// ints elsewhere in this header.
typedef enum {
    STRREPLACE_ERROR_OK = 0,
    STRREPLCAE_ERROR_PATTERN_NOT_FOUND = 1,
    STRREPLCAE_ERROR_CANT_ALLOCATE_MEMORY = 2,
    STRREPLACE_ERROR_INCORRECT_PARAM = 3,
    STRREPLACE_ERROR_BUFFER_TOO_SMALL = 4,
    STRREPLACE_ERROR_NOT_IMPLEMENTED = 5
} STRREPLCAE_ERROR;

// Error sources of syserrtxt.
struct tRelations {
    int iID;
    const char* cpName;
};
// It has the same shape as tRelations, a code and a text, but is a distinct type, so a table of
// one cannot be passed where the other is expected.
struct tagCustomMessageItem {
    int iCustomErrCode;
    const char* cpCustomErrText;
};

// Handle of the x_ParseString tokenizer.
#define X_PSTR_HANDLE_ID 23456
// x_ParseString takes the address of a pointer to this struct, so the state of a scan can travel
// with the caller's handle from one call to the next.
typedef struct {
    int iPSTRID;
    char* cpPSTRItem;
    const char* cpPSTROffset;
    unsigned int uiPSTRItemNo;
} STRU_PSTR_HANDLE;

// Result of ParseOption_o_newer, again with 0 for success. What was parsed comes back through that
// function's pointer parameters, not through this value.
typedef enum {
    X_PARSE_ERROR_OK = 0,
    X_PARSE_ERROR_INCORRECT_PARAM = 1,
    X_PARSE_ERROR_NOT_A_NEWER_OPTION = 2,
    X_PARSE_ERROR_UNKNOWN_COMPARISON_POLICY = 3
} OPTIONS_PARSE_ERROR;

// COMPARE_POLICY_GT is 0, so a zero-initialised policy variable already reads as GT.
typedef enum { COMPARE_POLICY_GT = 0, COMPARE_POLICY_EQ = 1, COMPARE_POLICY_EXACT_TIME = 2 } O_NEWER_COMPARE_POLICY;

// Line writer of the hex dump (the trace-level line writer in production).
typedef void (*X_DUMP_PRINT)(const char* line);

// --- bounded copy, append and formatting ---
size_t strlcpy(char* dst, const char* src, size_t siz);
// By the BSD convention siz is the whole size of dst, not the room left in it: with "abc" in dst
// and siz 8, at most 8 - 3 - 1 = 4 characters are added.
size_t strlcat(char* dst, const char* src, size_t siz);
size_t wcslcpy(wchar_t* dst, const wchar_t* src, size_t size);
size_t wcslcat(wchar_t* dst, const wchar_t* src, size_t size);
// The attribute makes the compiler check the arguments from the fourth on against the format in
// the third. Its numbers must move along when a parameter is added before them.
int x_Snprintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// --- replacement ---
STRREPLCAE_ERROR strreplace(char* DestStr, size_t MaxDestStrLen, const char* Pattern, const char* Replacement);
// DestStr is both input and result, since no separate source is passed. A longer Replacement
// therefore needs spare room: putting "bcd" for "a" adds two characters per hit.
STRREPLCAE_ERROR strreplace_all(char* DestStr, size_t MaxDestStrLen, const char* Pattern, const char* Replacement);
STRREPLCAE_ERROR strreplaceex(char* DestStr, size_t MaxDestStrLen, const char* Pattern, const char* Replacement,
                              char* szError, unsigned int uiErrLength);
char* str_replace(const char* orig, const char* rep, const char* with);
int strchrsubstitute(char* cpString, char from, char to, int len);
// No buffer size is passed, so the caller has to know that the result fits into str.
void strstrsubstitute(char* str, const char* pattern, const char* with);

// --- splitting and tokenising ---
int cm_split(const char* Input, const char* Delim, char*** List);
// Takes the same char*** that cm_split fills, so a list is handed over by the address of the
// caller's own variable.
void FreeSplitList(char*** List);
char* strsep_len(char** string_p, const char* bounds_p, const char* delim, int delim_len, size_t* len_p);
char* cm_strtok(const char* cpInstring, char cDelim);
char* x_ParseString(STRU_PSTR_HANDLE** IO_vppPSTRHandle, const char* I_cpString, const char* I_cpDelimiters,
                    unsigned long I_ulOptions, unsigned int* O_uipItemNo);

// --- tests, trimming and comparison ---
int x_IsEmptyString(const char* s);
int x_IsEmptywString(const wchar_t* s);
// extern "C" affects linkage, not the language, so default arguments still work here. The caller's
// compiler inserts them, so code that relies on a changed default has to be rebuilt.
char* x_LTrim(char* s, const char* set = " ");
char* x_RTrim(char* s, const char* set = " ");
char* x_AllTrim(char* s, const char* set = " ");
// Results follow strcmp, with 0 for equal texts, so they are not the 1/0 truth values that the
// test functions return.
int stricmp(const char* s1, const char* s2);
int strnicmp(const char* s1, const char* s2, size_t num);
int x_MatchKeyword(const char* string, const char* keyword, int iAbbreviationLen, const char* endchars,
                   int bCaseSensitive);
int x_MatchwKeyword(const wchar_t* string, const wchar_t* keyword, int iAbbreviationLen, const wchar_t* endchars,
                    int bCaseSensitive);
char* strlwc(const char* s);
char* strupc(const char* s);
char* strskp(char* s);
char* strcrop(const char* s);
char* strstrip(const char* s);

// --- encoding and conversion ---
char* cm_url_encode(const char* str, const char* savechars, int isStrictURI);
char* cm_url_decode(const char* str, int isStrictURI);
size_t mbstowcsl(wchar_t* cpWcstr, const char* cpMbstr, size_t iCount, const char* cpLocales);
size_t wcstombsl(char* cpMbstr, const wchar_t* cpWcstr, size_t iCount, const char* cpLocales);
size_t mbstombsl(char* cpMbstrOut, const char* cpMbstr, size_t iCount, const char* cpLocaleFrom,
                 const char* cpLocaleTo);
size_t mtf_unicode2wcs(const char* cpSrc, size_t srcLen, wchar_t* cpWdst, size_t dstLen);

// --- other helpers ---
char* syserrtxt(unsigned long ulSysErrCode, int iErrFlag, const char* cpAddDesc, ...);
void x_DumpEx(const char* cpBuffer, unsigned long ulBufferSize, X_DUMP_PRINT fpPrint, unsigned long long ullOffset,
              int iSkipDuplicates);
void x_Dump(const char* cpBuffer, unsigned long ulBufferSize, X_DUMP_PRINT fpPrint);
void* x_Malloc(size_t size);
void x_Free(void* block);
// The handle is opaque to callers. It goes in by address in both timer calls, so that either of
// them can set the caller's pointer.
int x_TimerStart(void** handle);
int x_TimerStop(void** handle, int I_bRelease, unsigned long* ulpO_MilisecDiff);
int x_MakeDirBranch(const char* I_cpDir);
char* x_getenv(const char* cpEnvVar);
OPTIONS_PARSE_ERROR ParseOption_o_newer(const char* OptionText, int* InvokeNewer, time_t* RefDate,
                                        O_NEWER_COMPARE_POLICY* ComparePolicy);

}  // extern "C"
