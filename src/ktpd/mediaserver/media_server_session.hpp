// The worker's one session with its media server: the device it logged in to, whether
// it is logged in, whether the device is a tape, and the control block the media
// server shares while it is. The login, the transport and the media-change handshake
// act on it; the roads are handed it in their transfer's context.
#pragma once

#include "ktpd/records/vmq_records.hpp"

struct VmqSession {
    char gc_device_name[513] = "";  // device of the login; names the device's global variables
    int bVmqLoggedIn = 0;
    int bIsTape = 0;
    _TAPE_CS* pTapeCS = nullptr;  // attached at the login, detached at the logout
};

// Process-wide: a worker process has one session with its media server.
VmqSession& vmq_session();
