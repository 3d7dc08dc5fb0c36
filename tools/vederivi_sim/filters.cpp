/*
 * Decides whether an object, data job or copy job passes the filter a client sent. Small helpers
 * turn counted strings, dates, tags and id arrays into comparable values, and the public matchers
 * join them with a logical and, so one failing criterion rejects the entry. Criteria left blank
 * mostly select everything, but what counts as blank differs by type: empty text, an all-zero date
 * or a leading zero id. The functions keep no state and change neither filter nor record.
 */
#include "filters.hpp"

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>
#include <tuple>

#include "appliance_model.hpp"

namespace vederivi_sim {
namespace {

template <class S>
std::string text_of(const S& s) {
    // The size limit comes from sizeof, so this works only for records whose String is a true
    // array, not a pointer.
    return counted_text(s.StringSize, s.String, sizeof s.String);
}

// Without the exact flag the wanted text has to be a prefix: "vol" matches "volume1" but not
// "myvol" or "vo". An empty prefix matches everything, while an empty exact text matches only
// empty text.
bool text_matches(bool exact, const std::string& want, const std::string& have) {
    return exact ? have == want : have.compare(0, want.size(), want) == 0;
}

// An empty filter text selects everything.
bool optional_text_matches(bool exact, const std::string& want, const std::string& have) {
    return want.empty() || text_matches(exact, want, have);
}

bool blank(const OSCMN_sDateType& d) {
    return d.Second == 0 && d.Minute == 0 && d.Hour == 0 && d.DayOfMonth == 0 && d.Month == 0 && d.Year == 0;
}

// Most significant part first, since tuples compare element by element from the left.
auto ordered(const OSCMN_sDateType& d) {
    return std::make_tuple(d.Year, d.Month, d.DayOfMonth, d.Hour, d.Minute, d.Second);
}

bool blank(const OSCMN_sTeamingUUIDType& u) {
    return std::all_of(std::begin(u.UUID), std::end(u.UUID), [](std::uint8_t b) { return b == 0; });
}

// Tags are separated by white space; the set drops repeats and makes their order irrelevant.
std::set<std::string> tag_set(const OSCMN_sTagListType& tags) {
    std::istringstream in(text_of(tags));
    std::set<std::string> out;
    for (std::string t; in >> t;) out.insert(t);
    return out;
}

// Identifiers are packed at the front and end at the first 0; none selects every job.
bool id_selected(const OSCMN_IdType (&ids)[OSCMN_MAX_JOB_IDS_PER_FILTER], OSCMN_IdType id) {
    if (ids[0] == 0) return true;
    // Anything after the first 0 is ignored: 7, 9, 0, 12 selects jobs 7 and 9 but not 12. A full
    // array has no 0 and is searched to its end.
    const auto end = std::find(std::begin(ids), std::end(ids), OSCMN_IdType{0});
    return std::find(std::begin(ids), end, id) != end;
}

}  // namespace

// Has no shortcut for empty text, unlike the address and credentials filters: an empty key filter
// with the exact flag set matches only an empty key.
bool key_filter_matches(const OSCMN_sKeyFilterType& f, const OSCMN_sKeyType& key) {
    return text_matches(f.ExactMatchOnly, text_of(f.KeyFilter), text_of(key));
}

bool date_in_period(const OSCMN_sDatePeriodFilterType& f, const OSCMN_sDateType& date) {
    const bool from = !blank(f.StartDate), to = !blank(f.EndDate);
    // With neither bound given, even a blank date passes, such as the stop date of a job still
    // running.
    if (!from && !to) return true;
    // Once a bound is set, a date that was never filled in cannot lie in the period.
    if (blank(date)) return false;
    // Both ends are inclusive, and a missing bound leaves its side open.
    return (!from || ordered(f.StartDate) <= ordered(date)) && (!to || ordered(date) <= ordered(f.EndDate));
}

bool tags_match(const OSCMN_sTagListFilterType& f, const OSCMN_sTagListType& tags) {
    const std::set<std::string> want = tag_set(f.TagListFilter);
    if (want.empty()) return true;
    const std::set<std::string> have = tag_set(tags);
    const auto held = [&](const std::string& t) { return have.contains(t); };
    // For wanted tags "a b" and held tags "b c", any-match passes and all-match fails.
    return f.AllMatchOnly ? std::all_of(want.begin(), want.end(), held) : std::any_of(want.begin(), want.end(), held);
}

bool address_matches(const OSCMN_sAddressFilterType& f, const OSCMN_sAddressType& address) {
    return optional_text_matches(f.ExactMatchOnly, text_of(f.AddressFilter), text_of(address));
}

// Vendor, version and identifier must each pass. They share one exact flag, but an empty one among
// them is skipped even when that flag is set.
bool credentials_match(const OSCMN_sCredentialsFilterType& f, const OSCMN_sCredentialsType& c) {
    const OSCMN_sCredentialsType& w = f.CredentialsFilter;
    // The lambda receives a bare pointer, which has lost the array's size, so the limit is passed
    // explicitly.
    const auto field = [](std::uint32_t size, const char* text) { return counted_text(size, text, OSCMN_MAX_STRING_SIZE); };
    return optional_text_matches(f.ExactMatchOnly, field(w.VendorStringSize, w.VendorString),
                                 field(c.VendorStringSize, c.VendorString)) &&
           optional_text_matches(f.ExactMatchOnly, field(w.ProductVersionStringSize, w.ProductVersionString),
                                 field(c.ProductVersionStringSize, c.ProductVersionString)) &&
           optional_text_matches(f.ExactMatchOnly, field(w.IdentifierStringSize, w.IdentifierString),
                                 field(c.IdentifierStringSize, c.IdentifierString));
}

bool object_matches(const OSCMN_sObjectListFilterType& f, const OSCMN_sObjectType& o,
                    const OSCMN_sCredentialsType& creator) {
    // An object counts as modified when its meta data or its data changed last.
    const OSCMN_sDateType& modified = ordered(o.MetaLastModifiedDateUTC) < ordered(o.DataLastModifiedDateUTC)
                                          ? o.DataLastModifiedDateUTC
                                          : o.MetaLastModifiedDateUTC;
    // The emptiness test matters because tags_match accepts an empty filter, which here would
    // exclude every object. The negative filter has its own all-match flag: with it set, "a b"
    // excludes only objects holding both tags.
    const bool excluded = !tag_set(f.NegativeTagListFilter.TagListFilter).empty() &&
                          tags_match(f.NegativeTagListFilter, o.TagList);
    return key_filter_matches(f.KeyFilter, o.Key) && tags_match(f.TagListFilter, o.TagList) && !excluded &&
           date_in_period(f.CreatedDatePeriodFilter, o.CreationDateUTC) &&
           date_in_period(f.ModifiedDatePeriodFilter, modified) &&
           credentials_match(f.CreatedByCredentialsFilter, creator);
}

bool data_job_matches(const OSCMN_sObjectDataJobListFilterType& f, const OSCMN_sObjectDataJobType& j) {
    if (!id_selected(f.DataJobIdFilterArray, j.DataJobId)) return false;
    // A blank first entry means no team was asked for, and jobs with any or no team pass.
    if (!blank(f.TeamedDataJobUUIDFilterArray[0])) {
        // Entries end at the first blank one, as with ids. The lambda is needed because blank is
        // overloaded and its bare name could not be deduced as an argument.
        const auto end = std::find_if(std::begin(f.TeamedDataJobUUIDFilterArray), std::end(f.TeamedDataJobUUIDFilterArray),
                                      [](const OSCMN_sTeamingUUIDType& u) { return blank(u); });
        const auto same = [&](const OSCMN_sTeamingUUIDType& u) {
            return std::memcmp(u.UUID, j.DataJobTeaming.TeamedDataJobUUID.UUID, sizeof u.UUID) == 0;
        };
        if (std::none_of(std::begin(f.TeamedDataJobUUIDFilterArray), end, same)) return false;
    }
    return key_filter_matches(f.ObjectKeyFilter, j.ObjectKey) &&
           date_in_period(f.JobStartedDatePeriodFilter, j.JobStartedDateUTC) &&
           date_in_period(f.JobStoppedDatePeriodFilter, j.JobStoppedDateUTC) &&
           credentials_match(f.JobReceivedFromCredentialsFilter, j.JobReceivedFromCredentials) &&
           address_matches(f.JobReceivedFromAddressFilter, j.JobReceivedFromAddress) &&
           (!f.JobStatusFilter.Match || j.JobStatus == f.JobStatusFilter.JobStatusFilter);
}

// Both id arrays must accept the job, but one left empty accepts all, so a client can select by
// origin id alone. The status is compared only when its Match flag is set.
bool copy_job_matches(const OSCMN_sObjectCopyJobListFilterType& f, const OSCMN_sObjectCopyJobType& j) {
    return id_selected(f.OriginObjectCopyJobIdFilterArray, j.OriginObjectCopyJobId) &&
           id_selected(f.DestinationObjectCopyJobIdFilterArray, j.DestinationObjectCopyJobId) &&
           address_matches(f.OriginServerAddressFilter, j.OriginServerAddress) &&
           key_filter_matches(f.OriginObjectStoreKeyFilter, j.OriginObjectStoreKey) &&
           key_filter_matches(f.OriginObjectKeyFilter, j.OriginObjectKey) &&
           address_matches(f.DestinationServerAddressFilter, j.DestinationServerAddress) &&
           key_filter_matches(f.DestinationObjectStoreKeyFilter, j.DestinationObjectStoreKey) &&
           key_filter_matches(f.DestinationObjectKeyFilter, j.DestinationObjectKey) &&
           date_in_period(f.JobQueuedDatePeriodFilter, j.JobQueuedDateUTC) &&
           date_in_period(f.JobStartedDatePeriodFilter, j.JobStartedDateUTC) &&
           date_in_period(f.JobStoppedDatePeriodFilter, j.JobStoppedDateUTC) &&
           credentials_match(f.JobQueuedFromCredentialsFilter, j.JobQueuedFromCredentials) &&
           address_matches(f.JobQueuedFromAddressFilter, j.JobQueuedFromAddress) &&
           (!f.JobStatusFilter.Match || j.JobStatus == f.JobStatusFilter.JobStatusFilter) &&
           credentials_match(f.DestinationCredentialsFilter, j.DestinationCredentials);
}

}  // namespace vederivi_sim
