// In-memory stand-ins for the client API calls the catalogue maps make: an object
// listing with its capability call over a list of objects, and the read, write and seek
// calls of a data session over one byte array. They take the place of the API and teaming
// layers in a library built without both (vederivi_add_library_without).
// Also session fixtures that open a catalogue-map context as a session open would.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime_log_capture.hpp"
#include "vederivi/osclt_api.h"
#include "vederivi/osclt_catmap.h"

struct FakeListedObject {
    std::string key;
    std::string tags;
    std::vector<std::uint8_t> meta;
};

struct FakeListing {
    std::vector<FakeListedObject> objects;
    std::uint64_t metadataRoom = 1u << 20;  // MaximumMetadataSizePerListIteration
    std::int32_t capabilitiesStatus = 0;
    std::int32_t forcedStatus = 0;  // returned by the listing when not 0
    int calls = 0;
    std::vector<OSCMN_sObjectListFilterType> filters;  // every filter the listing saw
};

struct FakeDataObject {
    std::vector<std::uint8_t> bytes;
    std::uint64_t readPosition = 0;
    std::uint64_t writePosition = 0;
    std::uint32_t shortReadLimit = 0;  // not 0: no read delivers more, and it reports -3207
    std::int32_t writeStatus = 0;
    int seeks = 0;
    std::vector<std::uint64_t> seekOffsets;
    int reads = 0;
};

// The one listing and the one data object the stand-ins serve; reset by the guard.
FakeListing& fake_listing();
FakeDataObject& fake_data();

struct FakeGuard {
    FakeGuard() { reset(); }
    ~FakeGuard() { reset(); }
    FakeGuard(const FakeGuard&) = delete;
    FakeGuard& operator=(const FakeGuard&) = delete;
    static void reset() {
        fake_listing() = FakeListing{};
        fake_data() = FakeDataObject{};
    }
};

// A command session with its catalogue-map context, logging at `threshold`.
class CatMapCmdSession {
  public:
    explicit CatMapCmdSession(OSCLT_eLogLevelType threshold = OSCLT_LOG_LEVEL_EXTENDED_DEBUG);
    ~CatMapCmdSession();
    OSCLT_sSessionHandleType* handle() { return &handle_; }
    RuntimeLogCapture& log() { return log_; }
    OSCLT_sClientCmdSessionContextType& context() { return *context_; }

  private:
    RuntimeLogCapture log_;
    std::unique_ptr<OSCLT_sClientCmdSessionContextType> context_;
    OSCLT_sSessionOpaqueHandleType opaque_{};
    OSCLT_sSessionHandleType handle_{};
};

class CatMapDataSession {
  public:
    explicit CatMapDataSession(OSCLT_eLogLevelType threshold = OSCLT_LOG_LEVEL_EXTENDED_DEBUG);
    ~CatMapDataSession();
    OSCLT_sSessionHandleType* handle() { return &handle_; }
    RuntimeLogCapture& log() { return log_; }
    OSCLT_sClientDataSessionContextType& context() { return *context_; }
    OSCLTCTMAP_sCatMapContextType& catmap() { return *context_->pCatMapContext; }

  private:
    RuntimeLogCapture log_;
    std::unique_ptr<OSCLT_sClientDataSessionContextType> context_;
    OSCLT_sSessionOpaqueHandleType opaque_{};
    OSCLT_sSessionHandleType handle_{};
};
