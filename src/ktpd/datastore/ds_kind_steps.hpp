// The configuration steps of the store kinds that have their own, for their rows in
// the kind table (ds_store_kinds.cpp); they live with the channel's configuration.
#pragma once

#include <cstddef>
#include <string>

#include "ktpd/datastore/ds_store_kinds.hpp"

DsConfigured ds_configure_dedup(DsChannelState& ch, char* msg, size_t msg_size);
DsConfigured ds_configure_dedup2(DsChannelState& ch, char* msg, size_t msg_size);
DsConfigured ds_configure_vederivi(DsChannelState& ch, char* msg, size_t msg_size);
bool ds_remote_dedup(DsChannelState& ch, const char* name, const std::string& path);
bool ds_remote_dedup2(DsChannelState& ch, const char* name, const std::string& path);
bool ds_remote_vederivi(DsChannelState& ch, const char* name, const std::string& path);
