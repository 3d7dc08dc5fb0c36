// CompoundMap keys, tag lists and catalog and data metadata.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catmap_fakes.hpp"

namespace {

// Works for any record with a char array String and a StringSize. The whole array is zeroed first,
// so a shorter text than the last one leaves no old bytes behind and String ends in a zero byte as
// long as text is shorter than the array. StringSize excludes that zero. The copy has no bound, so
// text must fit in String.
template <typename Counted>
void set_text(Counted& s, const std::string& text) {
    std::memset(s.String, 0, sizeof s.String);
    std::memcpy(s.String, text.data(), text.size());
    s.StringSize = static_cast<std::uint32_t>(text.size());
}

// Outcome of one encoding call. meta is left empty unless status is 0, while tags holds whatever
// the call left in its tag record.
struct Object {
    std::int32_t status;
    std::string tags;
    std::vector<std::uint8_t> meta;
};

// Encodes a catalog object. base supplies the counters and sizes, and only its key is overwritten,
// so tests that don't care about the numbers can leave it zeroed.
Object catalog(CatMapCmdSession& s, const std::string& key, const std::string& appTags,
               const OSCTMAP_sCatalogObjectInfoType& base = {}) {
    OSCTMAP_sCatalogObjectInfoType info = base;
    set_text(info.CatalogObjectKey, key);
    OSCMN_sTagListType app{};
    set_text(app, appTags);
    OSCMN_sObjectMetaType appMeta{0, nullptr};
    OSCMN_sTagListType tags{};
    std::vector<std::uint8_t> out(4096);
    // MetaSize goes in as the buffer's capacity and is read back after a successful call as the
    // encoded length.
    OSCMN_sObjectMetaType meta{4096, out.data()};
    Object o{
        osCltCmd_CompoundMap_GenerateMetaFromCatalogInfo(s.handle(), &info, &app, &appMeta, &tags, &meta),
        "",
        {}};
    o.tags.assign(tags.String, tags.StringSize);
    // After a failure MetaSize is not taken as a length; the vector is emptied instead, so no
    // filler bytes pass for metadata.
    out.resize(o.status == 0 ? meta.MetaSize : 0);
    o.meta = out;
    return o;
}

Object data_object(CatMapCmdSession& s, const std::string& catalogKey, std::uint32_t id,
                   const std::string& appTags) {
    OSCTMAP_sDataObjectInfoType info{};
    set_text(info.CatalogObjectKey, catalogKey);
    // Builds the key in the shape the key generator is tested for: catalog key "K" with id 7 gives
    // "K.data7", which the round trip expects back.
    set_text(info.DataObjectKey, catalogKey + ".data" + std::to_string(id));
    info.DataObjectID = id;
    OSCMN_sTagListType app{};
    set_text(app, appTags);
    OSCMN_sObjectMetaType appMeta{0, nullptr};
    OSCMN_sTagListType tags{};
    std::vector<std::uint8_t> out(4096);
    OSCMN_sObjectMetaType meta{4096, out.data()};
    Object o{osCltCmd_CompoundMap_GenerateMetaFromDataInfo(s.handle(), &info, &app, &appMeta, &tags, &meta),
             "",
             {}};
    o.tags.assign(tags.String, tags.StringSize);
    out.resize(o.status == 0 ? meta.MetaSize : 0);
    o.meta = out;
    return o;
}

// Decodes a catalog object. meta is taken by value because the record needs a mutable pointer, so
// the caller's bytes can't be altered. The application metadata record has size 0 and a null
// pointer, so only application tags are asked for, and they are copied out whatever the status.
std::int32_t read_catalog(CatMapCmdSession& s, const std::string& tagText, std::vector<std::uint8_t> meta,
                          OSCTMAP_sCatalogObjectInfoType* info, std::string* appTags = nullptr) {
    OSCMN_sTagListType tags{};
    set_text(tags, tagText);
    OSCMN_sObjectMetaType metaRecord{static_cast<std::uint32_t>(meta.size()), meta.data()};
    OSCMN_sTagListType app{};
    OSCMN_sObjectMetaType appMeta{0, nullptr};
    const std::int32_t status = osCltCmd_CompoundMap_RetrieveCatalogInfoFromMeta(
        s.handle(), &tags, &metaRecord, info, &app, &appMeta);
    if (appTags != nullptr) appTags->assign(app.String, app.StringSize);
    return status;
}

// Data object counterpart of read_catalog, with the same private copy of meta and the same
// optional appTags.
std::int32_t read_data(CatMapCmdSession& s, const std::string& tagText, std::vector<std::uint8_t> meta,
                       OSCTMAP_sDataObjectInfoType* info, std::string* appTags = nullptr) {
    OSCMN_sTagListType tags{};
    set_text(tags, tagText);
    OSCMN_sObjectMetaType metaRecord{static_cast<std::uint32_t>(meta.size()), meta.data()};
    OSCMN_sTagListType app{};
    OSCMN_sObjectMetaType appMeta{0, nullptr};
    const std::int32_t status =
        osCltCmd_CompoundMap_RetrieveDataInfoFromMeta(s.handle(), &tags, &metaRecord, info, &app, &appMeta);
    if (appTags != nullptr) appTags->assign(app.String, app.StringSize);
    return status;
}

// Swaps the first occurrence of from. If it is absent the test is marked failed and the bytes come
// back unedited, so a changed document layout can't go unnoticed. Going through a std::string
// range keeps the trailing zero byte.
std::vector<std::uint8_t> replaced(const std::vector<std::uint8_t>& meta, const std::string& from,
                                   const std::string& to) {
    std::string text(meta.begin(), meta.end());
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

TEST(VederiviCatMapCompound, DataObjectKeys) {
    // Declared ahead of the session so that it is set up first and, by reverse destruction order,
    // torn down last.
    FakeGuard fakes;
    CatMapCmdSession s;
    OSCMN_sKeyType compound{};
    OSCMN_sKeyType catalogKey{};
    std::vector<OSCMN_sKeyType> keys(10);
    // The suffix ".data0" to ".data9" is 6 characters, so 249 + 6 = 255 is accepted for each of
    // the ten keys, while 250 + 6 = 256 is refused below.
    set_text(compound, std::string(249, 'k'));
    ASSERT_EQ(
        osCltCmd_CompoundMap_GenerateObjectKeys(s.handle(), &compound, 10, &catalogKey, 10, keys.data()), 0);
    EXPECT_EQ(std::string(catalogKey.String), std::string(249, 'k'));
    for (std::uint32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(keys[i].StringSize, 255u);
        EXPECT_EQ(std::string(keys[i].String), std::string(249, 'k') + ".data" + std::to_string(i));
    }
    set_text(compound, std::string(250, 'k'));
    EXPECT_EQ(
        osCltCmd_CompoundMap_GenerateObjectKeys(s.handle(), &compound, 10, &catalogKey, 10, keys.data()),
        OSCLT_ERR_INTERNAL_ERROR);
    set_text(compound, "K");
    // Asks for 5 keys with a stated array size of 4. The vector really has 10 entries, so the
    // refusal rests on the stated size alone.
    EXPECT_EQ(osCltCmd_CompoundMap_GenerateObjectKeys(s.handle(), &compound, 5, &catalogKey, 4, keys.data()),
              OSCLT_ERR_COMPOUNDMAP_INVALID_ARRAY_SIZE);
    // A count of zero is reported with the null parameter code, not the array size code.
    EXPECT_EQ(osCltCmd_CompoundMap_GenerateObjectKeys(s.handle(), &compound, 0, &catalogKey, 4, keys.data()),
              OSCLT_CLTERR_NULL_PARAMETER);
    set_text(compound, "");
    EXPECT_EQ(osCltCmd_CompoundMap_GenerateObjectKeys(s.handle(), &compound, 1, &catalogKey, 4, keys.data()),
              OSCLT_ERR_INVALID_OBJECT_KEY);
}

TEST(VederiviCatMapCompound, TagLists) {
    FakeGuard fakes;
    CatMapCmdSession s;
    // The table entries call the encoder while the array is being initialised, so all encodings
    // are done before the loop starts. The limit is 511 characters for the whole list:
    // "CMCatalog_" (10) + space + 500 = 511 passes and 501 tags make 512; "CMData_" (7) + 240 +
    // space + 263 = 511 passes and 264 make 512.
    struct Case {
        const char* name;
        Object object;
        std::int32_t status;
        std::string tags;
    } cases[] = {
        {"catalog without application tags", catalog(s, "K", ""), 0, "CMCatalog_"},
        {"catalog with application tags", catalog(s, "K", "a b"), 0, "CMCatalog_ a b"},
        {"catalog list of 511", catalog(s, "K", std::string(500, 't')), 0,
         "CMCatalog_ " + std::string(500, 't')},
        {"catalog list of 512", catalog(s, "K", std::string(501, 't')), OSCLT_ERR_CATMAP_INVALID_TAGLIST, ""},
        {"data without application tags", data_object(s, "K", 2, ""), 0, "CMData_K"},
        {"data with application tags", data_object(s, "K", 2, "a"), 0, "CMData_K a"},
        {"data list of 511", data_object(s, std::string(240, 'k'), 2, std::string(263, 't')), 0,
         "CMData_" + std::string(240, 'k') + " " + std::string(263, 't')},
        {"data list of 512", data_object(s, std::string(240, 'k'), 2, std::string(264, 't')),
         OSCLT_ERR_CATMAP_INVALID_TAGLIST, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.object.status, c.status);
        // The tag text is compared for successful encodings only; a refused one is judged by its
        // status.
        if (c.status == 0) {
            EXPECT_EQ(c.object.tags, c.tags);
        }
    }
}

TEST(VederiviCatMapCompound, CatalogAndDataRoundTrips) {
    FakeGuard fakes;
    CatMapCmdSession s;
    OSCTMAP_sCatalogObjectInfoType base{};
    // Values chosen where a narrowing or signed conversion would show. 0x8000000000000001 would
    // lose its low bit in a double, and the all-ones size is -1 when viewed as a signed 64-bit
    // integer; both must come back bit for bit.
    base.DataObjectCount = 0xfffffffeu;
    base.ExtentRecordCount = 0x8000000000000001ull;
    base.LogicalObjectSize = 0xffffffffffffffffull;
    Object c = catalog(s, "K", "app tags", base);
    ASSERT_EQ(c.status, 0);
    OSCTMAP_sCatalogObjectInfoType info{};
    std::string appTags;
    ASSERT_EQ(read_catalog(s, c.tags, c.meta, &info, &appTags), 0);
    EXPECT_EQ(info.DataObjectCount, base.DataObjectCount);
    EXPECT_EQ(info.ExtentRecordCount, base.ExtentRecordCount);
    EXPECT_EQ(info.LogicalObjectSize, base.LogicalObjectSize);
    EXPECT_EQ(info.Version, 0u);
    EXPECT_EQ(info.ExtentRecordVersion, 0u);
    EXPECT_EQ(appTags, "app tags");

    Object d = data_object(s, "K", 7, "");
    ASSERT_EQ(d.status, 0);
    OSCTMAP_sDataObjectInfoType data{};
    // appTags still holds "app tags" from the catalog read, so the empty result checked below has
    // to come from this call.
    ASSERT_EQ(read_data(s, d.tags, d.meta, &data, &appTags), 0);
    EXPECT_STREQ(data.CatalogObjectKey.String, "K");
    EXPECT_EQ(data.CatalogObjectKey.StringSize, 1u);
    EXPECT_STREQ(data.DataObjectKey.String, "K.data7");
    EXPECT_EQ(data.DataObjectKey.StringSize, 7u);
    EXPECT_EQ(data.DataObjectID, 7u);
    EXPECT_EQ(appTags, "");
}

TEST(VederiviCatMapCompound, RetrieveFailures) {
    FakeGuard fakes;
    CatMapCmdSession s;
    Object c = catalog(s, "K", "");
    Object d = data_object(s, "K", 1, "");
    ASSERT_EQ(c.status, 0);
    ASSERT_EQ(d.status, 0);
    OSCTMAP_sCatalogObjectInfoType info{};
    OSCTMAP_sDataObjectInfoType data{};
    // The tag list is valid for the reader in use and only the metadata is of the other kind, so
    // the mismatch has to be found in the document itself.
    EXPECT_EQ(read_data(s, d.tags, c.meta, &data), OSCLT_ERR_CATMAP_META_DECODE_ERROR);
    EXPECT_EQ(read_catalog(s, c.tags, d.meta, &info), OSCLT_ERR_CATMAP_META_DECODE_ERROR);
    EXPECT_EQ(
        read_catalog(s, c.tags, replaced(c.meta, "\"ExtentRecordVersion\": 0", "\"ExtentRecordVersion\": 1"),
                     &info),
        OSCLT_ERR_CATMAP_META_DECODE_ERROR);
    // Matching through the following "Type" line ties the edit to the map's own version number,
    // not the version string in ISVInfo. The pattern depends on the encoder's 12-space indent at
    // this depth.
    EXPECT_EQ(read_catalog(s, c.tags,
                           replaced(c.meta, "\"Version\": 0,\n            \"Type\"",
                                    "\"Version\": 1,\n            \"Type\""),
                           &info),
              OSCLT_ERR_CATMAP_META_DECODE_ERROR);
    // The catalog tag must have an empty value and the data tag a non-empty one, so "CMCatalog_x"
    // and "CMData_" are both refused. An empty list gets the null parameter code instead.
    EXPECT_EQ(read_catalog(s, "CMCatalog_x", c.meta, &info), OSCLT_ERR_CATMAP_INVALID_TAGLIST);
    EXPECT_EQ(read_data(s, "CMData_", d.meta, &data), OSCLT_ERR_CATMAP_INVALID_TAGLIST);
    EXPECT_EQ(read_catalog(s, "", c.meta, &info), OSCLT_CLTERR_NULL_PARAMETER);
    // Several failures share the decode error code, so the log line is what shows that the type
    // check refused the catalog metadata given to the data reader.
    EXPECT_TRUE([&] {
        for (const std::string& l : s.log().lines())
            if (l == "Unexpected type value, Expected : Data, Got : Catalog.") return true;
        return false;
    }());
}

}  // namespace
