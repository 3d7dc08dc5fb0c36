// Opcode handlers kept outside the session code, one table per family of commands.
// Each row names the port, the opcode, the first version that may carry it, whether
// the request starts with the credentials, and its handler.
#pragma once

#include <cstdint>
#include <span>

#include "simulator_impl.hpp"

namespace vederivi_sim {

using Handler = void (*)(Simulator::Impl&, Request&, Reply&);

struct OpcodeRow {
    Port port;
    std::uint8_t opcode;
    std::uint8_t first_version;  // 0: the login exchange, before any version is agreed
    bool credentials;
    Handler handler;
    const char* name;
};

// Object stores: list, create, modify, delete.
std::span<const OpcodeRow> store_handlers();

}  // namespace vederivi_sim
