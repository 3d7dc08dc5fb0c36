// Helpers shared by the service tests: a loopback client and the exception a
// call ended with.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "dedup_wire.hpp"

namespace test_support {

// An open client on 127.0.0.1:port with short connect and send time-outs.
inline q4dedup::ClientStack connect(int port, int recv_ms = 10000,
                                    int32_t max_frame = q4dedup::kDefaultMaxFrameSize) {
  q4dedup::ClientTimeouts t;
  t.connect_ms = 2000;
  t.send_ms = 10000;
  t.recv_ms = recv_ms;
  auto s = q4dedup::make_client_stack("127.0.0.1", port, t, max_frame);
  s.transport->open();
  return s;
}

// Runs f and gives the E it threw, so a test can check its fields; a test
// failure when f returned.
template <typename E, typename F>
std::optional<E> thrown(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e;
  }
  ADD_FAILURE() << "no exception was thrown";
  return std::nullopt;
}

}  // namespace test_support
