// Interface of the deduplication server's service, shared by the client
// library, its maintenance calls and the test server.
//
// What travels is the method name, the field ids and the wire types; the
// declaration order of methods and fields only shapes the generated C++.
// Several records declare their fields in another order than their ids on
// purpose (GCStatResult, EncryptionSummary, FsckIncrementalInfo).
//
// Fields, arguments and results of an enumeration are declared i32 with the
// enumeration named beside them: they travel as i32 either way, and a value
// outside the enumerators must be kept as it came, which an enum type without
// a fixed underlying type cannot hold.
//
// Defaults are given only where they differ from zero, and only on required
// fields: the C++ generator marks a non-required field with a default value
// as present from construction, so it would be written without being set.

namespace cpp q4dedup

// ---------------------------------------------------------------- enumerations

enum GcProcessState {
  Stopped = 0,
  Running = 1,
  ShutdownRequested = 2,
  Aborted = 3
}

enum GcRecreateMode {
  None = 0,
  All = 1,
  File = 2,
  Older = 3,
  Last = 4
}

enum EncryptionProcessState {
  Off = 0,
  On = 1,
  Broken = 2
}

enum FsckRunStatus {
  Stopped = 0,
  Running = 1,
  StoppedExternally = 2,
  StoppedAbnormally = 4
}

enum LogMessageLevel {
  Debug = 2,
  Info = 4,
  Error = 6
}

enum FsckDataCheck {
  Off = 0,
  On = 1,
  Only = 2
}

enum FsckMetaDataCheck {
  Off = 0,
  On = 1,
  Only = 2
}

enum SimulateRecoverResultStatus {
  Ok = 1,
  DataProblem = 2,
  StoppedByUser = 3,
  InternalError = 4
}

enum IndexState {
  FatalError = 0,
  Ok = 1,
  Rebuilding = 2
}

enum FsckObjectCheckResultEnum {
  Skip = 0,
  Incremental = 1,
  FullCheck = 2,
  Interrupted = 3
}

enum FsckObjectMetaDataCheckResultEnum {
  None = 0,
  Ok = 1,
  Failed = 2
}

enum FsckObjectCheckCommandEnum {
  Skip = 0,
  IncrementalRecheck = 1,
  IncrementalContinue = 2,
  FullCheck = 3
}

enum RepositoryRepairSourcesOrder {
  Asc = 0,
  Desc = 1
}

enum RepositoryRepairState {
  Stopped = 0,
  Running = 1,
  ShutdownRequested = 2,
  Aborted = 3
}

enum ReplicationProcessState {
  Waiting = 0,
  Running = 1,
  FinishedOk = 2,
  AbortedByUser = 3
}

enum S3State {
  Off = 0,
  Working = 1,
  Error = 2
}

enum S3DataFilesState {
  downloading = 0,
  uploading = 1
}

// ------------------------------------------------------------------ exceptions

exception ObjectNotFound {
  1: string objectId
}

exception ObjectExistsException {
  1: string objectId
}

exception SessionNotFound {
  1: i32 conid
}

exception TooManySessionsException {
}

exception ChunkNotFoundException {
  1: binary checksum,
  2: i32 pageId
}

exception Issue246Exception {
}

exception PageFileNotFoundException {
  1: i32 pageId
}

exception DataCorruptionException {
  1: required string message
}

exception Nq8EmergencyStateException {
  1: required string message
}

exception TooManyLogMessages {
}

exception UnsupportedLogMessageLevel {
}

exception RetryLaterException {
  1: optional i32 backOffForMs
}

exception ReplicationSessionNotFoundException {
  1: string sessionId
}

exception ServerInShutdownException {
}

exception CouldNotStartSnapshotException {
  1: string message
}

exception S3IllegalStateException {
  1: string message
}

// ------------------------------------------------------ server status records

struct GCStat {
  1: i32 pagesPruned,
  2: i32 pagesGCd,
  3: i64 pagesIgnored,
  4: i64 bytesWritten,
  5: i64 bytesGCd,
  6: optional i64 pagesGCd64,
  7: optional i64 pagesPruned64
}

struct GCStatResult {
  2: required i32 version = 1,
  3: required i64 startTimestamp,
  4: optional i64 endTimestamp,
  5: optional string statusMsg,
  6: optional i64 totalBytesChecked,
  7: optional i64 processedBytes,
  8: optional i32 processState,  // GcProcessState
  1: optional GCStat gcstat
}

struct DdlInfo {
  1: required i32 version = 1,
  2: required string ddlName,
  3: required string ddlFullName,
  4: required bool isDdlFinished,
  5: required bool isEncrypted,
  6: required string encryptionHash,
  7: required bool isHashActive,
  8: optional string ddlVersion,
  9: optional string ddlActiveVersion
}

struct EncryptionSummary {
  2: required i32 version = 1,
  3: optional i32 processState,  // EncryptionProcessState
  4: optional string statusMsg,
  5: optional map<string, DdlInfo> ddlInfo,
  1: optional string encryptionStat
}

struct RepositoryStat {
  1: required i32 maxPageId,
  2: required i32 totalPages,
  3: required i32 deletedPages,
  4: required i64 nettoBytes,
  5: required i64 deletedBytes,
  6: required i64 duplicateBytes,
  7: optional i64 bruttoBytes,
  8: optional i32 objectsCount,
  9: optional i64 totalBytes
}

struct RepositoryInfo {
  1: required string uuid,
  2: required string label,
  3: optional string path,
  10: required RepositoryStat stat,
  11: optional i64 maxPages
}

struct ActiveTask {
  1: required i64 backupNum,
  2: required i64 restoreNum,
  3: required i32 replicationNum,
  4: required bool gcNum,
  5: required bool fsckNum,
  6: required bool repairNum,
  7: required bool snapshotNum
}

struct ServerStatus {
  1: required i32 version,
  2: required i32 indexState,  // IndexState
  3: required string serverSoftwareVersion,
  4: optional i64 startTime,
  5: optional list<string> jvmArgs,
  6: optional i64 usableSpace,
  7: optional i64 freeSpace,
  8: optional i64 totalSpace,
  20: required i32 gcProcessState,  // GcProcessState
  21: required GCStatResult lastGcResult,
  30: optional i32 encryptionProcessState,  // EncryptionProcessState
  31: optional EncryptionSummary lastEncryptionResult,
  40: required list<RepositoryInfo> repositories,
  50: optional bool isAnyMissingDataReported,
  51: optional ActiveTask activeTasks
}

// ------------------------------------------- object metadata and result records

struct ReplicationRequest {
  1: required i32 version = 1,
  2: required string hostname,
  3: required i32 port,
  4: optional bool forceOverwrite,
  5: optional bool useTLS,
  10: required string oid
}

struct ReplicationStats {
  1: required i32 version = 1,
  2: optional i64 startTimestamp,
  3: optional i64 currentTimestamp,
  10: optional i64 rxBytes,
  11: optional i64 txBytes,
  20: optional i64 progressRawBytes,
  21: optional i64 skippedRawBytes,
  22: optional i64 skippedMdChunks,
  23: optional i64 sourceObjectSize
}

struct ProvenanceRecord {
  1: required i32 version = 1,
  2: required string uuid,
  3: optional string hostname,
  4: optional i32 port,
  5: optional i64 timestamp,
  6: optional string softwareVersion,
  10: optional binary treeHash,
  11: optional i64 treePageId
}

struct ObjectMetadata {
  1: required i16 version,
  3: required i64 totalChunks,
  4: required i64 newChunks,
  5: required i64 totalBytes,
  6: required i64 newBytes,
  7: required i32 runtime,
  8: required i32 ctime,
  9: optional bool userCanceled,
  10: optional string softwareVersion,
  11: optional i64 lastFullFsck,
  12: optional string softwareGitId,
  20: required binary treeHash,
  21: required i64 treePageId,
  40: optional ReplicationRequest replicationRequest,
  41: optional ReplicationStats replicationStats,
  50: optional list<ProvenanceRecord> history,
  60: optional map<string, binary> kvs
}

struct KvGetResult {
  1: optional binary value
}

struct KvListResult {
  1: optional map<string, binary> items
}

struct DedupImageHeader {
  1: required i16 version,
  7: required ObjectMetadata stat
}

struct ObjectRegion {
  1: required i64 relOffset,
  2: optional i32 length32,
  3: required i64 length
}

struct SimulateRecoverResult {
  1: required i64 bytesRecovered,
  2: required i64 chunksRecovered,
  3: required bool aborted,
  4: optional i32 overallStatus,  // SimulateRecoverResultStatus
  5: optional i32 checkResult,  // FsckObjectCheckResultEnum
  6: optional i32 metaDataCheckResult,  // FsckObjectMetaDataCheckResultEnum
  11: optional i32 bytesNotRecovered32,
  12: optional i32 chunksNotRecovered32,
  13: required i64 bytesNotRecovered64,
  14: required i64 chunksNotRecovered64,
  20: required i64 serverRuntime,
  30: optional list<ObjectRegion> failedRegions
}

// ------------------------- fsck, repair, snapshot and replication-task records

struct RepositorySnapshotRequest {
  1: optional i64 incrementalOffset
}

struct RepositorySnapshotObject {
  1: required string objClass,
  2: required string url
}

struct RepositorySnapshot {
  1: required i32 version = 1,
  2: required i64 maxOffset,
  3: required i64 cdate,
  11: optional list<RepositorySnapshotObject> objects
}

struct DataCheckSummary {
  3: required i64 processedBytes,
  20: required i64 lostBytes
}

struct RepositoryRepairResult {
  1: required i32 allLogfilesCount,
  2: required i32 logfilesProcessedCount,
  11: required i32 allMissingChunksCount,
  12: required i32 foundChunksCount
}

struct FsckObjectCheckCommand {
  1: required string oid,
  2: required i32 cmd  // FsckObjectCheckCommandEnum
}

struct FsckIncrementalInfo {
  3: required i32 version = 2,
  1: optional RepositorySnapshot limitDataSince,
  2: optional i64 limitObjectsSince,
  10: optional RepositorySnapshot limitMetadataSince,
  20: optional list<FsckObjectCheckCommand> objectCommands
}

struct FsckRequest {
  1: required i64 requestId,
  10: optional i64 autopurgeThreshold,
  11: optional FsckIncrementalInfo incremental,
  12: optional i32 dataCheckState,  // FsckDataCheck
  13: optional list<string> fsckObjectsList,
  14: optional i32 fsckMetaDataCheck  // FsckMetaDataCheck
}

struct FsckSummary {
  1: required i32 version = 1,
  2: required i64 startTimestamp,
  3: optional i64 endTimestamp,
  4: required FsckRequest fsckRequest,
  5: optional string statusMsg,
  6: optional i32 status,  // FsckRunStatus
  10: optional DataCheckSummary dcSummary,
  20: optional SimulateRecoverResult rcSummary,
  21: optional map<string, SimulateRecoverResult> rcResults,
  22: optional RepositorySnapshot repoState,
  30: optional FsckIncrementalInfo restartInfo,
  31: optional i64 lastFullTimestamp
}

struct StartReplicationResult {
  1: required string id
}

struct ReplicationProcess {
  1: required i32 version = 1,
  2: required string id,
  3: required i32 state,  // ReplicationProcessState
  10: optional ReplicationRequest req,
  11: optional ReplicationStats stat
}

struct ListReplicationTasksResult {
  1: required i32 version = 1,
  2: optional list<string> activeTasks,
  3: optional list<ReplicationProcess> processes,
  12: optional list<string> pendingTasks
}

// ------------------------------------------------------------------ S3 records

struct S3FileMeta {
  1: required string name,
  2: required i64 uploadTimestamp,
  3: required i64 size,
  4: optional string notes,
  5: required string key
}

struct S3Status {
  1: required i32 state,  // S3State
  2: optional string message,
  3: optional string bucket,
  4: optional string prefix,
  5: optional bool readonly,
  6: optional i32 uploadParallelism,
  7: optional i32 uploadPartSize
}

struct S3DataFilesComponentStatus {
  1: required string current,
  2: required i32 percentage,
  3: required i32 done,
  4: required i32 todo
}

struct S3DataFilesStatus {
  1: required i32 aliveDataFiles,
  2: required i32 totalDataFiles,
  3: required i64 lastTimeSync,
  4: required i64 lastTimeFullSync,
  5: optional S3DataFilesComponentStatus uploads,
  6: optional S3DataFilesComponentStatus downloads
}

struct S3Snapshot {
  1: required string name,
  2: required i64 size,
  3: required string s3key,
  4: list<S3FileMeta> files
}

struct S3SnapshotStatus {
  1: required string state,
  2: optional string name,
  3: optional bool forceStart,
  4: optional S3Snapshot snapshot,
  5: optional string error,
  6: optional list<string> waitingForUpload
}

struct S3DownloadObjectsResult {
  1: required map<string, DedupImageHeader> published,
  2: required list<S3FileMeta> downloadedAlreadyExists,
  3: required list<S3FileMeta> downloadedNotPublishedError,
  4: required list<S3FileMeta> notDownloadedError
}

// -------------------------------------------- page-hash and configuration records

struct PageHashParams {
  2: required i32 sampleRate,
  3: required i32 maxPages
}

struct PageHashHeader {
  1: required i32 version,
  2: required i64 creationDate,
  3: required i64 lastOpenDate,
  4: required i64 maxOffset,
  5: required i64 maxPageId,
  10: required PageHashParams params,
  20: required RepositoryStat stat,
  30: required string serverString
}

struct Configuration {
  1: required map<string, map<string, string>> configMap
}

// --------------------------------------------------------------------- service

service DedupService {
  string getVersion(),
  string getRepoLabel(),
  string getRepoUuid(),
  string getRepoPath(),
  void appendToLogging(1: i32 level /* LogMessageLevel */, 2: string logMessage)
    throws (1: TooManyLogMessages tooManyMessages, 2: UnsupportedLogMessageLevel unknownLevel),
  ServerStatus getServerStatus(),
  i32 purgePages(),
  i64 deleteTrash(1: i32 logfiles_older_than),
  void stopService(),
  void flushData(),
  i32 startDedup(1: string filename)
    throws (1: TooManySessionsException tooManySessions, 6: Nq8EmergencyStateException emergencyState),
  i32 startDedupWithOverwrite(1: string filename)
    throws (1: TooManySessionsException tooManySessions, 6: Nq8EmergencyStateException emergencyState),
  binary testHashes(1: i32 conid, 2: binary hashes)
    throws (1: SessionNotFound notFound),
  void append(1: i32 conid, 2: binary data)
    throws (1: SessionNotFound notFound),
  i32 startRecover(1: string filename)
    throws (1: TooManySessionsException tooManySessions, 2: ObjectNotFound notFound,
            3: ChunkNotFoundException chunkNotFound,
            5: DataCorruptionException dataCorruptionException,
            6: Nq8EmergencyStateException emergencyState),
  binary recover(1: i32 conid, 2: i32 howManyBytes)
    throws (1: SessionNotFound notFound, 3: DataCorruptionException dataCorruptionException,
            6: Nq8EmergencyStateException emergencyState, 7: ChunkNotFoundException chunkNotFound),
  void skip(1: i32 conid, 2: i64 skipBytes)
    throws (1: SessionNotFound notFound),
  void rewind(1: i32 conid)
    throws (1: SessionNotFound notFound),
  void close(1: i32 conid)
    throws (1: SessionNotFound notFound, 2: ObjectExistsException objExists),
  void closeKv(1: i32 conid, 2: string key, 3: binary value)
    throws (1: SessionNotFound notFound, 2: ObjectExistsException objExists),
  void cleanup(),
  i64 getActiveBackupNumber(),
  i64 getActiveRestoreNumber(),

  bool startFullGc(1: i32 iGcLastNFiles)
    throws (6: Nq8EmergencyStateException emergencyState),
  bool startFullGcCrypt(1: i32 iGcLastNFiles),
  bool recreateGc(1: i32 gcRecreateMode /* GcRecreateMode */, 2: string filename)
    throws (6: Nq8EmergencyStateException emergencyState),
  i32 /* GcProcessState */ currentGcState(),
  bool stopGc(),
  GCStatResult lastGCStats(),
  bool startFsck(1: FsckRequest request)
    throws (6: Nq8EmergencyStateException emergencyState),
  FsckSummary lastFsckSummary(),
  void stopFsck(),
  bool startRepositoryRepair(1: i32 order /* RepositoryRepairSourcesOrder */, 2: bool isFullScan,
                             3: string range, 4: string repairSources),
  RepositoryRepairResult getRepositoryRepairResult(),
  i32 /* RepositoryRepairState */ getRepositoryRepairState(),
  bool stopRepositoryRepair(),
  map<string, DdlInfo> getDdlInfo(),
  RepositorySnapshot makePhysicalSnapshotBlocking(1: RepositorySnapshotRequest req),
  RepositorySnapshot startSnapshot(1: RepositorySnapshotRequest req)
    throws (1: CouldNotStartSnapshotException couldNotStart),
  void stopSnapshot()
    throws (1: CouldNotStartSnapshotException couldNotStart),
  bool snapshotStatus(),
  list<string> listImages(),
  list<string> listImagesFilter(1: string filename),

  ObjectMetadata getObjectMetadata(1: string filename)
    throws (1: ObjectNotFound notFound),
  void putObjectMetadata(1: string filename, 2: ObjectMetadata objectMetadata),
  void deleteObject(1: string filename)
    throws (1: ObjectNotFound notFound),
  map<string, bool> deleteObjectsByPatterns(1: list<string> filenames)
    throws (1: ObjectNotFound notFound),
  void kvSet1(1: string key, 2: binary value),
  KvGetResult kvGet(1: string key),
  KvGetResult kvClear(1: string key),
  KvListResult kvListAll(),
  void objectKvSet1(1: string oid, 2: string key, 3: binary value),
  KvGetResult objectKvGet(1: string oid, 2: string key),
  KvListResult objectKvListAll(1: string oid),
  binary getSingleChunkBinary(1: binary hash, 2: i64 pageId),
  binary getChunksFromTree(1: binary hash, 2: i64 pageId, 3: binary filter),

  StartReplicationResult startReplication(1: ReplicationRequest req)
    throws (1: RetryLaterException later, 6: Nq8EmergencyStateException emergencyState),
  ListReplicationTasksResult listReplicationTasks(),
  ReplicationProcess abortReplication(1: string id)
    throws (1: ReplicationSessionNotFoundException notFound),
  Configuration getConfiguration(),
  S3Status s3Status() throws (1: S3IllegalStateException s3Exception),
  bool s3Start() throws (1: S3IllegalStateException s3Exception),
  bool s3Stop() throws (1: S3IllegalStateException s3Exception),
  list<S3FileMeta> s3ObjectStatus() throws (1: S3IllegalStateException s3Exception),
  list<S3FileMeta> s3ObjectList(1: string objectFileName)
    throws (1: S3IllegalStateException s3Exception),
  list<S3FileMeta> s3ObjectListAlive() throws (1: S3IllegalStateException s3Exception),
  S3DownloadObjectsResult s3ObjectGet(1: string objectFileName)
    throws (1: S3IllegalStateException s3Exception),
  list<S3FileMeta> s3ObjectRemove(1: string objectFileName, 2: string options)
    throws (1: S3IllegalStateException s3Exception),
  list<S3FileMeta> s3ObjectRemoveTrash(1: string options)
    throws (1: S3IllegalStateException s3Exception),
  S3DataFilesStatus s3DataStatus() throws (1: S3IllegalStateException s3Exception),
  list<S3FileMeta> s3DataList(1: string dataFileName, 2: bool alive)
    throws (1: S3IllegalStateException s3Exception),
  list<S3FileMeta> s3DataDownload(1: string dataFileName, 2: bool alive)
    throws (1: S3IllegalStateException s3Exception),
  void s3DataStopDownload() throws (1: S3IllegalStateException s3Exception),
  list<S3FileMeta> s3DataRemove(1: string dataFileName, 2: string options)
    throws (1: S3IllegalStateException s3Exception),
  list<S3FileMeta> s3DataRemoveTrash(1: string options)
    throws (1: S3IllegalStateException s3Exception),
  void s3DataSyncNow() throws (1: S3IllegalStateException s3Exception),
  void s3Refresh() throws (1: S3IllegalStateException s3Exception),
  S3SnapshotStatus s3SnapshotStart(1: bool force) throws (1: S3IllegalStateException s3Exception),
  S3SnapshotStatus s3SnapshotStatus() throws (1: S3IllegalStateException s3Exception),
  list<S3FileMeta> s3SnapshotList(1: string pattern)
    throws (1: S3IllegalStateException s3Exception),
  list<S3FileMeta> s3SnapshotRemove(1: string pattern)
    throws (1: S3IllegalStateException s3Exception),
  S3Snapshot s3SnapshotInfo(1: string name) throws (1: S3IllegalStateException s3Exception),
  list<S3FileMeta> s3RemoveEverythingExceptInSnapshots(1: list<string> snapshots)
    throws (1: S3IllegalStateException s3Exception),
  list<S3FileMeta> s3DownloadFromSnapshot(1: string name)
    throws (1: S3IllegalStateException s3Exception)
}
