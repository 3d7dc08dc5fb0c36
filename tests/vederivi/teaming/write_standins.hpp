// TEST STAND-INS for calls the section writes make that other areas own and that have
// not landed yet: the region lookup of the read-routing area and the client API's
// section size query. Tests only; the lead removes them when the real ones land.
#pragma once

#include <cstdint>
#include <optional>

namespace write_standins {
// What the region lookup answers for the clone rule: the members holding the data before
// the offset asked, or a read hole when empty.
extern std::optional<std::uint64_t> regionHolders;
}  // namespace write_standins
