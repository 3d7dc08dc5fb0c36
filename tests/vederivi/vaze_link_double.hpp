// A stand-in for the Fibre Channel link behind the declarations of osclt_vaze.h, for
// the tests and benchmarks of everything above the connection switch. It holds one
// scripted link: what the next socket and connect report, and the bytes each side sent.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "vederivi/osclt_vaze.h"

namespace vaze_double {

struct Link {
    vdvsock_error_t socketError = 0;   // reported right after vederivi_socket
    bool socketFails = false;          // vederivi_socket returns null
    vdvsock_error_t connectError = 0;  // nonzero: vederivi_connect fails with it
    int closeResult = 0;
    std::string connectedIdentifier;
    std::uint16_t connectedPort = 0;
    std::vector<std::uint8_t> sent;     // everything sent over the link
    std::deque<std::uint8_t> incoming;  // what receives deliver
    int openSockets = 0;
};

// The one link the stand-in serves; reset() puts it back to its defaults.
Link& link();
void reset();

}  // namespace vaze_double
