// The layer's own state and the helpers its files share; not for other libraries.
#pragma once

#include "ktpd/datastore/ds_interface.hpp"

// What the layer keeps for the saveset of the transfer; reset with the process state.
struct DsSavesetState {
    DSSavesetStruct saveset{};
    char start_time[21] = "";  // START_TIME and STOP_TIME of the saveset's tags
    char stop_time[21] = "";
    // The backup of the open saveset failed: a store that can keep its earlier object of
    // the name drops the new one at the close instead of ending it.
    bool backup_failed = false;
    // The lock of a saveset name for every store kind, held from the open of its backup
    // until the backup ends (or the process does): a second backup of a name is refused
    // while one runs, whichever store it writes to.
    int name_lock_fd = -1;
};
DsSavesetState& ds_saveset_state();

// The START_TIME of the saveset being opened.
const char* ds_saveset_start_time();
// Lets the lock of the saveset name the layer holds for a backup go.
void ds_release_name_lock();
// Reads one key of the channel's device file; false with the reader's text in msg.
bool ds_device_ini(const char* section, const char* key, char* value, int size, char* msg, int msg_size);
