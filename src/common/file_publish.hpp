// Publishing a set of files in one durable step: the files, written under work names,
// are synced with their directories, then a journal of the moves they still need is
// made durable under its own name. That rename is the step that publishes: from then
// on the moves are completed, by the publishing process or, when it was killed or a
// move failed, by the next one that finds the journal (under the same lock).
#pragma once

#include <string>
#include <vector>

namespace kx {

struct FileMove {
    std::string from, to;
};

// fsync of the file at path (opened read-only, never through a link at its name).
// 0, or the system error number.
int sync_file(const std::string& path);
// fsync of the directory that holds path.
int sync_parent_dir(const std::string& path);

// Writes bytes to a new file at path (one left there goes first) and syncs it; the
// file is removed again when that fails. 0, or the system error number.
int write_synced_file(const std::string& path, const std::string& bytes);

struct PublishResult {
    int err = 0;             // 0, or the system error number of the step that failed
    bool committed = false;  // the journal stands: the moves are completed later if not now
    std::string step;        // what failed, with its file
};

// Syncs every move's file and directory, writes the journal (at `journal`, a work name;
// empty: no journal, the moves are done directly), moves the files, syncs their
// directories and removes the journal. `follows`: what the files describe was committed
// elsewhere already, so the journal counts once it is written whole, before its rename.
PublishResult publish_files(const std::string& journal, const std::vector<FileMove>& moves, bool follows = false);

// Completes what the journal at `journal` records, if there is one (or one written whole
// with `follows` that had not taken its name yet): moves whose file is still at its work
// name are done, the directories synced and the journal removed.
// 0 (*found tells whether there was one), or the system error number, with the step.
int complete_publication(const std::string& journal, bool* found, std::string* step);

}  // namespace kx
