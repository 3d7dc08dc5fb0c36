// The VI_VEDERIVI_STORE branches of the saveset operations: one object per saveset in a
// store on a Vederivi appliance, reached through the Ctl_* calls.
#pragma once

#include "ktpd/datastore/ds_backends.hpp"

// Installs the adapter for VI_VEDERIVI_STORE channels. Called once by the worker's start-up.
void ds_install_vederivi_backend();

// The adapter itself, for tests that install it for their own length.
DsBackendAdapter* ds_vederivi_adapter();
