// The catalogue-map context, the common JSON document, the positional tag reader and the
// leaf-name check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "catmap_fakes.hpp"
#include "catmap_private.hpp"

namespace {

// Expected three times in the encoded document and compared character for character, so it has to
// change together with the version string the library writes.
constexpr char kVersion[] = "RHEL_x64_1912.40-3.1.0-479_4.1.3";

// Matches whole lines only; a line that merely contains the text does not count.
bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The record borrows the vector's storage. The vector must outlive it and must not be resized
// while the record is in use.
OSCMN_sObjectMetaType meta_of(std::vector<std::uint8_t>& bytes) {
    return OSCMN_sObjectMetaType{static_cast<std::uint32_t>(bytes.size()), bytes.data()};
}

// Adds no zero byte. Tests that want the stored form, text plus terminator, append it themselves.
std::vector<std::uint8_t> bytes_of(const std::string& s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

// The document the encoder writes for a catalog of 3 data objects, 10 records, 4096 bytes.
std::string catalog_document(const std::string& appMetaText) {
    // appMetaText is pasted in unchanged, so the caller must supply it already indented for its
    // place, with inner lines at 12 spaces and the closing brace at 8. Member order and whitespace
    // matter because the tests compare the text exactly.
    return std::string("{\n") +
           "    \"Common\": {\n"
           "        \"FormatVersion\": 0,\n"
           "        \"ClientSoftwareVersion\": \"" +
           kVersion +
           "\",\n"
           "        \"ISVInfo\": {\n"
           "            \"Name\": \"CompoundMap\",\n"
           "            \"Version\": \"" +
           kVersion +
           "\",\n"
           "            \"Platform\": \"" +
           kVersion +
           "\"\n"
           "        }\n"
           "    },\n"
           "    \"ISV\": {\n"
           "        \"CompoundMap\": {\n"
           "            \"Version\": 0,\n"
           "            \"Type\": \"Catalog\",\n"
           "            \"DataObjectCount\": 3,\n"
           "            \"ExtentRecordVersion\": 0,\n"
           "            \"ExtentRecordCount\": 10,\n"
           "            \"LogicalObjectSize\": 4096\n"
           "        },\n"
           "        \"AppMetaData\": " +
           appMetaText +
           "\n"
           "    }\n"
           "}";
}

// meta holds the encoded bytes including the final zero, or nothing when status is not 0.
struct CatalogEncoding {
    std::int32_t status;
    std::vector<std::uint8_t> meta;
};

// Encodes the fixed catalog that catalog_document describes, so the 3, 10 and 4096 here must stay
// equal to the numbers written there. Only the application metadata and the output capacity vary.
CatalogEncoding encode_catalog(CatMapCmdSession& s, const std::string& appMeta, std::size_t capacity) {
    OSCTMAP_sCatalogObjectInfoType info{};
    std::strcpy(info.CatalogObjectKey.String, "K");
    info.CatalogObjectKey.StringSize = 1;
    info.DataObjectCount = 3;
    info.ExtentRecordCount = 10;
    info.LogicalObjectSize = 4096;
    OSCMN_sTagListType appTags{};
    std::vector<std::uint8_t> app = bytes_of(appMeta);
    // Empty application metadata is passed as size 0 with an explicit null pointer, since data()
    // on an empty vector need not be null.
    OSCMN_sObjectMetaType appMetaRecord{static_cast<std::uint32_t>(app.size()),
                                        app.empty() ? nullptr : app.data()};
    OSCMN_sTagListType tags{};
    // The non-zero filler means that a zero at the end of the result must have been written by the
    // encoder.
    std::vector<std::uint8_t> out(capacity, 0xee);
    OSCMN_sObjectMetaType meta = meta_of(out);
    const std::int32_t status = osCltCmd_CompoundMap_GenerateMetaFromCatalogInfo(
        s.handle(), &info, &appTags, &appMetaRecord, &tags, &meta);
    out.resize(status == 0 ? meta.MetaSize : 0);
    return {status, out};
}

TEST(VederiviCatMapDocument, EncoderWritesTheDocumentTextAndItsZeroByte) {
    FakeGuard fakes;
    CatMapCmdSession s;
    // appMeta is the input and stored is the text expected under AppMetaData. No input becomes an
    // empty object. Compact input is laid out again with indentation, and "b" stays ahead of "a",
    // so members keep their input order and are not sorted.
    struct Case {
        std::string appMeta;
        std::string stored;
    } cases[] = {
        {"", "{}"},
        {R"({"b":[1,2],"a":"x"})",
         "{\n"
         "            \"b\": [\n"
         "                1,\n"
         "                2\n"
         "            ],\n"
         "            \"a\": \"x\"\n"
         "        }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.appMeta);
        const std::string text = catalog_document(c.stored);
        CatalogEncoding e = encode_catalog(s, c.appMeta, 4096);
        ASSERT_EQ(e.status, 0);
        std::vector<std::uint8_t> expected = bytes_of(text);
        // The zero byte is counted in the returned size, so the comparison uses ranges; a plain C
        // string would stop before it.
        expected.push_back(0);
        EXPECT_EQ(std::string(e.meta.begin(), e.meta.end()), std::string(expected.begin(), expected.end()));
    }
}

TEST(VederiviCatMapDocument, ObjectMetaBufferNeedsTextLengthPlusOne) {
    FakeGuard fakes;
    CatMapCmdSession s;
    // With no application metadata the document holds "{}". A buffer of exactly the text length is
    // one byte short because of the terminating zero.
    const std::size_t length = catalog_document("{}").size();
    EXPECT_EQ(encode_catalog(s, "", length + 1).status, 0);
    EXPECT_EQ(encode_catalog(s, "", length).status, OSCLT_ERR_CATMAP_META_ENCODE_ERROR);
    // A bad application meta is a decode error on encoding.
    EXPECT_EQ(encode_catalog(s, "{\"a\":", 4096).status, OSCLT_ERR_CATMAP_META_DECODE_ERROR);
}

// Smallest complete FileMap document. The decoder tests break it by replacing fragments, so its
// spacing-free spelling has to agree with their search strings.
const std::string kGoodFileMapDocument =
    R"({"Common":{"FormatVersion":0,"ClientSoftwareVersion":"v","ISVInfo":{"Name":"FileMap","Version":"v",)"
    R"("Platform":"v"}},"ISV":{"FileMap":{"m":1},"AppMetaData":{"k":1}}})";

struct Decoded {
    std::int32_t status;
    std::string appMeta;
    std::string map;
};

// Runs the decoder for a FileMap and collects its results. appRoom is the capacity offered for the
// application metadata; 0 passes a null pointer, meaning it isn't wanted.
Decoded decode(const RuntimeLogCapture& log, std::vector<std::uint8_t> stored, std::uint32_t appRoom) {
    std::vector<std::uint8_t> app(appRoom + 1, 0x55);
    OSCMN_sObjectMetaType appMeta{appRoom, appRoom == 0 ? nullptr : app.data()};
    OSCMN_sObjectMetaType meta = meta_of(stored);
    json_t* map = nullptr;
    const std::int32_t status = osCltCatMapPrv_DecodeMeta(log.ctx(), "FileMap", &map, &appMeta, &meta);
    // MetaSize has by now been replaced by the length of the returned text on success, so it is
    // read after the call and only when a buffer was given.
    Decoded d{status, std::string(reinterpret_cast<char*>(app.data()), appRoom == 0 ? 0 : appMeta.MetaSize),
              ""};
    // The returned map is a reference the caller must release, and json_dumps hands back a heap
    // string that has to be freed separately.
    if (map != nullptr) {
        char* text = json_dumps(map, JSON_COMPACT);
        d.map = text;
        std::free(text);
        json_decref(map);
    }
    return d;
}

TEST(VederiviCatMapDocument, DecoderFailures) {
    RuntimeLogCapture log;
    // Each row makes one change to the good document, and the row with an empty from leaves it
    // intact to test the buffer limit. The application metadata is written as "{", a line of four
    // spaces and "k": 1, then "}", 14 characters in all, so a room of 14 leaves no space for a
    // terminator.
    struct Case {
        const char* name;
        std::string from;
        std::string to;
        std::uint32_t appRoom;
    } cases[] = {
        {"no Common", R"("Common")", R"("Other")", 64},
        {"no FormatVersion", R"("FormatVersion")", R"("Format")", 64},
        {"FormatVersion 1", R"("FormatVersion":0)", R"("FormatVersion":1)", 64},
        {"ClientSoftwareVersion not a string", R"("ClientSoftwareVersion":"v")",
         R"("ClientSoftwareVersion":5)", 64},
        {"no ISVInfo", R"("ISVInfo")", R"("ISVData")", 64},
        {"a CompoundMap read as a FileMap", R"("Name":"FileMap")", R"("Name":"CompoundMap")", 64},
        {"no Version", R"("Version":"v",)", R"("Vers":"v",)", 64},
        {"no Platform", R"("Platform")", R"("Plat")", 64},
        {"no ISV", R"("ISV":)", R"("IS":)", 64},
        {"no map member", R"("FileMap":{"m")", R"("FileMaps":{"m")", 64},
        {"no AppMetaData while asked for", R"("AppMetaData")", R"("AppMeta")", 64},
        {"app meta exactly as long as its buffer", "", "", 14},
        {"not JSON", R"({"Common")", R"({Common)", 64},
        {"member named twice", R"("ISV":{)", R"("ISV":{},"ISV":{)", 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = kGoodFileMapDocument;
        if (!c.from.empty()) {
            const std::size_t at = text.find(c.from);
            // Stops the test if a fragment has gone missing, since an unedited document would no
            // longer exercise the row's case.
            ASSERT_NE(at, std::string::npos);
            // Only the first match is replaced, so fragments carry enough context to hit the right
            // one. "FileMap" alone would match the ISVInfo name, hence the added {"m". The opening
            // quote in "Version" keeps it from matching inside ClientSoftwareVersion.
            text.replace(at, c.from.size(), c.to);
        }
        std::vector<std::uint8_t> stored = bytes_of(text);
        stored.push_back(0);
        EXPECT_EQ(decode(log, stored, c.appRoom).status, OSCLT_ERR_CATMAP_META_DECODE_ERROR);
    }
    // Every row returns the same code. These lines, gathered in one log over the whole loop, show
    // that three of the refusals came from the intended checks.
    EXPECT_TRUE(has_line(log.lines(), "Metadata format mismatch, CatMap supports only format : 0, got : 1."));
    EXPECT_TRUE(has_line(log.lines(), "Isv name mismatch, Expected : FileMap, Got : CompoundMap."));
    EXPECT_TRUE(
        has_line(log.lines(), "Metadata too big to fit in App meta. Meta Length : 14, App Meta Size : 14."));
}

TEST(VederiviCatMapDocument, DecoderReturnsMapAndReserialisedAppMeta) {
    RuntimeLogCapture log;
    std::vector<std::uint8_t> stored = bytes_of(kGoodFileMapDocument);
    stored.push_back(0);
    // Bytes after the zero byte are never parsed.
    for (char c : std::string("}{ not json")) stored.push_back(static_cast<std::uint8_t>(c));
    // 15 is the smallest room that works for the 14-character application metadata.
    Decoded d = decode(log, stored, 15);
    ASSERT_EQ(d.status, 0);
    // Application metadata comes back indented although it was stored compactly. Its size is 14,
    // without the zero byte, unlike the size the encoder reports for a whole document.
    EXPECT_EQ(d.appMeta, "{\n    \"k\": 1\n}");
    EXPECT_EQ(d.map, R"({"m":1})");
    // Without an application buffer AppMetaData need not exist.
    std::string text = kGoodFileMapDocument;
    // 22 is the length of the removed fragment, including its leading comma, so the document stays
    // valid JSON.
    text.replace(text.find(R"(,"AppMetaData":{"k":1})"), 22, "");
    // No zero byte is appended this time, so the decoder must also accept text that ends exactly
    // at MetaSize.
    EXPECT_EQ(decode(log, bytes_of(text), 0).status, 0);
}

TEST(VederiviCatMapDocument, TagReader) {
    RuntimeLogCapture log;
    // The reader starts at index and expects key, an underscore, then a value ended by a space or
    // the end of the list. Success leaves index past the space: "CMNodeID_abc " gives 8 + 1 + 3 +
    // 1 = 13, and reading on from there ends at 25.
    struct Case {
        const char* list;
        std::uint32_t index;
        const char* key;
        // Size of the value buffer including its zero byte, so room 4 takes "abc" but not
        // "abcdef".
        std::uint32_t room;
        std::int32_t status;
        const char* value;
        // Checked on failure too, where it tells how far the reader got. A value too long for room
        // 4 stops at 9 + 3 = 12, a wrong key stops at the underscore at 8, a missing underscore
        // runs to the end at 11, and a start at the end of the list stays put.
        std::uint32_t indexAfter;
    } cases[] = {
        {"CMCatalog_", 0, "CMCatalog", 256, 0, "", 10},
        {"CMNodeID_abc CMParentID_", 0, "CMNodeID", 33, 0, "abc", 13},
        {"CMNodeID_abc CMParentID_ CMLeaf_x", 13, "CMParentID", 33, 0, "", 25},
        {"CMNodeID_abc", 0, "CMNodeID", 4, 0, "abc", 12},
        {"CMNodeID_abcdef rest", 0, "CMNodeID", 4, OSCLT_ERR_CATMAP_INVALID_TAGLIST, nullptr, 12},
        {"CMNodeID_abc", 0, "CMParentID", 33, OSCLT_ERR_CATMAP_INVALID_TAGLIST, nullptr, 8},
        {"CMNodeIDabc", 0, "CMNodeID", 33, OSCLT_ERR_CATMAP_INVALID_TAGLIST, nullptr, 11},
        {"CMLeaf_x", 8, "CMLeaf", 33, OSCLT_ERR_CATMAP_INVALID_TAGLIST, nullptr, 8},
        {"CMLeaf_x", 0, "CMLeaf", 1, OSCLT_ERR_CATMAP_INVALID_TAGLIST, nullptr, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        std::uint32_t index = c.index;
        char value[256];
        // Filling with a non-zero character means the terminator STREQ relies on must come from
        // the reader, even for an empty value.
        std::memset(value, 'z', sizeof value);
        // In and out parameter: the buffer's room before the call, the value's length without the
        // zero byte after it.
        std::uint32_t length = c.room;
        const std::int32_t status = osCltCatMapPrv_ExtractValue(
            log.ctx(), c.list, &index, static_cast<std::uint32_t>(std::strlen(c.list)), c.key, value,
            &length);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(index, c.indexAfter);
        // A null value marks the refused rows, whose buffer and length are not examined.
        if (c.value != nullptr) {
            EXPECT_STREQ(value, c.value);
            EXPECT_EQ(length, std::strlen(c.value));
        }
    }
    EXPECT_TRUE(has_line(log.lines(),
                         "Tag separator not found at 12. Tag : CMNodeID, Taglist : CMNodeID_abcdef rest."));
    EXPECT_TRUE(has_line(log.lines(), "Tag 'CMParentID' (CMNodeID) not found. Taglist : CMNodeID_abc."));
    // With a null list the index is reset from 5 to 0, unlike the failures above, which leave it
    // where reading stopped.
    std::uint32_t index = 5;
    std::uint32_t length = 4;
    EXPECT_EQ(osCltCatMapPrv_ExtractValue(log.ctx(), nullptr, &index, 3, "k", nullptr, &length),
              OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_EQ(index, 0u);
}

TEST(VederiviCatMapDocument, LeafNames) {
    RuntimeLogCapture log;
    // Names of 1 to 255 characters pass. Empty names and a slash at any position are refused, and
    // so is a stated size that disagrees with the text, such as 1 for "ab".
    struct Case {
        std::string name;
        std::int32_t claimed;  // -1: the name's length
        std::int32_t status;
    } cases[] = {
        {"a", -1, 0},
        {std::string(255, 'n'), -1, 0},
        {"", -1, OSCLT_ERR_FILEMAP_INVALID_LEAF_NAME},
        {"a/b", -1, OSCLT_ERR_FILEMAP_INVALID_LEAF_NAME},
        {"/", -1, OSCLT_ERR_FILEMAP_INVALID_LEAF_NAME},
        {"ab", 1, OSCLT_ERR_FILEMAP_INVALID_LEAF_NAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Zeroed before the copy so the name is followed by a zero byte, which the stated-size
        // case needs to differ from the text's real end.
        OSCMN_sStringType s{};
        std::memcpy(s.String, c.name.data(), c.name.size());
        s.StringSize =
            c.claimed < 0 ? static_cast<std::uint32_t>(c.name.size()) : static_cast<std::uint32_t>(c.claimed);
        EXPECT_EQ(osCltCatMapPrv_ValidateLeafName(log.ctx(), &s), c.status);
    }
    // The offset counts from zero, so the slash in "a/b" is at 1.
    EXPECT_TRUE(has_line(log.lines(), "Path separator found in leafname : a/b at offset 1."));
    EXPECT_EQ(osCltCatMapPrv_ValidateLeafName(log.ctx(), nullptr), OSCLT_CLTERR_NULL_PARAMETER);
}

TEST(VederiviCatMapDocument, ContextLifeCycle) {
    RuntimeLogCapture log;
    // A deliberately non-null starting value, never dereferenced: the null seen after the refused
    // call proves that initialisation clears the output even when it fails.
    OSCLTCTMAP_sCatMapContextType* context = reinterpret_cast<OSCLTCTMAP_sCatMapContextType*>(1);
    EXPECT_EQ(osCltCatMap_InitCatMap(nullptr, &context), OSCLT_CLTERR_NULL_PARAMETER);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(osCltCatMap_InitCatMap(log.ctx(), nullptr), OSCLT_CLTERR_NULL_PARAMETER);
    ASSERT_EQ(osCltCatMap_InitCatMap(log.ctx(), &context), 0);
    ASSERT_NE(context, nullptr);
    // The extent record cache is allocated up front but starts with no entries.
    EXPECT_NE(context->pExtentRecordCache, nullptr);
    EXPECT_EQ(context->NumberExtentRecordCached, 0u);
    // The context has a log context of its own, marked with the map's module and "CM", and also
    // keeps the pointer to the one it was given.
    EXPECT_EQ(context->LogContext.ClientModule, OSCLTTBL_CATMAP_MODULE);
    EXPECT_STREQ(context->LogContext.SessionInfo, "CM");
    EXPECT_EQ(context->pOriginalLogContext, log.ctx());
    // Freeing takes the address of the pointer and nulls it, so a repeated call meets a null
    // pointer and is refused with an error code instead of releasing the memory twice.
    EXPECT_EQ(osCltCatMap_FreeCatMap(&context), 0);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(osCltCatMap_FreeCatMap(&context), OSCLT_CLTERR_NULL_PARAMETER);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(osCltCatMap_FreeCatMap(nullptr), OSCLT_CLTERR_NULL_PARAMETER);
}

// Breaks one part of the session at a time: no handle, a handle with nothing behind it, the wrong
// session type, and a missing map context. All give the same code, so each part is restored before
// the next is tried.
TEST(VederiviCatMapDocument, CallFrameRefusesBadSessions) {
    FakeGuard fakes;
    CatMapCmdSession s;
    OSCMN_sStringType leaf{1, "a"};
    OSCMN_sStringType out{};
    EXPECT_EQ(osCltCmd_FileMap_EncodeLeafName(nullptr, &leaf, &out), OSCLT_CLTERR_INVALID_SESSION_HANDLE);
    OSCLT_sSessionHandleType empty{};
    EXPECT_EQ(osCltCmd_FileMap_EncodeLeafName(&empty, &leaf, &out), OSCLT_CLTERR_INVALID_SESSION_HANDLE);
    s.handle()->pSessionHandlePointer->SessionType = OSCLTPRV_DATA_SESSION_TYPE;
    EXPECT_EQ(osCltCmd_FileMap_EncodeLeafName(s.handle(), &leaf, &out), OSCLT_CLTERR_INVALID_SESSION_HANDLE);
    s.handle()->pSessionHandlePointer->SessionType = OSCLTPRV_CMD_SESSION_TYPE;
    // Keeps the only pointer to the context at hand while the field is null, so it can be put back
    // for the final call.
    OSCLTCTMAP_sCatMapContextType* saved = s.context().pCatMapContext;
    s.context().pCatMapContext = nullptr;
    EXPECT_EQ(osCltCmd_FileMap_EncodeLeafName(s.handle(), &leaf, &out), OSCLT_CLTERR_INVALID_SESSION_HANDLE);
    s.context().pCatMapContext = saved;
    // The same arguments now succeed, which shows that the refusals above were caused by the
    // session and not by the leaf name or the output record.
    ASSERT_EQ(osCltCmd_FileMap_EncodeLeafName(s.handle(), &leaf, &out), 0);
    const std::vector<std::string> lines = s.log().lines();
    // Entry and exit lines are compared in full, so the session number, type and socket in the
    // expected text must agree with what the session fixture sets up.
    EXPECT_TRUE(has_line(lines,
                         "--------------- Entering osCltCmd_FileMap_EncodeLeafName. Session ID : 7. Session "
                         "Type : 1. Transport Socket FD #0 : 0 ---------------"));
    EXPECT_TRUE(has_line(
        lines, std::string("--------------- Exiting osCltCmd_FileMap_EncodeLeafName, Return Status : 0 (") +
                   osClt_ErrorNumToString(0) + ") ---------------"));
}

}  // namespace
