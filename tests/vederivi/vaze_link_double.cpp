/*
 * Implements the vederivi socket calls in memory: a test scripts the shared Link, the code under
 * test makes the calls, and the test then reads back what they recorded. Sockets carry only an
 * error code, so bytes and counts from all of them land in the same Link.
 */
#include "vaze_link_double.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

struct _VDVSOCK {
    vdvsock_error_t error;
};

namespace vaze_double {

Link& link() {
    static Link l;
    return l;
}
void reset() { link() = Link{}; }

}  // namespace vaze_double

using vaze_double::link;

vederivi_log_func_t* vederivi_setlogfunc(vederivi_log_func_t) { return nullptr; }

VDVSOCK* vederivi_socket(int, int, int, void*, int) {
    if (link().socketFails) return nullptr;
    ++link().openSockets;
    return new _VDVSOCK{link().socketError};
}

vdvsock_error_t vederivi_get_error(VDVSOCK* s) { return s != nullptr ? s->error : VDVSOCK_ERROR_INVALID_SOCKET; }

char* vederivi_error_text(vdvsock_error_t error, char* buffer, int len) {
    std::snprintf(buffer, static_cast<std::size_t>(len), "link error %04X", static_cast<unsigned>(error));
    return buffer;
}

char* vederivi_version(char* buffer, int len) {
    std::snprintf(buffer, static_cast<std::size_t>(len), "%u.%u.%u", vederivi_version_major, vederivi_version_minor,
                  vederivi_version_micro);
    return buffer;
}

// Identifier and port are recorded before the scripted failure, so a test can check them even when
// connect returns -1.
int vederivi_connect(VDVSOCK* s, const char* identifier, std::uint16_t listenport) {
    link().connectedIdentifier = identifier;
    link().connectedPort = listenport;
    if (link().connectError != 0) {
        s->error = link().connectError;
        return -1;
    }
    return 0;
}

int vederivi_send(VDVSOCK*, const void* vdata, int len, int, int) {
    const auto* p = static_cast<const std::uint8_t*>(vdata);
    link().sent.insert(link().sent.end(), p, p + len);
    return len;
}

// Never blocks: an empty queue fails with 0x8005 on the socket. Otherwise it delivers what is
// there, so asking for 10 bytes with 4 queued returns 4.
int vederivi_recv(VDVSOCK* s, void* vdata, int len, int, int) {
    auto& in = link().incoming;
    if (in.empty()) {
        s->error = 0x8005;
        return -1;
    }
    const int n = std::min<int>(len, static_cast<int>(in.size()));
    auto* p = static_cast<std::uint8_t*>(vdata);
    for (int i = 0; i < n; ++i) {
        p[i] = in.front();
        in.pop_front();
    }
    return n;
}

int vederivi_close(VDVSOCK* s) {
    // A scripted failure leaves the socket allocated and counted in openSockets, so the caller can
    // still close it later.
    if (link().closeResult != 0) return link().closeResult;
    --link().openSockets;
    delete s;
    return 0;
}
