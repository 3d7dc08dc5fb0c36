// Report helpers of the administration calls.
#include "maint_frame.hpp"

#include <cstdio>
#include <cstring>

namespace q4dedup {

// The remainder is padded with leading zeros to the unit's full width before its first two digits
// are kept. For 2034567 the divisor is 1000000 and the remainder 34567 becomes "034567", giving
// "2.03 MB"; unpadded it would read 2.34. Negative counts take the first branch and stay in bytes.
std::string humanSize(long long count) {
  if (count < 1000) return std::to_string(count) + " B";
  struct Unit {
    long long below;
    long long divisor;
    int zeros;
    const char* text;
  };
  static const Unit units[] = {
      {1000000LL, 1000LL, 3, " kB"},
      {1000000000LL, 1000000LL, 6, " MB"},
      {1000000000000LL, 1000000000LL, 9, " GB"},
      {0, 1000000000000LL, 12, " TB"},
  };
  // TB is the fallback; its below of 0 means no upper limit, so the loop never selects it.
  const Unit* u = &units[3];
  for (const Unit& c : units) {
    if (c.below != 0 && count < c.below) {
      u = &c;
      break;
    }
  }
  char rest[16];
  std::snprintf(rest, sizeof rest, "%0*lld", u->zeros, count % u->divisor);
  return std::to_string(count / u->divisor) + "." + std::string(rest, 2) + u->text;
}

std::string to_string(long long v) { return std::to_string(v); }
std::string to_string(int v) { return std::to_string(v); }
std::string to_string(bool v) { return v ? "1" : "0"; }

void report_fetch_failure(const char* what, const std::exception* e, const std::source_location& where) {
  const char* file = source_file_name(where);
  int line = static_cast<int>(where.line());
  char buf[1024];
  if (e) {
    std::string text = printable(exception_description(*e));
    // A long text is cut by snprintf, which still ends the buffer.
    std::snprintf(buf, 1023, "%s:%i: Failed to %s. Exception caught: %s", file, line, what, text.c_str());
  } else {
    std::snprintf(buf, 1023, "%s:%i: Generic error in line catched.", file, line);
  }
  log_hdl(DEDUP_ERROR, buf);
}

void copy_text(char* field, size_t width, const std::string& text) {
  // width must be at least 1, since width - 1 wraps around for 0. With width 4, "abcdef" becomes
  // "abc".
  size_t n = std::min(text.size(), width - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

}  // namespace q4dedup

extern "C" void _cmd_list_line_printer(const char* name, size_t total, size_t fresh, double ratio,
                                       const char* extra) {
  // ratio is printed as it comes, so the caller passes a percentage. Null texts become empty ones
  // because %s must not get null.
  std::printf("-- %-50s %15zu : %15zu (%6.2f%%)%s\n", name ? name : "", total, fresh, ratio, extra ? extra : "");
}
