/*
 * Turns an exception into the description and type name reported to callers, deciding by its
 * dynamic type, so a plain std::exception reference is enough.
 */
#include "dedup_exception_text.hpp"

#include <typeinfo>

#include "dedup_types.h"

namespace q4dedup {

namespace {
template <typename... T>
bool is_one_of(const std::exception& e) {
  // The pointer form of dynamic_cast gives null on a mismatch instead of throwing, and the fold
  // stops at the first match.
  return ((dynamic_cast<const T*>(&e) != nullptr) || ...);
}
}  // namespace

bool is_interface_exception(const std::exception& e) {
  // An interface exception missing from this list would be reported with its what() text.
  return is_one_of<ObjectNotFound, ObjectExistsException, SessionNotFound, TooManySessionsException,
                   ChunkNotFoundException, Issue246Exception, PageFileNotFoundException,
                   DataCorruptionException, Nq8EmergencyStateException, TooManyLogMessages,
                   UnsupportedLogMessageLevel, RetryLaterException,
                   ReplicationSessionNotFoundException, ServerInShutdownException,
                   CouldNotStartSnapshotException, S3IllegalStateException>(e);
}

std::string exception_description(const std::exception& e) {
  if (is_interface_exception(e)) return "Default TException.";
  return e.what();
}

std::string exception_type_name(const std::exception& e) {
  const char* name = typeid(e).name();
  if (*name == '*') ++name;
  return name;
}

}  // namespace q4dedup
