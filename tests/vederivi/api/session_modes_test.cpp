// Which modes a data session may use on an object, the write-seek check, the read-buffer
// ramp, the section size and the server's implicit-flush default.
#include <gtest/gtest.h>

#include "datapath/data_session.hpp"

namespace {

using namespace sm;

constexpr std::int32_t kNotSupported = OSCLT_ERR_DATA_SESSION_MODE_NOT_SUPPORTED_FOR_OBJECT_STORAGE_MODE;

// Takes the mode as a plain number so that tests can pass one outside the range, such as 3.
OSCMN_sObjectStorageModeType storage(std::uint32_t dedupe, std::uint32_t block = 0) {
    return OSCMN_sObjectStorageModeType{static_cast<OSCMN_eDedupeModeType>(dedupe), block};
}

// The client table, typed from the modes table: rows are modes 1 to 9, "v f n" columns
// variable block, fixed block, no dedupe; 'y' yes, 'n' no, 't' yes but no when teamed.
const char* const kClientTable[9] = {"yyn", "tnn", "nnn", "yyn", "yyn", "yyn", "yyn", "nnn", "yyn"};

TEST(SessionModes, ClientTable) {
    for (bool teamed : {false, true}) {
        for (std::uint32_t dedupe = 0; dedupe <= 2; ++dedupe) {
            DataSession t(storage(dedupe, 4096));
            t.team->TeamingMode = teamed;
            for (std::uint32_t mode = 1; mode <= 9; ++mode) {
                // Columns: variable (1), fixed (2), no dedupe (0).
                const char cell = kClientTable[mode - 1][dedupe == 0 ? 2 : dedupe - 1];
                // 't' stands only in row 2, variable block column: mode 2 on dedupe 1 is accepted
                // alone and refused when teamed. The third column is 'n' throughout, so no mode is
                // accepted without dedupe.
                const bool yes = cell == 'y' || (cell == 't' && !teamed);
                EXPECT_EQ(osCltDataPrv_SupportClientDataSessionModesForStorageMode(t.d.get(), static_cast<State>(mode)),
                          yes ? 0 : kNotSupported)
                    << "teamed " << teamed << " dedupe " << dedupe << " mode " << mode;
            }
        }
    }
    DataSession t;
    t.team->TeamingMode = true;
    EXPECT_EQ(osCltDataPrv_SupportClientDataSessionModesForStorageMode(t.d.get(), OSCLTDATAPRV_HIGH_BW_WRITE_STATE),
              kNotSupported);
    EXPECT_NE(t.log.all_text().find("Data Session Mode (2) not supported for Object StorageMode (1), Teaming (Yes)."),
              std::string::npos);
    // Numbers just outside 1 to 9, and the storage mode of 3 below, give an internal error, not
    // the code that a known but refused pair gets.
    for (std::uint32_t mode : {0u, 10u})
        EXPECT_EQ(osCltDataPrv_SupportClientDataSessionModesForStorageMode(t.d.get(), static_cast<State>(mode)),
                  OSCLT_ERR_INTERNAL_ERROR);
    DataSession u(storage(3));
    EXPECT_EQ(osCltDataPrv_SupportClientDataSessionModesForStorageMode(u.d.get(), OSCLTDATAPRV_LOW_BW_WRITE_STATE),
              OSCLT_ERR_INTERNAL_ERROR);
}

// The server's answer comes from the record of the storage mode, plain or teamed, and the
// flag of the mode in it.
TEST(SessionModes, ServerCapabilities) {
    for (bool teamed : {false, true}) {
        for (std::uint32_t dedupe = 0; dedupe <= 2; ++dedupe) {
            for (std::uint32_t mode = 1; mode <= 9; ++mode) {
                DataSession t(storage(dedupe, 4096));
                t.team->TeamingMode = teamed;
                auto& c = t.store.capabilities;
                // Rows are indexed by teamed and columns by the dedupe number itself: 0 none, 1
                // variable, 2 fixed. The client table puts its columns in another order.
                OSCMN_sDataSessionModesType* records[2][3] = {
                    {&c.SupportDataSessionModesForStorageModeNoDedupe, &c.SupportDataSessionModesForStorageModeVariableBlock,
                     &c.SupportDataSessionModesForStorageModeFixedBlock},
                    {&c.SupportTeamingDataSessionModesForStorageModeNoDedupe,
                     &c.SupportTeamingDataSessionModesForStorageModeVariableBlock,
                     &c.SupportTeamingDataSessionModesForStorageModeFixedBlock}};
                // Steps through the record as a run of bools in mode order, so mode 4 is the bool
                // at offset 3. Adding, moving or retyping a field of that struct breaks this and
                // has to be followed here.
                bool* flag = reinterpret_cast<bool*>(records[teamed][dedupe]) + (mode - 1);
                *flag = false;
                EXPECT_EQ(osCltDataPrv_SupportServerDataSessionModesForStorageMode(t.d.get(), static_cast<State>(mode)),
                          kNotSupported)
                    << teamed << dedupe << mode;
                *flag = true;
                // The other trio is never asked.
                *(reinterpret_cast<bool*>(records[!teamed][dedupe]) + (mode - 1)) = false;
                EXPECT_EQ(osCltDataPrv_SupportServerDataSessionModesForStorageMode(t.d.get(), static_cast<State>(mode)),
                          0)
                    << teamed << dedupe << mode;
            }
        }
    }
    DataSession t;
    // A failure to get the capabilities must come back with its own code, not be turned into a
    // refusal of the mode.
    t.store.knobs.status["GetCachedServerCapabilities"] = OSCLT_ERR_INTERNAL_ERROR_ON_SERVER;
    EXPECT_EQ(osCltDataPrv_SupportServerDataSessionModesForStorageMode(t.d.get(), OSCLTDATAPRV_LOW_BW_WRITE_STATE),
              OSCLT_ERR_INTERNAL_ERROR_ON_SERVER);
}

TEST(SessionModes, WriteSeekChecksInOrder) {
    // Accepted sizes start at 12288 and end at 5242880 for high bandwidth and 20971520 for low;
    // rows try values on and just past these bounds. The largest block size accepted is 65535:
    // 131070 is two such blocks and offset 65535 is one.
    const struct {
        OSCMN_sObjectStorageModeType mode;
        bool teamed;
        bool low;
        std::uint32_t size;
        std::uint64_t offset;
        std::int32_t code;
        // Null skips the log check. Where rows share a code, the text tells the checks apart: size
        // 65537 and offset 100 are both unaligned, and the size is the one reported, so it is
        // checked first.
        const char* line;
    } rows[] = {
        {storage(1), true, false, 65536, 0, kNotSupported, "Teaming (Yes)"},
        {storage(1), false, false, 12287, 0, OSCLT_ERR_INVALID_BUFFER_SIZE, "Invalid high bandwidth data buffer size : 12287."},
        {storage(1), false, false, 12288, 0, 0, nullptr},
        {storage(1), false, false, 5242880, 0, 0, nullptr},
        {storage(1), false, false, 5242881, 0, OSCLT_ERR_INVALID_BUFFER_SIZE, nullptr},
        {storage(1), false, true, 12287, 0, OSCLT_ERR_INVALID_BUFFER_SIZE, "Invalid low bandwidth data buffer size : 12287."},
        {storage(1), false, true, 20971520, 0, 0, nullptr},
        {storage(1), false, true, 20971521, 0, OSCLT_ERR_INVALID_BUFFER_SIZE, nullptr},
        {storage(0), false, true, 65536, 0, kNotSupported, nullptr},
        {storage(2, 4096), false, true, 65536, 8192, 0, nullptr},
        {storage(2, 4096), false, true, 65536, 100, OSCLT_ERR_FIXED_BLOCK_STORAGE_MODE_REQUIRES_BLOCK_ALIGNED_ACCESS,
         "Seek offset not fixed block aligned : 100."},
        {storage(2, 4096), false, true, 65537, 100, OSCLT_ERR_FIXED_BLOCK_STORAGE_MODE_REQUIRES_BLOCK_ALIGNED_ACCESS,
         "Data buffer size not fixed block aligned : 65537."},
        {storage(2, 4096), false, false, 65536, 0, kNotSupported, nullptr},
        // A block size the store cannot keep, or none at all, is refused before any division.
        {storage(2, 0), false, true, 65536, 0, OSCLT_ERR_INVALID_STORAGEMODE, nullptr},
        {storage(2, 65536), false, true, 131072, 0, OSCLT_ERR_INVALID_STORAGEMODE, nullptr},
        {storage(2, 65535), false, true, 131070, 65535, 0, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.size);
        DataSession t(r.mode);
        t.team->TeamingMode = r.teamed;
        EXPECT_EQ(osCltDataPrv_ValidateSeekToWriteBytesParams(t.d.get(), r.offset, r.low, r.size), r.code);
        if (r.line != nullptr) {
            EXPECT_NE(t.log.all_text().find(r.line), std::string::npos) << r.line;
        }
    }
    EXPECT_EQ(osCltDataPrv_ValidateSeekToWriteBytesParams(nullptr, 0, true, 65536), OSCLT_CLTERR_INVALID_SESSION_HANDLE);
}

// Low bandwidth limits hold back room. With varFix set, the agreed size is rounded down to a
// multiple of it and one more varFix comes off: 1048576 / 3000 is 349, 349 * 3000 is 1047000, less
// 3000. With varFix 0 the reserve is 10619. A fixed block object ignores varFix and gives up one
// block: 65536 - 4096. High bandwidth rows keep the whole agreed size.
TEST(SessionModes, WritePieceLimits) {
    const struct {
        OSCMN_sObjectStorageModeType mode;
        State state;
        std::uint32_t agreed;
        std::uint16_t varFix;
        // Zero is a real outcome: 12288 rounds down to one varFix of 8192, and taking that off
        // leaves nothing; a single 16384 block ends the same way.
        std::int64_t limit;
    } rows[] = {
        {storage(1), OSCLTDATAPRV_LOW_BW_WRITE_STATE, 1048576, 0, 1048576 - 10619},
        {storage(1), OSCLTDATAPRV_HIGH_BW_WRITE_STATE, 1048576, 0, 1048576},
        {storage(1), OSCLTDATAPRV_LOW_BW_WRITE_STATE, 1048576, 3000, 1047000 - 3000},
        {storage(0), OSCLTDATAPRV_LOW_BW_WRITE_STATE, 100000, 4096, 98304 - 4096},
        {storage(2, 4096), OSCLTDATAPRV_LOW_BW_WRITE_STATE, 65536, 3000, 65536 - 4096},
        {storage(2, 4096), OSCLTDATAPRV_HIGH_BW_WRITE_STATE, 65536, 0, 65536},
        {storage(1), OSCLTDATAPRV_LOW_BW_WRITE_STATE, 12288, 8192, 0},
        {storage(2, 16384), OSCLTDATAPRV_LOW_BW_WRITE_STATE, 16384, 0, 0},
    };
    for (const auto& r : rows) {
        DataSession t(r.mode);
        EXPECT_EQ(write_piece_limit(t.d.get(), r.state, r.agreed, r.varFix), r.limit) << r.agreed << " " << r.varFix;
    }
}

// Sizes of the read ramp: the Part's cases, and a 65,536-byte block, which the steps below
// it no longer refuse.
TEST(SessionModes, ReadRampSizing) {
    // Sizes move along steps that include 20480, 75776 and 131072. The result is capped by
    // maximum, so 3000000 with a maximum of 1048576 gives 1048576, and past 4194304 the maximum
    // itself is used. For a fixed block the step is cut down to whole blocks: 75776 / 4096 is 18,
    // giving 73728.
    const struct {
        std::uint32_t block;  // 0: variable block
        std::uint32_t current, request, maximum;
        // True moves from the current size to the next step, 20480 to 75776. False keeps a size
        // already on a step and lifts others to the next one, 100000 to 131072.
        bool rampUp;
        std::int32_t code;
        std::uint32_t size;
    } rows[] = {
        {0, 20480, 1000, 4194304, true, 0, 75776},
        {0, 20480, 1000, 4194304, false, 0, 20480},
        {0, 0, 12288, 4194304, false, 0, 20480},
        {0, 3000000, 0, 1048576, true, 0, 1048576},
        {0, 4194304, 0, 8000000, true, 0, 8000000},
        {0, 4194304, 0, 8000000, false, 0, 4194304},
        {0, 4194305, 0, 8000000, false, 0, 8000000},
        {0, 100000, 0, 4194304, false, 0, 131072},
        {4096, 20480, 0, 1048576, true, 0, 73728},
        {4096, 0, 12288, 1048576, false, 0, 20480},
        {65536, 0, 65536, 1048576, false, 0, 65536},
        {65536, 65536, 0, 1048576, true, 0, 131072},
        {65536, 0, 12288, 4194304, false, 0, 65536},
        {65536, 0, 0, 32768, false, OSCLT_ERR_INTERNAL_ERROR, 0},
        {5000000, 0, 0, 8000000, false, 0, 5000000},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.block << " " << r.current << " " << r.request << " " << r.rampUp);
        DataSession t(r.block == 0 ? storage(1) : storage(2, r.block));
        // Starts at 12345 so that the failing row shows the output being set to 0 rather than left
        // alone: a 65536-byte block does not fit in a maximum of 32768.
        std::uint32_t size = 12345;
        EXPECT_EQ(osCltDataPrv_SelectReadPipelineBufferSize(t.d.get(), r.current, r.request, r.maximum, r.rampUp, &size),
                  r.code);
        EXPECT_EQ(size, r.size);
    }
    DataSession t(storage(2, 0));
    std::uint32_t size = 1;
    EXPECT_EQ(osCltDataPrv_SelectReadPipelineBufferSize(t.d.get(), 0, 0, 65536, false, &size), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_NE(t.log.all_text().find("Block size passed as 0 with object fixed block size dedupe mode"),
              std::string::npos);
    EXPECT_EQ(osCltDataPrv_SelectReadPipelineBufferSize(t.d.get(), 0, 0, 65536, false, nullptr),
              OSCLT_CLTERR_NULL_PARAMETER);
    EXPECT_EQ(osCltDataPrv_SelectReadPipelineBufferSize(nullptr, 0, 0, 65536, false, &size),
              OSCLT_CLTERR_INVALID_SESSION_HANDLE);
}

TEST(SessionModes, MaximumSectionChunks) {
    // The second argument less 10240, divided by 22 and rounded down: (170000 - 10240) / 22 is
    // 7261. In the next check that room is ample, and the 700-byte section size sets the limit of
    // 2.
    EXPECT_EQ(osCltData_GetMaximumSectionChunks(5242880, 170000), 7261u);
    EXPECT_EQ(osCltData_GetMaximumSectionChunks(700, 1000000), 2u);
    for (std::uint32_t k : {0u, 1u, 100u, 7261u})
        EXPECT_LE(osCltData_GetMaximumSectionChunks(5242880, 10240 + 22 * k), k);
    // The 21 spare bytes are one short of another 22, so the count stays at 100.
    EXPECT_EQ(osCltData_GetMaximumSectionChunks(5242880, 10240 + 22 * 100 + 21), 100u);
    // 100 is below the 10240 that comes off first; the unsigned result must be 0 and not a huge
    // wrapped-around number.
    EXPECT_EQ(osCltData_GetMaximumSectionChunks(5242880, 100), 0u);
}

TEST(SessionModes, DefaultImplicitFlushFrequency) {
    DataSession t;
    t.d->DefaultImplicitFlushFrequency = 123456;
    // The handle leads to this body, which holds the session type and the context pointer. The
    // calls below break one link at a time: no handle, no body, wrong type with a good context,
    // right type with no context.
    OSCLT_sSessionOpaqueHandleType body{};
    OSCLT_sSessionHandleType handle{&body};
    std::uint64_t value = 0;
    EXPECT_EQ(osCltDataCA_GetDefaultImplicitFlushFrequency(nullptr, &value), OSCLT_CLTERR_INVALID_SESSION_HANDLE);
    OSCLT_sSessionHandleType empty{nullptr};
    EXPECT_EQ(osCltDataCA_GetDefaultImplicitFlushFrequency(&empty, &value), OSCLT_CLTERR_INVALID_SESSION_HANDLE);
    body.pSessionContextPointer = t.d.get();
    body.SessionType = OSCLTPRV_CMD_SESSION_TYPE;
    EXPECT_EQ(osCltDataCA_GetDefaultImplicitFlushFrequency(&handle, &value), OSCLT_CLTERR_INVALID_SESSION_HANDLE);
    body.SessionType = OSCLTPRV_DATA_SESSION_TYPE;
    body.pSessionContextPointer = nullptr;
    EXPECT_EQ(osCltDataCA_GetDefaultImplicitFlushFrequency(&handle, &value), OSCLT_CLTERR_INVALID_SESSION_HANDLE);
    body.pSessionContextPointer = t.d.get();
    EXPECT_EQ(osCltDataCA_GetDefaultImplicitFlushFrequency(&handle, nullptr), OSCLT_CLTERR_NULL_PARAMETER);
    EXPECT_EQ(osCltDataCA_GetDefaultImplicitFlushFrequency(&handle, &value), 0);
    EXPECT_EQ(value, 123456u);
}

}  // namespace
