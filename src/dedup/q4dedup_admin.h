// Flat administration interface of the deduplication service client: garbage
// collection, server status and control, encryption and DDL reports, fsck and
// its state dump, repair, snapshots, image listing and deletion, the creation
// of a local repository, configuration, replication, active sessions, and the
// S3 component with its object files, data files and snapshots. Every call
// works on the process-wide session of q4dedup.h and lets no C++ exception
// escape.
//
// The plain records here live at global scope; the service's records of the
// same names live in namespace q4dedup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "dedup_types.h"
#include "q4dedup.h"

extern "C" {

// ---- garbage collection
enum GC_STATE_TYPE : int {
  GC_STATE_STOPPED = 0,
  GC_STATE_RUNNING = 1,
  GC_STATE_SHUTDOWN_REQUESTED = 2,
  GC_STATE_ABORTED = 3,
};

enum GC_RECREATE_MODE : int {
  GC_RECREATE_MODE_NONE = 0,
  GC_RECREATE_MODE_ALL = 1,
  GC_RECREATE_MODE_FILE = 2,
  GC_RECREATE_MODE_OLDER = 3,
  GC_RECREATE_MODE_LAST = 4,
};

struct gc_summary;
typedef gc_summary* gc_summary_t;

int dedup_gc_process_status(GC_STATE_TYPE* state);
int dedup_gc_start(int crypt, int iGcLastNFiles);
int dedup_gc_recreate(GC_RECREATE_MODE mode, const char* filename);
int dedup_gc_stop(void);
gc_summary_t dedup_gc_last_summary(void);
void dedup_gc_free_summary(gc_summary_t s);
time_t dedup_gc_start_timestamp(gc_summary_t s);
time_t dedup_gc_end_timestamp(gc_summary_t s);
size_t dedup_gc_bytes_processed(gc_summary_t s);
size_t dedup_gc_bytes_total(gc_summary_t s);
size_t dedup_gc_bytes_garbage(gc_summary_t s);
const char* dedup_gc_status_msg(gc_summary_t s);

// ---- encryption summary
enum ENCRYPTION_STATE_TYPE : int {
  ENCRYPTION_STATE_OFF = 0,
  ENCRYPTION_STATE_ON = 1,
  ENCRYPTION_STATE_BROKEN = 2,
  ENCRYPTION_STATE_WRONG_PASSWORD = 3,
};

struct encryption_summary;
typedef encryption_summary* encryption_summary_t;

encryption_summary_t dedup_encryption_last_summary(void);
char* dedup_encryption_status_msg(encryption_summary_t s);
void dedup_encryption_free_summary(encryption_summary_t s);

// ---- server status and control
struct active_tasks {
  q4dedup::ActiveTask activeTasks;
};
typedef active_tasks* active_tasks_t;

struct DedupServerStatus {
  size_t totalBytes;
  size_t deletedBytes;
  size_t usableSpaceBytes;
  size_t freeSpaceBytes;
  size_t totalSpaceBytes;
  size_t objectsCount;
  size_t bruttoBytes;
  size_t nettoBytes;
  size_t maxPages;
  char* jvmArgs;
  GC_STATE_TYPE gcState;
  gc_summary_t gcSummary;
  char path[256];
  char uuid[33];
  char label[33];
  char softwareVersion[512];
  time_t tServerStarted;
  ENCRYPTION_STATE_TYPE encryptionState;
  encryption_summary_t encryptionSummary;
  char encryptionStatus[2048];
  int isAnyMissingDataReported;
  active_tasks_t activeTasks;
};

int dedup_server_status(DedupServerStatus* status);
// Releases what dedup_server_status left in activeTasks; null does nothing.
void dedup_active_tasks_free(active_tasks_t tasks);
int dedup_stop(void);
int dedup_flush_data(void);
long long dedup_repo_delete_trash(int logfiles_older_than_days);

// ---- fsck
enum FSCK_RUN_STATUS : int {
  FSCK_STOPPED = 0,
  FSCK_RUNNING = 1,
  FSCK_STOPPED_EXTERNALLY = 2,
  FSCK_STOPPED_ABNORMALLY = 4,
  FSCK_UNKNOWN = 10,
};
enum fsck_data_check_t : int { DATA_CHECK_OFF = 0, DATA_CHECK_ON = 1, DATA_CHECK_ONLY = 2 };
enum fsck_meta_data_check_t : int { META_DATA_CHECK_OFF = 0, META_DATA_CHECK_ON = 1, META_DATA_CHECK_ONLY = 2 };
enum simulate_recover_status_t : int {
  RECOVER_OK = 1,
  RECOVER_DATA_PROBLEM = 2,
  RECOVER_STOPPED_BY_USER = 3,
  RECOVER_INTERNAL_ERROR = 4,
};
enum FSCK_OBJECT_CHECK_RESULT : int {
  FSCK_OBJECT_CHECK_RESULT_SKIP = 0,
  FSCK_OBJECT_CHECK_RESULT_INCREMENTAL = 1,
  FSCK_OBJECT_CHECK_RESULT_FULLCHECK = 2,
  FSCK_OBJECT_CHECK_RESULT_INTERRUPTED = 3,
  FSCK_OBJECT_CHECK_RESULT_UNKNOWN = 100,
};
enum FSCK_OBJECT_META_DATA_CHECK_RESULT : int {
  FSCK_OBJECT_META_DATA_CHECK_RESULT_NONE = 0,
  FSCK_OBJECT_META_DATA_CHECK_RESULT_OK = 1,
  FSCK_OBJECT_META_DATA_CHECK_RESULT_FAILED = 2,
};

struct DataCheckSummary {
  size_t processedBytes;
  size_t lostBytes;
};

struct SimulateRecoverResult {
  size_t bytesRecovered;
  size_t bytesNotRecovered;
  size_t chunksNotRecovered;
  simulate_recover_status_t overallStatus;
  FSCK_OBJECT_CHECK_RESULT checkResult;
  FSCK_OBJECT_META_DATA_CHECK_RESULT checkMetaDataResult;
};

struct FsckArgs;
typedef FsckArgs* fsck_args_t;
typedef void* fsck_summary_t;
typedef void fsck_result_cb_t(const char* objectId, const SimulateRecoverResult* result);

fsck_args_t dedup_fsck_args_make(void);
void dedup_fsck_args_destroy(fsck_args_t args);
void dedup_fsck_args_limit_data(fsck_args_t args, fsck_summary_t snap);
void dedup_fsck_args_restart_from(fsck_args_t args, fsck_summary_t snap);
void dedup_fsck_args_limit_objects(fsck_args_t args, time_t objectsSince);
void dedup_fsck_args_autopurge(fsck_args_t args, int autopurge);
void dedup_fsck_args_objects_list(fsck_args_t args, const char* szFsckObjects);
void dedup_fsck_args_data_check(fsck_args_t args, fsck_data_check_t iDataCheckStatus);
void dedup_fsck_args_meta_data_check(fsck_args_t args, fsck_meta_data_check_t iMetaDataCheckStatus);
void dedup_fsck_args_unsafe_set_incremental_offset(fsck_args_t args, int64_t offset);
int dedup_fsck_start(fsck_args_t args);
int dedup_fsck_stop(void);
fsck_summary_t dedup_fsck_last_summary(void);
void dedup_fsck_free_summary(fsck_summary_t s);
time_t dedup_fsck_start_timestamp(fsck_summary_t s);
time_t dedup_fsck_end_timestamp(fsck_summary_t s);
time_t dedup_fsck_last_full_timestamp(fsck_summary_t s);
DataCheckSummary dedup_fsck_dcsummary(fsck_summary_t s);
FSCK_RUN_STATUS dedup_fsck_run_status(fsck_summary_t s);
const char* dedup_fsck_status_msg(fsck_summary_t s);
void dedup_fsck_enumerate_results(fsck_summary_t s, fsck_result_cb_t* cb);
int dedup_fsck_incremental_state_dump(char** buffer, fsck_summary_t s);
fsck_summary_t dedup_fsck_incremental_state_read(const char* buffer, int buffer_size);

// ---- repository repair
enum REPOSITORY_REPAIR_STATE_TYPE : int {
  REPOSITORY_REPAIR_STATE_STOPPED = 0,
  REPOSITORY_REPAIR_STATE_RUNNING = 1,
  REPOSITORY_REPAIR_STATE_SHUTDOWN_REQUESTED = 2,
  REPOSITORY_REPAIR_STATE_ABORTED = 3,
};

struct RepositoryRepairSummary {
  int allLogfilesCount;
  int logfilesProcessedCount;
  int allMissingChunksCount;
  int foundChunksCount;
};

int dedup_repository_repair_start(int isAscSorting, int isFullScan, const char* range, const char* repairSources);
int dedup_repository_repair_status(REPOSITORY_REPAIR_STATE_TYPE* state);
int dedup_repository_repair_stop(void);
int dedup_repository_repair_result(RepositoryRepairSummary* summary);

// ---- snapshots
struct RepositorySnapshot {
  size_t maxOffset;
  size_t cdate;
};
typedef void filename_printer_t(const char* objClass, const char* url);

int dedup_make_snapshot(RepositorySnapshot* snapshot, filename_printer_t* filename_printer);
int dedup_make_snapshot_start(RepositorySnapshot* snapshot, filename_printer_t* filename_printer);
int dedup_make_snapshot_stop(void);
int dedup_make_snapshot_status(void);

// ---- images
typedef void image_printer_t(const char* name);

int dedup_list_images(image_printer_t* printer);
int dedup_list_images2(image_printer_t* printer, const char* filename);
// vecOut is the caller's std::vector<std::string>.
int vec_dedup_list_images(const char* filename, void* vecOut);
int dedup_delete_pattern(const char* name_or_pattern_list, int* iDeletedFiles, int* iNotDeletedFiles);

// ---- DDL information
struct ddl_info_map;
typedef ddl_info_map* ddl_info_map_t;

ddl_info_map_t dedup_ddl_info_map(void);
void dedup_ddl_info_print(ddl_info_map_t s);
// Releases a map of dedup_ddl_info_map; null does nothing.
void dedup_ddl_info_map_free(ddl_info_map_t s);

// ---- local repository
int dedup_init(const char* pszPath, const char* pszUuid, const char* pszLabel);

// ---- configuration listing
// Prints the sections whose names begin with the filter (case-blind); 1 when
// the listing is complete, -1 on failure.
int dedup_config_list(int bCompact, const char* szOptionFilter);

// ---- replication
enum replication_process_state_t : int32_t {
  REPPROC_WAITING = 0,
  REPPROC_RUNNING = 1,
  REPPROC_FINISHED_OK = 2,
  REPPROC_ABORTED_BY_USER = 3,
};

struct ReplicationStat {
  int64_t startTimestamp;
  int64_t runtime;
  uint64_t rxBytes;
  uint64_t progressBytes;
  uint64_t objectSizeBytes;
};

struct ReplicationProcessSummary {
  char hostname[56];
  char processId[56];
  int32_t port;
  replication_process_state_t state;
  ReplicationStat stat;
};

// The record lives for the call only.
typedef void replication_process_cb_t(const ReplicationProcessSummary* summary);

// The new replication's id, released with free; null on failure.
const char* dedup_start_replication(const char* hostname, int port, const char* oid, int force, int secured);
// Pending tasks first, then the processes; answers pending plus active.
int dedup_replication_list_tasks(replication_process_cb_t* cb);
// 1 when aborted, 0 for an id the server does not know, -1 on failure.
int dedup_replication_abort(const char* sessionId);

// ---- S3 component status and control
enum S3_STATE : int32_t {
  S3_STATE_OFF = 0,
  S3_STATE_WORKING = 1,
  S3_STATE_ERROR = 2,
};

enum S3_DATA_FILES_STATE : int32_t {
  S3_DATA_FILES_STATE_DOWNLOADING = 0,
  S3_DATA_FILES_STATE_UPLOADING = 1,
  S3_DATA_FILES_STATE_UNKNOWN = 2,
};

struct S3ConStatus {
  S3_STATE state;
  char szMessage[1024];
  char szBucket[1024];
  char szPrefix[1024];
  int32_t iReadOnly;
  int32_t uploadParallelism;
  int32_t uploadPartSize;
  S3_DATA_FILES_STATE dataFilesState;  // not filled by s3_status
};

// 0, also for a component that is off (state Off, message cleared); -1 on a
// failure of the call, with the last error set.
int s3_status(S3ConStatus* s3ConStatus);
// Prints the status report; *s3State gets the state.
int dedup_s3_status(S3_STATE* s3State);
// 0 when the server agrees, 1 when it declines, -1 on failure.
int dedup_s3_start(void);
int dedup_s3_stop(void);
int dedup_s3_refresh(void);

// ---- S3 object files
int dedup_s3_object_status(void);
// Any non-zero bAlive lists the alive objects and ignores pszPrefix.
int dedup_s3_object_list(const char* pszPrefix, int bAlive);
int dedup_s3_object_get(const char* pszObjectName);
int dedup_s3_object_remove(const char* pszObjectName, const char* pszOptions);
int dedup_s3_object_remove_trash(const char* pszOptions);

// ---- S3 data files
struct S3ConDataFilesStatus {
  int32_t aliveDataFiles;
  int32_t totalDataFiles;
  long long lastTimeSync;      // milliseconds since the epoch
  long long lastTimeFullSync;  // milliseconds since the epoch
};

// 0; -1 on any failure, with the record zeroed and the last error untouched.
int s3_data_status(S3ConDataFilesStatus* s3ConDataStatus);
int dedup_s3_data_status(void);
int dedup_s3_data_list(const char* pszDataName, int bAlive);
int dedup_s3_data_download(const char* pszDataName, int bAlive);
int dedup_s3_data_download_stop(void);
int dedup_s3_data_sync(void);
int dedup_s3_data_remove(const char* pszDataName, const char* pszOptions);
int dedup_s3_data_remove_trash(const char* pszOptions);

// ---- S3 snapshots
int dedup_s3_snapshot_start(int bForce);
int dedup_s3_snapshot_status(void);
int dedup_s3_snapshot_info(const char* pszSnapshotName);
int dedup_s3_snapshot_list(const char* pszPattern);
int dedup_s3_snapshot_remove(const char* pszPattern);
int dedup_s3_snapshot_get(const char* pszSnapshotName);
// Removes every bucket file that none of the comma-separated snapshots uses.
// 1 for a null text, and for one that names no snapshot (nothing is sent).
int dedup_s3_snapshot_remove_files_not_in(const char* pszSnapshotObjects);

// ---- active sessions
struct active_sessions_summary {
  int32_t iBackupsNumber;
  int32_t iRestoreNumber;
  int32_t iReplicationNumber;
};
typedef active_sessions_summary* active_sessions_summary_t;

// Both results are released with free. A failed summary is reported through
// the log handler and gives null.
active_sessions_summary_t dedup_active_sessions_summary(void);
const char* active_sessions_summary_msg(DedupServerStatus status, FSCK_RUN_STATUS fsckRunningStatus);

// ---- report line shared with the listings
void _cmd_list_line_printer(const char* name, size_t total, size_t fresh, double ratio, const char* extra);

}  // extern "C"

// The snapshot and snapshot-status reports, on standard output.
void s3_snapshot_printer(q4dedup::S3Snapshot s3Snapshot);
void s3_snapshot_status_printer(q4dedup::S3SnapshotStatus s3SnapshotStatus);
