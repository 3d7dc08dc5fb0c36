// The DEDUP (Thrift client) and DEDUP2 (REST library) branches of the saveset
// operations, the kinds' setup steps, and the real client libraries' calls.
#pragma once

#include <cstddef>
#include <string>

#include "ktpd/datastore/ds_backends.hpp"
#include "ktpd/datastore/ds_store_kinds.hpp"

// The adapters themselves, for tests that install them one at a time.
DsBackendAdapter* ds_dedup_thrift_adapter();
DsBackendAdapter* ds_dedup_rest_adapter();
DsDedupInitCalls ds_dedup_real_init_calls();
DsAfhCalls ds_dedup_real_afh_calls();

// The kinds' setup steps for their rows in the kind table (ds_store_kinds.cpp).
DsConfigured ds_configure_dedup(DsChannelState& ch, char* msg, size_t msg_size);
DsConfigured ds_configure_dedup2(DsChannelState& ch, char* msg, size_t msg_size);
bool ds_remote_dedup(DsChannelState& ch, const char* name, const std::string& path);
bool ds_remote_dedup2(DsChannelState& ch, const char* name, const std::string& path);
