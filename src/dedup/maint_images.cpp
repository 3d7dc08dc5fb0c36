// Image listing and deletion by name or pattern.
#include <cstdio>

#include "kx_ds_common.hpp"
#include "maint_frame.hpp"

namespace q4dedup {

int DedupClientStruct::deleteObjectsByPatterns(std::vector<std::string> name_or_pattern, int* iDeletedFiles,
                                               int* iNotDeletedFiles) {
  // Deletion is allowed only while this client has no open mode set.
  if (openmode != UNDEFINED) return -1;
  if (!thrift) return -1;
  std::map<std::string, bool> answer;
  // One request carries the whole list, and the answer maps each object name to whether it was
  // deleted. If the request fails, nothing is printed and the counters are not touched.
  if (!guard("Failed to delete object", [&] { thrift->client().deleteObjectsByPatterns(answer, name_or_pattern); })) {
    return -1;
  }
  // std::map keeps the names in ascending byte order.
  for (const auto& [name, deleted] : answer) {
    std::printf("%s%s\n", deleted ? "OK " : "NOK ", name.c_str());
    std::fflush(stdout);
    // The counters are added to, not reset, so the caller must initialise them. An answer of
    // a=true, b=false, c=true adds 2 to the deleted count and 1 to the other.
    ++*(deleted ? iDeletedFiles : iNotDeletedFiles);
  }
  // Zero means the server answered, even if it refused some or all objects. Callers must look at
  // the counters for that.
  return 0;
}

namespace {

// Collects the complete list first and calls each only after the request has succeeded, so a
// failed listing delivers no partial result.
template <typename Each>
int list_images(const char* msg, const char* filter, bool filtered, Each each) {
  std::vector<std::string> names;
  bool ok = admin_call(msg, [&](DedupServiceClient& c) {
    // The choice rests on the flag and not on filter being null. A null filter from a filtering
    // caller therefore goes through text_arg and does not silently turn into a full listing.
    if (filtered) {
      c.listImagesFilter(names, text_arg(filter, "filter"));
    } else {
      c.listImages(names);
    }
  });
  if (!ok) return -1;
  for (const std::string& n : names) each(n);
  return 0;
}

}  // namespace
}  // namespace q4dedup

using q4dedup::flat;

extern "C" {

// The printer gets a pointer into a temporary list, valid only during that one call.
int dedup_list_images(image_printer_t* printer) {
  return flat(-1, [&] {
    return q4dedup::list_images("Failed to list images", nullptr, false,
                                [&](const std::string& n) { printer(n.c_str()); });
  });
}

int dedup_list_images2(image_printer_t* printer, const char* filename) {
  return flat(-1, [&] {
    return q4dedup::list_images("Failed to list images", filename, true,
                                [&](const std::string& n) { printer(n.c_str()); });
  });
}

// vecOut must really point to a std::vector<std::string>, since the cast cannot check it. Names
// are appended, and entries already there remain.
int vec_dedup_list_images(const char* filename, void* vecOut) {
  return flat(-1, [&] {
    auto* out = static_cast<std::vector<std::string>*>(vecOut);
    return q4dedup::list_images("FFailed to list images", filename, true,
                                [&](const std::string& n) { out->push_back(n); });
  });
}

int dedup_delete_pattern(const char* name_or_pattern_list, int* iDeletedFiles, int* iNotDeletedFiles) {
  return flat(-1, [&] {
    // deleteObjectsByPatterns makes the same test; here it comes first, so the arguments are not
    // even examined in that state.
    if (q4dedup::DedupClient.openmode != q4dedup::UNDEFINED) return -1;
    const char* msg = "Failed to delete object";
    auto where = std::source_location::current();
    if (name_or_pattern_list == nullptr) {
      q4dedup::StdException(std::invalid_argument("null pattern list"), q4dedup::source_file_name(where),
                            static_cast<int>(where.line()), msg);
      return -1;
    }
    std::vector<std::string> patterns;
    q4dedup::stringToVector(name_or_pattern_list, patterns, ' ');
    // An empty pattern may match every object on the server: refused.
    for (const std::string& p : patterns) {
      // All entries are checked before the request is sent, so one empty entry rejects the whole
      // list and nothing is deleted.
      if (p.empty()) {
        std::snprintf(q4dedup::g_dedupLastError, sizeof q4dedup::g_dedupLastError,
                      "%s:%i %s: empty name or pattern in the list", q4dedup::source_file_name(where),
                      static_cast<int>(where.line()), msg);
        return -1;
      }
    }
    return q4dedup::DedupClient.deleteObjectsByPatterns(std::move(patterns), iDeletedFiles, iNotDeletedFiles);
  });
}

}  // extern "C"
