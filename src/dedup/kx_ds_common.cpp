/*
 * Turns times, lists and numbers of the administration reports into text and back, and handles
 * descriptors and log levels. The functions share no state and can be called in any order; bad
 * input yields a plain fallback value such as 0 or -1.
 */
#include "kx_ds_common.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

namespace q4dedup {

char* format_time(char* buf, time_t t) {
  if (t == 0) {
    std::strcpy(buf, "-");
    return buf;
  }
  std::memset(buf, 0, 32);
  struct tm tm_local {};
  if (localtime_r(&t, &tm_local) == nullptr) {
    // Out of the calendar's range: the number of seconds instead.
    std::snprintf(buf, 32, "%lld", static_cast<long long>(t));
    return buf;
  }
  std::strftime(buf, 32, "%Y-%m-%d %H:%M:%S", &tm_local);
  return buf;
}

std::string ReplaceAll(std::string str, const std::string& from, const std::string& to) {
  if (from.empty()) return str;
  // Resuming behind the inserted text keeps "a" to "aa" from looping forever: "aba" ends as
  // "aabaa".
  for (size_t at = str.find(from); at != std::string::npos; at = str.find(from, at + to.size())) {
    str.replace(at, from.size(), to);
  }
  return str;
}

std::string vectorToString(const std::vector<std::string>& v, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += sep;
    out += v[i];
  }
  return out;
}

void stringToVector(const std::string& str, std::vector<std::string>& out, char sep) {
  size_t start = 0;
  for (size_t at = str.find(sep); at != std::string::npos; at = str.find(sep, start)) {
    out.push_back(str.substr(start, at - start));
    start = at + 1;
  }
  // Pieces are appended to out, which is not cleared first. "a,,b" adds "a", "" and "b"; an empty
  // text adds one empty piece.
  out.push_back(str.substr(start));
}

long long stringToLong(std::string str) {
  std::istringstream in(str);
  long long v = 0;
  // A number too large for long long also fails the read and gives 0.
  if (!(in >> v)) return 0;
  return v;
}

int open_readable(const char* name) {
  if (std::strcmp(name, "-") == 0) return 0;
  return ::open(name, O_RDONLY);
}

int open_writable(const char* name) {
  if (std::strcmp(name, "-") == 0) return 1;
  return ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0640);
}

void close_(int fd) {
  if (fd > 2) ::close(fd);
}

// Reverses the scale and clamps both ends: 1 gives 5, 2 gives 4, 5 gives 1, 6 gives 0.
int logLevelKtpdToSo(int level) {
  if (level <= 1) return 5;
  if (level >= 6) return 0;
  return 6 - level;
}

}  // namespace q4dedup
