// The disk store: each saveset a data file (with an info file beside it when the
// backup asks for one) below the channel's media directory, written under hidden work
// names until its backup completes. Also the file helpers the layer's name lock shares.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ktpd/datastore/ds_backends.hpp"
#include "ktpd/datastore/ds_interface.hpp"

DsBackendAdapter* ds_disk_adapter();

// Names that become file names: no separators, no parent references.
bool ds_safe_file_name(const char* s, bool may_be_empty);
// Takes the lock of a saveset name at path: the file is created if need be and never
// written. A link planted at the name is removed, never followed. Fails (-1) with the
// system's reason in why, or with its own when another backup of the name holds it.
int ds_take_name_lock(const std::string& path, const char* name, char* why, size_t why_size);
// Lets a lock taken that way go: its file is removed while it is held (when it is still
// the file at the name), then closed. fd becomes -1 and path empty.
void ds_release_lock_file(int& fd, std::string& path);
// The directory of the saveset names' locks and publication journals ("" when none).
std::string ds_name_lock_dir();
// The journal of a name's publication in that directory.
std::string ds_journal_of(const std::string& dir, const char* name);
// The store a completion may ask about a backup stopped at its close: the transfer and
// its store's adapter (null: none that takes savesets in at its close), or for the media
// server of the transfer's session its question (ds_vmq_holds_saveset).
struct DsPreparedRecord;
struct DsAsk {
    DsTransferState* ds = nullptr;
    DsBackendAdapter* adapter = nullptr;
    DsHeld (*media_server)(const char* name, const DsPreparedRecord& prep, std::string* reason) = nullptr;
};
// Completes a publication of the name that did not complete; its lock is held. A
// backup stopped at its close is settled by asking the store (none: it stays pending).
// false with the reason, which names the saveset.
bool ds_complete_under_lock(const std::string& dir, const char* name, char* why, size_t why_size, DsAsk ask = {});

// The prepared journal of a backup to a store that takes the saveset in at its close.
struct DsPreparedRecord {
    std::string device;  // the store's device: the one to ask
    std::string object;  // the data path the store names its object by
    std::string tags;    // the close tags the store keeps with the new saveset
    DsPreparedListing lis;
    std::vector<kx::FileMove> moves;
};
// Where the name's prepared journal is kept in the lock directory.
std::string ds_prepared_of(const std::string& dir, const char* name);
// Writes the journal and syncs it with its directory. 0, or the system error number.
int ds_write_prepared(const std::string& path, const DsPreparedRecord& rec);
// A prepared journal of the name left by a backup stopped at its close: the store is
// asked which saveset it holds, and the side files follow its answer. `published`: a
// publication journal of the name was completed, which decided it. The name's lock is
// held. false with the reason, naming the saveset; *answer (may be null) takes the answer.
bool ds_complete_prepared(const std::string& dir, const char* name, bool published, DsAsk ask, char* why,
                          size_t why_size, DsHeld* answer = nullptr);
// The device a prepared journal of a media-server backup names.
constexpr const char kDsMediaServerDevice[] = "(media server)";
// Whether the media server holds, under the name, the saveset whose listing trailer the
// journal recorded (stream length and adler32), or the one of the earlier listing: its
// stream is read through and summed, as it stands and, when its blocks hold a gzip
// member, inflated; a new stream over more than one medium by its part on the medium it
// ended on (the journal's figures). Unknown leaves the reason in *reason.
DsHeld ds_vmq_holds_saveset(const char* name, const DsPreparedRecord& prep, std::string* reason);
// The local time as the info lines and tags write it.
void ds_local_time_text(char* out, size_t size);
