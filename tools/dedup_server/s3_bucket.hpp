// The simulated S3 bucket of dedup_server: keyed entries with their upload
// times, kept in memory or as one file per entry below a directory (so a
// second server on the same directory sees the same bucket).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dedup_server {

// Hex text of bytes and back: the file names of the store and the bucket,
// so no name can reach outside their directories.
std::string to_hex(const std::string& bytes);
std::string from_hex(const std::string& text);

struct BucketEntry {
  std::string bytes;
  int64_t uploaded = 0;  // milliseconds since the epoch
};

class Bucket {
 public:
  // An empty dir keeps the bucket in memory; otherwise it is read back.
  explicit Bucket(std::string dir);

  void put(const std::string& key, std::string bytes, int64_t uploaded);
  const BucketEntry* find(const std::string& key) const;
  bool remove(const std::string& key);
  // Moves an entry to another key, keeping its bytes and time.
  void rename(const std::string& from, const std::string& to);
  // Keys that start with prefix, in key order.
  std::vector<std::string> keys(const std::string& prefix) const;

 private:
  std::string path(const std::string& key) const;

  std::string dir_;
  std::map<std::string, BucketEntry> entries_;
};

}  // namespace dedup_server
