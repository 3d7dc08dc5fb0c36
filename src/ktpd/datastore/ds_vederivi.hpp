// The VI_VEDERIVI_STORE branches of the saveset operations: one object per saveset in a
// store on a Vederivi appliance, reached through the Ctl_* calls.
#pragma once

#include <cstddef>
#include <string>

#include "ktpd/datastore/ds_backends.hpp"
#include "ktpd/datastore/ds_store_kinds.hpp"

// The adapter itself, for tests that install it for their own length.
DsBackendAdapter* ds_vederivi_adapter();

// The kind's setup steps for its row in the kind table (ds_store_kinds.cpp).
DsConfigured ds_configure_vederivi(DsChannelState& ch, char* msg, size_t msg_size);
bool ds_remote_vederivi(DsChannelState& ch, const char* name, const std::string& path);
