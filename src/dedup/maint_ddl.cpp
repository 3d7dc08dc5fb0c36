// DDL information: the map of the server's data files and its report.
#include <cstdio>
#include <memory>

#include "maint_frame.hpp"

namespace q4dedup {
namespace {

const char* yes_no(bool v) { return v ? "TRUE" : "FALSE"; }

// The result may point into key, so it is valid only as long as that string lives and stays
// unchanged.
const char* key_or_not_set(const std::string& key) { return key.empty() ? "not_set" : key.c_str(); }

void print_status_line(encryption_summary_t summary) {
  if (summary == nullptr) {
    // The summary could not be fetched; its failure is in the log.
    std::printf("\nSTATUS=ERROR MSG=Failed to retrieve Encryption summary\n");
    return;
  }
  const EncryptionSummary& e = summary->result;
  // A field counts only when the server set it and it is not empty; an empty one is treated like a
  // missing one, so no stray brackets are printed.
  bool has_stat = e.__isset.encryptionStat && !e.encryptionStat.empty();
  bool has_msg = e.__isset.statusMsg && !e.statusMsg.empty();
  if (has_stat) {
    std::printf("\nSTATUS=SUCCESS MSG=%s", e.encryptionStat.c_str());
    if (has_msg) {
      std::printf(" [%s]\n", e.statusMsg.c_str());
    } else {
      std::printf("\n");
    }
  } else if (has_msg) {
    std::printf("\nSTATUS=SUCCESS MSG=%s\n", e.statusMsg.c_str());
  } else {
    std::printf("\nSTATUS=SUCCESS MSG=\n");
  }
}

void print_report(const ddl_info_map& s) {
  // This function owns the summary until the free at its end. A null result does not stop the
  // report; it only turns the closing status line into an error.
  encryption_summary_t summary = dedup_encryption_last_summary();
  int iDDLWithActiveVersion = 0, iDDLWithNonActiveVersion = 0, iDDLWithActiveHash = 0, iDDLWithNonActiveHash = 0,
      iDDLWithoutHash = 0;
  std::map<std::string, uint64_t> versionMap, hashMap;
  std::printf("Total DDL files: %d\n\n", static_cast<int>(s.ddlInfo.size()));
  size_t ddlNum = s.ddlInfo.size();
  const char* unknown = "unknown (DDL not finished)";
  for (const auto& [name, d] : s.ddlInfo) {
    // Now the number of entries still to come: with three DDLs it is 2, 1, 0. It reaches 0 only at
    // the last name in map order, which is what the next test relies on. A DDL skipped there is
    // still part of the total above but of no counter below.
    --ddlNum;
    // An unfinished last DDL is still being written: not shown.
    if (!d.isDdlFinished && ddlNum == 0) continue;
    // Until a DDL is finished, the fields that depend on fin print as unknown, whatever the server
    // sent in them. Name, path and active version are shown in either case.
    bool fin = d.isDdlFinished;
    std::printf("DDL:                 %s\n", name.c_str());
    std::printf("Path:                %s\n", d.ddlFullName.c_str());
    std::printf("Header written:      %s\n", yes_no(fin));
    std::printf("Encrypted:           %s\n", fin ? yes_no(d.isEncrypted) : unknown);
    std::printf("Hash:                %s\n", fin ? d.encryptionHash.c_str() : unknown);
    std::printf("Active pass:         %s\n", fin ? yes_no(d.isHashActive) : unknown);
    std::printf("DDL version:         %s\n", fin ? d.ddlVersion.c_str() : unknown);
    std::printf("DDL active version:  %s\n", d.ddlActiveVersion.c_str());
    std::printf("\n");
    if (fin) {
      // The conditional yields the counter itself, so exactly one of the two is incremented. Each
      // finished DDL therefore adds one to a hash counter and one to a version counter.
      ++(d.isHashActive ? iDDLWithActiveHash : iDDLWithNonActiveHash);
      ++(d.ddlVersion == d.ddlActiveVersion ? iDDLWithActiveVersion : iDDLWithNonActiveVersion);
      ++hashMap[d.encryptionHash];
      ++versionMap[d.ddlVersion];
    } else {
      ++iDDLWithoutHash;
      // Set, not counted: with three unfinished DDLs shown, the maps still say "not_finished:1",
      // while iDDLWithoutHash holds 3.
      hashMap["not_finished"] = 1;
      versionMap["not_finished"] = 1;
    }
  }
  std::printf("Summary: DDL with active version: %d, DDL with non active version: %d\n", iDDLWithActiveVersion,
              iDDLWithNonActiveVersion);
  std::printf("         DDL with active hash: %d, DDL with non active hash: %d\n", iDDLWithActiveHash,
              iDDLWithNonActiveHash);
  std::printf("         Non finished DDL: %d\n\n", iDDLWithoutHash);
  std::printf("DDL versions:\n");
  for (const auto& [key, count] : versionMap) {
    std::printf("%s:%lu ", key_or_not_set(key), static_cast<unsigned long>(count));
  }
  std::printf("\n\nDDL encryption hashes:\n");
  for (const auto& [key, count] : hashMap) {
    std::printf("%s:%lu\n", key_or_not_set(key), static_cast<unsigned long>(count));
  }
  print_status_line(summary);
  dedup_encryption_free_summary(summary);
}

}  // namespace
}  // namespace q4dedup

using q4dedup::DedupServiceClient;
using q4dedup::flat;

extern "C" {

ddl_info_map_t dedup_ddl_info_map(void) {
  return flat<ddl_info_map_t>(nullptr, [&]() -> ddl_info_map_t {
    // The unique_ptr frees the map when the fetch fails; release() hands it to the caller, who
    // must return it through dedup_ddl_info_map_free.
    auto m = std::make_unique<ddl_info_map>();
    if (!q4dedup::fetch_call("retrieve DDL info map", [&](DedupServiceClient& c) { c.getDdlInfo(m->ddlInfo); })) {
      return nullptr;
    }
    return m.release();
  });
}

void dedup_ddl_info_print(ddl_info_map_t s) {
  flat(0, [&] {
    if (s) q4dedup::print_report(*s);
    // Pushes the report out of the stdio buffer, which may otherwise hold it back when the output
    // is a pipe or file. This happens for a null map too.
    std::fflush(stdout);
    return 0;
  });
}

void dedup_ddl_info_map_free(ddl_info_map_t s) { delete s; }

}  // extern "C"
