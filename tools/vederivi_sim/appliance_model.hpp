// What one simulated appliance holds behind its wire: object stores, their objects
// (bytes, meta data, tag list, teaming record), the history of data jobs and the binding
// of teamed stores to their team UUID. The interface speaks the library's public
// records, so teaming tests can seed and inspect a member without going through frames.
// Every call is thread-safe; results are copies.
#pragma once

#include <cstdint>
#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "sha_table.hpp"
#include "vederivi/oscmn_types.h"

namespace vederivi_sim {

// Fills a counted string field; false when the text does not fit below the field size.
bool set_counted(std::uint32_t* size, char* field, std::size_t fieldSize, std::string_view text);
std::string counted_text(std::uint32_t size, const char* field, std::size_t fieldSize);

// An object's bytes in memory of their own that grows in place where it can: an object
// written section by section would otherwise be copied and cleared at every doubling.
// Bytes between the size and the room kept are always zero.
class ObjectBytes {
  public:
    ObjectBytes() = default;
    ObjectBytes(const ObjectBytes&) = delete;
    ObjectBytes& operator=(const ObjectBytes&) = delete;
    ObjectBytes(ObjectBytes&& o) noexcept;
    ObjectBytes& operator=(ObjectBytes&& o) noexcept;
    ~ObjectBytes();

    std::size_t size() const { return size_; }
    // Changes with every change that may have been made to the bytes (and differs
    // between any two ObjectBytes), so a digest of them can tell it is still theirs.
    std::uint64_t version() const { return version_; }
    // For bytes about to be changed: memory of their own first while they are lent.
    std::uint8_t* data() {
        version_ = next_version();
        return own() ? data_ : nullptr;
    }
    const std::uint8_t* data() const { return data_; }
    const std::uint8_t* begin() const { return data_; }
    const std::uint8_t* end() const { return data_ + size_; }
    // New bytes are zero; false when the memory could not be had. `populate` backs the
    // new bytes with memory at once, for bytes about to be written.
    bool resize(std::size_t n, bool populate = false);

    // Lends the bytes as they are now to a send that hands their pages to the kernel
    // (vmsplice): the socket reads them when the peer does, after the model is unlocked.
    // While a returned token is kept, a change first moves the bytes to fresh memory
    // and lets the old mapping go; the pages the kernel holds keep what was sent.
    std::shared_ptr<const void> lend() const;

  private:
    // False when lent bytes could not be moved to memory of their own.
    bool own();
    static std::uint64_t next_version();

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t room_ = 0;
    mutable std::shared_ptr<const int> lent_;
    std::uint64_t version_ = next_version();
};

// Blocks of chunk memory backed ahead of need by a thread of their own, so a store that
// fills a block takes the next one ready instead of waiting for thousands of fresh pages
// to be faulted in. The thread starts with the first block taken and keeps a few spare.
class SpareBlocks {
  public:
    SpareBlocks() = default;
    SpareBlocks(const SpareBlocks&) = delete;
    SpareBlocks& operator=(const SpareBlocks&) = delete;
    ~SpareBlocks();

    // A backed block of kSize zero bytes; one made on the spot when none is spare.
    // False when no memory could be had.
    bool take(ObjectBytes* out);

    static constexpr std::size_t kSize = std::size_t{16} << 20;
    static constexpr std::size_t kKept = 2;

  private:
    void thread_main();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<ObjectBytes> ready_;
    bool stopping_ = false;
    bool failed_ = false;  // the last block could not be had: made on the spot from then on
    std::thread thread_;
};

class ApplianceModel {
  public:
    // Stores. The key comes from the record; Id and ConfigState are assigned here.
    std::int32_t create_store(const OSCMN_sObjectStoreType& store);
    // Refused while the store holds objects.
    std::int32_t delete_store(const std::string& storeKey);
    // Replaces a held store's record (found by its key); Id and creation date stay.
    std::int32_t replace_store(const OSCMN_sObjectStoreType& store);
    std::optional<OSCMN_sObjectStoreType> store(const std::string& storeKey) const;
    // Puts a store in another configuration state (one caught mid-change).
    std::int32_t set_store_state(const std::string& storeKey, OSCMN_eConfigStateType state);
    std::vector<OSCMN_sObjectStoreType> stores() const;

    // Teamed binding: the store answers for this team UUID with this member index.
    std::int32_t bind_team(const std::string& storeKey, const OSCMN_sObjectStoreTeamingType& teaming);
    std::optional<std::string> store_for_team(const OSCMN_sTeamingUUIDType& uuid) const;

    // Objects. The record's pMetaData is ignored on the way in and null on the way out.
    std::int32_t create_object(const std::string& storeKey, const OSCMN_sObjectType& object,
                               std::span<const std::uint8_t> meta = {});
    std::int32_t delete_object(const std::string& storeKey, const std::string& objectKey);
    std::optional<OSCMN_sObjectType> object(const std::string& storeKey, const std::string& objectKey) const;
    std::vector<OSCMN_sObjectType> objects(const std::string& storeKey) const;
    std::int32_t write_bytes(const std::string& storeKey, const std::string& objectKey, std::uint64_t offset,
                             std::span<const std::uint8_t> bytes);
    // The same write from a buffer the caller would let the model take over. Objects
    // keep memory of their own that grows in place, so the bytes are copied and `bytes`
    // is left as it was.
    std::int32_t write_bytes_taking(const std::string& storeKey, const std::string& objectKey,
                                    std::uint64_t offset, std::vector<std::uint8_t>& bytes);
    std::int32_t read_bytes(const std::string& storeKey, const std::string& objectKey, std::uint64_t offset,
                            std::uint64_t size, std::vector<std::uint8_t>* out) const;
    // The same bytes without a copy: a view into the object that stays valid while `hold`
    // keeps the model locked, and keeps its bytes while `lent` is kept (ObjectBytes::lend).
    // With `following`, also the bytes after them, as many as `size` at most, and the
    // bytes' version (ObjectBytes::version), both under the same lock.
    std::int32_t share_bytes(const std::string& storeKey, const std::string& objectKey, std::uint64_t offset,
                             std::uint64_t size, std::span<const std::uint8_t>* out,
                             std::unique_lock<std::mutex>* hold, std::shared_ptr<const void>* lent = nullptr,
                             std::span<const std::uint8_t>* following = nullptr,
                             std::uint64_t* version = nullptr) const;
    // A clone's copy: extents of objects of the store, one after the other, written into
    // `objectKey` from `offset` on, at most `room` bytes in all, straight from object to
    // object. Copying stops at the first extent that runs past its object's end (*past)
    // or past the room (*partial); *stopped is that extent's index (from.size() when
    // none) and *copied the bytes written. A missing parent holds no bytes.
    struct Extent {
        std::string objectKey;
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
    };
    std::int32_t copy_extents(const std::string& storeKey, const std::string& objectKey, std::uint64_t offset,
                              std::uint64_t room, std::span<const Extent> from, std::uint64_t* copied,
                              std::size_t* stopped, bool* past, bool* partial);
    // Cuts the object's bytes at `size` (a no-op when it is shorter).
    std::int32_t truncate_bytes(const std::string& storeKey, const std::string& objectKey, std::uint64_t size);
    std::int32_t set_meta(const std::string& storeKey, const std::string& objectKey,
                          std::span<const std::uint8_t> meta);
    std::int32_t meta(const std::string& storeKey, const std::string& objectKey,
                      std::vector<std::uint8_t>* out) const;
    std::int32_t set_tags(const std::string& storeKey, const std::string& objectKey, const std::string& tags);
    std::int32_t set_object_teaming(const std::string& storeKey, const std::string& objectKey,
                                    const OSCMN_sObjectTeamingType& teaming);
    // The credentials an object was created with (kept without the password), for the
    // created-by filter of object listings.
    std::int32_t set_object_creator(const std::string& storeKey, const std::string& objectKey,
                                    const OSCMN_sCredentialsType& creator);
    OSCMN_sCredentialsType object_creator(const std::string& storeKey, const std::string& objectKey) const;

    // The member's chunk store, by SHA-1, and where each object's stored sections put
    // their chunks (object offset to chunk).
    using Sha1 = std::array<std::uint8_t, 20>;
    struct ShaHash {  // a SHA-1's first bytes are as good a hash as any
        std::size_t operator()(const Sha1& sha) const;
    };
    struct ChunkRef {
        Sha1 sha;
        std::uint32_t size;
    };
    bool has_chunk(const Sha1& sha) const;
    // A chunk already held is kept as it is; true when the chunk was new.
    bool put_chunk(const Sha1& sha, std::span<const std::uint8_t> bytes);
    // Room in the chunk store for chunks that are checked before they are put: for each
    // size, memory that lives as long as the model. Room left unused is not given back.
    // Null entries when the memory could not be had.
    void reserve_chunk_room(std::span<const std::uint32_t> sizes, std::vector<std::uint8_t*>* out);
    // Puts chunks whose bytes were written into reserved room (chunks[i] at at[i]); a
    // chunk already held keeps its bytes. Returns the bytes of the chunks that were new.
    std::uint64_t adopt_chunks(std::span<const ChunkRef> chunks, std::span<std::uint8_t* const> at);
    // For each SHA-1, whether the chunk is held.
    void held_chunks(std::span<const Sha1> shas, std::vector<bool>* out) const;
    bool chunk(const Sha1& sha, std::vector<std::uint8_t>* out) const;
    // Appends a held chunk of this size to `out`; false (and nothing appended) otherwise.
    bool append_chunk(const Sha1& sha, std::uint32_t size, std::vector<std::uint8_t>* out) const;
    bool holds_all(std::span<const ChunkRef> chunks) const;
    std::size_t chunk_count() const;
    // A stored section: its chunks (all held) become the object's bytes at `offset`.
    std::int32_t store_section(const std::string& storeKey, const std::string& objectKey, std::uint64_t offset,
                               const std::vector<ChunkRef>& chunks);
    // store_section that, on success, has the data job `jobId` (none when 0) count the
    // bytes as count_job_bytes would. With `lacking`, a section with a chunk that is not
    // held is left unstored with success and *lacking set (what holds_all would say
    // first), in the same look at the chunk store.
    std::int32_t place_section(const std::string& storeKey, const std::string& objectKey, std::uint64_t offset,
                               const std::vector<ChunkRef>& chunks, std::uint64_t jobId, std::uint64_t written,
                               std::uint64_t stored, bool* lacking = nullptr);
    // Whole chunks of stored sections from `offset` while they fit in `size` bytes.
    std::int32_t section_chunks(const std::string& storeKey, const std::string& objectKey, std::uint64_t offset,
                                std::uint64_t size, std::vector<ChunkRef>* out) const;

    // Whether a held chunk's SHA-1 starts with these bytes (a bid's key hash).
    bool has_chunk_prefix(std::span<const std::uint8_t> prefix) const;
    // A section another member stores: a hole in this member's copy of the object.
    std::int32_t record_hole(const std::string& storeKey, const std::string& objectKey, std::uint64_t offset,
                             std::uint64_t size);
    // The object's regions in offset order: what it holds, and its holes.
    struct Region {
        std::uint64_t offset;
        std::uint64_t size;
        bool hasData;
    };
    std::int32_t regions(const std::string& storeKey, const std::string& objectKey, std::vector<Region>* out) const;

    // Scratchpad of an object: per partition, records by partition offset, each kept as
    // its 40-byte header (start of record data 0) and its data. A frame whose data starts
    // later in the record fills the held record from there.
    struct ScratchRecord {
        std::vector<std::uint8_t> header;
        std::vector<std::uint8_t> data;
    };
    std::int32_t scratch_put(const std::string& storeKey, const std::string& objectKey, std::uint16_t partition,
                             std::uint64_t offset, std::uint32_t start, std::span<const std::uint8_t> header,
                             std::span<const std::uint8_t> data);
    // Records of a partition from `from` on, in offset order.
    std::int32_t scratch_records(const std::string& storeKey, const std::string& objectKey, std::uint16_t partition,
                                 std::uint64_t from, std::vector<ScratchRecord>* out) const;
    std::int32_t scratch_truncate(const std::string& storeKey, const std::string& objectKey, std::uint16_t partition,
                                  std::uint64_t offset);

    // Data jobs: started on an object, finished with a status; kept as history per store.
    std::int32_t start_data_job(const std::string& storeKey, const std::string& objectKey,
                                const OSCMN_sObjectDataJobTeamingType& teaming, std::uint64_t* jobId);
    std::int32_t finish_data_job(std::uint64_t jobId, OSCMN_eJobStatusType status, std::int32_t statusCode);
    std::vector<OSCMN_sObjectDataJobType> data_jobs(const std::string& storeKey) const;
    // Adds to a data job's statistics: bytes the client wrote, the part of them the
    // appliance had to store anew (the rest deduplicated), and bytes read back.
    std::int32_t count_job_bytes(std::uint64_t jobId, std::uint64_t written, std::uint64_t stored,
                                 std::uint64_t read);
    // Where a data job came from: the client's credentials (kept without the password)
    // and address.
    std::int32_t set_data_job_client(std::uint64_t jobId, const OSCMN_sCredentialsType& credentials,
                                     const OSCMN_sAddressType& address);
    // The reference the client gave the job when it started it.
    std::int32_t set_data_job_reference(std::uint64_t jobId, const OSCMN_sStringType& reference);

    // Client permissions (with the password text the client's login must match) and the
    // clients allowed on each store.
    std::int32_t create_client(const OSCMN_sClientPermissionsType& permissions, const std::string& password);
    std::int32_t modify_client(const OSCMN_sClientPermissionsType& permissions);
    std::int32_t set_client_password(const std::string& id, const std::string& password);
    std::int32_t delete_client(const std::string& id);
    std::optional<OSCMN_sClientPermissionsType> client(const std::string& id) const;
    std::vector<OSCMN_sClientPermissionsType> clients() const;
    std::optional<std::string> client_password(const std::string& id) const;
    std::int32_t allow_client(const std::string& storeKey, const std::string& id, bool allowed);
    std::int32_t store_clients(const std::string& storeKey, std::vector<std::string>* out) const;

    // Copy jobs, run at once: the origin store records the job; the destination model
    // (this one when null) records it too with its own id and takes the bytes when it
    // holds the destination store and object, and the job is completed. Otherwise the
    // origin's record shows the job cancelled with the reason. Both records carry the
    // dates of the run and no passwords.
    std::int32_t queue_copy(OSCMN_sObjectCopyJobType job, std::uint64_t* originId,
                            ApplianceModel* destination = nullptr);
    std::vector<OSCMN_sObjectCopyJobType> copy_jobs(const std::string& storeKey, bool origin) const;
    // A completed job cannot be cancelled; an unknown one is not found.
    std::int32_t cancel_copy(const std::string& storeKey, std::uint64_t id, bool origin);

    // Teaming UUIDs from a generator seeded per member, so runs repeat; never blank.
    OSCMN_sTeamingUUIDType next_uuid();
    static constexpr std::uint64_t kDefaultUuidSeed = 0x7665646572697669ULL;
    void seed_uuids(std::uint64_t seed);
    // The default teaming policy the appliance hands out.
    OSCMN_sTeamingPolicyType default_teaming_policy() const;
    void set_default_teaming_policy(const OSCMN_sTeamingPolicyType& policy);

    // The clock the model stamps records with (seconds since the epoch, UTC).
    void set_now(std::function<std::int64_t()> now);

    std::string to_json() const;

  private:
    // A stored chunk's bytes owed to an object at `offset`: sections refer to the chunk
    // store, and their bytes are copied into the object only when its bytes are asked for.
    struct Placed {
        std::uint64_t offset;
        std::span<const std::uint8_t> from;
    };
    struct Object {
        OSCMN_sObjectType record{};
        // The bytes as written, except for `placed`, which is applied over them in order
        // (see settle). Both change under readers that hold the model locked.
        mutable ObjectBytes bytes;
        mutable std::vector<Placed> placed;
        std::vector<std::uint8_t> meta;
        std::map<std::uint64_t, ChunkRef> layout;  // object offset of each stored chunk
        std::map<std::uint16_t, std::map<std::uint64_t, ScratchRecord>> scratchpad;
        std::map<std::uint64_t, std::uint64_t> holes;  // offset to size
        OSCMN_sCredentialsType creator{};
    };
    struct Store {
        OSCMN_sObjectStoreType record{};
        std::map<std::string, Object> objects;
        std::vector<OSCMN_sObjectDataJobType> jobs;
        std::set<std::string> clients;
        std::vector<OSCMN_sObjectCopyJobType> originCopies;
        std::vector<OSCMN_sObjectCopyJobType> destinationCopies;
    };
    struct Client {
        OSCMN_sClientPermissionsType record{};
        std::string password;
    };
    std::map<std::string, Client> clients_;
    Object* find_object(const std::string& storeKey, const std::string& objectKey);
    std::int32_t write_into(const std::string& storeKey, const std::string& objectKey, std::uint64_t offset,
                            std::span<const std::uint8_t> bytes);
    const Object* find_object(const std::string& storeKey, const std::string& objectKey) const;
    // Room for `size` bytes at `offset` of the object, grown as needed and stamped as
    // written; null when the object could not hold them.
    std::uint8_t* place_bytes(Object* o, std::uint64_t offset, std::uint64_t size, bool populate = true);
    // Copies the chunks placed in the object into its bytes; called with mutex_ held
    // before the bytes are read or written. False when they could not be written (no
    // memory for lent bytes to move to).
    static bool settle(const Object& o);
    // The object record's scratchpad masks and size on disk follow the partitions it holds.
    static void note_scratchpad(Object* o);
    OSCMN_sDateType today() const;

    mutable std::mutex mutex_;
    std::map<std::string, Store> stores_;
    // Chunks by SHA-1 in a flat table (a store holds many, each looked up several times
    // per section), and their SHA-1s in order for the prefix searches of bids, put in
    // order only when a bid asks (chunk_unordered_ holds those not yet in order).
    ShaTable<std::span<const std::uint8_t>> chunks_;
    // The chunks' bytes, packed into large blocks that live as long as the model.
    std::vector<ObjectBytes> chunk_blocks_;
    std::size_t chunk_block_free_ = 0;
    SpareBlocks spare_blocks_;
    // Room for `size` more chunk bytes in the last block (a new block when it lacks
    // them); null when no memory could be had. Called with mutex_ held.
    std::uint8_t* chunk_room(std::size_t size);
    std::int32_t count_job_bytes_locked(std::uint64_t jobId, std::uint64_t written, std::uint64_t stored,
                                        std::uint64_t read);
    mutable std::set<Sha1> chunk_order_;
    mutable std::vector<Sha1> chunk_unordered_;
    std::uint64_t next_store_id_ = 1;
    std::uint64_t next_object_id_ = 1;
    std::uint64_t next_job_id_ = 1;
    std::uint64_t next_copy_id_ = 1;
    std::uint64_t uuid_state_ = kDefaultUuidSeed;
    OSCMN_sTeamingPolicyType default_policy_{};
    std::function<std::int64_t()> now_;
};

// A date record of a UTC time.
OSCMN_sDateType date_of(std::int64_t secondsSinceEpoch);

}  // namespace vederivi_sim
