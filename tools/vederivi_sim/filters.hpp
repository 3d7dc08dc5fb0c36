// The list filters as the appliance applies them to its listings and counts. A blank
// filter field selects everything: an empty text of an address or credentials filter,
// a blank date at either end of a period, an empty tag list, a zero first job id or a
// blank first UUID. Key filters keep their own rule: exact, or a prefix (the empty
// prefix selecting every key).
#pragma once

#include <string>

#include "vederivi/oscmn_types.h"

namespace vederivi_sim {

bool key_filter_matches(const OSCMN_sKeyFilterType& f, const OSCMN_sKeyType& key);
// A period with a blank date at one end is open there; a record date that is blank
// (a job not stopped yet) is outside every period that has a bound.
bool date_in_period(const OSCMN_sDatePeriodFilterType& f, const OSCMN_sDateType& date);
// Tags are separated by blanks. With AllMatchOnly every tag of the filter must be in the
// list, otherwise one is enough.
bool tags_match(const OSCMN_sTagListFilterType& f, const OSCMN_sTagListType& tags);
bool address_matches(const OSCMN_sAddressFilterType& f, const OSCMN_sAddressType& address);
// Vendor, product version and identifier, each when the filter gives it.
bool credentials_match(const OSCMN_sCredentialsFilterType& f, const OSCMN_sCredentialsType& c);

// `creator`: the credentials the object was created with.
bool object_matches(const OSCMN_sObjectListFilterType& f, const OSCMN_sObjectType& o,
                    const OSCMN_sCredentialsType& creator);
bool data_job_matches(const OSCMN_sObjectDataJobListFilterType& f, const OSCMN_sObjectDataJobType& j);
bool copy_job_matches(const OSCMN_sObjectCopyJobListFilterType& f, const OSCMN_sObjectCopyJobType& j);

}  // namespace vederivi_sim
