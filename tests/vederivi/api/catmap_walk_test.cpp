// FileMap path walks over a small tree of node objects held by the listing stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catmap_fakes.hpp"

namespace {

// Builds a six-node tree in the fake listing and walks it both ways, from a path to a node id and
// from a node id back to a path. The fixture has the library generate the stored key, tags and
// metadata, so the walks read what the library itself writes. Two helpers wrap the public calls,
// and the tests compare status codes, results, listing counts and recorded filters. The last tests
// change the fake's state, such as forced statuses, metadata room or stored strings, to reach the
// failure paths.
constexpr char kLeafHome[] = "e83249bd3ba79932e16fb1fb5100dafade9954c2";  // SHA-1 of "home"
constexpr char kLeafDocs[] = "71ab8b6afb1bae3df247e0286da35e0da16564ff";  // SHA-1 of "docs"

template <typename Counted>
void set_text(Counted& s, const std::string& text) {
    // Clearing the whole array first leaves zeros behind the text, even when the record held a
    // longer one before. The caller keeps text within String, because the copy takes its full
    // length.
    std::memset(s.String, 0, sizeof s.String);
    std::memcpy(s.String, text.data(), text.size());
    s.StringSize = static_cast<std::uint32_t>(text.size());
}

OSCTMAP_sFileNodeIdType node_id(const std::string& text) {
    // The zeroed record pads a short id. An id that fills NodeID has no terminator, which is why
    // find reads ids back with a bounded length.
    OSCTMAP_sFileNodeIdType id{};
    std::memcpy(id.NodeID, text.data(), std::min<std::size_t>(text.size(), sizeof id.NodeID));
    return id;
}

class Walk : public ::testing::Test {
  protected:
    void SetUp() override {
        // The order matters: the test on stored ids reaches into the listing by position, index 1
        // for node d and index 3 for node p. The empty parent makes r the root, and the two dup
        // nodes share a leaf name under one parent to provoke a collision.
        add("r", "", "home");
        add("d", "r", "docs");
        add("f", "d", "a.txt", 300);  // a walk reads nodes without their blobs
        add("p", "r", "pics");
        add("c1", "r", "dup");
        add("c2", "r", "dup");
    }

    // Stores a node as the application would: generated key, tags and meta.
    void add(const std::string& id, const std::string& parent, const std::string& leaf,
             std::uint32_t blobSize = 0) {
        OSCTMAP_sFileInfoType node{};
        std::vector<std::uint8_t> blob(blobSize, 0x42);
        node.StatInfoMeta.Blob = {blobSize, blob.empty() ? nullptr : blob.data()};
        node.FileNodeId = node_id(id);
        node.ParentNodeId = node_id(parent);
        set_text(node.LeafName, leaf);
        OSCMN_sTagListType app{};
        OSCMN_sObjectMetaType appMeta{0, nullptr};
        OSCMN_sKeyType key{};
        OSCMN_sTagListType tags{};
        std::vector<std::uint8_t> meta(4096);
        // The record goes in with its capacity of 4096 bytes and comes back with the size used;
        // the vector is cut to that size before it is stored.
        OSCMN_sObjectMetaType metaRecord{4096, meta.data()};
        ASSERT_EQ(osCltCmd_FileMap_GenerateMetaFromFileInfo(session.handle(), &node, &app, &appMeta, &key,
                                                            &tags, &metaRecord),
                  0);
        meta.resize(metaRecord.MetaSize);
        fake_listing().objects.push_back({std::string(key.String, key.StringSize), tags.String, meta});
    }

    std::int32_t find(const std::string& start, const std::string& path, std::string* found = nullptr) {
        OSCMN_sKeyType store{};
        set_text(store, "store");
        const OSCTMAP_sFileNodeIdType initial = node_id(start);
        auto filePath = std::make_unique<OSCTMAP_sFilePathType>();
        set_text(*filePath, path);
        // Starts zeroed, so found reads as an empty string when the call writes no id.
        OSCTMAP_sFileNodeIdType out{};
        const std::int32_t status = osCltCmd_FileMap_FindNodeIdFromRelativePathName(
            session.handle(), &store, &initial, filePath.get(), &out);
        if (found != nullptr) *found = std::string(out.NodeID, strnlen(out.NodeID, sizeof out.NodeID));
        return status;
    }

    std::int32_t rebuild(const std::string& terminal, const std::string& node, std::string* path = nullptr) {
        OSCMN_sKeyType store{};
        set_text(store, "store");
        const OSCTMAP_sFileNodeIdType t = node_id(terminal);
        const OSCTMAP_sFileNodeIdType n = node_id(node);
        auto out = std::make_unique<OSCTMAP_sFilePathType>();
        const std::int32_t status =
            osCltCmd_FileMap_FindRelativePathNameFromNodeId(session.handle(), &store, &t, &n, out.get());
        if (path != nullptr) *path = std::string(out->String, out->StringSize);
        return status;
    }

    FakeGuard fakes;
    CatMapCmdSession session{OSCLT_LOG_LEVEL_INFO};
};

TEST_F(Walk, PathToNode) {
    struct Case {
        const char* start;
        std::string path;
        std::int32_t status;
        const char* found;
    } cases[] = {
        {"r", "home/docs/a.txt", 0, "f"},
        {"r", "/home//docs/", 0, "d"},
        {"r", "home", 0, "r"},
        {"d", "docs/a.txt", 0, "f"},
        {"r", "///", OSCLT_ERR_FILEMAP_INVALID_PATH, nullptr},
        {"r", "home/" + std::string(256, 'x'), OSCLT_ERR_FILEMAP_LEAF_NAME_TOO_LONG, nullptr},
        {"r", "work/docs", OSCLT_ERR_FILEMAP_PATH_NOT_FOUND, nullptr},
        {"r", "home/none", OSCLT_ERR_FILEMAP_PATH_NOT_FOUND, nullptr},
        {"r", "home/dup", OSCLT_ERR_FILEMAP_PATH_COLLISION, nullptr},
        {"r", "", OSCLT_CLTERR_NULL_PARAMETER, nullptr},
        {"", "home", OSCLT_ERR_FILEMAP_INVALID_NODE_ID, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string found;
        EXPECT_EQ(find(c.start, c.path, &found), c.status);
        if (c.found != nullptr) {
            EXPECT_EQ(found, c.found);
        }
    }
}

TEST_F(Walk, OneListingPerStepWithTheNodeFilters) {
    ASSERT_EQ(find("r", "home/docs/a.txt"), 0);
    const std::vector<OSCMN_sObjectListFilterType>& filters = fake_listing().filters;
    // Three components cost three listings. The first confirms the start node by its exact key and
    // leaf hash; the second finds the child through its parent and leaf tags.
    ASSERT_EQ(fake_listing().calls, 3);
    ASSERT_EQ(filters.size(), 3u);
    EXPECT_TRUE(filters[0].KeyFilter.ExactMatchOnly);
    EXPECT_STREQ(filters[0].KeyFilter.KeyFilter.String, "r");
    EXPECT_EQ(filters[0].KeyFilter.KeyFilter.StringSize, 1u);
    EXPECT_TRUE(filters[0].TagListFilter.AllMatchOnly);
    EXPECT_EQ(std::string(filters[0].TagListFilter.TagListFilter.String),
              std::string(" CMLeaf_") + kLeafHome);
    EXPECT_FALSE(filters[1].KeyFilter.ExactMatchOnly);
    EXPECT_EQ(std::string(filters[1].TagListFilter.TagListFilter.String),
              std::string("CMParentID_r CMLeaf_") + kLeafDocs);
    // CMParentID_r is 12 characters, the blank 1, CMLeaf_ 7 and the hash 40, together 60.
    EXPECT_EQ(filters[1].TagListFilter.TagListFilter.StringSize, 60u);
}

TEST_F(Walk, NodeToPath) {
    // The terminal node's own leaf opens the path, so f up to f gives a.txt. A terminal that is
    // not an ancestor, such as p for f, ends as not found.
    struct Case {
        const char* terminal;
        const char* node;
        std::int32_t status;
        const char* path;
    } cases[] = {
        {"r", "f", 0, "home/docs/a.txt"},
        {"d", "f", 0, "docs/a.txt"},
        {"f", "f", 0, "a.txt"},
        {"p", "f", OSCLT_ERR_FILEMAP_PATH_NOT_FOUND, nullptr},
        {"", "f", OSCLT_ERR_FILEMAP_PATH_NOT_FOUND, nullptr},
        {"r", "missing", OSCLT_ERR_FILEMAP_PATH_NOT_FOUND, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.terminal) + " <- " + c.node);
        std::string path;
        EXPECT_EQ(rebuild(c.terminal, c.node, &path), c.status);
        if (c.path != nullptr) {
            EXPECT_EQ(path, c.path);
        }
    }
    // Drops the listings made by the table above, so that the count covers one walk over f, d and
    // r.
    fake_listing().calls = 0;
    ASSERT_EQ(rebuild("r", "f"), 0);
    EXPECT_EQ(fake_listing().calls, 3);
}

TEST_F(Walk, RebuiltPathOver4095Characters) {
    // 16 components of 255 characters and their separators make 4095; a 17th does not fit.
    std::string parent;
    for (int i = 0; i < 17; ++i) {
        const std::string id = 'n' + std::to_string(i);
        add(id, parent, std::string(255, static_cast<char>('a' + i)));
        parent = id;
    }
    std::string path;
    // From n1 to n16 the path takes 16 * 255 + 15 = 4095 characters; from n0 it would take 17 *
    // 255 + 16 = 4351.
    ASSERT_EQ(rebuild("n1", "n16", &path), 0);
    EXPECT_EQ(path.size(), 4095u);
    EXPECT_EQ(rebuild("n0", "n16"), OSCLT_ERR_FILEMAP_PATH_TOO_LONG);
}

TEST_F(Walk, ListingFailures) {
    fake_listing().forcedStatus = OSCLT_ERR_LIST_ARRAY_BUFFER_TOO_SMALL;
    EXPECT_EQ(find("r", "home"), OSCLT_ERR_INTERNAL_ERROR);
    fake_listing().forcedStatus = -1401;
    // This status passes through unchanged, while the buffer status above turns into an internal
    // error.
    EXPECT_EQ(find("r", "home"), -1401);
    fake_listing().forcedStatus = 0;
    // A metadata room smaller than one node: the listing reports -1704.
    fake_listing().metadataRoom = 100;
    EXPECT_EQ(find("r", "home"), OSCLT_ERR_INTERNAL_ERROR);
    // A room beyond 32 bits is clamped, not cut down to its low bits.
    fake_listing().metadataRoom = (1ull << 32) + 100;
    EXPECT_EQ(find("r", "home/docs"), 0);
    // Restores enough room, so that the failing capabilities query is the one cause left for the
    // error below.
    fake_listing().metadataRoom = 1u << 20;
    fake_listing().capabilitiesStatus = -1000;
    EXPECT_EQ(find("r", "home"), OSCLT_ERR_INTERNAL_ERROR);
}

TEST_F(Walk, StoredIdsWithBlanksOrControlsAreRefused) {
    // Objects written by another writer: a key with a control character, a parent id with one.
    std::vector<FakeListedObject>& objects = fake_listing().objects;
    FakeListedObject pics = objects[3];
    pics.key = "p\x01";
    objects[3] = pics;
    EXPECT_EQ(find("r", "home/pics"), OSCLT_ERR_FILEMAP_INVALID_NODE_ID);
    FakeListedObject docs = objects[1];
    // The upward walk takes the parent id from this tag, so the control character goes right
    // behind the 12 characters of CMParentID_r.
    docs.tags.replace(docs.tags.find("CMParentID_r"), 12, "CMParentID_r\x02");
    objects[1] = docs;
    EXPECT_EQ(rebuild("r", "d"), OSCLT_ERR_FILEMAP_INVALID_NODE_ID);
}

}  // namespace
