// The prepared journal of a backup to a store that takes the saveset in at its close
// (the deduplication servers, the Vederivi appliance). The store's close is the commit
// there, and the listing side files can only follow it: so before the close, the side
// files are finished and made durable under their work names, and a journal of what
// they need (their moves, the close tags that tell the new saveset in the store, and
// how the listing's trailer ends) is made durable beside the name's lock. Whoever next
// takes the name's lock with that journal left behind asks the store which saveset it
// holds: the new one takes its side files, the earlier one keeps its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/file_publish.hpp"
#include "common/seams.hpp"
#include "common/strings.hpp"
#include "common/write_log.hpp"
#include "ktpd/datastore/ds_disk.hpp"
#include "ktpd/datastore/ds_interface.hpp"
#include "ktpd/datastore/ds_state.hpp"
#include "ktpd/datastore/ds_store_kinds.hpp"

namespace {

constexpr const char kHead[] = "kx-prepared 1\n";
constexpr const char kEnd[] = "end\n";

struct Prepared {
    std::string device;  // the store's device, the one to ask
    std::string object;  // the data path the store names its object by
    std::string tags;    // the close tags the store keeps with the new saveset
    DsPreparedListing lis;
    std::vector<kx::FileMove> moves;
};

void put(std::string& text, const char* key, const std::string& value) {
    text += key;
    text += '\0';
    text += value;
    text += '\0';
}

bool write_all(int fd, const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

bool read_text(const std::string& path, std::string* text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return n == 0;
        }
        text->append(buf, static_cast<size_t>(n));
        if (text->size() > (1u << 20)) {
            ::close(fd);
            return false;
        }
    }
}

// False for a journal not written whole: its backup was stopped before the close.
bool read_prepared(const std::string& path, Prepared* out) {
    std::string text;
    if (!read_text(path, &text)) return false;
    const size_t head = sizeof kHead - 1, end = sizeof kEnd - 1;
    if (text.size() < head + end || text.compare(0, head, kHead) != 0 ||
        text.compare(text.size() - end, end, kEnd) != 0)
        return false;
    size_t at = head;
    const size_t stop = text.size() - end;
    std::string from;
    while (at < stop) {
        const size_t a = text.find('\0', at);
        if (a == std::string::npos || a >= stop) return false;
        const size_t b = text.find('\0', a + 1);
        if (b == std::string::npos || b >= stop) return false;
        const std::string key = text.substr(at, a - at), value = text.substr(a + 1, b - a - 1);
        at = b + 1;
        if (key == "device") out->device = value;
        else if (key == "object") out->object = value;
        else if (key == "tags") out->tags = value;
        else if (key == "lis") out->lis.path = value;
        else if (key == "lis_size") out->lis.size = std::strtoll(value.c_str(), nullptr, 10);
        else if (key == "lis_head") out->lis.head = value;
        else if (key == "lis_tail") out->lis.tail = value;
        else if (key == "lis_trailer") out->lis.trailer = value;
        else if (key == "from") from = value;
        else if (key == "to" && !from.empty()) out->moves.push_back({std::exchange(from, std::string()), value});
        else return false;
    }
    return !out->object.empty() && !out->tags.empty();
}

// The listing of a saveset its store holds ends with its trailer: the one its backup
// wrote after the close when it is there whole, else the one the journal recorded.
int finish_listing(const DsPreparedListing& lis, std::string* step) {
    if (lis.path.empty() || lis.size < 0) return 0;
    const int fd = ::open(lis.path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return 0;  // moved already
        *step = "open [" + lis.path + "]";
        return errno != 0 ? errno : EIO;
    }
    struct stat st {};
    int err = ::fstat(fd, &st) == 0 ? 0 : errno;
    std::string tail;
    if (err == 0 && st.st_size < lis.size) err = EINVAL;
    if (err == 0 && st.st_size > lis.size) {
        tail.resize(static_cast<size_t>(st.st_size - lis.size));
        if (::pread(fd, tail.data(), tail.size(), lis.size) != static_cast<ssize_t>(tail.size())) err = EIO;
    }
    const std::string begins = "\n" + lis.head, ends = lis.tail + "\n";
    const bool whole = tail.size() > begins.size() + ends.size() && tail.compare(0, begins.size(), begins) == 0 &&
                       tail.compare(tail.size() - ends.size(), ends.size(), ends) == 0 &&
                       tail.find('\n', 1) == tail.size() - 1;
    if (err == 0 && !whole) {
        const std::string text = "\n" + lis.trailer + "\n";
        if (::ftruncate(fd, lis.size) != 0 ||
            ::pwrite(fd, text.data(), text.size(), lis.size) != static_cast<ssize_t>(text.size()) || ::fsync(fd) != 0)
            err = errno != 0 ? errno : EIO;
        else
            WriteLog("%l1 Listing [%s] takes the trailer its backup recorded before the close", lis.path.c_str());
    }
    ::close(fd);
    if (err != 0) *step = "trailer of [" + lis.path + "]";
    return err;
}

std::string prepared_of(const std::string& dir, const std::string& name) { return ds_journal_of(dir, name.c_str()) + "-prep"; }

// A device's store: its name without the "+" that picks the low-bandwidth road.
std::string store_of(const char* device) {
    std::string d = device;
    if (!d.empty() && d.back() == '+') d.pop_back();
    return d;
}

std::string named_by_lock(const DsSavesetState& s) {
    const size_t at = s.name_lock_path.rfind("/.lock-");
    return at != std::string::npos ? s.name_lock_path.substr(at + 7) : std::string();
}

}  // namespace

bool ds_same_close_tags(const char* stored, const char* ours) {
    std::string a = stored != nullptr ? stored : "", b = ours != nullptr ? ours : "";
    for (std::string* t : {&a, &b})
        while (!t->empty() && (t->back() == ' ' || t->back() == '\n' || t->back() == '\0')) t->pop_back();
    if (a == b) return true;
    // A store that cuts long tags keeps their start, which holds the start time.
    const size_t version = b.find(" VERSION:");
    return version != std::string::npos && a.size() > version && a.size() < b.size() && b.compare(0, a.size(), a) == 0;
}

bool ds_prepares_saveset(const DsTransferState& ds) {
    const DsSavesetState& s = ds.saveset;
    const DsStoreKind& kind = ds_store_kind_of(ds.channel.entry);
    return s.name_lock_fd >= 0 && ds.channel.entry != nullptr && !kind.local_files && kind.adapter != nullptr &&
           s.svs.eSvsAccess == WRITE && !named_by_lock(s).empty();
}

int ds_prepare_saveset(DsTransferState& ds, const std::vector<kx::FileMove>& moves, const DsPreparedListing& lis,
                       char* why, size_t why_size) {
    DsSavesetState& s = ds.saveset;
    if (!ds_prepares_saveset(ds)) return 0;
    const std::string dir = ds_name_lock_dir(), name = named_by_lock(s);
    if (dir.empty()) return 0;
    // The stop time is fixed once, so that the store's tags and the journal agree.
    if (s.svs.sSavesetInfo.iInfoFile) ds_local_time_text(s.stop_time, sizeof s.stop_time);
    s.stop_time_fixed = true;
    char tags[4096];
    DSBuildCloseTags(s, tags, sizeof tags);
    std::string text = kHead;
    put(text, "device", store_of(ds.channel.entry->szDeviceName));
    put(text, "object", s.svs.szFullDataFilePath);
    put(text, "tags", tags);
    if (!lis.path.empty()) {
        put(text, "lis", lis.path);
        put(text, "lis_size", std::to_string(lis.size));
        put(text, "lis_head", lis.head);
        put(text, "lis_tail", lis.tail);
        put(text, "lis_trailer", lis.trailer);
    }
    int err = 0;
    std::string step;
    for (const kx::FileMove& m : moves) {
        put(text, "from", m.from);
        put(text, "to", m.to);
        if (err == 0 && (err = kx::sync_file(m.from)) == 0) err = kx::sync_parent_dir(m.from);
        if (err != 0 && step.empty()) step = "fsync [" + m.from + "]";
    }
    text += kEnd;
    const std::string path = prepared_of(dir, name);
    if (err == 0) {
        ::unlink(path.c_str());
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
        if (fd < 0) {
            err = errno != 0 ? errno : EIO;
        } else {
            if (!write_all(fd, text) || ::fsync(fd) != 0) err = errno != 0 ? errno : EIO;
            ::close(fd);
            if (err == 0) err = kx::sync_parent_dir(path);
        }
        if (err != 0) {
            step = "journal [" + path + "]";
            ::unlink(path.c_str());
        }
    }
    if (err != 0) {
        std::snprintf(why, why_size, "Saveset [%.256s] is not stored: its side files cannot be prepared (%.600s: %s)",
                      name.c_str(), step.c_str(), std::strerror(err));
        WriteLog("%l0 ds_prepare_saveset: %s", why);
        return -1;
    }
    s.prepared = path;
    return 0;
}

bool ds_prepared_pending(const DsTransferState& ds) { return !ds.saveset.prepared.empty(); }

void ds_drop_prepared(DsSavesetState& s) {
    if (!s.prepared.empty()) {
        ::unlink(s.prepared.c_str());
        kx::sync_parent_dir(s.prepared);
    }
    s.prepared.clear();
}

bool ds_complete_prepared(const std::string& dir, const char* name, bool published, DsTransferState* ds, char* why,
                          size_t why_size, DsHeld* answer) {
    const std::string path = prepared_of(dir, name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return true;
    Prepared prep;
    // A publication journal decided it; a journal not written whole preceded the close.
    if (published || !read_prepared(path, &prep)) {
        ::unlink(path.c_str());
        return true;
    }
    DsBackendAdapter* a = ds != nullptr ? ds_store_kind_of(ds->channel.entry).adapter : nullptr;
    DsHeld held = DsHeld::Unknown;
    std::string reason = "its store is not at hand";
    // Only the store the backup wrote to can tell.
    if (a != nullptr && !ds_store_kind_of(ds->channel.entry).local_files &&
        prep.device == store_of(ds->channel.entry->szDeviceName)) {
        DSSavesetStruct& p = ds->saveset.svs;
        const DSSavesetStruct kept = p;
        strlcpy(p.szSavesetName, name, sizeof p.szSavesetName);
        strlcpy(p.szFullDataFilePath, prep.object.c_str(), sizeof p.szFullDataFilePath);
        p.eSvsAccess = READ;
        p.szReplyMsg[0] = '\0';
        held = a->holds_saveset(*ds, prep.tags.c_str());
        reason = p.szReplyMsg[0] != '\0' ? p.szReplyMsg : "no answer";
        p = kept;
    }
    if (answer != nullptr) *answer = held;
    if (held == DsHeld::Unknown) {
        std::snprintf(why, why_size,
                      "Saveset [%.256s] is not settled yet: its last backup was stopped at the store's close, and the "
                      "store cannot say whether it holds it (%.500s)",
                      name, reason.c_str());
        // A sweep of other names has no store to ask: it leaves the name alone.
        WriteLog(ds != nullptr ? "%l0 %s" : "%l3 %s", why);
        return false;
    }
    if (held == DsHeld::Other) {
        for (const kx::FileMove& m : prep.moves) ::unlink(m.from.c_str());
        ::unlink(path.c_str());
        kx::sync_parent_dir(path);
        WriteLog("%l1 Saveset [%s]: its last backup did not reach the store; the earlier saveset stays", name);
        return true;
    }
    std::string step;
    int err = finish_listing(prep.lis, &step);
    if (err == 0) {
        // Moves taken already (the backup moved without a journal, then failed) are done.
        std::vector<kx::FileMove> moves;
        for (const kx::FileMove& m : prep.moves)
            if (::lstat(m.from.c_str(), &st) == 0) moves.push_back(m);
        const kx::PublishResult r = kx::publish_files(ds_journal_of(dir, name), moves, true);
        err = r.err;
        step = r.step;
        // Once its journal stands the moves are that journal's.
        if (r.committed) ::unlink(path.c_str());
    }
    if (err != 0) {
        std::snprintf(why, why_size, "Saveset [%.256s] cannot be completed after its last backup (%.600s: %s)", name,
                      step.c_str(), std::strerror(err));
        WriteLog("%l0 %s", why);
        return false;
    }
    WriteLog("%l1 Saveset [%s]: its store holds its last backup, whose side files take their names", name);
    return true;
}
