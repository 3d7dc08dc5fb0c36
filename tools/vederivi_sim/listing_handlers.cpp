// Object and data-job listings as the appliance answers them: pages of objects with
// their meta data packed into one block, pages of data jobs, and the two counts.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "filters.hpp"
#include "handlers.hpp"
#include "vederivi/osclt_protocol_records_ext.h"
#include "vederivi/osclt_protocol_sim.h"

namespace vederivi_sim {
namespace {

// Set directly as the reply status, without the library-code translation the other refusals go
// through, when a request field is missing or malformed.
constexpr std::uint16_t kStatusInvalidFrame = 2;
// Handles of this member's object and job lists: the magic (from version 5) and the
// index of the next entry as waypoint id.
constexpr std::uint64_t kHandleMagic = 0x4F424A4C49535448ULL;

// Used in both directions: as the record size a request's handle must announce and as the size
// prefix of the handle in the reply, so the two cannot drift apart.
std::uint32_t handle_size(std::uint8_t v) { return v >= 6 ? 37 : v == 5 ? 16 : 8; }
std::uint32_t object_filter_size(std::uint8_t v) { return v >= 11 ? 2144 : v >= 5 ? 1359 : 838; }
std::uint32_t job_filter_size(std::uint8_t v) { return v >= 11 ? 8381 : v >= 6 ? 8121 : 3117; }
std::uint32_t object_size(std::uint8_t v) { return v >= 7 ? 979 : v == 6 ? 955 : v == 5 ? 859 : 840; }
// The table starts at version 4, so v must be at least 4, the lowest first version in the rows
// below. Versions above 11 share the last entry: v = 12 becomes 11, index 7, size 12019.
std::uint32_t job_size(std::uint8_t v) {
    constexpr std::uint32_t kSizes[8] = {1563, 8084, 8256, 8896, 8949, 8950, 8950, 12019};
    return kSizes[std::min<std::uint8_t>(v, 11) - 4];
}
// The byte must be exactly 0 or 1. A 2 is a violation and leaves `out` untouched, so callers keep
// their initial false.
bool take_bool(Simulator::Impl& sim, Request& r, bool* out, const char* what) {
    std::uint64_t b = 0;
    if (!r.in.uint(1, &b) || b > 1) {
        sim.violate(r, std::string(what) + " missing or not a boolean");
        return false;
    }
    *out = b == 1;
    return true;
}

bool take_u32(Simulator::Impl& sim, Request& r, std::uint64_t* out, const char* what) {
    if (r.in.uint(4, out)) return true;
    sim.violate(r, std::string(what) + " missing");
    return false;
}

// Bytes compare as unsigned values with the first byte weighing most; this defines the order that
// waypoints rely on between pages.
bool uuid_less(const OSCMN_sTeamingUUIDType& a, const OSCMN_sTeamingUUIDType& b) {
    return std::memcmp(a.UUID, b.UUID, sizeof a.UUID) < 0;
}
bool blank(const OSCMN_sTeamingUUIDType& u) {
    static constexpr OSCMN_sTeamingUUIDType kBlank{};
    return std::memcmp(u.UUID, kBlank.UUID, sizeof u.UUID) == 0;
}

// One page of `all` (already in listing order) as the handle asks. In teaming-UUID order
// an ascending list resumes after the waypoint and a descending one at or below it; a
// blank waypoint starts from the first record in that order. Otherwise the waypoint id
// is the index of the next entry.
struct Page {
    // Index into the sorted and filtered list, not into the model's own list; `first + count`
    // never passes the end of that list.
    std::size_t first = 0;
    std::size_t count = 0;
    bool partial = false;
    // Filled in two steps: page_of sets the magic and the order flag, finish_page the waypoints
    // once the count is final.
    OSCMN_sListHandleType next{};
};

template <class T, class UuidOf>
void page_of(std::vector<T>& all, const OSCMN_sListHandleType& handle, std::uint8_t v, bool ascending,
             UuidOf uuid_of, Page* page) {
    // The flag counts from version 6 on; below that, paging goes by index whatever the handle
    // holds.
    const bool byUuid = v >= 6 && handle.OrderByUUID;
    // Sorts the caller's vector in place, so entries must be read from it after this call. The
    // stable sort keeps entries with equal UUIDs in the order the caller passed them.
    if (byUuid)
        std::stable_sort(all.begin(), all.end(), [&](const T& a, const T& b) {
            return ascending ? uuid_less(uuid_of(a), uuid_of(b)) : uuid_less(uuid_of(b), uuid_of(a));
        });
    const bool resumed = list_resumed(handle);
    std::size_t first = 0;
    if (byUuid && !blank(handle.WaypointUUID)) {
        // With UUIDs A < B < C and waypoint B, an ascending list skips A and B and starts at C,
        // because B was the last one sent. A descending list runs C, B, A, skips C and starts at
        // B, because there the waypoint names the next one due. The waypoint itself need not still
        // exist in the list.
        const OSCMN_sTeamingUUIDType& w = handle.WaypointUUID;
        while (first < all.size() &&
               (ascending ? !uuid_less(w, uuid_of(all[first])) : uuid_less(w, uuid_of(all[first]))))
            ++first;
    } else if (!byUuid && resumed) {
        // Clamped, because the list may have shrunk since the handle was issued: waypoint 600 on a
        // list of 500 gives first = 500 and an empty page instead of an index past the end.
        first = static_cast<std::size_t>(std::min<std::uint64_t>(handle.WaypointId, all.size()));
    }
    page->first = first;
    // Nonzero, so that list_resumed recognises the handle when it comes back.
    page->next.Magic = kHandleMagic;
    page->next.OrderByUUID = byUuid;
}

void finish_page(Page* page, std::size_t total, const OSCMN_sTeamingUUIDType& lastUuid,
                 const OSCMN_sTeamingUUIDType& nextUuid, bool ascending) {
    // With first = 100, count = 50 and total = 180 the page is partial and the next index is 150;
    // with total = 150 it is complete.
    page->partial = page->first + page->count < total;
    page->next.WaypointId = page->first + page->count;
    // Ascending lists resume after the last one returned, descending ones at the next.
    page->next.WaypointUUID = ascending ? lastUuid : nextUuid;
}

void put_handle(Reply& out, std::uint8_t v, const OSCMN_sListHandleType& h) {
    const std::uint32_t hs = handle_size(v);
    std::vector<std::uint8_t> buf(hs);
    std::uint8_t* cur = buf.data();
    osCltTrnPrv_FrameOSListHandleRecord(nullptr, v, hs, buf.data(), &cur, hs, &h);
    out.fields.u32(hs);
    out.fields.bytes.insert(out.fields.bytes.end(), buf.begin(), buf.end());
}

// The opening of a listing's reply: the handle to go on from, the partial-data flag, a
// reserved byte and the entry count.
void put_page_head(Reply& out, std::uint8_t v, const Page& page) {
    put_handle(out, v, page.next);
    out.fields.u8(page.partial ? 1 : 0);
    out.fields.u8(0);
    out.fields.u32(page.count);
}

// The member pointer picks the limit to read. The lock covers just the copy, so the caller works
// with a snapshot that a later property change does not alter.
std::uint64_t capability(Member& m, std::uint64_t OSCMN_sServerCapabilitiesType::*field) {
    std::lock_guard lock(m.mutex);
    return m.config.properties.ServerCapabilities.*field;
}

// Has to run before store_permitted, which lets an unknown store pass and leaves its refusal to
// the handler.
bool store_known(Request& r, const OSCMN_sKeyType& store, Reply& out) {
    if (r.member.model.store(key_text(store))) return true;
    out.status = translate_local_status_to_protocol(OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND);
    return false;
}

// Keeps the model's order, which the handlers take as ascending. The listing and the count both
// select through this function, so they agree on what matches.
std::vector<OSCMN_sObjectType> matching_objects(Request& r, const std::string& store,
                                                const OSCMN_sObjectListFilterType& f) {
    std::vector<OSCMN_sObjectType> out;
    for (const OSCMN_sObjectType& o : r.member.model.objects(store))
        if (object_matches(f, o, r.member.model.object_creator(store, key_text(o.Key)))) out.push_back(o);
    return out;
}

std::vector<OSCMN_sObjectDataJobType> matching_jobs(Request& r, const std::string& store,
                                                    const OSCMN_sObjectDataJobListFilterType& f) {
    std::vector<OSCMN_sObjectDataJobType> out;
    for (const OSCMN_sObjectDataJobType& j : r.member.model.data_jobs(store))
        if (data_job_matches(f, j)) out.push_back(j);
    return out;
}

// Reads and checks the whole request, filters the store's objects, orders them, then fills a page
// limited by entry count and by meta bytes. The reply is the page head, the object records and
// last the meta block those records point into.
void handle_list_objects(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    OSCMN_sKeyType store{};
    OSCMN_sObjectListFilterType filter{};
    OSCMN_sListHandleType handle{};
    bool includeMeta = false, increasing = false;
    std::uint64_t arraySize = 0, capacity = 0;
    // The order of the calls is the order on the wire. The chain stops at the first failure, since
    // each read starts where the previous one ended.
    bool ok = take_string(sim, r, OSCMN_MAX_STRING_SIZE, &store.StringSize, store.String, "store key") &&
              take_record(sim, r, object_filter_size(v), osCltTrnPrv_UnframeOSObjectListFilter, &filter,
                          "object list filter") &&
              take_bool(sim, r, &includeMeta, "include meta") && take_bool(sim, r, &increasing, "increasing order") &&
              take_u32(sim, r, &arraySize, "object array size") && take_u32(sim, r, &capacity, "meta capacity") &&
              take_record(sim, r, handle_size(v), osCltTrnPrv_UnframeOSListHandleRecord, &handle, "list handle");
    // Records the violation but leaves `ok` set; version 4 lists ascending regardless of this
    // byte.
    if (ok && v == 4 && increasing) sim.violate(r, "increasing order at version 4");
    if (!ok) {
        out.status = kStatusInvalidFrame;
        return;
    }
    // The 260 is the counted store key, and the fours are the two record size prefixes, the array
    // size and the meta capacity. At version 11 the sum after body_start is 260 + 4 + 2144 + 1 + 1
    // + 4 + 4 + 4 + 37 = 2459.
    sim.expect_end(r, body_start(v) + 260 + 4 + object_filter_size(v) + 1 + 1 + 4 + 4 + 4 + handle_size(v));
    if (!store_known(r, store, out) || !store_permitted(r, out, key_text(store))) return;
    const std::string sk = key_text(store);
    std::vector<OSCMN_sObjectType> all = matching_objects(r, sk, filter);
    const bool ascending = v == 4 || increasing;
    // Reversed before paging, so index waypoints of a descending list count from the model's last
    // entry.
    if (!ascending) std::reverse(all.begin(), all.end());
    Page page;
    page_of(all, handle, v, ascending, [](const OSCMN_sObjectType& o) { return o.ObjectTeaming.TeamedObjectUUID; },
            &page);
    // A limit of 0 means no cap by the member. An array size of 500 with a limit of 100 gives room
    // for 100.
    const std::uint64_t limit = capability(r.member, &OSCMN_sServerCapabilitiesType::MaximumObjectsPerListIteration);
    const std::uint64_t room = limit == 0 ? arraySize : std::min(arraySize, limit);
    // Objects join the page while their meta data fits the caller's capacity.
    std::vector<std::uint8_t> block;
    // One offset per object on the page. Meta sizes 100, 0 and 40 give offsets 0, 100, 100 and a
    // block of 140 bytes; an object without meta repeats the current end.
    std::vector<std::uint32_t> offsets;
    while (page.count < room && page.first + page.count < all.size()) {
        const OSCMN_sObjectType& o = all[page.first + page.count];
        std::vector<std::uint8_t> meta;
        if (includeMeta && o.ObjectMeta.MetaSize > 0) {
            r.member.model.meta(sk, key_text(o.Key), &meta);
            // With a capacity of 120 and those sizes, the third object would need 140, so the page
            // ends at two and the handle continues with the third.
            if (block.size() + meta.size() > capacity) {
                // An empty page would hand back the same position and the caller would never
                // advance, so a first object that does not fit is refused instead.
                if (page.count == 0) {
                    out.status = translate_local_status_to_protocol(OSCLT_ERR_INVALID_META_BUFFER);
                    return;
                }
                break;
            }
        }
        offsets.push_back(static_cast<std::uint32_t>(block.size()));
        block.insert(block.end(), meta.begin(), meta.end());
        ++page.count;
    }
    // Past the end there is no next entry, so the UUID is blank.
    const auto uuid_at = [&](std::size_t i) {
        return i < all.size() ? all[i].ObjectTeaming.TeamedObjectUUID : OSCMN_sTeamingUUIDType{};
    };
    // An empty page has no last entry; keeping the incoming waypoint leaves an ascending list
    // where it was.
    finish_page(&page, all.size(), page.count > 0 ? uuid_at(page.first + page.count - 1) : handle.WaypointUUID,
                uuid_at(page.first + page.count), ascending);
    put_page_head(out, v, page);
    const std::uint32_t rs = object_size(v);
    std::vector<std::uint8_t> buf(rs);
    for (std::size_t i = 0; i < page.count; ++i) {
        std::uint8_t* cur = buf.data();
        if (osCltTrnPrv_FrameOSObjectRecord(nullptr, v, rs, buf.data(), &cur, rs, &all[page.first + i],
                                            offsets[i]) != 0) {
            // The head and perhaps some records are already in the reply; clearing them keeps a
            // refusal from carrying half a page.
            out.status = translate_local_status_to_protocol(OSCLT_ERR_INTERNAL_ERROR_ON_SERVER);
            out.fields.bytes.clear();
            return;
        }
        out.fields.u32(rs);
        out.fields.bytes.insert(out.fields.bytes.end(), buf.begin(), buf.end());
    }
    // Written even when no meta was asked for, as a size of 0.
    out.fields.u32(block.size());
    out.fields.bytes.insert(out.fields.bytes.end(), block.begin(), block.end());
}

// Follows the object listing, but without meta data, so the page size is known before any record
// is framed.
void handle_list_data_jobs(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    OSCMN_sKeyType store{};
    OSCMN_sObjectDataJobListFilterType filter{};
    OSCMN_sListHandleType handle{};
    bool increasing = false;
    std::uint64_t arraySize = 0, reserved = 0;
    bool ok = take_string(sim, r, OSCMN_MAX_STRING_SIZE, &store.StringSize, store.String, "store key") &&
              take_record(sim, r, job_filter_size(v), osCltTrnPrv_UnframeOSObjectDataJobListFilterRecord, &filter,
                          "data job list filter");
    // Version 4 has neither the order byte nor the reserved one, and the expected length below
    // adds 2 for them from version 5.
    if (ok && v >= 5) {
        ok = take_bool(sim, r, &increasing, "increasing order") && r.in.uint(1, &reserved);
        if (ok && reserved != 0) sim.violate(r, "reserved byte not 0");
    }
    ok = ok && take_u32(sim, r, &arraySize, "data job array size") &&
         take_record(sim, r, handle_size(v), osCltTrnPrv_UnframeOSListHandleRecord, &handle, "list handle");
    if (!ok) {
        out.status = kStatusInvalidFrame;
        return;
    }
    sim.expect_end(r, body_start(v) + 260 + 4 + job_filter_size(v) + (v >= 5 ? 2 : 0) + 4 + 4 + handle_size(v));
    if (!store_known(r, store, out) || !store_permitted(r, out, key_text(store))) return;
    std::vector<OSCMN_sObjectDataJobType> all = matching_jobs(r, key_text(store), filter);
    // At version 4 `increasing` was never read and is still false, so the version must be tested
    // as well.
    const bool ascending = v == 4 || increasing;
    if (!ascending) std::reverse(all.begin(), all.end());
    Page page;
    const auto uuid_of = [](const OSCMN_sObjectDataJobType& j) { return j.DataJobTeaming.TeamedDataJobUUID; };
    page_of(all, handle, v, ascending, uuid_of, &page);
    const std::uint64_t limit = capability(r.member, &OSCMN_sServerCapabilitiesType::MaximumJobsPerListIteration);
    const std::uint64_t room = limit == 0 ? arraySize : std::min(arraySize, limit);
    // page_of keeps `first` within the list, so the subtraction cannot wrap. With 180 jobs, first
    // = 150 and room for 50, the count is 30 and the page is the last.
    page.count = static_cast<std::size_t>(std::min<std::uint64_t>(room, all.size() - page.first));
    const auto uuid_at = [&](std::size_t i) {
        return i < all.size() ? uuid_of(all[i]) : OSCMN_sTeamingUUIDType{};
    };
    finish_page(&page, all.size(), page.count > 0 ? uuid_at(page.first + page.count - 1) : handle.WaypointUUID,
                uuid_at(page.first + page.count), ascending);
    put_page_head(out, v, page);
    const std::uint32_t rs = job_size(v);
    std::vector<std::uint8_t> buf(rs);
    for (std::size_t i = 0; i < page.count; ++i) {
        std::uint8_t* cur = buf.data();
        if (osCltTrnPrv_FrameOSObjectDataJobRecord(nullptr, v, rs, buf.data(), &cur, rs, &all[page.first + i]) != 0) {
            out.status = translate_local_status_to_protocol(OSCLT_ERR_INTERNAL_ERROR_ON_SERVER);
            out.fields.bytes.clear();
            return;
        }
        out.fields.u32(rs);
        out.fields.bytes.insert(out.fields.bytes.end(), buf.begin(), buf.end());
    }
}

// The counts of a store's objects and data jobs: a store key and a list filter in, the
// number that match out.
template <class Filter, class Match>
void handle_count(Simulator::Impl& sim, Request& r, Reply& out, std::uint32_t filterSize, Unframer<Filter> unframe,
                  const char* what, Match match) {
    const std::uint8_t v = r.conn.version;
    OSCMN_sKeyType store{};
    Filter filter{};
    // `filterSize` must fit the connection's version, as it serves both as the size the record
    // must announce and in the expected length.
    if (!take_string(sim, r, OSCMN_MAX_STRING_SIZE, &store.StringSize, store.String, "store key") ||
        !take_record(sim, r, filterSize, unframe, &filter, what)) {
        out.status = kStatusInvalidFrame;
        return;
    }
    sim.expect_end(r, body_start(v) + 260 + 4 + filterSize);
    if (!store_known(r, store, out) || !store_permitted(r, out, key_text(store))) return;
    // Builds the full list of matches and takes its size; the per-page limits of the listings do
    // not apply.
    out.fields.u64(match(r, key_text(store), filter).size());
}

// The table needs a plain function, and the filter size depends on the connection's version, so
// this wrapper supplies both.
void handle_objects_count(Simulator::Impl& sim, Request& r, Reply& out) {
    handle_count(sim, r, out, object_filter_size(r.conn.version), osCltTrnPrv_UnframeOSObjectListFilter,
                 "object list filter", matching_objects);
}

void handle_data_jobs_count(Simulator::Impl& sim, Request& r, Reply& out) {
    handle_count(sim, r, out, job_filter_size(r.conn.version), osCltTrnPrv_UnframeOSObjectDataJobListFilterRecord,
                 "data job list filter", matching_jobs);
}

// The fourth field says that the credentials come first, which is why the handlers count their
// lengths from body_start. The counts start at version 5.
constexpr OpcodeRow kRows[] = {
    {Port::Command, 40, 4, true, handle_list_objects, "RPC_ListObjects"},
    {Port::Command, 44, 4, true, handle_list_data_jobs, "RPC_ListObjectDataJobs"},
    {Port::Command, 50, 5, true, handle_objects_count, "RPC_ListObjectsCount"},
    {Port::Command, 51, 5, true, handle_data_jobs_count, "RPC_ListObjectDataJobsCount"},
};

}  // namespace

// The span refers to a constant table of static lifetime, so callers may keep it.
std::span<const OpcodeRow> listing_handlers() {
    return kRows;
}

}  // namespace vederivi_sim
