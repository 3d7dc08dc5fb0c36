// The kinds of store a data-store channel can be, one row each: the word that names it
// in a device file, its back-end value in the channel, its adapter, what sets it apart
// from the others and the administration commands EXEC may run on it. The layer and
// the administration ask a kind's row, never its back-end value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "ktpd/datastore/ds_backends.hpp"
#include "ktpd/records/ds_info.hpp"

struct DsChannelState;

// What a kind's own keys of a device file gave.
enum class DsConfigured {
    Ok,
    Failed,  // the channel is refused; the reason stands in the channel's szReplyMsg
    AsDisk,  // the kind could not be set up: the device is a disk store
};

struct DsStoreKind {
    _Backend eBackend;
    // The "backend" word of the device file's [DISK_STORE]; null for the kind a device
    // file without one (or with a word no row has) gives. EXEC administration takes
    // the kind of a data store by this word too (and refuses a word no row has).
    const char* device_word;
    // Reads the kind's own keys of a device file into the channel (its entry and its
    // server); null when it has none. msg takes the reader's text for the log.
    DsConfigured (*configure)(DsChannelState& ch, char* msg, size_t msg_size);
    // Remote device names ("<host>+<port>", "<any>+<encoded path>+") this kind serves:
    // names whose decoded path holds remote_scheme; with an empty scheme, names no
    // scheme claims, the first row whose remote step accepts them. Null: none.
    const char* remote_scheme;
    bool (*remote_step)(DsChannelState& ch, const char* name, const std::string& path);
    // Savesets are files below the media directory: a missing label is searched there,
    // and no directory on the way may be a link.
    bool local_files;
    // The media directory must exist and the device file gives a size; free space is
    // what its file system has left, checked before a backup opens.
    bool local_media;
    // Padding and the plain layout are settings of the device file; else no_padding.
    bool padding_setting;
    int32_t no_padding;
    // The front end is told it deduplicates.
    bool dedup;
    // The START_TIME of its close tags is taken again once its open is done.
    bool start_time_after_open;
    DsBackendAdapter* adapter;
    // The commands of the store administration tool EXEC runs for it (null-terminated,
    // matched without regard to case), and the kind's name in the refusal of others.
    const char* const* admin_commands;
    const char* admin_label;
};

// Every row, the default (disk) kind first.
std::span<const DsStoreKind> ds_store_kinds();
// The row of a channel; a null channel is a disk store, and a value no row has gets a
// row without an adapter.
const DsStoreKind& ds_store_kind_of(const DSInfoStruct* ch);
// The row named by a device file's "backend" word; null for none.
const DsStoreKind* ds_store_kind_by_word(const char* word);
// The row of a back-end value; null for a value no row has.
const DsStoreKind* ds_store_kind_by_backend(int eBackend);

// Each installs its kinds' adapters into their rows (and the dedup kinds' client calls
// and file-handle layer). Called once by the worker's start-up; they live with the table
// so that a kind's own file names nothing of it.
void ds_install_dedup_backends();
void ds_install_vederivi_backend();
