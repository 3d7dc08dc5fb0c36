// Which slot of the active-parent list holds an open parent, with the open-parent limit
// from the teaming layer's cached capabilities (its stand-in here).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "datapath/fake_teaming.hpp"
#include "runtime_log_capture.hpp"
#include "vederivi/osclt_api.h"
#include "vederivi/osclt_services.h"

namespace {

// Runs the lookup that turns a parent key into a list index, and compares its status, the index it
// writes and the lines it logs. Before each test, SetUp builds a zeroed session with a captured
// log and points it at a four-slot list with only slots 2 and 3 filled. The fake store's limit
// must not exceed the list's length, as it stands for the number of usable slots.
class VederiviParentLookup : public ::testing::Test {
  protected:
    void SetUp() override {
        session = std::make_unique<OSCLT_sClientDataSessionContextType>();
        std::memset(static_cast<void*>(session.get()), 0, sizeof *session);
        ASSERT_EQ(osCltTbl_CopyTubeLogContext(&session->LogContext, log.ctx()), 0);
        fake.store.capabilities = {};
        fake.store.capabilities.MaximumOpenParentsPerCloneSession = 4;
        std::memset(static_cast<void*>(list), 0, sizeof list);
        // The longer key sits ahead of its own prefix, so a match on leading characters alone
        // would answer "parent" with slot 2 instead of 3.
        set_key(list[2].ObjectKey, "parent-long");
        set_key(list[3].ObjectKey, "parent");
        session->pActiveParentList = list;
    }
    // Copies without a bounds check, so the text must fit in String; StringSize leaves out any
    // terminator.
    static void set_key(OSCMN_sKeyType& k, const std::string& text) {
        k = {};
        std::memcpy(k.String, text.data(), text.size());
        k.StringSize = static_cast<std::uint32_t>(text.size());
    }
    RuntimeLogCapture log;
    fake_teaming::Guard fake;  // the teaming layer's cached capabilities
    std::unique_ptr<OSCLT_sClientDataSessionContextType> session;
    OSCLTDATAPRV_sParentObjectType list[4];
};

TEST_F(VederiviParentLookup, FindsTheEntryWithTheSameSizeAndText) {
    struct Case {
        const char* key;
        std::int32_t rc;
        std::uint64_t index;
    };
    // A miss reports the limit, 4, as its index. "other" stays last because the log check after
    // the loop reads the final line.
    const Case cases[] = {{"parent", 0, 3}, {"parent-long", 0, 2}, {"paren", -3216, 4}, {"other", -3216, 4}};
    for (const auto& c : cases) {
        OSCMN_sKeyType key;
        set_key(key, c.key);
        std::uint64_t index = 77;
        EXPECT_EQ(osCltUtils_getParentContextIndex(session.get(), &key, &index), c.rc) << c.key;
        EXPECT_EQ(index, c.index) << c.key;
    }
    EXPECT_EQ(log.lines().back(), "Invalid ParentObjectKey : other not found.");
}

TEST_F(VederiviParentLookup, Refusals) {
    OSCMN_sKeyType key;
    set_key(key, "parent");
    std::uint64_t index = 0;
    EXPECT_EQ(osCltUtils_getParentContextIndex(nullptr, &key, &index), -1100);
    EXPECT_EQ(osCltUtils_getParentContextIndex(session.get(), nullptr, &index), -1100);
    EXPECT_EQ(osCltUtils_getParentContextIndex(session.get(), &key, nullptr), -1100);
    OSCMN_sKeyType empty{};
    EXPECT_EQ(osCltUtils_getParentContextIndex(session.get(), &empty, &index), -3219);
    OSCMN_sKeyType bad = key;
    // "parent" has six characters, so a size of 9 disagrees with the text.
    bad.StringSize = 9;
    EXPECT_EQ(osCltUtils_getParentContextIndex(session.get(), &bad, &index), -3219);
    EXPECT_EQ(log.lines().end()[-2], "Parent object key validation failed.");

    session->pActiveParentList = nullptr;
    EXPECT_EQ(osCltUtils_getParentContextIndex(session.get(), &key, &index), -1000);
    EXPECT_EQ(log.lines().end()[-2], "Active Parent list not initialised.");
    // The list is still null here, yet a limit of 0 gives "not found" with index 0 rather than
    // -1000.
    fake.store.capabilities.MaximumOpenParentsPerCloneSession = 0;
    EXPECT_EQ(osCltUtils_getParentContextIndex(session.get(), &key, &index), -3216);
    EXPECT_EQ(index, 0u);

    // The failed capability query wins over the null list and zero limit left from above.
    fake.store.knobs.status["GetCachedServerCapabilities"] = -1404;
    EXPECT_EQ(osCltUtils_getParentContextIndex(session.get(), &key, &index), -1404);
}

}  // namespace
