#include "ktpd/mediaserver/media_server_session.hpp"

namespace {
// Process-wide: the worker's one session with its media server.
VmqSession g_session;
}  // namespace

VmqSession& vmq_session() { return g_session; }
