// A fault of the dedup_server test peer in one expression.
#pragma once

#include <string>

#include "dedup_server.hpp"

namespace test_support {

inline dedup_server::Fault fault(const std::string& method, dedup_server::FaultKind kind, int delay_ms = 0,
                                 const std::string& raw = "", int times = 1) {
  dedup_server::Fault f;
  f.method = method;
  f.kind = kind;
  f.delay_ms = delay_ms;
  f.raw = raw;
  f.times = times;
  return f;
}

}  // namespace test_support
