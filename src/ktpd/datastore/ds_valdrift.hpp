// The worker's layer over the deduplication service client (Thrift): one session per
// process, its last log and error lines kept for replies, and the file-handle calls in
// the data-store layer's untyped form.
#pragma once

#include <cstdint>

struct __DS_SAVESET_STRUCT;

// The client's fixed receive time-out in seconds: the default of [KTPD_Thread]
// DEDUP_TIMEOUT, which bounds every wait on the server.
inline constexpr long kThriftWaitSeconds = 1200;

int ktpd_valdrift_init(const char* hostname, int port);
int ktpd_valdrift_open_object(const char* objectId, int readonly);
int ktpd_valdrift_fwrite(const char* buffer, int bytes);
int ktpd_valdrift_fread(char* buffer, int bytes);
int ktpd_valdrift_skip_bytes(uint64_t bytes);
int ktpd_valdrift_rewind();
int ktpd_valdrift_flush();
int ktpd_valdrift_feof();
int ktpd_valdrift_get_info(char* pszInfo, int iInfoSize);
int ktpd_valdrift_fini(int64_t* dedupBytes, int64_t* newBytes, const char* pszTags);
// Drops the object being written without ending it: the server keeps the object of
// that name as it was.
int ktpd_valdrift_abort();
// The reply is the client's last error line; one that tells of a wait run out names the
// server and the bound.
void ktpd_valdrift_copy_last_errormsg(__DS_SAVESET_STRUCT* pstrDSSaveset);
void ktpd_valdrift_stat(uint64_t* newbytes, uint64_t* dupbytes);
void log_dedupstats();

// The level marker of a client log level ("%l0", "%l4", ...; empty for unknown levels).
const char* log_prefix(int level);
// The client's log handler (installed by a successful probe).
void kelva_log_hdl(int level, const char* message);

// True when an error line of the client is kept; the next call that wants a clean
// slate forgets it first.
bool ktpd_valdrift_has_error();
// Tests only: ends the session's object and connection, if any.
void ktpd_valdrift_reset();
void ktpd_valdrift_forget_error();

// The file-handle layer with untyped handles; the text is formatted here and handed on
// whole, so a variadic call need not be forwarded.
void ktpd_afh_set_default(int mode, const char* host, int port);
void* ktpd_afh_fopen(const char* path, const char* mode);
int ktpd_afh_fprintf(void* handle, const char* format, ...) __attribute__((format(printf, 2, 3)));
int ktpd_afh_fflush(void* handle);
int ktpd_afh_fclose(void* handle);
