// Client permissions as the appliance enforces them while checking is on: the caller is
// known by the identifier of its credentials, needs the right an operation asks for in
// its permissions record, and may use only the stores whose client lists name it. The
// member's configured login accounts without a permissions record are its own
// administrators: they hold every right on every store.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <vector>

#include "handlers.hpp"
#include "vederivi/osclt_errors.h"

namespace vederivi_sim {
namespace {

bool checking(Member& m) {
    std::lock_guard lock(m.mutex);
    return m.config.properties.IsClientPermissionsCheckingEnabled;
}

bool holds(const OSCMN_sClientPermissionsType& p, Right right) {
    switch (right) {
        case Right::None:
            return true;
        case Right::CreateStores:
            return p.CanCreateObjectStores;
        case Right::SetProperties:
            return p.CanSetServerProperties;
        case Right::ManagePermissions:
            return p.CanManageClientPermissions;
    }
    return false;
}

bool administrator(Member& m, const std::string& id) {
    std::lock_guard lock(m.mutex);
    return std::any_of(m.config.clients.begin(), m.config.clients.end(),
                       [&](const ClientEntry& e) { return e.identifier == id; });
}

// The caller's permissions record; an administrator's holds every right.
std::optional<OSCMN_sClientPermissionsType> record_of(Request& r, bool* admin) {
    const std::string id = caller_identifier(r);
    auto held = r.member.model.client(id);
    *admin = !held && administrator(r.member, id);
    if (*admin) {
        held = OSCMN_sClientPermissionsType{};
        held->CanCreateObjectStores = held->CanSetServerProperties = held->CanManageClientPermissions = true;
    }
    return held;
}

}  // namespace

std::string caller_identifier(const Request& r) {
    const OSCMN_sCredentialsType& c = r.credentials.ClientCredentials;
    return counted_text(c.IdentifierStringSize, c.IdentifierString, sizeof c.IdentifierString);
}

OSCMN_sAddressType peer_address(const Connection& c) {
    OSCMN_sAddressType out{};
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    char text[INET6_ADDRSTRLEN] = {};
    if (getpeername(c.fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return out;
    const void* raw = peer.ss_family == AF_INET6 ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr)
                                                 : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&peer)->sin_addr);
    if (inet_ntop(peer.ss_family, raw, text, sizeof text) != nullptr)
        set_counted(&out.StringSize, out.String, sizeof out.String, text);
    return out;
}

std::optional<OSCMN_sClientPermissionsType> checked_caller(Request& r) {
    if (!checking(r.member)) return std::nullopt;
    bool admin = false;
    return record_of(r, &admin).value_or(OSCMN_sClientPermissionsType{});
}

bool permitted(Request& r, Reply& out, Right right) {
    if (!checking(r.member)) return true;
    bool admin = false;
    const auto held = record_of(r, &admin);
    if (!held) {
        refuse(out, OSCLT_ERR_INVALID_CLIENT_IDENTIFIER);
        return false;
    }
    if (holds(*held, right)) return true;
    refuse(out, OSCLT_ERR_INVALID_CLIENT_PERMISSIONS);
    return false;
}

bool store_visible(Request& r, const std::string& storeKey) {
    if (!checking(r.member)) return true;
    bool admin = false;
    if (record_of(r, &admin) && admin) return true;
    std::vector<std::string> ids;
    // A store the member does not hold is the handler's to refuse.
    if (r.member.model.store_clients(storeKey, &ids) != 0) return true;
    return std::find(ids.begin(), ids.end(), caller_identifier(r)) != ids.end();
}

bool store_permitted(Request& r, Reply& out, const std::string& storeKey, Right right) {
    if (!permitted(r, out, right)) return false;
    if (store_visible(r, storeKey)) return true;
    refuse(out, OSCLT_ERR_INVALID_CLIENT_PERMISSIONS);
    return false;
}

}  // namespace vederivi_sim
