// Flat interface of the deduplication service client: one process-wide
// session behind the dedup_* calls, and afh_* handles that write a local file
// or a deduplicated object. No call lets a C++ exception escape.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

extern "C" {

// Counters of the write path, never reset.
struct DedupStat {
  uint64_t newblocks;  // chunks the server lacked; their bytes were sent
  uint64_t dupblocks;  // chunks the server already held
  uint64_t dupbytes;
  uint64_t newbytes;
};

// A fixed underlying type: callers may hand any int as a level.
enum dedup_loglevel_t : int {
  DEDUP_DEBUG = -1,
  DEDUP_INFO = 0,
  DEDUP_ERROR = 1,
  DEDUP_ASSERTFAIL = 2,
};

// The message carries no line end.
typedef void dedup_log_handler_t(dedup_loglevel_t level, const char* message);

// Object metadata as the flat interface returns it (the service's record of
// the same name lives in namespace q4dedup).
struct ProvenanceRecord {
  char uuid[56];
  char hostname[56];
  int64_t timestamp;
  int32_t port;
};

struct ObjectMetadata {
  DedupStat dstat;
  char replicationSource[64];
  char softwareVersion[32];
  char softwareGitId[32];
  int32_t runtime;
  int32_t ctime;
  int32_t versionId;
  int32_t repIsSet;
  int64_t lastFullFsck;
  uint32_t historyLength;
  ProvenanceRecord history[10];
  char oid[128];
  unsigned char treeHash[20];
  int64_t treePageId;
};

// ---- session, logging, connection
int dedup_connect(const char* hostname, int port);
int dedup_checkhost_win(const char* hostname, int port);
// Send and receive time-out of later connections in seconds (0 or less: the class
// constants); returns the previous one.
int dedup_set_receive_timeout(int seconds);
void dedup_no_error(int no_error);
void dedup_set_log_handler(dedup_log_handler_t* handler);
void dedup_log(dedup_loglevel_t level, const char* message);
dedup_log_handler_t* dedup_disable_log(void);

// ---- backup
int dedup_start_send(const char* objectId, int forceOverwrite);
size_t dedup_fwrite(const void* bytes, size_t length, int force);
int dedup_flush(void);
void dedup_get_stats(DedupStat* stat);
void dedup_printstats(void);
int dedup_close_stats(uint64_t* dedupBytes, uint64_t* newBytes, const char* tags);
int dedup_close(void);
// Ends the connection of an object being written without ending the object, so the
// server never takes the part of it that was sent. 0.
int dedup_abort_send(void);
int dedup_delete(const char* objectId);
typedef uint64_t dedup_reader_t(void* arg, void* buffer, uint64_t size);
int dedup_send_file(uint64_t chunksize, uint64_t bufsize, dedup_reader_t* reader, void* reader_arg);

// ---- restore
int dedup_start_recv_rpc(const char* remote_filename);
uint64_t dedup_fread_rpc(void* buf, uint64_t bufsize);
int dedup_feof(void);
int dedup_skip(uint64_t bytes);
int dedup_rewind(void);
int dedup_start_recv_h(const char* remote_filename);
int dedup_fread_rpc_h(int handle, void* buf, uint64_t bufsize, uint64_t* bytesRead);
int dedup_skip_h(int handle, uint64_t bytes);
int dedup_rewind_h(int handle);
int dedup_fclose_h(int handle);
int dedup_start_recv(const char* remote_filename);
typedef uint64_t dedup_writer_t(void* arg, const struct iovec* ranges, int count);
int dedup_recv_file(uint64_t chunksize, dedup_writer_t* writer, void* writer_arg);
uint64_t dedup_fread(void* buf, uint64_t bufsize);

// ---- repository, metadata, key/value, server log
int dedup_repo_version(char* buf, uint64_t size);
int dedup_repo_label(char* buf, uint64_t size);
int dedup_repo_uuid(char* buf, uint64_t size);
int dedup_repo_path(char* buf, uint64_t size);
int dedup_object_get_metadata(ObjectMetadata* md, const char* filename);
uint64_t dedup_get_fsize(const char* remote_filename);
int dedup_object_put_metadata_long(const char* filename, const char* treeHash, int64_t pageId,
                                   int64_t totalBytes, int64_t newBytes, int64_t totalChunks,
                                   int64_t newChunks);
int dedup_object_put_metadata(const char* filename, const char* treeHash, int64_t pageId);
int dedup_kv_set(const char* key, const char* value);
int dedup_kv_clear(const char* key);
int dedup_kv_get(const char* key, char* value_out, int value_out_size);
int dedup_object_kv_set(const char* oid, const char* key, const char* value);
int dedup_object_kv_get(const char* oid, const char* key, char* value_out, int value_out_size);
int dedup_object_kv_get_info(char* value_out, int value_out_size);
typedef void dedup_kv_printer_t(const char* key, int key_length, const char* value, int value_length);
int dedup_kv_list_all(dedup_kv_printer_t* printer);
int dedup_object_kv_list_all(const char* oid, dedup_kv_printer_t* printer);
int dedup_serverlog_append(dedup_loglevel_t level, const char* msg);

// ---- file handles
enum afh_mode_type : int {
  AFH_MODE_FS = 0,  // local files
  AFH_MODE_Q4 = 1,  // objects on the default deduplication server
};

struct AFH;
typedef struct AFH AFH_FILE;

void afh_set_default(afh_mode_type mode, const char* hostname, int port);
AFH* afh_fopen(const char* filename, const char* mode);
AFH* afh_open_file(const char* filename, const char* mode);
AFH* afh_open_q4object(const char* objectId, const char* hostname, int port, const char* mode);
int afh_fclose(AFH* file);
int afh_fflush(AFH* file);
int afh_fprintf(AFH* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
int afh_fwrite(AFH* file, const void* buffer, uint64_t bytes);

}  // extern "C"
