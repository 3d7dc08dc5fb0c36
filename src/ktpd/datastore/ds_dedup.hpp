// The DEDUP (Thrift client) and DEDUP2 (REST library) branches of the saveset
// operations, and their installation with the real client libraries.
#pragma once

#include "ktpd/datastore/ds_backends.hpp"

// Installs both adapters, the clients' channel calls and the file-handle layer.
// Called once by the worker's start-up.
void ds_install_dedup_backends();

// The adapters themselves, for tests that install them one at a time.
DsBackendAdapter* ds_dedup_thrift_adapter();
DsBackendAdapter* ds_dedup_rest_adapter();
DsDedupInitCalls ds_dedup_real_init_calls();
DsAfhCalls ds_dedup_real_afh_calls();
