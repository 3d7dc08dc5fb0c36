/*
 * Holds byte strings by key in an ordered map and, when a directory is given, mirrors them to one
 * file per key. The constructor loads the directory once; after that, lookups and listings use the
 * map alone, while changes go to the map first and then to the file.
 */
#include "s3_bucket.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace dedup_server {

namespace fs = std::filesystem;

std::string to_hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Unsigned, so bytes from 0x80 up cannot give a negative index: 0xAF becomes "af".
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string from_hex(const std::string& text) {
  if (text.size() % 2) throw std::runtime_error("bad hex");
  std::string out;
  for (size_t i = 0; i < text.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

Bucket::Bucket(std::string dir) : dir_(std::move(dir)) {
  if (dir_.empty()) return;
  fs::create_directories(dir_);
  // Each file: the upload time on the first line, then the entry's bytes.
  for (const auto& e : fs::directory_iterator(dir_)) {
    std::ifstream f(e.path(), std::ios::binary);
    BucketEntry b;
    std::string first;
    if (!std::getline(f, first)) continue;
    b.uploaded = std::stoll(first);
    std::stringstream ss;
    // getline took only the time and its newline, so the rest is the entry's bytes, newlines
    // included.
    ss << f.rdbuf();
    b.bytes = ss.str();
    entries_[from_hex(e.path().filename().string())] = std::move(b);
  }
}

std::string Bucket::path(const std::string& key) const { return (fs::path(dir_) / to_hex(key)).string(); }

void Bucket::put(const std::string& key, std::string bytes, int64_t uploaded) {
  BucketEntry& b = entries_[key];
  b.bytes = std::move(bytes);
  b.uploaded = uploaded;
  if (dir_.empty()) return;
  std::ofstream f(path(key), std::ios::binary | std::ios::trunc);
  f << b.uploaded << '\n';
  f.write(b.bytes.data(), static_cast<std::streamsize>(b.bytes.size()));
  if (!f) throw std::runtime_error("cannot write bucket entry");
}

// The pointer refers into the map: it lasts until that key is removed, and a put on the key
// changes what it shows.
const BucketEntry* Bucket::find(const std::string& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

bool Bucket::remove(const std::string& key) {
  if (!entries_.erase(key)) return false;
  if (!dir_.empty()) fs::remove(path(key));
  return true;
}

void Bucket::rename(const std::string& from, const std::string& to) {
  auto it = entries_.find(from);
  if (it == entries_.end()) return;
  // Taken out first because remove destroys the map node; an entry already under the new key is
  // overwritten.
  BucketEntry b = std::move(it->second);
  remove(from);
  put(to, std::move(b.bytes), b.uploaded);
}

std::vector<std::string> Bucket::keys(const std::string& prefix) const {
  std::vector<std::string> out;
  // Keys sharing a prefix are adjacent in the map, so the first mismatch ends the scan: with a,
  // b1, b2, c the prefix b gives b1 and b2.
  for (auto it = entries_.lower_bound(prefix); it != entries_.end() && it->first.rfind(prefix, 0) == 0; ++it) {
    out.push_back(it->first);
  }
  return out;
}

}  // namespace dedup_server
