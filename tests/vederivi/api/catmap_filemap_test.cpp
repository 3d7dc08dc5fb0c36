// FileMap nodes: tag lists and metadata bytes as stored, limits, round trips and refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "catmap_fakes.hpp"

namespace {

// Expected in three places of the metadata document: the client software version, the ISV version
// and the platform.
constexpr char kVersion[] = "RHEL_x64_1912.40-3.1.0-479_4.1.3";
constexpr char kLeafATxt[] = "cfc7b4885384957ae445bc14914d4588f607651c";  // SHA-1 of "a.txt"

// Fits the types that pair a String array with a StringSize, such as names and tag lists. String
// must be a real array, because sizeof gives the number of bytes to clear.
template <typename Counted>
void set_text(Counted& s, const std::string& text) {
    // Clearing the whole array supplies the terminating zero, so text has to be shorter than the
    // array.
    std::memset(s.String, 0, sizeof s.String);
    std::memcpy(s.String, text.data(), text.size());
    s.StringSize = static_cast<std::uint32_t>(text.size());
}

void set_id(OSCTMAP_sFileNodeIdType& id, const std::string& text) {
    std::memset(id.NodeID, 0, sizeof id.NodeID);
    // Node ids carry no length field, so the copy is capped at the array size. A text that fills
    // the array leaves no terminating zero, while a shorter one is ended by the cleared bytes.
    std::memcpy(id.NodeID, text.data(), std::min<std::size_t>(text.size(), sizeof id.NodeID));
}

// Builds a node whose numeric fields have different values, so that two fields exchanged in the
// document would be noticed. Version and Blob keep the zeros from the initializer. Changing a
// value here means changing sample_document too.
OSCTMAP_sFileInfoType sample_node(const std::string& id, const std::string& parent, const std::string& leaf) {
    OSCTMAP_sFileInfoType f{};
    set_id(f.FileNodeId, id);
    set_id(f.ParentNodeId, parent);
    set_text(f.LeafName, leaf);
    OSCTMAP_sStatInfoMetaType& s = f.StatInfoMeta;
    set_text(s.FSIdentifier, "ext4");
    s.Device = 1;
    s.Inode = 2;
    s.NumLinks = 3;
    s.Mode = 33188;
    s.Uid = 4;
    s.Gid = 5;
    s.RDevice = 6;
    s.Size = 7;
    s.BlockSize = 4096;
    s.NumBlocks = 8;
    s.ATime = 9;
    s.CTime = 10;
    s.MTime = 11;
    // A negative value, to show that this field is written with its sign.
    s.CreationTime = -12;
    s.LastAccessTime = 13;
    s.LastWriteTime = 14;
    s.ChangeTime = 15;
    s.FileAttributes = 16;
    s.AllocationSize = 17;
    s.EndOfFile = 18;
    s.NumberOfLinks = 19;
    s.DeletePending = true;
    return f;
}

// Spells out the document expected for sample_node with leaf a.txt, to be compared byte for byte:
// key order, four-space indentation and the absence of a final newline all matter. The blob size
// is the one part that varies.
std::string sample_document(unsigned blobSize) {
    // The first piece is made a std::string because + cannot join two character pointers.
    return std::string("{\n") +
           "    \"Common\": {\n"
           "        \"FormatVersion\": 0,\n"
           "        \"ClientSoftwareVersion\": \"" +
           kVersion +
           "\",\n"
           "        \"ISVInfo\": {\n"
           "            \"Name\": \"FileMap\",\n"
           "            \"Version\": \"" +
           kVersion +
           "\",\n"
           "            \"Platform\": \"" +
           kVersion +
           "\"\n"
           "        }\n"
           "    },\n"
           "    \"ISV\": {\n"
           "        \"FileMap\": {\n"
           "            \"StatInfoVersion\": 0,\n"
           "            \"FSIdentifier\": \"ext4\",\n"
           "            \"LeafName\": \"a.txt\",\n"
           "            \"Device\": 1,\n"
           "            \"Inode\": 2,\n"
           "            \"NumLinks\": 3,\n"
           "            \"Mode\": 33188,\n"
           "            \"Uid\": 4,\n"
           "            \"Gid\": 5,\n"
           "            \"RDevice\": 6,\n"
           "            \"Size\": 7,\n"
           "            \"BlockSize\": 4096,\n"
           "            \"NumBlocks\": 8,\n"
           "            \"ATime\": 9,\n"
           "            \"CTime\": 10,\n"
           "            \"MTime\": 11,\n"
           "            \"CreationTime\": -12,\n"
           "            \"LastAccessTime\": 13,\n"
           "            \"LastWriteTime\": 14,\n"
           "            \"ChangeTime\": 15,\n"
           "            \"FileAttributes\": 16,\n"
           "            \"AllocationSize\": 17,\n"
           "            \"EndOfFile\": 18,\n"
           "            \"NumberOfLinks\": 19,\n"
           "            \"DeletePending\": true,\n"
           "            \"BlobSize\": " +
           std::to_string(blobSize) +
           "\n"
           "        },\n"
           "        \"AppMetaData\": {}\n"
           "    }\n"
           "}";
}

// The key, tags and meta are filled in when status is 0 and stay empty otherwise.
struct Generated {
    std::int32_t status;
    std::string key;
    std::string tags;
    std::vector<std::uint8_t> meta;
};

// Runs the generate call with local output buffers and copies the results out. The capacity
// parameter lets a test offer too little room for the metadata.
Generated generate(CatMapCmdSession& s, const OSCTMAP_sFileInfoType& node, const std::string& appTags,
                   std::size_t capacity = 8192) {
    OSCMN_sTagListType app{};
    set_text(app, appTags);
    // No application metadata is supplied, which matches the empty AppMetaData object in
    // sample_document.
    OSCMN_sObjectMetaType appMeta{0, nullptr};
    OSCMN_sKeyType key{};
    OSCMN_sTagListType tags{};
    // The filler differs from zero, so the two zero bytes expected after the document must have
    // been written by the call.
    std::vector<std::uint8_t> out(capacity, 0xee);
    // MetaSize works in both directions: it goes in as the room available and comes back as the
    // number of bytes used, which the resize below relies on.
    OSCMN_sObjectMetaType meta{static_cast<std::uint32_t>(out.size()), out.data()};
    Generated g{
        osCltCmd_FileMap_GenerateMetaFromFileInfo(s.handle(), &node, &app, &appMeta, &key, &tags, &meta),
        "",
        "",
        {}};
    if (g.status == 0) {
        // Takes the length from StringSize instead of looking for a terminator, so a wrong size
        // would show up in the comparisons.
        g.key.assign(key.String, key.StringSize);
        g.tags.assign(tags.String, tags.StringSize);
        out.resize(meta.MetaSize);
        g.meta = out;
    }
    return g;
}

struct Retrieved {
    std::int32_t status;
    OSCTMAP_sFileInfoType node;
    std::string appTags;
    std::vector<std::uint8_t> blob;
};

// The reverse of generate. The metadata is taken by value because the record needs a pointer to
// writable bytes, and each test case should keep its own copy unchanged.
Retrieved retrieve(CatMapCmdSession& s, const std::string& tagText, std::vector<std::uint8_t> meta,
                   std::uint32_t blobRoom = 64) {
    OSCMN_sTagListType tags{};
    set_text(tags, tagText);
    OSCMN_sObjectMetaType metaRecord{static_cast<std::uint32_t>(meta.size()), meta.data()};
    Retrieved r{0, {}, "", std::vector<std::uint8_t>(blobRoom)};
    // The node points into r.blob, so that vector must exist first and keep its storage during the
    // call. BufferSize goes in as the room and comes back as the blob length.
    r.node.StatInfoMeta.Blob = {blobRoom, r.blob.data()};
    OSCMN_sTagListType app{};
    OSCMN_sObjectMetaType appMeta{0, nullptr};
    r.status =
        osCltCmd_FileMap_RetrieveFileInfoFromMeta(s.handle(), &tags, &metaRecord, &r.node, &app, &appMeta);
    r.appTags.assign(app.String, app.StringSize);
    // Cuts the buffer down to the length reported, so that tests can compare the blob as a whole.
    r.blob.resize(r.node.StatInfoMeta.Blob.BufferSize);
    return r;
}

TEST(VederiviCatMapFileMap, StoredTagListAndMetaBytes) {
    FakeGuard fakes;
    CatMapCmdSession s;
    // The explicit length keeps the zero byte in the middle; built from the literal alone, the
    // string would end after x. The blob must therefore be handled by size, not as text.
    const std::string blob = std::string("x\0z", 3);
    struct Case {
        std::string appTags;
        std::string blob;
        std::string tags;
    } cases[] = {
        {"x y", blob, std::string("CMNodeID_n1 CMParentID_p0 CMLeaf_") + kLeafATxt + " x y"},
        {"", "", std::string("CMNodeID_n1 CMParentID_p0 CMLeaf_") + kLeafATxt + " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.appTags);
        OSCTMAP_sFileInfoType node = sample_node("n1", "p0", "a.txt");
        // The node stores a pointer to these bytes, so they have to outlive the generate call. An
        // empty blob is passed as size 0 with a null pointer.
        std::vector<std::uint8_t> blobBytes(c.blob.begin(), c.blob.end());
        node.StatInfoMeta.Blob = {static_cast<std::uint32_t>(blobBytes.size()),
                                  blobBytes.empty() ? nullptr : blobBytes.data()};
        Generated g = generate(s, node, c.appTags);
        ASSERT_EQ(g.status, 0);
        // The object key is the node id itself.
        EXPECT_EQ(g.key, "n1");
        EXPECT_EQ(g.tags, c.tags);
        // The metadata is the document, two zero bytes and then the raw blob. For the first case
        // BlobSize is 3 and the bytes after the zeros are x, 0, z.
        const std::string expected =
            sample_document(static_cast<unsigned>(c.blob.size())) + std::string(2, '\0') + c.blob;
        EXPECT_EQ(std::string(g.meta.begin(), g.meta.end()), expected);

        // Feeds the generated tags and metadata back in, so the two directions are checked against
        // each other as well as against the fixed text.
        Retrieved r = retrieve(s, g.tags, g.meta);
        ASSERT_EQ(r.status, 0);
        EXPECT_STREQ(r.node.FileNodeId.NodeID, "n1");
        EXPECT_STREQ(r.node.ParentNodeId.NodeID, "p0");
        EXPECT_EQ(r.appTags, c.appTags);
        EXPECT_EQ(std::string(r.blob.begin(), r.blob.end()), c.blob);
    }
}

TEST(VederiviCatMapFileMap, RoundTripKeepsEveryStatField) {
    FakeGuard fakes;
    CatMapCmdSession s;
    // The parent is empty, which is allowed, unlike an empty node id. The leaf name contains
    // two-byte UTF-8 characters that must survive unchanged.
    OSCTMAP_sFileInfoType node =
        sample_node("node-0123456789abcdefghijklmnop", "", "r\xc3\xa9sum\xc3\xa9.txt");
    OSCTMAP_sStatInfoMetaType& st = node.StatInfoMeta;
    // The next values do not fit a signed 64-bit integer. They must still come back as the same
    // unsigned numbers.
    st.Device = std::numeric_limits<std::uint64_t>::max();
    st.Inode = 1ull << 63;
    st.NumLinks = (1ull << 63) + 5;
    st.Mode = 0xffffffffu;
    st.Uid = 0x80000000u;
    st.Gid = 1;
    st.RDevice = 2;
    st.Size = 0xfedcba9876543210ull;
    st.BlockSize = 3;
    st.NumBlocks = 4;
    st.ATime = 5;
    st.CTime = 6;
    st.MTime = 7;
    // The signed times are tested at both ends of their range.
    st.CreationTime = std::numeric_limits<std::int64_t>::min();
    st.LastAccessTime = std::numeric_limits<std::int64_t>::max();
    st.LastWriteTime = -1;
    st.ChangeTime = 8;
    st.FileAttributes = 0x80000001u;
    st.AllocationSize = -9;
    st.EndOfFile = 10;
    st.NumberOfLinks = 0xffffffffu;
    st.DeletePending = false;
    Generated g = generate(s, node, "app");
    ASSERT_EQ(g.status, 0);
    const std::string text(g.meta.begin(), g.meta.end());
    // Unsigned 64-bit fields are written as signed numbers with the same bits: 2^64 - 1 appears as
    // -1 and 2^63 as -9223372036854775808. Reading has to reverse this.
    EXPECT_NE(text.find("\"Device\": -1,"), std::string::npos);
    EXPECT_NE(text.find("\"Inode\": -9223372036854775808,"), std::string::npos);
    Retrieved r = retrieve(s, g.tags, g.meta);
    ASSERT_EQ(r.status, 0);
    const OSCTMAP_sStatInfoMetaType& back = r.node.StatInfoMeta;
// The expansion brings its own semicolon, which is why the uses below have none. The field name is
// added to the failure message.
#define EXPECT_FIELD(f) EXPECT_EQ(back.f, st.f) << #f;
    EXPECT_FIELD(Version)
    EXPECT_FIELD(Device) EXPECT_FIELD(Inode) EXPECT_FIELD(NumLinks) EXPECT_FIELD(Mode) EXPECT_FIELD(Uid)
        EXPECT_FIELD(Gid) EXPECT_FIELD(RDevice) EXPECT_FIELD(Size) EXPECT_FIELD(BlockSize)
            EXPECT_FIELD(NumBlocks) EXPECT_FIELD(ATime) EXPECT_FIELD(CTime) EXPECT_FIELD(MTime)
                EXPECT_FIELD(CreationTime) EXPECT_FIELD(LastAccessTime) EXPECT_FIELD(LastWriteTime)
                    EXPECT_FIELD(ChangeTime) EXPECT_FIELD(FileAttributes) EXPECT_FIELD(AllocationSize)
                        EXPECT_FIELD(EndOfFile) EXPECT_FIELD(NumberOfLinks) EXPECT_FIELD(DeletePending)
#undef EXPECT_FIELD
                            EXPECT_STREQ(back.FSIdentifier.String, "ext4");
    EXPECT_EQ(back.FSIdentifier.StringSize, 4u);
    EXPECT_STREQ(r.node.LeafName.String, "r\xc3\xa9sum\xc3\xa9.txt");
    EXPECT_STREQ(r.node.FileNodeId.NodeID, "node-0123456789abcdefghijklmnop");
    EXPECT_EQ(r.node.ParentNodeId.NodeID[0], '\0');
    EXPECT_EQ(r.appTags, "app");
}

TEST(VederiviCatMapFileMap, TagListLimits) {
    FakeGuard fakes;
    CatMapCmdSession s;
    // 30 fixed characters, 31 + 31 of ids and 40 of the encoded leaf leave 379 for the application.
    const OSCTMAP_sFileInfoType node = sample_node(std::string(31, 'i'), std::string(31, 'p'), "a.txt");
    // The 30 fixed characters are CMNodeID_ (9), CMParentID_ (11), CMLeaf_ (7) and three blanks.
    // With the ids and the encoded leaf that makes 132, and 132 + 379 = 511.
    Generated fits = generate(s, node, std::string(379, 't'));
    ASSERT_EQ(fits.status, 0);
    EXPECT_EQ(fits.tags.size(), 511u);
    // One more character would make 512, so the call reports an error rather than cutting the list
    // short.
    EXPECT_EQ(generate(s, node, std::string(380, 't')).status, OSCLT_ERR_CATMAP_INVALID_TAGLIST);
}

TEST(VederiviCatMapFileMap, RefusedNodes) {
    FakeGuard fakes;
    CatMapCmdSession s;
    // The last row is accepted and fixes the limit: 31 characters pass and 32 do not. Blanks are
    // refused because a blank separates the tags in the list.
    struct Case {
        const char* name;
        std::string id;
        std::string parent;
        std::int32_t status;
    } cases[] = {
        {"32-character id", std::string(32, 'i'), "p", OSCLT_ERR_FILEMAP_INVALID_NODE_ID},
        {"32-character parent", "n", std::string(32, 'p'), OSCLT_ERR_FILEMAP_INVALID_NODE_ID},
        {"blank id", "", "p", OSCLT_ERR_FILEMAP_INVALID_NODE_ID},
        {"id with a blank", "a b", "p", OSCLT_ERR_FILEMAP_INVALID_NODE_ID},
        {"id with a tab", "a\tb", "p", OSCLT_ERR_FILEMAP_INVALID_NODE_ID},
        {"parent with a blank", "n", "p q", OSCLT_ERR_FILEMAP_INVALID_NODE_ID},
        {"parent with a control character", "n", "p\x01", OSCLT_ERR_FILEMAP_INVALID_NODE_ID},
        {"31-character ids", std::string(31, 'i'), std::string(31, 'p'), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(generate(s, sample_node(c.id, c.parent, "a.txt"), "").status, c.status);
    }
    // A leaf is a single path component, so a slash in it is refused.
    EXPECT_EQ(generate(s, sample_node("n", "p", "a/b"), "").status, OSCLT_ERR_FILEMAP_INVALID_LEAF_NAME);
    // 200 bytes cannot hold even the document, and the call fails instead of returning part of it.
    EXPECT_EQ(generate(s, sample_node("n", "p", "a.txt"), "", 200).status,
              OSCLT_ERR_CATMAP_META_ENCODE_ERROR);
}

TEST(VederiviCatMapFileMap, RetrieveFailures) {
    FakeGuard fakes;
    CatMapCmdSession s;
    const std::string blob = "blob";
    OSCTMAP_sFileInfoType node = sample_node("n1", "p0", "a.txt");
    std::vector<std::uint8_t> blobBytes(blob.begin(), blob.end());
    node.StatInfoMeta.Blob = {4, blobBytes.data()};
    Generated g = generate(s, node, "");
    ASSERT_EQ(g.status, 0);
    // Returns a changed copy of the good metadata and leaves g as it was. The text to replace must
    // occur in it, since replace throws when find returns npos.
    auto edited = [&g](const std::string& from, const std::string& to) {
        std::string text(g.meta.begin(), g.meta.end());
        text.replace(text.find(from), from.size(), to);
        return std::vector<std::uint8_t>(text.begin(), text.end());
    };
    // Written by hand because generate refuses a 32-character id and so cannot produce this list.
    const std::string ids32 =
        std::string("CMNodeID_") + std::string(32, 'i') + " CMParentID_p0 CMLeaf_" + kLeafATxt + " ";
    // Each row spoils one thing in an otherwise good pair. The renamed leaf is still valid JSON
    // but no longer matches the hash in the tags; the blob rows claim 5 bytes where 4 follow, or
    // offer room for 3. A blank node id is a tag list error here, whereas generate reports it as a
    // bad node id.
    struct Case {
        const char* name;
        std::string tags;
        std::vector<std::uint8_t> meta;
        std::uint32_t blobRoom;
        std::int32_t status;
    } cases[] = {
        {"leaf does not hash to the tag", g.tags, edited("\"a.txt\"", "\"b.txt\""), 64,
         OSCLT_ERR_CATMAP_META_INCONSISTENCY},
        {"32-character node id", ids32, g.meta, 64, OSCLT_ERR_FILEMAP_INVALID_NODE_ID},
        {"statinfo version 1", g.tags, edited("\"StatInfoVersion\": 0", "\"StatInfoVersion\": 1"), 64,
         OSCLT_ERR_CATMAP_META_DECODE_ERROR},
        {"blob size disagrees", g.tags, edited("\"BlobSize\": 4", "\"BlobSize\": 5"), 64,
         OSCLT_ERR_CATMAP_META_DECODE_ERROR},
        {"blob larger than its buffer", g.tags, g.meta, 3, OSCLT_ERR_CATMAP_META_DECODE_ERROR},
        {"id with a blank", "CMNodeID_a b CMParentID_p0 CMLeaf_x ", g.meta, 64,
         OSCLT_ERR_CATMAP_INVALID_TAGLIST},
        {"blank node id", std::string("CMNodeID_ CMParentID_p0 CMLeaf_") + kLeafATxt + " ", g.meta, 64,
         OSCLT_ERR_CATMAP_INVALID_TAGLIST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(retrieve(s, c.tags, c.meta, c.blobRoom).status, c.status);
    }
}

TEST(VederiviCatMapFileMap, EncodeLeafNameCall) {
    FakeGuard fakes;
    CatMapCmdSession s;
    OSCMN_sStringType name{};
    OSCMN_sStringType encoded{};
    set_text(name, "a.txt");
    ASSERT_EQ(osCltCmd_FileMap_EncodeLeafName(s.handle(), &name, &encoded), 0);
    EXPECT_STREQ(encoded.String, kLeafATxt);
    // A SHA-1 digest has 20 bytes, written as 40 hexadecimal digits.
    EXPECT_EQ(encoded.StringSize, 40u);
    // The direct call applies the same slash rule as generate and returns the same status.
    set_text(name, "a/b");
    EXPECT_EQ(osCltCmd_FileMap_EncodeLeafName(s.handle(), &name, &encoded),
              OSCLT_ERR_FILEMAP_INVALID_LEAF_NAME);
}

}  // namespace
