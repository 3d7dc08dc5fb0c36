/*
 * Holds the state of a simulated object-store appliance in memory: stores with their objects and
 * jobs, clients, and data chunks found by SHA-1. Object bytes lie in page mappings and are filled
 * either directly or by noting which held chunks belong where, to be copied in before the next
 * read or direct write. One non-recursive mutex per model guards this state; entry points take it,
 * while helpers such as find_object, today, settle, place_bytes and chunk_room need it held
 * already. Chunks must be put or adopted before place_section can refer to them.
 */
#include "appliance_model.hpp"

#include <jansson.h>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <utility>

#include "vederivi/osclt_errors.h"

namespace vederivi_sim {

// The text must leave room for a closing zero byte and hold none itself, so a 512-byte field takes
// at most 511 characters. On refusal neither the size nor the field is touched.
bool set_counted(std::uint32_t* size, char* field, std::size_t fieldSize, std::string_view text) {
    if (text.size() >= fieldSize || text.find('\0') != std::string_view::npos) return false;
    // Clearing the whole field first wipes the tail of a longer earlier text and supplies the
    // closing zero.
    std::memset(field, 0, fieldSize);
    if (!text.empty()) std::memcpy(field, text.data(), text.size());
    *size = static_cast<std::uint32_t>(text.size());
    return true;
}

std::string counted_text(std::uint32_t size, const char* field, std::size_t fieldSize) {
    // The count is capped at the field's width, so a record with an oversized count cannot make
    // the read run past the array. No closing zero is needed.
    return std::string(field, std::min<std::size_t>(size, fieldSize));
}

// Breaks epoch seconds into UTC calendar fields. A tm counts months from 0 and years from 1900, so
// 0 seconds gives tm_mon 0 and tm_year 70, which become month 1 and year 1970.
OSCMN_sDateType date_of(std::int64_t secondsSinceEpoch) {
    const std::time_t t = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm tm{};
    gmtime_r(&t, &tm);
    OSCMN_sDateType d{};
    // A tm may carry 60 for a leap second; it is folded to 59 so the field stays within 0 to 59.
    d.Second = static_cast<std::uint8_t>(std::min(tm.tm_sec, 59));
    d.Minute = static_cast<std::uint8_t>(tm.tm_min);
    d.Hour = static_cast<std::uint8_t>(tm.tm_hour);
    d.DayOfMonth = static_cast<std::uint8_t>(tm.tm_mday);
    d.Month = static_cast<std::uint8_t>(tm.tm_mon + 1);
    d.Year = static_cast<std::uint16_t>(tm.tm_year + 1900);
    return d;
}

namespace {

// A simulator keeps objects in memory; offsets beyond this could not be held.
constexpr std::uint64_t kMaxObjectBytes = std::uint64_t{1} << 32;

// Credentials as a record keeps them: the password fields blank.
OSCMN_sCredentialsType kept_credentials(const OSCMN_sCredentialsType& c) {
    OSCMN_sCredentialsType out = c;
    out.PasswordStringSize = 0;
    std::memset(out.PasswordString, 0, sizeof out.PasswordString);
    return out;
}

// Keys are built from the counted bytes alone, so whatever lies behind the count in a record
// cannot make two equal keys differ.
std::string key_of(const OSCMN_sStringType& s) {
    return counted_text(s.StringSize, s.String, sizeof s.String);
}

std::string hex(const void* p, std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    const auto* b = static_cast<const std::uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i) {
        out += kDigits[b[i] >> 4];
        out += kDigits[b[i] & 15];
    }
    return out;
}

// The count must be the position of the first zero byte: a count of 5 over text that ends after 2
// characters is refused. So are an empty key and one that fills the whole field.
bool valid_key(const OSCMN_sStringType& s) {
    return s.StringSize > 0 && s.StringSize < sizeof s.String && std::strlen(s.String) == s.StringSize;
}

}  // namespace

// An empty function brings back the system clock, as today falls back to std::time when now_ is
// not set.
void ApplianceModel::set_now(std::function<std::int64_t()> now) {
    std::lock_guard lock(mutex_);
    now_ = std::move(now);
}

// Reads now_ without locking, so callers hold mutex_. The installed clock must not call back into
// the model, as that would lock the mutex a second time on the same thread.
OSCMN_sDateType ApplianceModel::today() const {
    return date_of(now_ ? now_() : std::time(nullptr));
}

// The Id, state and both dates are set here whatever the caller passed; the other fields are kept
// as given. The key is checked before the lock, as that needs only the argument.
std::int32_t ApplianceModel::create_store(const OSCMN_sObjectStoreType& store) {
    if (!valid_key(store.Key)) return OSCLT_ERR_INVALID_OBJECTSTORE_KEY;
    std::lock_guard lock(mutex_);
    const std::string key = key_of(store.Key);
    if (stores_.contains(key)) return OSCLT_ERR_DUPLICATE_OBJECTSTORE_KEY;
    Store s;
    s.record = store;
    s.record.Id = next_store_id_++;
    s.record.ConfigState = OSCMN_CONFIG_STATE_CONFIGURED;
    s.record.CreationDateUTC = s.record.LastModifiedDateUTC = today();
    stores_.emplace(key, std::move(s));
    return OSCLT_ERR_SUCCESS;
}

std::int32_t ApplianceModel::delete_store(const std::string& storeKey) {
    std::lock_guard lock(mutex_);
    const auto it = stores_.find(storeKey);
    if (it == stores_.end()) return OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND;
    // No status means "store not empty": a store holding objects is not in a state this
    // operation can act on, which is what "not operational" says for stores.
    if (!it->second.objects.empty()) return OSCLT_ERR_OBJECTSTORE_NOT_OPERATIONAL;
    // The set of allowed clients and the job lists live in the store entry and go with it.
    stores_.erase(it);
    return OSCLT_ERR_SUCCESS;
}

// Draws two 64-bit words from the shared generator state and stores each with its high byte first.
OSCMN_sTeamingUUIDType ApplianceModel::next_uuid() {
    std::lock_guard lock(mutex_);
    OSCMN_sTeamingUUIDType out{};
    for (int half = 0; half < 2; ++half) {
        // splitmix64
        std::uint64_t z = (uuid_state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        for (int i = 0; i < 8; ++i) out.UUID[half * 8 + i] = static_cast<std::uint8_t>(z >> (56 - 8 * i));
    }
    out.UUID[0] |= 1;  // never blank
    return out;
}

// Restarts the sequence: the same seed gives the same identifiers in the same order from here on.
void ApplianceModel::seed_uuids(std::uint64_t seed) {
    std::lock_guard lock(mutex_);
    uuid_state_ = seed;
}

OSCMN_sTeamingPolicyType ApplianceModel::default_teaming_policy() const {
    std::lock_guard lock(mutex_);
    return default_policy_;
}

void ApplianceModel::set_default_teaming_policy(const OSCMN_sTeamingPolicyType& policy) {
    std::lock_guard lock(mutex_);
    default_policy_ = policy;
}

// Swaps the settings of an existing store while its objects, clients and jobs stay. The key finds
// the store, so this cannot rename it. Teaming fields come from the given record, unlike the Id,
// state and creation date.
std::int32_t ApplianceModel::replace_store(const OSCMN_sObjectStoreType& store) {
    std::lock_guard lock(mutex_);
    const auto it = stores_.find(key_of(store.Key));
    if (it == stores_.end()) return OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND;
    OSCMN_sObjectStoreType next = store;
    next.Id = it->second.record.Id;
    next.ConfigState = it->second.record.ConfigState;
    next.CreationDateUTC = it->second.record.CreationDateUTC;
    next.LastModifiedDateUTC = today();
    it->second.record = next;
    return OSCLT_ERR_SUCCESS;
}

// Takes any state without checking the step from the old one, and leaves LastModifiedDateUTC as it
// was.
std::int32_t ApplianceModel::set_store_state(const std::string& storeKey, OSCMN_eConfigStateType state) {
    std::lock_guard lock(mutex_);
    const auto it = stores_.find(storeKey);
    if (it == stores_.end()) return OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND;
    it->second.record.ConfigState = state;
    return OSCLT_ERR_SUCCESS;
}

std::optional<OSCMN_sObjectStoreType> ApplianceModel::store(const std::string& storeKey) const {
    std::lock_guard lock(mutex_);
    const auto it = stores_.find(storeKey);
    if (it == stores_.end()) return std::nullopt;
    return it->second.record;
}

std::vector<OSCMN_sObjectStoreType> ApplianceModel::stores() const {
    std::lock_guard lock(mutex_);
    std::vector<OSCMN_sObjectStoreType> out;
    for (const auto& [key, s] : stores_) out.push_back(s.record);
    return out;
}

// Sets the team data and the flag together, as store_for_team compares the identifier only where
// the flag is set.
std::int32_t ApplianceModel::bind_team(const std::string& storeKey,
                                       const OSCMN_sObjectStoreTeamingType& teaming) {
    std::lock_guard lock(mutex_);
    const auto it = stores_.find(storeKey);
    if (it == stores_.end()) return OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND;
    it->second.record.ObjectStoreTeaming = teaming;
    it->second.record.TeamingPolicy.IsTeamed = true;
    return OSCLT_ERR_SUCCESS;
}

std::optional<std::string> ApplianceModel::store_for_team(const OSCMN_sTeamingUUIDType& uuid) const {
    static constexpr OSCMN_sTeamingUUIDType kBlank{};
    // A blank identifier asks for no team, so it must not match a teamed store whose own
    // identifier is blank. The bit that next_uuid sets keeps generated identifiers out of this
    // case.
    if (std::memcmp(uuid.UUID, kBlank.UUID, sizeof uuid.UUID) == 0) return std::nullopt;
    std::lock_guard lock(mutex_);
    for (const auto& [key, s] : stores_)
        if (s.record.TeamingPolicy.IsTeamed &&
            std::memcmp(s.record.ObjectStoreTeaming.TeamedObjectStoreUUID.UUID, uuid.UUID,
                        sizeof uuid.UUID) == 0)
            return key;
    return std::nullopt;
}

// Expects mutex_ to be held, and the pointer is good only while it is, since another call may
// erase the object. A missing store and a missing object both give null, so callers that rely on
// this report the object key as not found in either case.
ApplianceModel::Object* ApplianceModel::find_object(const std::string& storeKey,
                                                    const std::string& objectKey) {
    const auto s = stores_.find(storeKey);
    if (s == stores_.end()) return nullptr;
    const auto o = s->second.objects.find(objectKey);
    return o == s->second.objects.end() ? nullptr : &o->second;
}

const ApplianceModel::Object* ApplianceModel::find_object(const std::string& storeKey,
                                                          const std::string& objectKey) const {
    // The other overload only looks things up, so casting const away here leads to no writes.
    return const_cast<ApplianceModel*>(this)->find_object(storeKey, objectKey);
}

// The new object starts without data: sizes are zeroed, and the Id, state and dates are set,
// whatever the given record says. Its bytes come later through the write or section calls.
std::int32_t ApplianceModel::create_object(const std::string& storeKey, const OSCMN_sObjectType& object,
                                           std::span<const std::uint8_t> meta) {
    if (!valid_key(object.Key)) return OSCLT_ERR_INVALID_OBJECT_KEY;
    std::lock_guard lock(mutex_);
    const auto s = stores_.find(storeKey);
    if (s == stores_.end()) return OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND;
    const std::string key = key_of(object.Key);
    if (s->second.objects.contains(key)) return OSCLT_ERR_DUPLICATE_OBJECT_KEY;
    Object o;
    o.record = object;
    o.record.Id = next_object_id_++;
    o.record.ConfigState = OSCMN_CONFIG_STATE_CONFIGURED;
    o.record.DataSize = o.record.DataStored = 0;
    o.record.CreationDateUTC = o.record.MetaLastModifiedDateUTC = o.record.DataLastModifiedDateUTC = today();
    o.meta.assign(meta.begin(), meta.end());
    // The record keeps only the metadata's size. The caller's pointer could outlive its buffer, so
    // it is dropped; the bytes are held in o.meta and read through meta().
    o.record.ObjectMeta = {static_cast<std::uint32_t>(o.meta.size()), nullptr};
    s->second.objects.emplace(key, std::move(o));
    return OSCLT_ERR_SUCCESS;
}

// Chunks the object referred to stay in the chunk table, where other objects may refer to them
// too.
std::int32_t ApplianceModel::delete_object(const std::string& storeKey, const std::string& objectKey) {
    std::lock_guard lock(mutex_);
    const auto s = stores_.find(storeKey);
    if (s == stores_.end()) return OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND;
    return s->second.objects.erase(objectKey) == 1 ? OSCLT_ERR_SUCCESS : OSCLT_ERR_OBJECT_KEY_NOT_FOUND;
}

std::optional<OSCMN_sObjectType> ApplianceModel::object(const std::string& storeKey,
                                                        const std::string& objectKey) const {
    std::lock_guard lock(mutex_);
    const Object* o = find_object(storeKey, objectKey);
    if (o == nullptr) return std::nullopt;
    return o->record;
}

// An unknown store gives an empty list, the same as a store without objects.
std::vector<OSCMN_sObjectType> ApplianceModel::objects(const std::string& storeKey) const {
    std::lock_guard lock(mutex_);
    std::vector<OSCMN_sObjectType> out;
    const auto s = stores_.find(storeKey);
    if (s != stores_.end())
        for (const auto& [key, o] : s->second.objects) out.push_back(o.record);
    return out;
}

std::int32_t ApplianceModel::write_bytes(const std::string& storeKey, const std::string& objectKey,
                                         std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    return write_into(storeKey, objectKey, offset, bytes);
}

// The bytes are copied as in write_bytes, and the caller's vector is left as it was.
std::int32_t ApplianceModel::write_bytes_taking(const std::string& storeKey, const std::string& objectKey,
                                                std::uint64_t offset, std::vector<std::uint8_t>& bytes) {
    return write_into(storeKey, objectKey, offset, bytes);
}

// The version number travels with the bytes and the emptied source draws a fresh one, so one
// number does not stand for two contents. The mapping keeps its address, so pointers into it stay
// valid across the move.
ObjectBytes::ObjectBytes(ObjectBytes&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      room_(std::exchange(o.room_, 0)),
      lent_(std::move(o.lent_)),
      version_(std::exchange(o.version_, next_version())) {}

// One counter serves every buffer in the process, so an object that is deleted and made again is
// not mistaken for the old one. Relaxed order is enough, as only uniqueness matters. Numbers start
// at 1.
std::uint64_t ObjectBytes::next_version() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

ObjectBytes& ObjectBytes::operator=(ObjectBytes&& o) noexcept {
    if (this != &o) {
        this->~ObjectBytes();
        data_ = std::exchange(o.data_, nullptr);
        size_ = std::exchange(o.size_, 0);
        room_ = std::exchange(o.room_, 0);
        lent_ = std::move(o.lent_);
        version_ = std::exchange(o.version_, next_version());
    }
    return *this;
}

// All borrowers share one token. Its value means nothing; its use count tells own() whether
// somebody still holds the bytes. lent_ keeps one reference itself, so a count of 1 means that no
// borrower is left.
std::shared_ptr<const void> ObjectBytes::lend() const {
    if (!lent_) lent_ = std::make_shared<const int>(0);
    return lent_;
}

// Makes the mapping the object's alone before its bytes are changed. Without a loan, or with all
// borrowers gone, nothing is copied. On failure the old mapping and the loan stay as they were.
bool ObjectBytes::own() {
    if (!lent_) return true;
    if (lent_.use_count() == 1 || data_ == nullptr) {
        lent_.reset();
        return true;
    }
    // Unmapping does not free pages the kernel still holds for a socket: they keep the
    // bytes as sent, while the object goes on in a copy of its own.
    void* p = mmap(nullptr, room_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    // Only size_ bytes are copied. The rest of the new mapping is zero already, which resize
    // expects of room beyond the size.
    std::memcpy(p, data_, size_);
    munmap(data_, room_);
    data_ = static_cast<std::uint8_t*>(p);
    lent_.reset();
    return true;
}

ObjectBytes::~ObjectBytes() {
    if (data_ != nullptr) munmap(data_, room_);
}

// Keeps one invariant: room past size_ reads as zero, so growing within the room needs no
// clearing. populate asks for the new pages to be backed at once. On failure the size and the
// bytes stay as they were, but the version has changed; it also changes when the size does not.
bool ObjectBytes::resize(std::size_t n, bool populate) {
    version_ = next_version();
    if (n <= size_) {
        if (n < size_) {
            // The cut zeroes bytes and drops pages, which a borrower would see, so the loan must
            // end first.
            if (!own()) return false;
            // Whole pages past the cut are dropped, to come back as zero pages if used
            // again: zeroing them would fault in pages that were never written.
            constexpr std::size_t kPage = 4096;
            // Shrinking from 10000 to 5000 gives a page end of 8192: bytes 5000 to 8191 are zeroed
            // by hand and the page from 8192 on is dropped. The min keeps the memset within the
            // old size when both ends share a page.
            const std::size_t pageEnd = std::min(size_, (n + kPage - 1) / kPage * kPage);
            std::memset(data_ + n, 0, pageEnd - n);
            if (size_ > pageEnd) madvise(data_ + pageEnd, size_ - pageEnd, MADV_DONTNEED);
        }
        size_ = n;
        return true;
    }
    if (n > room_) {
        // Fresh pages are zero, and mremap moves pages rather than bytes.
        constexpr std::size_t kPage = 4096;
        // Doubling keeps remaps rare when an object grows by small appends. With 8192 bytes of
        // room, a request for 8193 gives 16384; a first request for 5000 is rounded up to 8192.
        std::size_t want = std::max<std::size_t>(n, room_ * 2);
        want = (want + kPage - 1) / kPage * kPage;
        // Growing may move the mapping, so a pointer into the bytes taken before this call must be
        // fetched again afterwards.
        void* p = data_ == nullptr ? mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                   : mremap(data_, room_, want, MREMAP_MAYMOVE);
        if (p == MAP_FAILED) return false;
        data_ = static_cast<std::uint8_t*>(p);
        room_ = want;
    }
    if (populate) {
        // The new pages at once: one call instead of a fault per page (and no faults
        // racing each other when the bytes are then written from several threads).
        // Only a hint: pages it leaves out are faulted in as usual.
        constexpr std::size_t kPage = 4096;
        // Starts at the page holding the current end, as that page may not have been touched yet.
        // Backing a page that is already in use leaves its bytes alone.
        const std::size_t from = size_ / kPage * kPage;
        madvise(data_ + from, (n + kPage - 1) / kPage * kPage - from, MADV_POPULATE_WRITE);
    }
    size_ = n;
    return true;
}

// Copies the chunks noted in placed into the object's bytes, in the order they were noted, then
// empties the list. The object is const because reading methods call this too. Where chunks
// overlap, the later one must win. False means there were no bytes to copy into, and the list is
// kept.
bool ApplianceModel::settle(const Object& o) {
    if (o.placed.empty()) return true;
    std::uint8_t* const bytes = o.bytes.data();
    if (bytes == nullptr) return false;
    // The first read after a long backup copies every chunk of it: the object's pages
    // are backed ahead of the copy rather than faulted in one by one, and chunks that lie
    // apart and in order (as a backup places them) are backed and copied by a few threads.
    std::uint64_t total = 0;
    bool apart = true;
    for (std::size_t i = 0; i < o.placed.size(); ++i) {
        total += o.placed[i].from.size();
        // Compares each chunk with the one before it: 0 to 99 followed by 100 to 149 is apart, the
        // reverse order is not. One such pair sends the whole list to the single-threaded copy, as
        // threads could finish overlapping chunks in the wrong order.
        if (i > 0 && o.placed[i - 1].offset + o.placed[i - 1].from.size() > o.placed[i].offset) apart = false;
    }
    const auto copy = [&o, bytes](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const Placed& p = o.placed[i];
            // memcpy must not be given a null pointer, which an empty span may hold, even for zero
            // bytes.
            if (!p.from.empty()) std::memcpy(bytes + p.offset, p.from.data(), p.from.size());
        }
    };
    constexpr std::uint64_t kLarge = std::uint64_t{64} << 20;
    constexpr std::size_t kPage = 4096;
    // The object's size rounded up to whole pages: the limit for any advice given below, so it
    // does not reach past the pages in use.
    const std::size_t end = (o.bytes.size() + kPage - 1) / kPage * kPage;
    // Backs the pages of the placed chunks from..to, which lie apart and in order.
    const auto populate = [&o, bytes, end](std::size_t from, std::size_t to) {
        // With fewer chunks than copiers some shares are empty, and to - 1 would then underflow or
        // name a chunk of another share.
        if (from >= to) return;
        // Rounds outward to whole pages, as madvise needs an aligned start. Two neighbouring
        // shares may both ask for the page at their border, which does no harm since populating
        // keeps what a page holds.
        const std::size_t first = o.placed[from].offset / kPage * kPage;
        const Placed& last = o.placed[to - 1];
        const std::size_t stop = std::min(end, (last.offset + last.from.size() + kPage - 1) / kPage * kPage);
        if (first < stop) madvise(bytes + first, stop - first, MADV_POPULATE_WRITE);
    };
    constexpr std::size_t kCopiers = 4;
    // Overlapping chunks go through one thread at any size, because their order decides the
    // result. From 64 MiB on, their pages are still backed ahead of the copy.
    if (!apart || total < kLarge) {
        if (total >= kLarge) {
            const std::uint64_t first = o.placed.front().offset / kPage * kPage;
            if (first < end) madvise(bytes + first, end - first, MADV_POPULATE_WRITE);
        }
        copy(0, o.placed.size());
    } else {
        // Each copier backs its own share of the pages first: where the machine's host
        // backs memory lazily, a page's first touch costs more than its copy, and the
        // copiers pay for theirs side by side.
        std::vector<std::thread> copiers;
        const std::size_t n = o.placed.size();
        const auto share = [&populate, &copy](std::size_t from, std::size_t to) {
            populate(from, to);
            copy(from, to);
        };
        // Cuts the list into four runs of nearly equal length without gaps. For 10 chunks the runs
        // started here are 2 to 5, 5 to 7 and 7 to 10, ends excluded, and the calling thread takes
        // 0 to 2 below.
        for (std::size_t t = 1; t < kCopiers; ++t) copiers.emplace_back(share, n * t / kCopiers, n * (t + 1) / kCopiers);
        share(0, n / kCopiers);
        // The copiers read the list and write the object's bytes, so all must be done before the
        // list is cleared and before the caller lets go of the lock.
        for (std::thread& t : copiers) t.join();
    }
    // The bytes now hold everything. If the list stayed, the next settle would copy old chunks
    // over newer writes.
    o.placed.clear();
    o.placed.shrink_to_fit();
    return true;
}

// Makes sure the range exists, stamps the record as for one write and returns the address of its
// first byte; copying the bytes is left to the caller. Objects only grow here, so a write inside
// the present size keeps DataSize. A stretch skipped between the old end and offset reads as zero.
std::uint8_t* ApplianceModel::place_bytes(Object* o, std::uint64_t offset, std::uint64_t size, bool populate) {
    // The subtraction runs only after the first test has passed, so nothing can wrap. At 10 bytes
    // below the limit, a size of 10 is accepted and 11 refused.
    if (offset > kMaxObjectBytes || size > kMaxObjectBytes - offset) return nullptr;
    if (o->bytes.size() < offset + size && !o->bytes.resize(offset + size, populate)) return nullptr;
    o->record.DataSize = o->record.DataStored = o->bytes.size();
    o->record.DataLastModifiedDateUTC = today();
    ++o->record.Version;
    std::uint8_t* const bytes = o->bytes.data();
    return bytes == nullptr ? nullptr : bytes + offset;
}

std::int32_t ApplianceModel::write_into(const std::string& storeKey, const std::string& objectKey,
                                        std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    Object* o = find_object(storeKey, objectKey);
    if (o == nullptr) return OSCLT_ERR_OBJECT_KEY_NOT_FOUND;
    // Noted chunks go in first; copied in later, they would cover the bytes written now.
    settle(*o);
    std::uint8_t* to = place_bytes(o, offset, bytes.size());
    if (to == nullptr) return OSCLT_ERR_INTERNAL_ERROR_ON_SERVER;
    if (!bytes.empty()) std::memcpy(to, bytes.data(), bytes.size());
    return OSCLT_ERR_SUCCESS;
}

// Reading at or past the end succeeds with an empty result, and a read across the end is cut
// short: from a 100-byte object, offset 90 and size 30 give 10 bytes.
std::int32_t ApplianceModel::read_bytes(const std::string& storeKey, const std::string& objectKey,
                                        std::uint64_t offset, std::uint64_t size,
                                        std::vector<std::uint8_t>* out) const {
    std::lock_guard lock(mutex_);
    const Object* o = find_object(storeKey, objectKey);
    if (o == nullptr) return OSCLT_ERR_OBJECT_KEY_NOT_FOUND;
    settle(*o);
    out->clear();
    if (offset < o->bytes.size()) {
        const std::uint64_t n = std::min<std::uint64_t>(size, o->bytes.size() - offset);
        out->assign(o->bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                    o->bytes.begin() + static_cast<std::ptrdiff_t>(offset + n));
    }
    return OSCLT_ERR_SUCCESS;
}

// Builds one run of bytes in the child from pieces of objects in the same store, within room
// bytes. stopped names the extent that ended the work, or equals from.size() when all were used;
// past says that its parent ran out, partial that the room did. What was gathered before the stop
// is still copied, and the status is success.
std::int32_t ApplianceModel::copy_extents(const std::string& storeKey, const std::string& objectKey,
                                          std::uint64_t offset, std::uint64_t room, std::span<const Extent> from,
                                          std::uint64_t* copied, std::size_t* stopped, bool* past, bool* partial) {
    std::lock_guard lock(mutex_);
    *copied = 0;
    *stopped = from.size();
    *past = *partial = false;
    Object* o = find_object(storeKey, objectKey);
    if (o == nullptr) return OSCLT_ERR_OBJECT_KEY_NOT_FOUND;
    // First what each extent gives, then the child's room once, then the copies: no
    // intermediate buffer, and the child's record is stamped once as for one write.
    struct Piece {
        const Object* parent;
        std::uint64_t at;
        std::uint64_t size;
    };
    std::vector<Piece> pieces;
    bool self = false;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < from.size(); ++i) {
        const Extent& e = from[i];
        const Object* parent = find_object(storeKey, e.objectKey);
        // The part of the extent that still fits. With room for 100 bytes and extents of 60 and
        // 70, the second wants 40; if its parent has them, 100 bytes are copied, partial is set
        // and stopped is 1.
        const std::uint64_t want = std::min(e.size, room - total);
        std::uint64_t got = 0;
        if (parent != nullptr) {
            settle(*parent);
            if (e.offset < parent->bytes.size()) got = std::min<std::uint64_t>(want, parent->bytes.size() - e.offset);
            self = self || parent == o;
        }
        if (got > 0) pieces.push_back({parent, e.offset, got});
        total += got;
        // A missing parent gives nothing, so it ends the loop here too if any bytes were wanted.
        if (got < want) {
            *past = true;
            *stopped = i;
            break;
        }
        // Tested after the shortfall, so past wins when an extent is both too long for the room
        // and beyond its parent's end.
        if (e.size > want) {
            *partial = true;
            *stopped = i;
            break;
        }
    }
    // The child's own noted chunks must be in place before the new bytes go over them, even when
    // it is not among the parents.
    settle(*o);
    // A clone within one object reads every extent before it writes any.
    std::vector<std::uint8_t> staged;
    // Growing the child may move its mapping, and the target may overlap a source range, so the
    // pieces are copied aside while the child is still unchanged. One reference to the child is
    // enough to stage all pieces.
    if (self) {
        staged.reserve(total);
        for (const Piece& p : pieces)
            staged.insert(staged.end(), p.parent->bytes.begin() + p.at, p.parent->bytes.begin() + p.at + p.size);
    }
    std::uint8_t* to = place_bytes(o, offset, total);
    if (to == nullptr) return OSCLT_ERR_INTERNAL_ERROR_ON_SERVER;
    if (self) {
        if (total != 0) std::memcpy(to, staged.data(), total);
    } else {
        for (const Piece& p : pieces) {
            std::memcpy(to, p.parent->bytes.begin() + p.at, p.size);
            to += p.size;
        }
    }
    *copied = total;
    return OSCLT_ERR_SUCCESS;
}

// Lends a view of the object's bytes without copying them. The lock passes to the caller through
// hold, so other calls cannot change or move the bytes until it is released; lent is a token that
// marks the bytes as in use for as long as it is kept. On an error hold is not set and the lock is
// dropped.
std::int32_t ApplianceModel::share_bytes(const std::string& storeKey, const std::string& objectKey,
                                         std::uint64_t offset, std::uint64_t size, std::span<const std::uint8_t>* out,
                                         std::unique_lock<std::mutex>* hold,
                                         std::shared_ptr<const void>* lent,
                                         std::span<const std::uint8_t>* following, std::uint64_t* version) const {
    std::unique_lock lock(mutex_);
    const Object* o = find_object(storeKey, objectKey);
    if (o == nullptr) return OSCLT_ERR_OBJECT_KEY_NOT_FOUND;
    if (!settle(*o)) return OSCLT_ERR_INTERNAL_ERROR_ON_SERVER;
    const ObjectBytes& bytes = o->bytes;
    *out = {};
    if (offset < bytes.size())
        *out = std::span<const std::uint8_t>(bytes.data(), bytes.size()).subspan(
            static_cast<std::size_t>(offset),
            static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes.size() - offset)));
    if (lent != nullptr && !out->empty()) *lent = bytes.lend();
    if (following != nullptr) {
        *following = {};
        // following is what a next read of the same size would return. For 100 bytes, offset 60
        // and size 30, out covers 60 to 89 and following 90 to 99. Past the end both are empty.
        const std::uint64_t next = offset + out->size();
        if (next < bytes.size())
            *following = std::span<const std::uint8_t>(bytes.data(), bytes.size()).subspan(
                static_cast<std::size_t>(next), static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes.size() - next)));
    }
    // Taken under the same lock as the span, so the number and the bytes belong together.
    if (version != nullptr) *version = bytes.version();
    *hold = std::move(lock);
    return OSCLT_ERR_SUCCESS;
}

// Carries out the whole copy before returning and records the job in its final state. The source
// bytes are read under this model's lock, and the destination is locked separately afterwards. The
// two locks are not held together, so a copy within one model does not lock twice and opposite
// copies between two models cannot block each other.
std::int32_t ApplianceModel::queue_copy(OSCMN_sObjectCopyJobType job, std::uint64_t* originId,
                                       ApplianceModel* destination) {
    const std::string sk = key_of(job.OriginObjectStoreKey), ok = key_of(job.OriginObjectKey);
    const std::string dk = key_of(job.DestinationObjectStoreKey), dok = key_of(job.DestinationObjectKey);
    // copy_jobs hands these records out, so the passwords are blanked before the job is stored
    // anywhere.
    job.JobQueuedFromCredentials = kept_credentials(job.JobQueuedFromCredentials);
    job.DestinationCredentials = kept_credentials(job.DestinationCredentials);
    std::vector<std::uint8_t> bytes;
    {
        std::lock_guard lock(mutex_);
        const auto s = stores_.find(sk);
        if (s == stores_.end()) return OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND;
        const auto o = s->second.objects.find(ok);
        if (o == s->second.objects.end()) return OSCLT_ERR_OBJECT_KEY_NOT_FOUND;
        settle(o->second);
        const std::uint64_t size = o->second.bytes.size();
        // Two comparisons avoid adding Offset and Size, which could wrap. With 100 bytes, offset
        // 60 and size 50 are refused, since 50 exceeds the 40 left.
        if (job.OriginObjectExtent.Offset > size || job.OriginObjectExtent.Size > size - job.OriginObjectExtent.Offset)
            return OSCLT_ERR_INVALID_OBJECT_COPYJOB_EXTENT;
        const auto from = o->second.bytes.begin() + static_cast<std::ptrdiff_t>(job.OriginObjectExtent.Offset);
        bytes.assign(from, from + static_cast<std::ptrdiff_t>(job.OriginObjectExtent.Size));
        job.OriginObjectCopyJobId = next_copy_id_++;
        job.OriginObjectDataSize = size;
        job.OriginObjectLastModifiedDateUTC = o->second.record.DataLastModifiedDateUTC;
        job.OriginObjectStorageMode = o->second.record.StorageMode;
        job.JobQueuedDateUTC = job.JobStartedDateUTC = job.JobStoppedDateUTC = today();
        job.JobObjectDataSize = job.OriginObjectExtent.Size;
    }
    // Without a destination the copy stays within this model.
    ApplianceModel& d = destination != nullptr ? *destination : *this;
    std::int32_t rc = OSCLT_ERR_SUCCESS;
    {
        std::lock_guard lock(d.mutex_);
        const auto ds = d.stores_.find(dk);
        rc = ds == d.stores_.end()                 ? OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND
             : !ds->second.objects.contains(dok) ? OSCLT_ERR_OBJECT_KEY_NOT_FOUND
                                                 : OSCLT_ERR_SUCCESS;
        if (rc == OSCLT_ERR_SUCCESS) {
            // Each model numbers copies from its own counter, so the origin id and the destination
            // id of one job can differ.
            job.DestinationObjectCopyJobId = d.next_copy_id_++;
            job.JobStatus = OSCMN_JOB_STATUS_COMPLETED;
            job.JobBytesCopied = job.OriginObjectExtent.Size;
            job.JobPercentageComplete = 100;
            ds->second.destinationCopies.push_back(job);
        }
    }
    if (rc == OSCLT_ERR_SUCCESS) {
        // Called after the block above has ended, since write_bytes takes the destination's mutex
        // itself.
        rc = d.write_bytes(dk, dok, job.DestinationObjectOffset, bytes);
    } else {
        job.JobStatus = OSCMN_JOB_STATUS_CANCELLED;
        job.JobStatusCode = rc;
        job.LastJobFailedRunReason =
            rc == OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND ? OSCMN_OBJECTSTORE_NOT_PRESENT : OSCMN_OBJECT_NOT_PRESENT;
        // A missing destination is an outcome of the job, not of the request: the caller gets
        // success and an id, and finds the cause in the origin's job record. The destination keeps
        // no record of such a job.
        rc = OSCLT_ERR_SUCCESS;
    }
    std::lock_guard lock(mutex_);
    // Looked up again because the lock was released in between and the store may have been
    // deleted.
    const auto s = stores_.find(sk);
    if (s == stores_.end()) return OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND;
    s->second.originCopies.push_back(job);
    *originId = job.OriginObjectCopyJobId;
    return rc;
}

std::vector<OSCMN_sObjectCopyJobType> ApplianceModel::copy_jobs(const std::string& storeKey, bool origin) const {
    std::lock_guard lock(mutex_);
    const auto s = stores_.find(storeKey);
    if (s == stores_.end()) return {};
    return origin ? s->second.originCopies : s->second.destinationCopies;
}

// queue_copy ends its job before it returns, so nothing is left to cancel. A known id is reported
// as already ended and an unknown one as not found; neither changes the lists.
std::int32_t ApplianceModel::cancel_copy(const std::string& storeKey, std::uint64_t id, bool origin) {
    std::lock_guard lock(mutex_);
    const auto s = stores_.find(storeKey);
    if (s == stores_.end()) return OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND;
    for (const OSCMN_sObjectCopyJobType& j : origin ? s->second.originCopies : s->second.destinationCopies)
        if ((origin ? j.OriginObjectCopyJobId : j.DestinationObjectCopyJobId) == id)
            return OSCLT_ERR_OBJECT_COPYJOB_ALREADY_TERMINATED;
    return OSCLT_ERR_OBJECT_COPYJOB_ID_NOT_FOUND;
}

// emplace leaves an existing client as it is, password included, and the duplicate is reported.
std::int32_t ApplianceModel::create_client(const OSCMN_sClientPermissionsType& permissions,
                                           const std::string& password) {
    const std::string id = counted_text(permissions.ClientIdentifier.StringSize, permissions.ClientIdentifier.String,
                                        sizeof permissions.ClientIdentifier.String);
    if (id.empty()) return OSCLT_ERR_INVALID_CLIENT_IDENTIFIER;
    std::lock_guard lock(mutex_);
    if (!clients_.emplace(id, Client{permissions, password}).second) return OSCLT_ERR_DUPLICATE_CLIENT_IDENTIFIER;
    return OSCLT_ERR_SUCCESS;
}

// Replaces the permissions but keeps the password. An identifier that is not known is refused
// rather than created.
std::int32_t ApplianceModel::modify_client(const OSCMN_sClientPermissionsType& permissions) {
    const std::string id = counted_text(permissions.ClientIdentifier.StringSize, permissions.ClientIdentifier.String,
                                        sizeof permissions.ClientIdentifier.String);
    std::lock_guard lock(mutex_);
    const auto c = clients_.find(id);
    if (c == clients_.end()) return OSCLT_ERR_INVALID_CLIENT_IDENTIFIER;
    c->second.record = permissions;
    return OSCLT_ERR_SUCCESS;
}

std::int32_t ApplianceModel::set_client_password(const std::string& id, const std::string& password) {
    std::lock_guard lock(mutex_);
    const auto c = clients_.find(id);
    if (c == clients_.end()) return OSCLT_ERR_INVALID_CLIENT_IDENTIFIER;
    // Tested after the identifier, so an unknown client is reported as such even when the password
    // is empty too.
    if (password.empty()) return OSCLT_ERR_INVALID_CLIENT_PASSWORD;
    c->second.password = password;
    return OSCLT_ERR_SUCCESS;
}

std::int32_t ApplianceModel::delete_client(const std::string& id) {
    std::lock_guard lock(mutex_);
    if (clients_.erase(id) == 0) return OSCLT_ERR_INVALID_CLIENT_IDENTIFIER;
    // Access is dropped in every store as well; otherwise a client created later under the same
    // identifier would inherit it.
    for (auto& [key, s] : stores_) s.clients.erase(id);
    return OSCLT_ERR_SUCCESS;
}

std::optional<OSCMN_sClientPermissionsType> ApplianceModel::client(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto c = clients_.find(id);
    if (c == clients_.end()) return std::nullopt;
    return c->second.record;
}

std::vector<OSCMN_sClientPermissionsType> ApplianceModel::clients() const {
    std::lock_guard lock(mutex_);
    std::vector<OSCMN_sClientPermissionsType> out;
    for (const auto& [id, c] : clients_) out.push_back(c.record);
    return out;
}

// An empty optional means an unknown client, which the caller can tell from a client whose
// password is an empty string.
std::optional<std::string> ApplianceModel::client_password(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto c = clients_.find(id);
    if (c == clients_.end()) return std::nullopt;
    return c->second.password;
}

// Granting twice is harmless, as the set holds an identifier once. Revoking access that was not
// granted reports an invalid client identifier, the same status as for an unknown client.
std::int32_t ApplianceModel::allow_client(const std::string& storeKey, const std::string& id, bool allowed) {
    std::lock_guard lock(mutex_);
    const auto s = stores_.find(storeKey);
    if (s == stores_.end()) return OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND;
    if (!clients_.contains(id)) return OSCLT_ERR_INVALID_CLIENT_IDENTIFIER;
    if (allowed) s->second.clients.insert(id);
    else if (s->second.clients.erase(id) == 0) return OSCLT_ERR_INVALID_CLIENT_IDENTIFIER;
    return OSCLT_ERR_SUCCESS;
}

std::int32_t ApplianceModel::store_clients(const std::string& storeKey, std::vector<std::string>* out) const {
    std::lock_guard lock(mutex_);
    const auto s = stores_.find(storeKey);
    if (s == stores_.end()) return OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND;
    out->assign(s->second.clients.begin(), s->second.clients.end());
    return OSCLT_ERR_SUCCESS;
}

bool ApplianceModel::has_chunk(const Sha1& sha) const {
    std::lock_guard lock(mutex_);
    return chunks_.contains(sha);
}

// SHA-1 output is already spread evenly, so its leading bytes serve as the table's hash. memcpy
// avoids an unaligned read through a cast pointer.
std::size_t ApplianceModel::ShaHash::operator()(const Sha1& sha) const {
    std::size_t h = 0;
    std::memcpy(&h, sha.data(), sizeof h);
    return h;
}

namespace {
// 131072 entries, which at 4 KiB per chunk stand for 512 MiB of data.
constexpr std::size_t kChunkBuckets = std::size_t{1} << 17;
// Chunk look-ups of a section are started this many keys ahead of the one checked.
constexpr std::size_t kLookAhead = 8;
}  // namespace

// stopping_ is set under the mutex so that the worker cannot miss it between testing its condition
// and going to sleep. The join has to come before the members the worker uses are destroyed.
SpareBlocks::~SpareBlocks() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// Hands out a block of kSize bytes: a ready one if there is any, else one mapped on the spot. The
// caller passes an empty out, since its size is what tells whether a ready block was received.
bool SpareBlocks::take(ObjectBytes* out) {
    {
        std::lock_guard lock(mutex_);
        // The worker starts with the first request, so a model that stores no chunks runs without
        // it.
        if (!thread_.joinable() && !failed_) thread_ = std::thread([this] { thread_main(); });
        if (!ready_.empty()) {
            *out = std::move(ready_.front());
            ready_.pop_front();
        }
    }
    // A block may just have left the queue, so the worker is woken to test whether it should make
    // another.
    wake_.notify_one();
    if (out->size() == kSize) return true;
    return out->resize(kSize, true);
}

void SpareBlocks::thread_main() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || ready_.size() < kKept; });
        if (stopping_) return;
        // Mapping and backing a block takes long, so it is done unlocked and take can go on
        // handing out ready blocks meanwhile.
        lock.unlock();
        ObjectBytes block;
        const bool ok = block.resize(kSize, true);
        lock.lock();
        // The worker ends after one failure. Blocks already queued can still be taken, and after
        // that take maps its own.
        if (!ok) {
            failed_ = true;
            return;
        }
        ready_.push_back(std::move(block));
    }
}

// Carves room for one chunk out of the newest shared block. Room is not given back and the
// mappings do not move, so the spans kept in chunks_ stay valid. Needs mutex_ held; null means
// that no memory could be had.
std::uint8_t* ApplianceModel::chunk_room(std::size_t size) {
    constexpr std::size_t kBlock = SpareBlocks::kSize;
    if (size > kBlock / 4) {  // a block of its own, not to waste a block's tail
        ObjectBytes own;
        if (!own.resize(size, true)) return nullptr;
        // Goes to the front because the back entry must remain the shared block being filled, the
        // one chunk_block_free_ describes.
        chunk_blocks_.insert(chunk_blocks_.begin(), std::move(own));
        return chunk_blocks_.front().data();
    }
    // The rest of the old block stays unused. That is less than a quarter of a block, as larger
    // chunks were dealt with above.
    if (chunk_blocks_.empty() || chunk_block_free_ < size) {
        ObjectBytes block;
        if (!spare_blocks_.take(&block)) return nullptr;
        chunk_blocks_.push_back(std::move(block));
        chunk_block_free_ = kBlock;
    }
    // The free part is the block's tail: with 100 bytes free, the chunk starts 100 bytes before
    // the block's end.
    std::uint8_t* to = chunk_blocks_.back().data() + (kBlock - chunk_block_free_);
    chunk_block_free_ -= size;
    return to;
}

// False means that the chunk was held already; the held bytes are kept and not compared. Running
// out of memory throws instead, so the two cases cannot be confused.
bool ApplianceModel::put_chunk(const Sha1& sha, std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    if (chunks_.contains(sha)) return false;
    std::uint8_t* to = chunk_room(bytes.size());
    if (to == nullptr) throw std::bad_alloc();
    if (!bytes.empty()) std::memcpy(to, bytes.data(), bytes.size());
    chunks_.try_emplace(sha, std::span<const std::uint8_t>(to, bytes.size()));
    // has_chunk_prefix learns of new chunks through this list, so each chunk added to the table
    // must be noted here as well.
    chunk_unordered_.push_back(sha);
    return true;
}

// First half of storing chunks in two steps: the caller gets one address per size, copies the
// bytes there without the lock, then passes the addresses to adopt_chunks. An entry is null where
// no memory was found, so each must be checked before it is written to.
void ApplianceModel::reserve_chunk_room(std::span<const std::uint32_t> sizes, std::vector<std::uint8_t*>* out) {
    std::lock_guard lock(mutex_);
    out->resize(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) (*out)[i] = chunk_room(sizes[i]);
}

// The bytes must already be at the given addresses, since a chunk can be read as soon as it is in
// the table. chunks[i] belongs to at[i]. A chunk already held, or repeated within the call, keeps
// its first copy. The result counts just the bytes newly added.
std::uint64_t ApplianceModel::adopt_chunks(std::span<const ChunkRef> chunks, std::span<std::uint8_t* const> at) {
    std::lock_guard lock(mutex_);
    // Room for half a gibibyte of average chunks at once, rather than rehashing the
    // table again and again while a long backup fills it.
    chunks_.reserve(std::max(kChunkBuckets, chunks_.size() + chunks.size()));
    std::uint64_t fresh = 0;
    // Starts the first eight look-ups; the loop then starts the one eight ahead, so that table
    // memory is on its way before it is needed. With 20 chunks, step 3 prefetches chunk 11.
    for (std::size_t i = 0; i < chunks.size() && i < kLookAhead; ++i) chunks_.prefetch(chunks[i].sha);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (i + kLookAhead < chunks.size()) chunks_.prefetch(chunks[i + kLookAhead].sha);
        const auto [entry, added] =
            chunks_.try_emplace(chunks[i].sha, std::span<const std::uint8_t>(at[i], chunks[i].size));
        if (!added) continue;
        chunk_unordered_.push_back(chunks[i].sha);
        fresh += chunks[i].size;
    }
    return fresh;
}

// Answers many look-ups under one lock; entry i of out belongs to shas[i].
void ApplianceModel::held_chunks(std::span<const Sha1> shas, std::vector<bool>* out) const {
    std::lock_guard lock(mutex_);
    out->resize(shas.size());
    for (std::size_t i = 0; i < shas.size() && i < kLookAhead; ++i) chunks_.prefetch(shas[i]);
    for (std::size_t i = 0; i < shas.size(); ++i) {
        if (i + kLookAhead < shas.size()) chunks_.prefetch(shas[i + kLookAhead]);
        (*out)[i] = chunks_.contains(shas[i]);
    }
}

bool ApplianceModel::chunk(const Sha1& sha, std::vector<std::uint8_t>* out) const {
    std::lock_guard lock(mutex_);
    const auto* c = chunks_.find(sha);
    if (c == nullptr) return false;
    out->assign(c->begin(), c->end());
    return true;
}

// The held size must match as well. On failure out is left as it was, so a caller can append chunk
// after chunk and stop at the first that fails.
bool ApplianceModel::append_chunk(const Sha1& sha, std::uint32_t size, std::vector<std::uint8_t>* out) const {
    std::lock_guard lock(mutex_);
    const auto* c = chunks_.find(sha);
    if (c == nullptr || c->size() != size) return false;
    out->insert(out->end(), c->begin(), c->end());
    return true;
}

// True for an empty list. Only presence is tested here; place_section also compares the sizes.
bool ApplianceModel::holds_all(std::span<const ChunkRef> chunks) const {
    std::lock_guard lock(mutex_);
    return std::all_of(chunks.begin(), chunks.end(), [&](const ChunkRef& c) { return chunks_.contains(c.sha); });
}

std::size_t ApplianceModel::chunk_count() const {
    std::lock_guard lock(mutex_);
    return chunks_.size();
}

// Job 0 means that no job's byte counts are touched, and without a lacking flag a missing chunk is
// an error.
std::int32_t ApplianceModel::store_section(const std::string& storeKey, const std::string& objectKey,
                                           std::uint64_t offset, const std::vector<ChunkRef>& chunks) {
    return place_section(storeKey, objectKey, offset, chunks, 0, 0, 0);
}

// Fills a section by reference: its chunks are noted in placed and layout and the object's size
// grows, but no bytes are copied until settle runs. When lacking is given, a chunk that is not
// held sets it and the call returns success with the object unchanged, so such a caller must look
// at the flag and not at the status alone.
std::int32_t ApplianceModel::place_section(const std::string& storeKey, const std::string& objectKey,
                                           std::uint64_t offset, const std::vector<ChunkRef>& chunks,
                                           std::uint64_t jobId, std::uint64_t written, std::uint64_t stored,
                                           bool* lacking) {
    std::lock_guard lock(mutex_);
    if (lacking != nullptr) *lacking = false;
    Object* o = find_object(storeKey, objectKey);
    // Every chunk is looked up once; the object changes only when all are held. A chunk
    // that is not held outranks the other failures when the caller asks about it.
    const std::size_t first = o != nullptr ? o->placed.size() : 0;
    std::uint64_t size = 0;
    // After a size mismatch the loop goes on only for a caller that asked about missing chunks,
    // since one found later takes precedence. Nothing more is noted from then on.
    bool sizesAgree = true;
    for (std::size_t i = 0; i < chunks.size() && i < kLookAhead; ++i) chunks_.prefetch(chunks[i].sha);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (i + kLookAhead < chunks.size()) chunks_.prefetch(chunks[i + kLookAhead].sha);
        const ChunkRef& c = chunks[i];
        const auto* h = chunks_.find(c.sha);
        if (h == nullptr && lacking != nullptr) {
            // Drops what this call has noted. Earlier entries, still waiting to be copied in,
            // stay.
            if (o != nullptr) o->placed.resize(first);
            *lacking = true;
            return OSCLT_ERR_SUCCESS;
        }
        if (h == nullptr || h->size() != c.size) {
            if (lacking == nullptr) {
                if (o != nullptr) o->placed.resize(first);
                return o != nullptr ? OSCLT_ERR_INTERNAL_ERROR_ON_SERVER : OSCLT_ERR_OBJECT_KEY_NOT_FOUND;
            }
            sizesAgree = false;
        } else if (o != nullptr && sizesAgree) {
            // A chunk's place is the section's offset plus the sizes before it: at offset 1000,
            // chunks of 300 and 200 bytes land at 1000 and 1300. Appending keeps the order of
            // calls, so a later section over the same range wins in settle.
            o->placed.push_back({offset + size, *h});
        }
        size += c.size;
    }
    if (o == nullptr) return OSCLT_ERR_OBJECT_KEY_NOT_FOUND;
    // The object's room, left unwritten: the chunks' bytes are copied in when read.
    if (!sizesAgree || place_bytes(o, offset, size, false) == nullptr) {
        o->placed.resize(first);
        return OSCLT_ERR_INTERNAL_ERROR_ON_SERVER;
    }
    std::uint64_t at = offset;
    // Each insert takes the spot after the previous one as its hint, which suits rising offsets
    // and spares a search per chunk. An entry at the same offset is replaced.
    auto hint = o->layout.lower_bound(offset);
    for (const ChunkRef& c : chunks) {
        hint = std::next(o->layout.insert_or_assign(hint, at, c));
        at += c.size;
    }
    // mutex_ is held already, so the locked form is used. An unknown job is not reported; the
    // section stays placed.
    if (jobId != 0) count_job_bytes_locked(jobId, written, stored, 0);
    return OSCLT_ERR_SUCCESS;
}

// Lists the chunks that lie back to back from offset and fit whole into size bytes. For chunks of
// 100, 50 and 80 bytes from offset 0, a size of 200 gives the first two. If no chunk starts
// exactly at offset, the list is empty and the status is still success.
std::int32_t ApplianceModel::section_chunks(const std::string& storeKey, const std::string& objectKey,
                                            std::uint64_t offset, std::uint64_t size,
                                            std::vector<ChunkRef>* out) const {
    std::lock_guard lock(mutex_);
    const Object* o = find_object(storeKey, objectKey);
    if (o == nullptr) return OSCLT_ERR_OBJECT_KEY_NOT_FOUND;
    out->clear();
    std::uint64_t used = 0;
    for (auto c = o->layout.find(offset); c != o->layout.end() && c->first == offset + used; ++c) {
        if (used + c->second.size > size) break;
        out->push_back(c->second);
        used += c->second.size;
    }
    return OSCLT_ERR_SUCCESS;
}

bool ApplianceModel::has_chunk_prefix(std::span<const std::uint8_t> prefix) const {
    // A SHA-1 value has 20 bytes, so a longer prefix could not match and would not fit into low.
    if (prefix.empty() || prefix.size() > 20) return false;
    std::lock_guard lock(mutex_);
    Sha1 low{};
    // Filling up with zeros gives the lowest hash that begins with the prefix. For the bytes ab
    // cd, the first held hash not below abcd00... either begins with abcd or no held hash does.
    std::copy(prefix.begin(), prefix.end(), low.begin());
    // Chunks stored since the last query are sorted in here, so storing them does not pay for the
    // ordering.
    chunk_order_.insert(chunk_unordered_.begin(), chunk_unordered_.end());
    chunk_unordered_.clear();
    const auto c = chunk_order_.lower_bound(low);
    return c != chunk_order_.end() && std::equal(prefix.begin(), prefix.end(), c->begin());
}

// Notes a range that holds no data. A second hole at the same offset replaces the first, and a
// size of 0 is accepted without being noted.
std::int32_t ApplianceModel::record_hole(const std::string& storeKey, const std::string& objectKey,
                                         std::uint64_t offset, std::uint64_t size) {
    std::lock_guard lock(mutex_);
    Object* o = find_object(storeKey, objectKey);
    if (o == nullptr) return OSCLT_ERR_OBJECT_KEY_NOT_FOUND;
    if (offset > kMaxObjectBytes || size > kMaxObjectBytes - offset) return OSCLT_ERR_INTERNAL_ERROR_ON_SERVER;
    if (size == 0) return OSCLT_ERR_SUCCESS;
    o->holes[offset] = size;
    // A hole is part of the object: it counts in the object's size, as on an appliance,
    // so members holding different sections agree on the size.
    if (o->bytes.size() < offset + size) {
        if (!o->bytes.resize(offset + size)) return OSCLT_ERR_INTERNAL_ERROR_ON_SERVER;
        // Only DataSize follows the growth. DataStored, Version and the dates stay as they were,
        // since nothing was written.
        o->record.DataSize = o->bytes.size();
    }
    return OSCLT_ERR_SUCCESS;
}

// Turns the noted holes into a list of data and hole ranges starting at byte 0. For 200 bytes with
// a hole of 50 at 100, it gives data from 0 to 99, the hole from 100 to 149 and data from 150 to
// 199. at is the first byte not yet listed.
std::int32_t ApplianceModel::regions(const std::string& storeKey, const std::string& objectKey,
                                     std::vector<Region>* out) const {
    std::lock_guard lock(mutex_);
    const Object* o = find_object(storeKey, objectKey);
    if (o == nullptr) return OSCLT_ERR_OBJECT_KEY_NOT_FOUND;
    out->clear();
    std::uint64_t at = 0;
    for (const auto& [offset, size] : o->holes) {
        const std::uint64_t dataEnd = std::min<std::uint64_t>(offset, o->bytes.size());
        if (dataEnd > at) out->push_back({at, dataEnd - at, true});
        if (offset >= at) out->push_back({offset, size, false});
        at = std::max(at, offset + size);
    }
    if (o->bytes.size() > at) out->push_back({at, o->bytes.size() - at, true});
    std::erase_if(*out, [](const Region& r) { return r.size == 0; });
    return OSCLT_ERR_SUCCESS;
}

// Works out the record's summary afresh from the held records, so it must run after each change to
// the scratchpad. Partition 128 sets bit 0 of the variable mask, 190 bit 62 and 255 bit 63; for
// the fixed mask these are 512, 574 and 767. Other partitions count only towards the size on disk.
void ApplianceModel::note_scratchpad(Object* o) {
    std::uint64_t variable = 0, fixed = 0, disk = 0;
    for (const auto& [id, records] : o->scratchpad) {
        // Truncation can leave a partition behind without records, and such a partition must not
        // set its bit.
        if (records.empty()) continue;
        // Bits 0 to 62 select the first partition of the range plus the bit; bit 63 the
        // range's manifest partition (255 and 767).
        if (id >= 128 && id < 191) variable |= 1ULL << (id - 128);
        if (id == 255) variable |= 1ULL << 63;
        if (id >= 512 && id < 575) fixed |= 1ULL << (id - 512);
        if (id == 767) fixed |= 1ULL << 63;
        for (const auto& [offset, r] : records) disk += r.header.size() + r.data.size();
    }
    o->record.VariableBlockScratchPadBitMask = variable;
    o->record.FixedBlockScratchPadBitMask = fixed;
    o->record.ScratchPadSizeOnDisk = disk;
}

// Stores a record or a part of one. A start of 0 replaces whatever was held at that offset; any
// other start is joined to the held record, whose first header is kept. When joining, the header
// must have at least 18 bytes, as bytes 10 to 17 are rewritten in place.
std::int32_t ApplianceModel::scratch_put(const std::string& storeKey, const std::string& objectKey,
                                         std::uint16_t partition, std::uint64_t offset, std::uint32_t start,
                                         std::span<const std::uint8_t> header, std::span<const std::uint8_t> data) {
    std::lock_guard lock(mutex_);
    Object* o = find_object(storeKey, objectKey);
    if (o == nullptr) return OSCLT_ERR_OBJECT_KEY_NOT_FOUND;
    ScratchRecord& r = o->scratchpad[partition][offset];
    if (start == 0) {
        r.header.assign(header.begin(), header.end());
        r.data.assign(data.begin(), data.end());
        note_scratchpad(o);
        return OSCLT_ERR_SUCCESS;
    }
    if (r.header.empty()) r.header.assign(header.begin(), header.end());
    // Grows the record when the part ends beyond it and does not shrink it otherwise. A gap before
    // start is filled with zeros.
    if (r.data.size() < start + data.size()) r.data.resize(start + data.size());
    std::copy(data.begin(), data.end(), r.data.begin() + start);
    // The held record starts at 0 and counts every byte it holds.
    std::fill(r.header.begin() + 10, r.header.begin() + 14, 0);
    const auto n = static_cast<std::uint32_t>(r.data.size());
    // The length goes in with its high byte first: 300 bytes give 0, 0, 1 and 44.
    for (int i = 0; i < 4; ++i) r.header[14 + i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
    note_scratchpad(o);
    return OSCLT_ERR_SUCCESS;
}

std::int32_t ApplianceModel::scratch_records(const std::string& storeKey, const std::string& objectKey,
                                             std::uint16_t partition, std::uint64_t from,
                                             std::vector<ScratchRecord>* out) const {
    std::lock_guard lock(mutex_);
    const Object* o = find_object(storeKey, objectKey);
    if (o == nullptr) return OSCLT_ERR_OBJECT_KEY_NOT_FOUND;
    out->clear();
    const auto p = o->scratchpad.find(partition);
    // A partition that was not written to is not an error: the list comes back empty.
    if (p == o->scratchpad.end()) return OSCLT_ERR_SUCCESS;
    for (auto r = p->second.lower_bound(from); r != p->second.end(); ++r) out->push_back(r->second);
    return OSCLT_ERR_SUCCESS;
}

// Drops the records that start at offset or later. One that starts earlier stays whole, even if
// its data reaches further.
std::int32_t ApplianceModel::scratch_truncate(const std::string& storeKey, const std::string& objectKey,
                                              std::uint16_t partition, std::uint64_t offset) {
    std::lock_guard lock(mutex_);
    Object* o = find_object(storeKey, objectKey);
    if (o == nullptr) return OSCLT_ERR_OBJECT_KEY_NOT_FOUND;
    const auto p = o->scratchpad.find(partition);
    if (p != o->scratchpad.end()) p->second.erase(p->second.lower_bound(offset), p->second.end());
    note_scratchpad(o);
    return OSCLT_ERR_SUCCESS;
}

// Cuts the object at size; a larger size does not grow it and leaves the record unstamped. The
// noted chunks are cut before the bytes, so a later settle cannot write past the new end.
std::int32_t ApplianceModel::truncate_bytes(const std::string& storeKey, const std::string& objectKey,
                                            std::uint64_t size) {
    std::lock_guard lock(mutex_);
    Object* o = find_object(storeKey, objectKey);
    if (o == nullptr) return OSCLT_ERR_OBJECT_KEY_NOT_FOUND;
    o->layout.erase(o->layout.lower_bound(size), o->layout.end());
    // Placed chunks are cut as the bytes would be.
    std::erase_if(o->placed, [&](const Placed& p) { return p.offset >= size; });
    // A chunk that straddles the cut keeps its front part: 50 bytes placed at 80 and cut at 100
    // leave 20. Only this object's view is shortened; the chunk in the table stays whole.
    for (Placed& p : o->placed)
        if (p.offset + p.from.size() > size) p.from = p.from.first(static_cast<std::size_t>(size - p.offset));
    if (size < o->bytes.size()) {
        if (!o->bytes.resize(size)) return OSCLT_ERR_INTERNAL_ERROR_ON_SERVER;
        o->record.DataSize = o->record.DataStored = size;
        o->record.DataLastModifiedDateUTC = today();
        ++o->record.Version;
    }
    return OSCLT_ERR_SUCCESS;
}

// Touches the metadata's size and date only. Version and the data's date follow writes to the
// bytes.
std::int32_t ApplianceModel::set_meta(const std::string& storeKey, const std::string& objectKey,
                                      std::span<const std::uint8_t> meta) {
    std::lock_guard lock(mutex_);
    Object* o = find_object(storeKey, objectKey);
    if (o == nullptr) return OSCLT_ERR_OBJECT_KEY_NOT_FOUND;
    o->meta.assign(meta.begin(), meta.end());
    o->record.ObjectMeta.MetaSize = static_cast<std::uint32_t>(o->meta.size());
    o->record.MetaLastModifiedDateUTC = today();
    return OSCLT_ERR_SUCCESS;
}

std::int32_t ApplianceModel::meta(const std::string& storeKey, const std::string& objectKey,
                                  std::vector<std::uint8_t>* out) const {
    std::lock_guard lock(mutex_);
    const Object* o = find_object(storeKey, objectKey);
    if (o == nullptr) return OSCLT_ERR_OBJECT_KEY_NOT_FOUND;
    *out = o->meta;
    return OSCLT_ERR_SUCCESS;
}

std::int32_t ApplianceModel::set_tags(const std::string& storeKey, const std::string& objectKey,
                                      const std::string& tags) {
    std::lock_guard lock(mutex_);
    Object* o = find_object(storeKey, objectKey);
    if (o == nullptr) return OSCLT_ERR_OBJECT_KEY_NOT_FOUND;
    // The tags are built in a fresh list, so a text that is too long or holds a zero byte is
    // refused with the old tags intact.
    OSCMN_sTagListType t{};
    if (!set_counted(&t.StringSize, t.String, sizeof t.String, tags))
        return OSCLT_ERR_INTERNAL_ERROR_ON_SERVER;
    o->record.TagList = t;
    o->record.MetaLastModifiedDateUTC = today();
    return OSCLT_ERR_SUCCESS;
}

std::int32_t ApplianceModel::set_object_teaming(const std::string& storeKey, const std::string& objectKey,
                                                const OSCMN_sObjectTeamingType& teaming) {
    std::lock_guard lock(mutex_);
    Object* o = find_object(storeKey, objectKey);
    if (o == nullptr) return OSCLT_ERR_OBJECT_KEY_NOT_FOUND;
    o->record.ObjectTeaming = teaming;
    return OSCLT_ERR_SUCCESS;
}

// Job ids come from one counter for all stores, which lets the later calls find a job by its id
// alone. JobObjectDataSize is the object's size at the start and is not updated as bytes arrive.
std::int32_t ApplianceModel::start_data_job(const std::string& storeKey, const std::string& objectKey,
                                            const OSCMN_sObjectDataJobTeamingType& teaming,
                                            std::uint64_t* jobId) {
    std::lock_guard lock(mutex_);
    const auto s = stores_.find(storeKey);
    if (s == stores_.end()) return OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND;
    const auto o = s->second.objects.find(objectKey);
    if (o == s->second.objects.end()) return OSCLT_ERR_OBJECT_KEY_NOT_FOUND;
    OSCMN_sObjectDataJobType job{};
    job.DataJobId = next_job_id_++;
    job.ObjectKey = o->second.record.Key;
    job.JobStartedDateUTC = today();
    job.JobStatus = OSCMN_JOB_STATUS_RUNNING;
    job.JobObjectDataSize = o->second.record.DataSize;
    job.DataJobTeaming = teaming;
    job.TransportProtocol = OSCMN_JOB_TRANSPORT_TCPIP;
    s->second.jobs.push_back(job);
    *jobId = job.DataJobId;
    return OSCLT_ERR_SUCCESS;
}

// Searches the jobs of every store, as the caller gives just the id. The object is found again by
// its key to record how much it stores at the end; if it has been deleted, JobObjectDataStored
// keeps its value.
std::int32_t ApplianceModel::finish_data_job(std::uint64_t jobId, OSCMN_eJobStatusType status,
                                             std::int32_t statusCode) {
    std::lock_guard lock(mutex_);
    for (auto& [key, s] : stores_)
        for (auto& job : s.jobs)
            if (job.DataJobId == jobId) {
                job.JobStatus = status;
                job.JobStatusCode = statusCode;
                job.JobStoppedDateUTC = today();
                const auto o = s.objects.find(key_of(job.ObjectKey));
                if (o != s.objects.end()) job.JobObjectDataStored = o->second.record.DataStored;
                return OSCLT_ERR_SUCCESS;
            }
    return OSCLT_ERR_INTERNAL_ERROR_ON_SERVER;
}

std::int32_t ApplianceModel::count_job_bytes(std::uint64_t jobId, std::uint64_t written, std::uint64_t stored,
                                             std::uint64_t read) {
    std::lock_guard lock(mutex_);
    return count_job_bytes_locked(jobId, written, stored, read);
}

// For callers that hold mutex_ already, such as place_section. The amounts are added to the job's
// running totals. Bytes read count equally as raw and deduplicated, so the read ratio is 10,
// meaning 1 to 1, once anything has been read.
std::int32_t ApplianceModel::count_job_bytes_locked(std::uint64_t jobId, std::uint64_t written, std::uint64_t stored,
                                                    std::uint64_t read) {
    for (auto& [key, s] : stores_)
        for (auto& job : s.jobs)
            if (job.DataJobId == jobId) {
                // For 1000 bytes written and 300 stored, the write ratio is 10000 / 300 = 33, read
                // as 3.3 to 1. While nothing is stored the ratio is left alone, which avoids
                // dividing by zero.
                OSCMN_sJobStatisticsType& st = job.JobStatistics;
                st.BytesWritten += written;
                st.DedupedBytesWritten += stored;
                st.WriteBytesTransmitted += written;
                st.BytesRead += read;
                st.DedupedBytesRead += read;
                st.ReadBytesReceived += read;
                // Ratios of the bytes seen to the bytes kept, in tenths.
                if (st.DedupedBytesWritten != 0)
                    st.DedupeWriteRatioTimesTen = st.BytesWritten * 10 / st.DedupedBytesWritten;
                if (st.DedupedBytesRead != 0) st.DedupeReadRatioTimesTen = st.BytesRead * 10 / st.DedupedBytesRead;
                return OSCLT_ERR_SUCCESS;
            }
    return OSCLT_ERR_INTERNAL_ERROR_ON_SERVER;
}

std::vector<OSCMN_sObjectDataJobType> ApplianceModel::data_jobs(const std::string& storeKey) const {
    std::lock_guard lock(mutex_);
    const auto s = stores_.find(storeKey);
    return s == stores_.end() ? std::vector<OSCMN_sObjectDataJobType>{} : s->second.jobs;
}

// The calls ending in _new hand over the reference to the value they are given, so releasing root
// at the end frees the whole tree.
std::string ApplianceModel::to_json() const {
    std::lock_guard lock(mutex_);
    json_t* root = json_array();
    for (const auto& [key, s] : stores_) {
        json_t* js = json_object();
        json_object_set_new(js, "key", json_string(key.c_str()));
        json_object_set_new(js, "id", json_integer(static_cast<json_int_t>(s.record.Id)));
        json_object_set_new(js, "teamed", json_boolean(s.record.TeamingPolicy.IsTeamed));
        if (s.record.TeamingPolicy.IsTeamed) {
            json_object_set_new(
                js, "team_uuid",
                json_string(hex(s.record.ObjectStoreTeaming.TeamedObjectStoreUUID.UUID, 16).c_str()));
            json_object_set_new(js, "team_member_index",
                                json_integer(s.record.ObjectStoreTeaming.TeamMemberIndex));
        }
        json_t* objs = json_array();
        for (const auto& [okey, o] : s.objects) {
            json_t* jo = json_object();
            json_object_set_new(jo, "key", json_string(okey.c_str()));
            // Chunks still waiting in placed are counted, because place_section has already grown
            // the bytes. No settle is needed for this.
            json_object_set_new(jo, "size", json_integer(static_cast<json_int_t>(o.bytes.size())));
            json_object_set_new(jo, "meta_size", json_integer(static_cast<json_int_t>(o.meta.size())));
            json_object_set_new(jo, "tags",
                                json_stringn(o.record.TagList.String,
                                             std::min<std::size_t>(o.record.TagList.StringSize, 511)));
            json_array_append_new(objs, jo);
        }
        json_object_set_new(js, "objects", objs);
        json_t* jobs = json_array();
        for (const auto& job : s.jobs) {
            json_t* jj = json_object();
            json_object_set_new(jj, "id", json_integer(static_cast<json_int_t>(job.DataJobId)));
            json_object_set_new(jj, "object", json_string(key_of(job.ObjectKey).c_str()));
            json_object_set_new(jj, "status", json_integer(job.JobStatus));
            json_object_set_new(jj, "status_code", json_integer(job.JobStatusCode));
            const OSCMN_sJobStatisticsType& st = job.JobStatistics;
            json_object_set_new(jj, "bytes_written", json_integer(static_cast<json_int_t>(st.BytesWritten)));
            json_object_set_new(jj, "bytes_stored", json_integer(static_cast<json_int_t>(st.DedupedBytesWritten)));
            json_object_set_new(jj, "bytes_read", json_integer(static_cast<json_int_t>(st.BytesRead)));
            json_array_append_new(jobs, jj);
        }
        json_object_set_new(js, "data_jobs", jobs);
        json_array_append_new(root, js);
    }
    // json_dumps gives a null pointer on failure, which becomes an empty list here. Otherwise the
    // text is allocated for the caller, hence the free.
    char* text = json_dumps(root, JSON_COMPACT);
    std::string out = text != nullptr ? text : "[]";
    free(text);
    json_decref(root);
    return out;
}


std::int32_t ApplianceModel::set_object_creator(const std::string& storeKey, const std::string& objectKey,
                                                const OSCMN_sCredentialsType& creator) {
    std::lock_guard lock(mutex_);
    Object* o = find_object(storeKey, objectKey);
    if (o == nullptr) return OSCLT_ERR_OBJECT_KEY_NOT_FOUND;
    o->creator = kept_credentials(creator);
    return OSCLT_ERR_SUCCESS;
}

// An unknown object gives a zeroed record rather than an error.
OSCMN_sCredentialsType ApplianceModel::object_creator(const std::string& storeKey, const std::string& objectKey) const {
    std::lock_guard lock(mutex_);
    const Object* o = find_object(storeKey, objectKey);
    return o == nullptr ? OSCMN_sCredentialsType{} : o->creator;
}

// Finds the job by id over all stores and blanks the password before keeping the credentials. An
// unknown id is reported as an invalid job reference, unlike in finish_data_job, which reports an
// internal error.
std::int32_t ApplianceModel::set_data_job_client(std::uint64_t jobId, const OSCMN_sCredentialsType& credentials,
                                                 const OSCMN_sAddressType& address) {
    std::lock_guard lock(mutex_);
    for (auto& [key, s] : stores_)
        for (OSCMN_sObjectDataJobType& job : s.jobs)
            if (job.DataJobId == jobId) {
                job.JobReceivedFromCredentials = kept_credentials(credentials);
                job.JobReceivedFromAddress = address;
                return OSCLT_ERR_SUCCESS;
            }
    return OSCLT_ERR_INVALID_JOB_REFERENCE;
}

std::int32_t ApplianceModel::set_data_job_reference(std::uint64_t jobId, const OSCMN_sStringType& reference) {
    std::lock_guard lock(mutex_);
    for (auto& [key, s] : stores_)
        for (OSCMN_sObjectDataJobType& job : s.jobs)
            if (job.DataJobId == jobId) {
                job.JobReference = reference;
                return OSCLT_ERR_SUCCESS;
            }
    return OSCLT_ERR_INVALID_JOB_REFERENCE;
}

}  // namespace vederivi_sim
