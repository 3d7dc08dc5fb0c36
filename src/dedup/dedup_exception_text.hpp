// Descriptions of exceptions as the service's callers report them.
//
// The generated 0.17 exception classes describe themselves with a dump of
// their fields; callers of this interface expect the base message instead,
// which the interface never sets, so every interface exception reads
// "Default TException.". Thrift's own exceptions keep their library texts.
#pragma once

#include <exception>
#include <string>

namespace q4dedup {

// True for the exceptions declared by the service interface.
bool is_interface_exception(const std::exception& e);

// The description of e: "Default TException." for an interface exception,
// otherwise e.what().
std::string exception_description(const std::exception& e);

// A stable name of e's dynamic type (the platform's encoded name, without a
// leading '*').
std::string exception_type_name(const std::exception& e);

}  // namespace q4dedup
