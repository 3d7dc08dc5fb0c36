// The helpers the layer's files share around its state; not for other libraries.
#pragma once

#include "ktpd/datastore/ds_interface.hpp"

// Lets the lock of the saveset name the layer holds for a backup go.
void ds_release_name_lock(DsSavesetState& s);
// Reads one key of the channel's device file; false with the reader's text in msg.
bool ds_device_ini(const DsChannelState& ch, const char* section, const char* key, char* value, int size, char* msg,
                   int msg_size);
// Copies text up to the separator into out (bounded); advances p past the separator.
// Returns false (and leaves out alone) when there is nothing left to read.
bool take_field(const char*& p, char sep, char* out, size_t size);
