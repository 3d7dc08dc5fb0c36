// Parents, clones and verification against the appliance simulator in strict mode: a
// parent opened, read and cloned from, the clone's frame bound, and the appliance's
// checksums against OpenSSL's in the test.
#include <openssl/evp.h>

#include "transport_ops_fixture.hpp"

namespace {

using ops_test::key;
using ops_test::set;
using ops_test::StoreArgs;

// The tests call seed first, which leaves both sessions open and a job running on "child"; clones
// then write to that child.
class ParentOpsTest : public ops_test::OpsSimTest {
  protected:
    // A child and a parent of 3000 bytes, a job on the child.
    void seed(int v) {
        open(v);
        StoreArgs s;
        ASSERT_EQ(create("store", s), 0);
        // Both objects are put straight into the simulator's model, so no create commands for them
        // appear among the received frames.
        for (const char* k : {"child", "parent"}) {
            OSCMN_sObjectType o{};
            o.Key = key(k);
            ASSERT_EQ(sim->model(0).create_object("store", o), 0);
        }
        parentBytes.resize(3000);
        // The pattern repeats every 256 bytes, and the offsets used below (0, 1000, 2000) fall at
        // different points of it, so bytes cloned from the wrong offset would not match.
        for (std::size_t i = 0; i < parentBytes.size(); ++i) parentBytes[i] = static_cast<std::uint8_t>(i * 13 + 5);
        ASSERT_EQ(sim->model(0).write_bytes("store", "parent", 0, parentBytes), 0);
        open_data();
        ASSERT_EQ(start_job("store", "child"), 0);
    }
    // Runs the call and checks its frame sizes against the parent table, where n is the number of
    // parent extents and payload the data bytes expected with the reply. The base version is named
    // in full because this template hides it.
    template <class Call>
    std::int32_t sized(std::uint8_t op, int v, std::uint32_t n, std::uint32_t payload, Call call) {
        return OpsSimTest::sized(simtest::parent_frame_sizes(n), op, v, payload, call);
    }
    // The outcome lands in the members below, which the next clone overwrites, so check them
    // before calling again.
    std::int32_t clone(std::uint32_t n, const OSCMN_sObjectKeyExtentType* parents, const OSCMN_sExtentType& child) {
        return osCltTrnData_ObjectCloneExtent(data, &member, n, parents, &child, &partial, &past, &notOpen, &cloned,
                                              &bad);
    }
    static std::vector<std::uint8_t> digest(const EVP_MD* md, const std::uint8_t* p, std::size_t n) {
        // The buffer starts at OpenSSL's largest digest size and is then cut to the length
        // written: 16 bytes for MD5, 20 for SHA-1.
        std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
        unsigned int len = 0;
        EVP_Digest(p, n, out.data(), &len, md, nullptr);
        out.resize(len);
        return out;
    }

    std::vector<std::uint8_t> parentBytes;
    bool partial = false, past = false, notOpen = false;
    std::uint64_t cloned = 0;
    OSCMN_sObjectKeyExtentType bad{};
};

OSCMN_sObjectKeyExtentType extent_of(const char* k, std::uint64_t offset, std::uint64_t size) {
    OSCMN_sObjectKeyExtentType e{};
    e.ObjectKey = key(k);
    e.ObjectExtent = {offset, size};
    return e;
}

TEST_F(ParentOpsTest, OpenReadCloneVerifyAtEveryVersion) {
    for (int v = 4; v <= 11; ++v) {
        SCOPED_TRACE("version " + std::to_string(v));
        seed(v);
        const OSCMN_sKeyType pk = key("parent");
        OSCMN_sObjectType parent{};
        const std::size_t sent = sim->received(0).size();
        std::uint32_t agreed = 0;
        if (v < 5) {
            EXPECT_EQ(osCltTrnData_ObjectOpenParent(data, &member, &pk, &parent), OSCLT_ERR_OPERATION_NOT_SUPPORTED);
            EXPECT_EQ(osCltTrnData_ObjectSeekToCloneExtents(data, &member, 0, true, 4),
                      OSCLT_ERR_OPERATION_NOT_SUPPORTED);
            // The unsupported calls are refused on the client side: the simulator has received
            // nothing more.
            EXPECT_EQ(sim->received(0).size(), sent);
            // The continue skips the closing calls at the end of the loop, so this branch closes
            // both sessions itself.
            osCltTrnData_CloseDataSession(&data);
            osCltTrnCmd_CloseCommandSession(&cmd);
            continue;
        }
        ASSERT_EQ(sized(59, v, 0, 0, [&] { return osCltTrnData_ObjectOpenParent(data, &member, &pk, &parent); }), 0);
        EXPECT_EQ(parent.DataSize, 3000u);
        EXPECT_EQ(parent.ObjectMeta.pMetaData, nullptr);
        // Opening the same parent twice is refused, but the session and the open parent stay
        // usable for the steps that follow.
        EXPECT_EQ(osCltTrnData_ObjectOpenParent(data, &member, &pk, &parent), OSCLT_ERR_PARENT_ALREADY_OPEN);

        if (v >= 7) {
            ASSERT_EQ(sized(74, v, 0, 0,
                            [&] { return osCltTrnData_ObjectSeekToReadParentExtents(data, &member, false, 65536, &agreed); }),
                      0);
            EXPECT_EQ(agreed, 65536u);
            // An extent past the parent's end comes back short and flagged.
            const OSCMN_sObjectKeyExtentType e = extent_of("parent", 2000, 1500);
            std::vector<std::uint8_t> back(1500);
            OSCMN_sBufferType b{0, back.data()};
            bool shortRead = false;
            // The request runs from 2000 to 3500 and the parent ends at 3000, so 1000 bytes of
            // payload are expected, not the 1500 asked for.
            ASSERT_EQ(sized(75, v, 0, 1000,
                            [&] {
                                return osCltTrnData_ObjectReadParentExtentBytes(data, &member, &e, &shortRead, &b,
                                                                                1500);
                            }),
                      0);
            EXPECT_TRUE(shortRead);
            ASSERT_EQ(b.BufferSize, 1000u);
            EXPECT_TRUE(std::equal(back.begin(), back.begin() + 1000, parentBytes.begin() + 2000));
            // The session must not go on pointing at the caller's buffer, which goes out of scope
            // with this block.
            EXPECT_EQ(data->ResponsePayloadBuffer.pBufferLocation, nullptr);
        } else {
            EXPECT_EQ(osCltTrnData_ObjectSeekToReadParentExtents(data, &member, false, 65536, &agreed),
                      OSCLT_ERR_OPERATION_NOT_SUPPORTED);
        }

        // Two parent extents into the child; a child extent too small stops the clone in
        // the second, naming where it stopped.
        ASSERT_EQ(sized(57, v, 0, 0, [&] { return osCltTrnData_ObjectSeekToCloneExtents(data, &member, 0, true, 8); }),
                  0);
        const OSCMN_sObjectKeyExtentType two[2] = {extent_of("parent", 0, 1000), extent_of("parent", 2000, 500)};
        // The child extent holds exactly 1000 + 500 bytes, so the clone completes and no flag is
        // set.
        ASSERT_EQ(sized(58, v, 2, 0, [&] { return clone(2, two, {0, 1500}); }), 0);
        EXPECT_EQ(cloned, 1500u);
        EXPECT_FALSE(partial || past || notOpen);
        // Of 1200 bytes the first extent takes 1000 and the second gets 200. The clone therefore
        // stops at parent offset 2000 + 200 = 2200 with 500 - 200 = 300 bytes left, which is what
        // bad reports.
        ASSERT_EQ(clone(2, two, {1500, 1200}), 0);
        EXPECT_EQ(cloned, 1200u);
        EXPECT_TRUE(partial);
        EXPECT_EQ(std::string(bad.ObjectKey.String), "parent");
        EXPECT_EQ(bad.ObjectExtent.Offset, 2200u);
        EXPECT_EQ(bad.ObjectExtent.Size, 300u);
        std::vector<std::uint8_t> child;
        // Asking for 4000 bytes, more than the 2700 cloned, makes any surplus data in the child
        // show up in the comparison.
        ASSERT_EQ(sim->model(0).read_bytes("store", "child", 0, 4000, &child), 0);
        std::vector<std::uint8_t> want;
        // The four ranges are the two clones in order: 1000 + 500 + 1000 + 200 = 2700 bytes. The
        // first element spells out std::pair to give the list its type.
        for (const auto& [from, to] : {std::pair{0, 1000}, {2000, 2500}, {0, 1000}, {2000, 2200}})
            want.insert(want.end(), parentBytes.begin() + from, parentBytes.begin() + to);
        EXPECT_EQ(child, want);

        ASSERT_EQ(sized(60, v, 0, 0, [&] { return osCltTrnData_ObjectCloseParent(data, &member, &pk); }), 0);
        EXPECT_EQ(osCltTrnData_ObjectCloseParent(data, &member, &pk), OSCLT_ERR_PARENT_NOT_OPEN);
        // Cloning from a closed parent is not an error code: the call returns 0 and reports the
        // condition through notOpen alone.
        ASSERT_EQ(clone(1, two, {0, 10}), 0);
        EXPECT_TRUE(notOpen);

        // The appliance's checksums of the child's first 2700 bytes.
        const OSCMN_sExtentType ve{0, 2700};
        OSCMN_sVerifyChecksumType sum{};
        if (v >= 10) {
            for (const auto algorithm : {OSCMN_CHECKSUM_ALGORITHM_MD5, OSCMN_CHECKSUM_ALGORITHM_SHA1}) {
                ASSERT_EQ(sized(78, v, 0, 0, [&] { return osCltTrnData_VerifyExtent(data, &member, &ve, algorithm, &sum); }),
                          0);
                // The expected digest is computed from want, not from data read through the
                // client, so the two sides are independent.
                const auto d = digest(algorithm == OSCMN_CHECKSUM_ALGORITHM_MD5 ? EVP_md5() : EVP_sha1(), want.data(),
                                      2700);
                // This has to stop the test on a mismatch, because the next line reads d.size()
                // bytes from the checksum array.
                ASSERT_EQ(sum.VerifyChecksumSize, d.size());
                EXPECT_TRUE(std::equal(d.begin(), d.end(), sum.VerifyChecksum));
            }
            // An invalid algorithm fails the call but keeps the data connection, as the socket
            // check below confirms.
            EXPECT_EQ(osCltTrnData_VerifyExtent(data, &member, &ve, OSCMN_CHECKSUM_ALGORITHM_INVALID, &sum),
                      OSCLT_ERR_INTERNAL_ERROR);
        } else {
            EXPECT_EQ(osCltTrnData_VerifyExtent(data, &member, &ve, OSCMN_CHECKSUM_ALGORITHM_MD5, &sum),
                      OSCLT_ERR_OPERATION_NOT_SUPPORTED);
        }
        EXPECT_NE(data->SocketFD, -1);
        EXPECT_TRUE(sim->violations().empty()) << sim->violations().front().what;
        osCltTrnData_CloseDataSession(&data);
        osCltTrnCmd_CloseCommandSession(&cmd);
    }
}

// The clone's body must fit the data frame buffer: 1757 parent extents do at version 5,
// 1758 are refused before anything is sent (and cost the connection).
TEST_F(ParentOpsTest, CloneFrameBound) {
    EXPECT_EQ(simtest::parent_frame_sizes(0)[3].request_end, 842u);  // version 5, N 0
    seed(5);
    // Each extent is one byte long, so the number of extents equals the number of bytes cloned and
    // the frame grows by count alone.
    std::vector<OSCMN_sObjectKeyExtentType> many(1758, extent_of("parent", 0, 1));
    const OSCMN_sKeyType pk = key("parent");
    OSCMN_sObjectType parent{};
    ASSERT_EQ(osCltTrnData_ObjectOpenParent(data, &member, &pk, &parent), 0);
    ASSERT_EQ(osCltTrnData_ObjectSeekToCloneExtents(data, &member, 0, false, 8), 0);
    ASSERT_EQ(clone(1757, many.data(), {0, 1757}), 0);
    // Each extent adds 284 bytes: 842 + 284 * 1757 = 499830. One more would end at 500114, and the
    // limit lies between the two.
    EXPECT_EQ(last_request_end(vederivi_sim::Port::Data, 58), 842u + 284 * 1757);
    EXPECT_EQ(cloned, 1757u);
    const std::size_t sent = sim->received(0).size();
    EXPECT_EQ(clone(1758, many.data(), {0, 1758}), OSCLT_ERR_SERVER_OFFLINE);
    EXPECT_EQ(sim->received(0).size(), sent);
}

TEST_F(ParentOpsTest, ChecksumSizeOverTheArrayDropsTheConnection) {
    seed(11);
    vederivi_sim::Fault f;
    f.port = vederivi_sim::Port::Data;
    f.opcode = 78;
    f.kind = vederivi_sim::FaultKind::ByteOverwrite;
    f.offset = 171;  // the checksum size's low byte: 16 becomes 129
    f.value = 129;
    sim->add_fault(0, f);
    const OSCMN_sExtentType ve{0, 10};
    OSCMN_sVerifyChecksumType sum{};
    EXPECT_EQ(osCltTrnData_VerifyExtent(data, &member, &ve, OSCMN_CHECKSUM_ALGORITHM_MD5, &sum),
              OSCLT_ERR_SERVER_OFFLINE);
    // The rejected size must not reach the caller, who would otherwise use it to read past the
    // checksum array.
    EXPECT_EQ(sum.VerifyChecksumSize, 0u);
    EXPECT_EQ(data->SocketFD, -1);
}

}  // namespace
