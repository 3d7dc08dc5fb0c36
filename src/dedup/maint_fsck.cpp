// Fsck: the request builder, start and stop, and the summary of the last run
// with its accessors.
#include <memory>

#include "maint_frame.hpp"

// Collects the caller's choices until build_request turns them into one request. useSnap and
// useRestartInfo say whether limitDataSince and restartInfo are sent at all; a limitObjectsSince
// of 0 means no such limit. By default data is checked and metadata is not.
struct FsckArgs {
  int64_t token = 0;
  q4dedup::RepositorySnapshot limitDataSince;
  q4dedup::FsckIncrementalInfo restartInfo;
  uint64_t limitObjectsSince = 0;
  int autopurge = 0;
  int useSnap = 0;
  int useRestartInfo = 0;
  fsck_data_check_t dataCheckState = DATA_CHECK_ON;
  std::vector<std::string> fsckObjectsList;
  fsck_meta_data_check_t metaDataCheckState = META_DATA_CHECK_OFF;
};

namespace q4dedup {
namespace {

// The handle must be a live, non-null one from dedup_fsck_last_summary; it is dereferenced without
// a test.
FsckSummary& _summary(fsck_summary_t s) { return *static_cast<FsckSummary*>(s); }

RepositorySnapshot default_snapshot() {
  RepositorySnapshot r;
  r.version = 1;
  return r;
}

// A value outside the enum falls back to On, the same as the default in FsckArgs.
int32_t _translateFsckDataCheck(fsck_data_check_t v) {
  if (v == DATA_CHECK_OFF) return FsckDataCheck::Off;
  if (v == DATA_CHECK_ONLY) return FsckDataCheck::Only;
  return FsckDataCheck::On;
}

// Here an unlisted value falls back to Off, again the default in FsckArgs.
int32_t _translateFsckMetaDataCheck(fsck_meta_data_check_t v) {
  if (v == META_DATA_CHECK_ON) return FsckMetaDataCheck::On;
  if (v == META_DATA_CHECK_ONLY) return FsckMetaDataCheck::Only;
  return FsckMetaDataCheck::Off;
}

FSCK_RUN_STATUS _translateFsckRunStatus(int32_t v) {
  switch (v) {
    case FsckRunStatus::Running:
      return FSCK_RUNNING;
    case FsckRunStatus::StoppedExternally:
      return FSCK_STOPPED_EXTERNALLY;
    case FsckRunStatus::StoppedAbnormally:
      return FSCK_STOPPED_ABNORMALLY;
    // Any status not listed above is reported as a plain stop.
    default:
      return FSCK_STOPPED;
  }
}

simulate_recover_status_t _translateResultStatus(int32_t v) {
  switch (v) {
    // 0 is accepted as a good result besides Ok. Values without a case end as an internal error,
    // so a new server status is never mistaken for success.
    case 0:
    case SimulateRecoverResultStatus::Ok:
      return RECOVER_OK;
    case SimulateRecoverResultStatus::DataProblem:
      return RECOVER_DATA_PROBLEM;
    case SimulateRecoverResultStatus::StoppedByUser:
      return RECOVER_STOPPED_BY_USER;
    default:
      return RECOVER_INTERNAL_ERROR;
  }
}

FSCK_OBJECT_CHECK_RESULT _translateFsckObjectCheckResult(int32_t v) {
  if (v >= FsckObjectCheckResultEnum::Skip && v <= FsckObjectCheckResultEnum::Interrupted) {
    // The cast relies on both enums using the same numbers from Skip to Interrupted; a change to
    // one must be made in the other.
    return static_cast<FSCK_OBJECT_CHECK_RESULT>(v);
  }
  return FSCK_OBJECT_CHECK_RESULT_UNKNOWN;
}

FSCK_OBJECT_META_DATA_CHECK_RESULT _translateFsckObjectMetaDataCheckResult(int32_t v) {
  if (v == FsckObjectMetaDataCheckResultEnum::Ok) return FSCK_OBJECT_META_DATA_CHECK_RESULT_OK;
  if (v == FsckObjectMetaDataCheckResultEnum::Failed) return FSCK_OBJECT_META_DATA_CHECK_RESULT_FAILED;
  return FSCK_OBJECT_META_DATA_CHECK_RESULT_NONE;
}

FsckRequest build_request(const FsckArgs& a) {
  FsckRequest r;
  r.requestId = a.token;
  // Only zero or non-zero matters here: an autopurge of 5 also sends a threshold of 1.
  if (a.autopurge) r.__set_autopurgeThreshold(1);
  // Without a limit or restart information the incremental part stays unset in the request.
  if (a.limitObjectsSince || a.useSnap || a.useRestartInfo) {
    FsckIncrementalInfo inc;
    inc.version = 2;
    // This replaces the whole structure, version included, so it must come before the two limits.
    // Set later, it would wipe them out; in this order an explicit snapshot or object limit wins
    // over the one in the restart information.
    if (a.useRestartInfo) inc = a.restartInfo;
    if (a.useSnap) inc.__set_limitDataSince(a.limitDataSince);
    if (a.limitObjectsSince) inc.__set_limitObjectsSince(static_cast<int64_t>(a.limitObjectsSince));
    r.__set_incremental(inc);
  }
  r.__set_dataCheckState(_translateFsckDataCheck(a.dataCheckState));
  r.__set_fsckObjectsList(a.fsckObjectsList);
  r.__set_fsckMetaDataCheck(_translateFsckMetaDataCheck(a.metaDataCheckState));
  return r;
}

}  // namespace
}  // namespace q4dedup

using q4dedup::DedupServiceClient;
using q4dedup::flat;

extern "C" {

fsck_args_t dedup_fsck_args_make(void) {
  return flat<fsck_args_t>(nullptr, [] {
    auto a = std::make_unique<FsckArgs>();
    // The request id is fixed when the arguments are made, in seconds, not when fsck starts.
    // Starting twice with the same arguments sends the same id.
    a->token = static_cast<int64_t>(std::time(nullptr));
    a->limitDataSince = q4dedup::default_snapshot();
    a->restartInfo.version = 2;
    a->restartInfo.limitDataSince = q4dedup::default_snapshot();
    a->restartInfo.limitMetadataSince = q4dedup::default_snapshot();
    return a.release();
  });
}

void dedup_fsck_args_destroy(fsck_args_t args) { delete args; }

void dedup_fsck_args_limit_data(fsck_args_t args, fsck_summary_t snap) {
  const q4dedup::FsckSummary& s = q4dedup::_summary(snap);
  // The state is copied, so the summary may be freed afterwards. If the server did not set
  // repoState, the flag drops to 0 and an earlier snapshot limit no longer applies.
  args->limitDataSince = s.repoState;
  args->useSnap = s.__isset.repoState ? 1 : 0;
}

void dedup_fsck_args_restart_from(fsck_args_t args, fsck_summary_t snap) {
  const q4dedup::FsckSummary& s = q4dedup::_summary(snap);
  // Copied in the same way; a summary without restart information switches the restart off again.
  args->restartInfo = s.restartInfo;
  args->useRestartInfo = s.__isset.restartInfo ? 1 : 0;
}

void dedup_fsck_args_limit_objects(fsck_args_t args, time_t objectsSince) {
  // Seconds become milliseconds: 1700000000 is stored as 1700000000000. Passing 0 removes the
  // limit.
  args->limitObjectsSince = static_cast<uint64_t>(objectsSince) * 1000;
}

void dedup_fsck_args_autopurge(fsck_args_t args, int autopurge) { args->autopurge = autopurge; }

void dedup_fsck_args_objects_list(fsck_args_t args, const char* szFsckObjects) {
  flat(0, [&] {
    // Each call replaces the earlier list, and null leaves it empty. "a,,b" gives "a", "" and "b",
    // while "a," gives only "a".
    args->fsckObjectsList.clear();
    if (szFsckObjects) q4dedup::split(szFsckObjects, ',', std::back_inserter(args->fsckObjectsList));
    return 0;
  });
}

void dedup_fsck_args_data_check(fsck_args_t args, fsck_data_check_t iDataCheckStatus) {
  args->dataCheckState = iDataCheckStatus;
}

void dedup_fsck_args_meta_data_check(fsck_args_t args, fsck_meta_data_check_t iMetaDataCheckStatus) {
  args->metaDataCheckState = iMetaDataCheckStatus;
}

// Changes only maxOffset and keeps the rest of the snapshot. Call it after
// dedup_fsck_args_limit_data, which overwrites both the snapshot and the flag.
void dedup_fsck_args_unsafe_set_incremental_offset(fsck_args_t args, int64_t offset) {
  args->useSnap = 1;
  args->limitDataSince.maxOffset = offset;
}

int dedup_fsck_start(fsck_args_t args) {
  return flat(-1, [&] {
    return q4dedup::yes_no_call("Failed to start fsck.", [&](DedupServiceClient& c) {
      // Thrown inside the call frame, so null arguments are recorded as a failed start and answer
      // -1, like an error of the service.
      if (args == nullptr) throw std::invalid_argument("null fsck arguments");
      return c.startFsck(q4dedup::build_request(*args));
    });
  });
}

int dedup_fsck_stop(void) {
  return flat(-1, [&] {
    return q4dedup::admin_call("Failed to stop fsck.", [](DedupServiceClient& c) { c.stopFsck(); }) ? 0 : -1;
  });
}

fsck_summary_t dedup_fsck_last_summary(void) {
  return flat<fsck_summary_t>(nullptr, [&]() -> fsck_summary_t {
    // Owned here until the fetch has succeeded; after release() the caller must free it with
    // dedup_fsck_free_summary.
    auto s = std::make_unique<q4dedup::FsckSummary>();
    s->version = 1;
    if (!q4dedup::fetch_call("retrieve fsck summary",
                             [&](DedupServiceClient& c) { c.lastFsckSummary(*s); })) {
      return nullptr;
    }
    return s.release();
  });
}

// The cast restores the real type, without which delete could not run the destructor. Null is
// allowed.
void dedup_fsck_free_summary(fsck_summary_t s) { delete static_cast<q4dedup::FsckSummary*>(s); }

time_t dedup_fsck_start_timestamp(fsck_summary_t s) {
  // Whole seconds, the rest cut off: 1700000000999 ms gives 1700000000.
  return q4dedup::ms_timestamp_to_time_t(q4dedup::_summary(s).startTimestamp);
}
time_t dedup_fsck_end_timestamp(fsck_summary_t s) {
  return q4dedup::ms_timestamp_to_time_t(q4dedup::_summary(s).endTimestamp);
}
time_t dedup_fsck_last_full_timestamp(fsck_summary_t s) {
  return q4dedup::ms_timestamp_to_time_t(q4dedup::_summary(s).lastFullTimestamp);
}

DataCheckSummary dedup_fsck_dcsummary(fsck_summary_t s) {
  const q4dedup::DataCheckSummary& d = q4dedup::_summary(s).dcSummary;
  return DataCheckSummary{static_cast<size_t>(d.processedBytes), static_cast<size_t>(d.lostBytes)};
}

FSCK_RUN_STATUS dedup_fsck_run_status(fsck_summary_t s) {
  return q4dedup::_translateFsckRunStatus(q4dedup::_summary(s).status);
}

// The text belongs to the summary and must not be used after it is freed.
const char* dedup_fsck_status_msg(fsck_summary_t s) { return q4dedup::_summary(s).statusMsg.c_str(); }

void dedup_fsck_enumerate_results(fsck_summary_t s, fsck_result_cb_t* cb) {
  // std::map visits the ids in ascending byte order.
  for (const auto& [id, r] : q4dedup::_summary(s).rcResults) {
    // Lives for one round of the loop, and id belongs to the summary, so a callback that wants to
    // keep either must copy it. cb itself must not be null.
    SimulateRecoverResult out{};
    out.bytesRecovered = static_cast<size_t>(r.bytesRecovered);
    out.bytesNotRecovered = static_cast<size_t>(r.bytesNotRecovered64);
    out.chunksNotRecovered = static_cast<size_t>(r.chunksNotRecovered64);
    // Any loss overrides the server's own status: 5 bytes not recovered with a status of Ok still
    // reports a data problem, and so does a run stopped by the user.
    out.overallStatus = r.bytesNotRecovered64 || r.chunksNotRecovered64
                            ? RECOVER_DATA_PROBLEM
                            : q4dedup::_translateResultStatus(r.overallStatus);
    // A result the server did not send becomes the unknown value instead of whatever number the
    // unset field holds.
    out.checkResult = r.__isset.checkResult ? q4dedup::_translateFsckObjectCheckResult(r.checkResult)
                                            : FSCK_OBJECT_CHECK_RESULT_UNKNOWN;
    out.checkMetaDataResult = r.__isset.metaDataCheckResult
                                  ? q4dedup::_translateFsckObjectMetaDataCheckResult(r.metaDataCheckResult)
                                  : FSCK_OBJECT_META_DATA_CHECK_RESULT_NONE;
    cb(id.c_str(), &out);
  }
}

}  // extern "C"
