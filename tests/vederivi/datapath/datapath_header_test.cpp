// Data-path records compile on their own; the scratchpad helpers follow the sizes the
// record layouts give.
#include "vederivi/osclt_datapath.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace {

TEST(VederiviDatapathHeader, ScratchpadPartitionKinds) {
    struct Case {
        std::uint16_t id;
        bool variable;
    };
    // The pairs 127/128 and 255/256 pin both ends of the variable range, 128 to 255. 767 and 1023
    // also have a low byte of 255, so a check that looked at bit 7 alone or cut the id to eight
    // bits would wrongly accept them.
    const Case cases[] = {{127, false}, {128, true}, {200, true}, {255, true}, {256, false}, {512, false},
                          {767, false}, {1023, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(OSCLTSPPRV_IS_VARIABLE_BLOCK_PARTITION(c.id), c.variable) << c.id;
    }
}

TEST(VederiviDatapathHeader, CompressionRoomAndFrameSizes) {
    // n + 64 x ceil(n / 1024) + 10240
    EXPECT_EQ(OSCLTSPPRV_CALCULATE_COMPRESSION_BUFFER_SIZE(0), 10240u);
    // A started block of 1024 pays the full 64 bytes, so one byte costs as much overhead as 1024,
    // and 1025 rounds up to two blocks, 128 bytes.
    EXPECT_EQ(OSCLTSPPRV_CALCULATE_COMPRESSION_BUFFER_SIZE(1), 1u + 64u + 10240u);
    EXPECT_EQ(OSCLTSPPRV_CALCULATE_COMPRESSION_BUFFER_SIZE(1024), 1024u + 64u + 10240u);
    EXPECT_EQ(OSCLTSPPRV_CALCULATE_COMPRESSION_BUFFER_SIZE(1025), 1025u + 128u + 10240u);
    EXPECT_EQ(OSCLTSPPRV_CALCULATE_COMPRESSION_BUFFER_SIZE(65536), 65536u + 4096u + 10240u);
    // Both block sizes are 40 bytes above a power of two: 4096 + 40 and 65536 + 40.
    EXPECT_EQ(OSCMNI_SCRATCHPAD_WIP_DATA_PARTITION_BLOCK_SIZE, 4136u);
    EXPECT_EQ(OSCMNI_SCRATCHPAD_WIP_MANIFEST_PARTITION_BLOCK_SIZE, 65576u);
    EXPECT_EQ(OSCLTSPPRV_TRANSPORT_BUFFER_SIZE, 1058816u);
    EXPECT_EQ(OSCLTCHK_CHUNK_MANIFEST_RECORD_SIZE, 22u);
    EXPECT_EQ(OSCLTCHK_CHUNK_RECORD_SIZE, 23u);
}

TEST(VederiviDatapathHeader, ContextsCarryTheirOwnLogContexts) {
    // Each context keeps a copy of the session's log context by value.
    EXPECT_GE(sizeof(OSCLTCHK_sChunkingContextType), sizeof(OSCLTTBL_sLogContextType));
    EXPECT_GE(sizeof(OSCLTSP_sScratchPadContextType), sizeof(OSCLTTBL_sLogContextType));
    EXPECT_GE(sizeof(OSCLTWIP_sWIPContextType), sizeof(OSCLTTBL_sLogContextType));
    // Exact equality: 100 eight-byte values, 800 bytes, so an added counter or padding fails here.
    EXPECT_EQ(sizeof(OSCLTPLN_sPipelineAPICallMetricsType), (30u + 30u + 20u + 20u) * 8u);
    EXPECT_EQ(sizeof(OSCLTPLN_sClientLowBWPipelineBuffersType), 4 * sizeof(OSCMN_sBufferType));
    EXPECT_LT(offsetof(OSCLTWIP_sWIPContextType, ManifestPartition),
              offsetof(OSCLTWIP_sWIPContextType, WIPExtentPartition));
}

TEST(VederiviDatapathHeader, PipelineContextHoldsEveryModeInOneUnion) {
    // At offset zero the mode can be read from the start of the context before the reader knows
    // which union member is in use.
    EXPECT_EQ(offsetof(OSCLTPLN_sClientPipelineContextType, PipelineMode), 0u);
    EXPECT_GE(sizeof(OSCLTPLNPRV_uAnyPipelineContextType), sizeof(OSCLTPLNPRV_sLowBWWritePipelineContextType));
    EXPECT_GE(sizeof(OSCLTPLNPRV_uAnyPipelineContextType), sizeof(OSCLTPLNPRV_sRawReadWritePipelineContextType));
    // The array's size over its element's size gives the element count; sizeof needs no object
    // here.
    EXPECT_EQ(sizeof(OSCLTPLNPRV_sRawReadWritePipelineContextType::SectionTransaction) /
                  sizeof(OSCLTPLNPRV_sSectionTransactionType),
              4u);
    // The empty braces zero the context; without them the mode would be indeterminate.
    OSCLTPLN_sClientPipelineContextType context{};
    EXPECT_EQ(context.PipelineMode, 0u);  // a fresh context is in no mode
    // The two sessions share storage, so filling one overwrites the other.
    EXPECT_EQ(reinterpret_cast<void*>(&context.SessionUnion.WriteSectionSession),
              reinterpret_cast<void*>(&context.SessionUnion.ReadSectionSession));
}

}  // namespace
