// An independent writer of the service's wire encoding for tests: framed
// transport, binary protocol, big-endian integers. Written from the encoding
// rules, not from the generated code.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace wire {

inline std::string hex(const char* text) {
  std::string out;
  int hi = -1;
  for (const char* p = text; *p; ++p) {
    int v;
    if (*p >= '0' && *p <= '9') v = *p - '0';
    else if (*p >= 'a' && *p <= 'f') v = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F') v = *p - 'A' + 10;
    else continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<char>(hi * 16 + v));
      hi = -1;
    }
  }
  if (hi >= 0) throw std::invalid_argument("odd hex digits");
  return out;
}

inline std::string be(uint64_t v, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return out;
}
inline std::string i8(int8_t v) { return be(static_cast<uint8_t>(v), 1); }
inline std::string i16(int16_t v) { return be(static_cast<uint16_t>(v), 2); }
inline std::string i32(int32_t v) { return be(static_cast<uint32_t>(v), 4); }
inline std::string i64(int64_t v) { return be(static_cast<uint64_t>(v), 8); }
inline std::string str(const std::string& s) { return i32(static_cast<int32_t>(s.size())) + s; }

enum : int8_t { STOP = 0, BOOL = 2, BYTE = 3, I16 = 6, I32 = 8, I64 = 10, STRING = 11, STRUCT = 12, MAP = 13, LIST = 15 };
enum : int8_t { CALL = 1, REPLY = 2, EXCEPTION = 3, ONEWAY = 4 };

inline std::string field(int8_t type, int16_t id) { return i8(type) + i16(id); }
inline std::string f_i32(int16_t id, int32_t v) { return field(I32, id) + i32(v); }
inline std::string f_i64(int16_t id, int64_t v) { return field(I64, id) + i64(v); }
inline std::string f_str(int16_t id, const std::string& s) { return field(STRING, id) + str(s); }
inline std::string f_bool(int16_t id, bool v) { return field(BOOL, id) + i8(v ? 1 : 0); }
inline std::string f_struct(int16_t id, const std::string& body) { return field(STRUCT, id) + body; }
inline std::string stop() { return i8(STOP); }

// Strict message header: version word with the type in its low byte.
inline std::string header(int8_t type, const std::string& name, int32_t seqid = 0) {
  return i32(static_cast<int32_t>(0x80010000u | static_cast<uint8_t>(type))) + str(name) + i32(seqid);
}
inline std::string frame(const std::string& payload) {
  return i32(static_cast<int32_t>(payload.size())) + payload;
}
inline std::string message(int8_t type, const std::string& name, const std::string& body,
                           int32_t seqid = 0) {
  return frame(header(type, name, seqid) + body);
}
// A REPLY message whose result struct holds fields.
inline std::string reply(const std::string& method, const std::string& fields) {
  return message(REPLY, method, fields + stop());
}
// A list body: element type, count, then the encoded elements.
inline std::string list_of(int8_t elem, const std::vector<std::string>& items) {
  std::string out = i8(elem) + i32(static_cast<int32_t>(items.size()));
  for (const auto& i : items) out += i;
  return out;
}
// A TApplicationException record.
inline std::string app_exception(const std::string& text, int32_t type) {
  return f_str(1, text) + f_i32(2, type) + stop();
}

}  // namespace wire
