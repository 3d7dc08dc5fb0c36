/* Flat interface of the deduplication-store HTTP client library. */
#ifndef KX_DEDUP_H
#define KX_DEDUP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One NUL-terminated line per call; the result is ignored. */
typedef int (*dedup_log_callback_t)(const char *line);

void dedup_init_v4(const char *host, int port, const char *client, dedup_log_callback_t log);
void dedup_init_v3(const char *host, int port, dedup_log_callback_t log);
void dedup_init_v2(const char *host, int port);

int dedup_start_backup(const char *object, const char *comp, const char *encr);
int dedup_write_backup(const unsigned char *data, size_t len);
int dedup_set_value_backup(const char *key, const char *value);
int dedup_finish_backup_v2(int sid, int64_t *object_size, int64_t *dedup_size);
int dedup_finish_backup(int sid);
/* Ends a backup session without an object: the server keeps any object of its name
   as it was. 0, or -1 with the reason in dedup_get_last_message. */
int dedup_abort_backup(int sid);

int dedup_start_restore(const char *object);
int dedup_read_restore(int sid, void *buffer, size_t len);
int dedup_eof_restore(int sid);
int dedup_skip_restore(int sid, size_t bytes);
int dedup_rewind_restore(int sid);
const char *dedup_get_value_restore(int sid, const char *key);
int dedup_finish_restore(int sid);

/* Seconds one request to the server may take (a server that stops answering fails the
 * call with a text); 0 or less sets the default of 300. Returns the value before. */
int dedup_set_request_timeout(int seconds);
// The request time-out in seconds when a request has gone without an answer since the
// last initialisation (every later request then fails at once), else 0.
int dedup_request_timed_out(void);

const char *dedup_get_last_message(void);
int64_t dedup_get_object_size(const char *object);

#ifdef __cplusplus
}
#endif

#endif
