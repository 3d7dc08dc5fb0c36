// Creation of a new, empty local repository of the deduplication server.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <boost/filesystem.hpp>
#include <boost/system/error_code.hpp>

#include "maint_frame.hpp"

namespace q4dedup {
namespace {

// Writes all of text to a new or truncated file; the error code of the
// first failing step, 0 when the file was opened, written and closed.
int write_marker(const std::string& path, const char* text) {
  // The permission bits 0666 are still reduced by the process umask.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return errno;
  int err = 0;
  size_t left = std::strlen(text);
  // write may take only part of the text. If it accepts 4 of the 6 bytes of "4.0.0.", text moves
  // on by 4 and the loop writes the remaining 2. An interrupted call (EINTR) leaves err at 0 and
  // is repeated. Empty text skips the loop and yields an empty file.
  while (left > 0 && err == 0) {
    ssize_t n = ::write(fd, text, left);
    if (n < 0) {
      if (errno != EINTR) err = errno;
      continue;
    }
    text += n;
    left -= static_cast<size_t>(n);
  }
  // close can report a delayed write error, so its result counts, but it must not hide an earlier
  // one.
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

// Every format passed in must take file, line, error and path in that order, as %s, %i, %s, %s.
// The result is always 1, so callers can return it directly.
int fail(const char* format, const std::string& error, const char* path, const std::source_location& where) {
  std::snprintf(g_dedupLastError, sizeof g_dedupLastError, format, source_file_name(where),
                static_cast<int>(where.line()), error.c_str(), path);
  // bNoError silences only the log line; the last error and the STATUS line on stdout are still
  // written.
  if (!bNoError) log(DEDUP_ERROR, "%s", g_dedupLastError);
  std::printf("STATUS=ERROR MSG=%s\n", g_dedupLastError);
  std::fflush(stdout);
  return 1;
}

int init_repository(const char* pszPath, const char* pszUuid, const char* pszLabel) {
  namespace bfs = boost::filesystem;
  // Taken once, so each failure below reports this line, and only the message text tells the steps
  // apart.
  auto where = std::source_location::current();
  if (pszPath == nullptr) return fail("%s:%i %s Failed to create repository structure at %s", "null path", "", where);
  const std::string root = pszPath;
  boost::system::error_code ec;
  bfs::file_status st = bfs::status(root, ec);
  // Anything at the path counts, even an empty directory or a plain file.
  if (bfs::exists(st)) {
    return fail("%s:%i %s A repository already exists at %s", ec ? ec.message() : "", pszPath, where);
  }
  // The empty first entry creates the root itself, with any missing parents, before its
  // subdirectories.
  for (const char* sub : {"", "/data", "/lostnfound", "/object", "/trash"}) {
    ec.clear();
    // create_directories also returns false, without an error code, when the directory is already
    // there. That is treated as a failure too, with an empty error text.
    if (!bfs::create_directories(root + sub, ec)) {
      return fail("%s:%i %s Failed to create repository structure at %s", ec ? ec.message() : "", pszPath, where);
    }
  }
  struct Marker {
    const char* name;
    const char* text;
  };
  const Marker markers[] = {
      {"/version.nq8", "4.0.0."},
      {"/uuid.nq8", pszUuid ? pszUuid : ""},
      {"/label.nq8", pszLabel ? pszLabel : ""},
      {"/.nokbc", "Kelva exclude"},
  };
  for (const Marker& m : markers) {
    // Steps already done are not rolled back on failure, so a second attempt at the same path
    // stops at the existence check.
    if (int err = write_marker(root + m.name, m.text)) {
      return fail("%s:%i %s Failed to create repository structure at %s", std::strerror(err), pszPath, where);
    }
  }
  std::printf("STATUS=SUCCESS MSG=\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace
}  // namespace q4dedup

extern "C" int dedup_init(const char* pszPath, const char* pszUuid, const char* pszLabel) {
  return q4dedup::flat(1, [&] { return q4dedup::init_repository(pszPath, pszUuid, pszLabel); });
}
