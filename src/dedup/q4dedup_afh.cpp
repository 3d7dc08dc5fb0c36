// AFH handles: a local file, or a new deduplicated object written through a
// session and connection of the handle's own.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "q4dedup_client.hpp"

namespace {

// Gives callers one set of stdio-like calls over two back ends; the flavor is fixed when a handle
// is opened and decides the path of each later call. afh_fopen picks the back end from
// process-wide defaults, which start as the local file system and are changed with afh_set_default
// before opening. For an object the order is connect, startSend, the writes, then afh_fclose,
// which flushes, ends the object and frees the handle. Session calls run inside flat, so an
// exception becomes a failure value instead of crossing the C boundary.
constexpr size_t BUFLEN = 132096;  // 128 KiB + 1 KiB
constexpr size_t HOSTNAME_LEN = 64;

enum class afh_flavor : int { FILE = 0, DEDUP = 1 };
enum class afh_openmode : int { READONLY = 0, WRITE = 1, UNKNOWN = 2 };

afh_mode_type _default_mode = AFH_MODE_FS;
char _default_hostname[HOSTNAME_LEN + 1] = "";
int _default_port = 0;

template <typename... A>
void debug(const char* format, A... args) {
  q4dedup::log(DEDUP_DEBUG, format, args...);
}

// Name of the object for a path: after the last backslash if there is one,
// else after the last slash.
const char* _parse_filename(const char* path) {
  // In "C:\a/b" the backslash wins and the name is "a/b"; "/db/x" gives "x", and a path that ends
  // in its separator gives an empty name.
  if (const char* b = std::strrchr(path, '\\')) return b + 1;
  if (const char* s = std::strrchr(path, '/')) return s + 1;
  return path;
}

}  // namespace

struct AFH {
  explicit AFH(std::FILE* f) : flavor(afh_flavor::FILE), file(f), openmode(afh_openmode::UNKNOWN) {}
  AFH(std::unique_ptr<q4dedup::DedupClientStruct> session, bool readonly)
      : flavor(afh_flavor::DEDUP),
        q4(std::move(session)),
        openmode(readonly ? afh_openmode::READONLY : afh_openmode::WRITE),
        buf(std::make_unique<char[]>(BUFLEN)) {}

  afh_flavor flavor;
  // Closed by afh_fclose; deleting the AFH alone would leave it open.
  std::FILE* file = nullptr;
  std::unique_ptr<q4dedup::DedupClientStruct> q4;
  afh_openmode openmode;
  // Scratch space for afh_fprintf, allocated once per dedup handle; null for a local file.
  std::unique_ptr<char[]> buf;
};

using q4dedup::flat;

extern "C" {

void afh_set_default(afh_mode_type mode, const char* hostname, int port) {
  _default_mode = mode;
  _default_port = port;
  // strncpy writes no terminator when the name has 64 or more characters, so the next line sets
  // it; a name of 70 is cut to its first 64.
  std::strncpy(_default_hostname, hostname, HOSTNAME_LEN);
  _default_hostname[HOSTNAME_LEN] = '\0';
}

AFH* afh_fopen(const char* filename, const char* mode) {
  switch (_default_mode) {
    case AFH_MODE_FS:
      return afh_open_file(filename, mode);
    case AFH_MODE_Q4: {
      const char* name = _parse_filename(filename);
      debug("AFH: Opening dedup object %s. Mode: %s", name, mode);
      return afh_open_q4object(name, _default_hostname, _default_port, mode);
    }
  }
  return nullptr;
}

AFH* afh_open_file(const char* filename, const char* mode) {
  return flat<AFH*>(nullptr, [&]() -> AFH* {
    std::FILE* f = std::fopen(filename, mode);
    if (!f) {
      // The log handler may change errno, so the value from fopen is saved and put back for the
      // caller.
      int err = errno;
      debug("AFH: Failed to open file %s: %i", filename, err);
      errno = err;
      return nullptr;
    }
    auto* h = new AFH(f);
    debug("AFH[%p]: successfully opened file %s. Mode: %s", static_cast<void*>(h), filename, mode);
    return h;
  });
}

AFH* afh_open_q4object(const char* objectId, const char* hostname, int port, const char* mode) {
  // Exactly "w" passes; "wb" or "r" returns null before a connection is tried.
  if (std::strcmp(mode, "w") != 0) return nullptr;
  return flat<AFH*>(nullptr, [&]() -> AFH* {
    auto session = std::make_unique<q4dedup::DedupClientStruct>();
    if (session->connect(hostname, port) != 0 || session->startSend(objectId, false) != 0) {
      debug("AFH: Failed to open dedup object %s. mode %s", objectId, mode);
      return nullptr;
    }
    auto* h = new AFH(std::move(session), false);
    debug("AFH[%p]: successfully opened dedup object %s. mode %s", static_cast<void*>(h), objectId, mode);
    return h;
  });
}

int afh_fclose(AFH* file) {
  debug("AFH[%p]: fclose()", static_cast<void*>(file));
  // Takes ownership: the handle is gone after this call whatever it returns.
  std::unique_ptr<AFH> h(file);
  switch (h->flavor) {
    case afh_flavor::FILE:
      return std::fclose(h->file);
    case afh_flavor::DEDUP: {
      int flushed = 0;
      if (h->openmode == afh_openmode::WRITE) flushed = flat(-1, [&] { return h->q4->flush(); });
      // Runs even after a failed flush, but the flush's error takes precedence in the result.
      int closed = flat(-1, [&] { return h->q4->close(nullptr, nullptr, nullptr); });
      return flushed != 0 ? flushed : closed;
    }
  }
  return -1;
}

int afh_fflush(AFH* file) {
  debug("AFH[%p]: fflush", static_cast<void*>(file));
  switch (file->flavor) {
    case afh_flavor::FILE:
      return std::fflush(file->file);
    case afh_flavor::DEDUP:
      return flat(-1, [&] { return file->q4->flush(); }) == 0 ? 0 : -1;
  }
  return -1;
}

int afh_fprintf(AFH* file, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int result = -1;
  switch (file->flavor) {
    case afh_flavor::FILE:
      result = std::vfprintf(file->file, format, ap);
      break;
    case afh_flavor::DEDUP: {
      int n = std::vsnprintf(file->buf.get(), BUFLEN - 1, format, ap);
      if (n < 0) {
        result = 0;
        break;
      }
      // vsnprintf returns the untruncated length, while the buffer holds at most BUFLEN - 2
      // characters plus the terminator. For n = 200000, 132094 bytes are passed on.
      size_t stored = std::min<size_t>(static_cast<size_t>(n), BUFLEN - 2);
      result = static_cast<int>(flat<size_t>(0, [&] { return file->q4->fwrite(file->buf.get(), stored, false); }));
      break;
    }
  }
  va_end(ap);
  return result;
}

int afh_fwrite(AFH* file, const void* buffer, uint64_t bytes) {
  if (file->flavor != afh_flavor::DEDUP) return 0;
  return static_cast<int>(flat<size_t>(0, [&] { return file->q4->fwrite(buffer, bytes, false); }));
}

}  // extern "C"
