// The worker's record structs against the peers' independent layout tables: every
// field the peers touch must sit at the same offset with the same size on both sides.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ktpd/records/ds_info.hpp"
#include "peer_layout.hpp"
#include "ktpd/records/vmq_records.hpp"
#include "ktpd/records/ktpd_shm.hpp"
#include "ktpd/records/ktpd_shm_slot.hpp"
#include "ktpd/records/pass_message.hpp"

namespace {

// One field as the compiler lays it out in the worker's struct. The name is the key that pairs it
// with the peers' entry, so it must be spelled exactly as in their table.
struct ProductField {
    std::string name;
    std::size_t offset;
    std::size_t size;
};

// The member's spelling becomes the name, so renaming a struct member also changes the key looked
// up in the peers' table. The sizeof operand is never evaluated, so no record is built, and an
// array member counts with its full length instead of decaying to a pointer.
#define PF(T, m) ProductField{#m, offsetof(T, m), sizeof(std::declval<T&>().m)}
// Measures a member inside the union un but leaves "un." out of the name: PFU(B, Dir.TapeID) is
// listed as "Dir.TapeID". The offset still counts from the start of the whole record, not from the
// union.
#define PFU(T, m) ProductField{#m, offsetof(T, un.m), sizeof(std::declval<T&>().un.m)}
// The same for records whose union is called tun, so PFT(M, Open.DeviceName) is listed as
// "Open.DeviceName".
#define PFT(T, m) ProductField{#m, offsetof(T, tun.m), sizeof(std::declval<T&>().tun.m)}

// N is deduced from the array reference, so the peers' table must be passed as a real array; a
// pointer to its first entry would not compile. Failures are collected without stopping, so one
// run reports every field that moved.
template <std::size_t N>
void expect_same_layout(const peer::Field (&peer_fields)[N], const std::vector<ProductField>& product) {
    // Pairing goes by name, so the two lists may be in different order. Names must be unique
    // within a list, because a repeated one would replace the earlier entry here.
    std::map<std::string, std::pair<std::size_t, std::size_t>> by_name;
    for (const auto& f : product) by_name[f.name] = {f.offset, f.size};
    // The loop below starts from the peers' fields and cannot notice an extra one on the worker's
    // side. With unique names, equal counts close that gap: if every peer field is found and the
    // counts agree, nothing is left over.
    EXPECT_EQ(N, product.size()) << "both sides must list the same fields";
    for (const auto& f : peer_fields) {
        auto it = by_name.find(f.name);
        if (it == by_name.end()) {
            ADD_FAILURE() << "product record lacks " << f.name;
            // Without this the code below would dereference the end iterator.
            continue;
        }
        // Offset and size are compared separately: a field can start at the right place and still
        // be too long or too short when padding or the next field hides the difference.
        EXPECT_EQ(f.offset, it->second.first) << f.name;
        EXPECT_EQ(f.size, it->second.second) << f.name;
    }
}

// The size of the whole record is compared as well as its fields, because a change behind the last
// listed field, or in trailing padding, moves no offset in the table. The member sThreadData is
// compared here only as one block.
TEST(RecordLayout, ServerRecordMatchesPeerView) {
    EXPECT_EQ(peer::srv::kSize, sizeof(sSERVERDATA));
    using S = sSERVERDATA;
    expect_same_layout(peer::srv::kAll, {
        PF(S, ulServerPID), PF(S, szHostname), PF(S, iShmemCounter), PF(S, szBinDirectory),
        PF(S, szBinKelvaDirectory), PF(S, szCtlDirectory), PF(S, szWorkDirectory),
        PF(S, szKtpdWorkDirectory), PF(S, szReadKtpdWorkDirectory), PF(S, szWriteKtpdWorkDirectory),
        PF(S, szInfoDirectory), PF(S, szVmqLisDirectory), PF(S, szKeyFileName), PF(S, szCertFileName),
        PF(S, szCACertFileName), PF(S, szCRLFileName), PF(S, iMaxConnections), PF(S, iKtpd_Port),
        PF(S, bUseHTTP), PF(S, iKtpdHTTP_Port), PF(S, bUseSSL), PF(S, iKtpdHTTPS_Port),
        PF(S, bUseClientSSLCert), PF(S, bRequireClientSSLCert), PF(S, bUseHttpDnsAuthentication),
        PF(S, bUseHttpsAuthorization), PF(S, bUseAuthorization), PF(S, bIsRdsAuthorizationServer),
        PF(S, szAuthorizationServer), PF(S, bDisableIPv6), PF(S, iLogin), PF(S, iPassFifoGenerated),
        PF(S, llAvailBytesOfMedia), PF(S, sThreadData), PF(S, sDSInfoStructArray),
        PF(S, szPriorityString), PF(S, iVmqLoginRetry), PF(S, iKtpdHttpChildWaitTimeout),
        PF(S, iData_Timeout), PF(S, szAuthHostname), PF(S, szFQDNRdsName), PF(S, szFQDNServerName),
        PF(S, iHttpsKeyLength)});
}

// Slots lie one behind another, so their size matters as much as their fields: a slot that is 8
// bytes longer on one side would shift slot 100 by 800 bytes, even with every offset inside the
// slot unchanged.
TEST(RecordLayout, WorkerSlotAndStatisticsMatchPeerView) {
    EXPECT_EQ(peer::slot::kSize, sizeof(sTHREADDATA));
    using T = sTHREADDATA;
    expect_same_layout(peer::slot::kAll, {
        PF(T, process_id), PF(T, stream), PF(T, comProcessPid), PF(T, szCwd), PF(T, SControl),
        PF(T, SData), PF(T, szCommand), PF(T, szReply), PF(T, iUpdate_Throughput), PF(T, BLogged),
        PF(T, BLoggedVMQ), PF(T, BDSInitialized), PF(T, BDedupBackend), PF(T, spMultiplexing),
        PF(T, iVMQBlockSize), PF(T, ulKtpd_Bufsiz), PF(T, ullRestoreSize), PF(T, iInactive_Timeout),
        PF(T, iData_Timeout), PF(T, szAuth_Users), PF(T, szCurrentUser), PF(T, szClientName),
        PF(T, szFQDNClientName), PF(T, szClientIP), PF(T, iKtpd_Accept), PF(T, iKtpd_KeepAlive),
        PF(T, szInternal_Key), PF(T, szDeviceNamePrefix), PF(T, szDeviceName), PF(T, szTarget),
        PF(T, szSvsName), PF(T, iLimited), PF(T, szUserType), PF(T, iServerPID), PF(T, sDeviceNum),
        PF(T, sThreadNum), PF(T, sDSPerfInfo), PF(T, bEomResponcibleProcess), PF(T, iVmqRetry),
        PF(T, lChkSum), PF(T, llMaxObjectSize), PF(T, llMinFree), PF(T, llAvailableFree),
        PF(T, bClientIsServer), PF(T, bError), PF(T, szComReply), PF(T, szComSaveset),
        PF(T, szComStatus), PF(T, bZuvKeepAlive)});

    // The table above sees sDSPerfInfo only as one block with an offset and a size. The fields of
    // DS_PERFORMANCE_INFO get a comparison of their own, since two of them could change places
    // without altering that block.
    EXPECT_EQ(peer::perf::kSize, sizeof(DS_PERFORMANCE_INFO));
    using P = DS_PERFORMANCE_INFO;
    expect_same_layout(peer::perf::kAll, {PF(P, llBytesTransferred), PF(P, llPreviousTransferred),
                                          PF(P, szDataStoreName), PF(P, StartTime), PF(P, iStatus),
                                          PF(P, dThroughPut)});
}

TEST(RecordLayout, DataStoreChannelMatchesPeerView) {
    EXPECT_EQ(peer::dsinfo::kSize, sizeof(DSInfoStruct));
    using D = DSInfoStruct;
    expect_same_layout(peer::dsinfo::kAll, {
        PF(D, szDeviceName), PF(D, szStoreName), PF(D, szMediaDir), PF(D, szReplyMsg),
        PF(D, llMediaSize), PF(D, bNegative), PF(D, llReservedSystemSpace), PF(D, eBackend),
        PF(D, lVbufsize), PF(D, iNoPadding), PF(D, bSSDD), PF(D, bPlainDs)});
}

// Both sides need more than the same struct here: they must also agree on the reply codes and on
// the names of the two pipes, so these constants are compared along with the layout.
TEST(RecordLayout, PasswordRecordMatchesPeerView) {
    EXPECT_EQ(peer::pass::kSize, sizeof(PASS_MESSAGE));
    using M = PASS_MESSAGE;
    expect_same_layout(peer::pass::kAll, {PF(M, username), PF(M, password), PF(M, PassCode),
                                          PF(M, clientname), PF(M, szClientIP), PF(M, ReplyMsg)});
    EXPECT_EQ(peer::pass::kGo, pGO);
    EXPECT_EQ(peer::pass::kError, pERROR);
    // Compares the characters of the names, since each side has its own string constant.
    EXPECT_STREQ(peer::pass::kReadPipe, kPassReadPipe);
    EXPECT_STREQ(peer::pass::kWritePipe, kPassWritePipe);
}

TEST(RecordLayout, MediaServerRecordMatchesPeerView) {
    EXPECT_EQ(peer::bck::kSize, sizeof(BCK_MESSAGE));
    using B = BCK_MESSAGE;
    // The union un is listed once as a whole, which fixes its start and its total size, and then
    // member by member. Members of different alternatives overlap, so equal offsets are normal
    // here. The alternative's name stays part of the key, which keeps TapeHandling.BlockSize,
    // TapeTrailer.BlockSize and OpenClose.BlockSize apart in the map.
    std::vector<ProductField> product = {
        PF(B, ReplyCode), PF(B, Command), PF(B, bIsTape), PF(B, bDSInterface), PF(B, iVmqRetry),
        PF(B, un), PF(B, ReplyMsg),
        PFU(B, TapeHandling.TapeID), PFU(B, TapeHandling.TapeInfo), PFU(B, TapeHandling.TapeLabel),
        PFU(B, TapeHandling.Disposition), PFU(B, TapeHandling.OnlineTimeout),
        PFU(B, TapeHandling.OnlineRetries), PFU(B, TapeHandling.BlockSize),
        PFU(B, TapeHandling.CreationDate), PFU(B, TapeHandling.CryptHashBase64),
        PFU(B, TapeHandling.UUID), PFU(B, TapeHandling.KelvaVersion),
        PFU(B, TapeHandling.VMQKTPDVersion), PFU(B, TapeHandling.DataEncrypted),
        PFU(B, TapeHandling.InitializationCount), PFU(B, TapeHandling.FirstInitTimestamp),
        PFU(B, TapeHandling.InitTimestamp),
        PFU(B, TapeTrailer.TapeID), PFU(B, TapeTrailer.TapeTrailerInfo), PFU(B, TapeTrailer.TapeLabel),
        PFU(B, TapeTrailer.EOMFlag), PFU(B, TapeTrailer.EMRGFlag), PFU(B, TapeTrailer.NextTapeLabel),
        PFU(B, TapeTrailer.uiNumberOfBytesWritten), PFU(B, TapeTrailer.NumberOfRetries),
        PFU(B, TapeTrailer.BlockSize), PFU(B, TapeTrailer.CreationDate),
        PFU(B, ReadWrite.TapeID), PFU(B, ReadWrite.BlockNumber), PFU(B, ReadWrite.SegmentNumber),
        PFU(B, ReadWrite.NumberOfBytesRead), PFU(B, ReadWrite.NumberOfRetries),
        PFU(B, ReadWrite.pBuffer), PFU(B, ReadWrite.SavesetTrailerInfo),
        PFU(B, OpenClose.Id), PFU(B, OpenClose.TapeLabel), PFU(B, OpenClose.SavesetInfo),
        PFU(B, OpenClose.SavesetName), PFU(B, OpenClose.FollowingTapeFlag), PFU(B, OpenClose.Mode),
        PFU(B, OpenClose.uiNumberOfBytesWritten), PFU(B, OpenClose.NumberOfRetries),
        PFU(B, OpenClose.BlockSize), PFU(B, OpenClose.llTotalSize), PFU(B, OpenClose.llStoredSize),
        PFU(B, Login.BlockSize), PFU(B, Login.DefaultBlockSize), PFU(B, Login.DeviceName),
        PFU(B, Login.LoginType), PFU(B, Login.VMQStatus), PFU(B, Login.ServerPID),
        PFU(B, Login.ClientPID), PFU(B, Login.DeviceNum), PFU(B, Login.ThreadNum),
        PFU(B, Login.RealLogin),
        PFU(B, Dir.Version), PFU(B, Dir.SavesetID), PFU(B, Dir.SavesetInfo), PFU(B, Dir.SavesetName),
        PFU(B, Dir.BlockType), PFU(B, Dir.CreationDate), PFU(B, Dir.BlockNumber),
        PFU(B, Dir.SegmentNumber), PFU(B, Dir.TapeID), PFU(B, Dir.TapeLabel), PFU(B, Dir.TapeInfo),
        PFU(B, Dir.EOMFlag), PFU(B, Dir.NextTapeLabel), PFU(B, Dir.uiNumberOfBytesWritten),
        PFU(B, Dir.NumberOfRetries), PFU(B, Dir.BlockSize),
        PFU(B, Resume.TapeID), PFU(B, Resume.TapeLabel),
        PFU(B, MoveTape.MoveType), PFU(B, MoveTape.iNoOfUnitsToSkip), PFU(B, MoveTape.biBytesToSkip),
        PFU(B, Admin.WorkingState), PFU(B, Admin.OperationType), PFU(B, Admin.NumberOfStreams),
        PFU(B, Admin.SelectedStream), PFU(B, Admin.InquireOutput)};
    expect_same_layout(peer::bck::kAll, product);
    // Single-value members of the union share its start.
    EXPECT_EQ(24u, offsetof(B, un.InquireResult));
    EXPECT_EQ(24u, offsetof(B, un.WorkingState));
    // This is the pointer directly in the union; the one inside the ReadWrite alternative is
    // listed above as ReadWrite.pBuffer.
    EXPECT_EQ(24u, offsetof(B, un.pBuffer));
}

// Three records are compared in turn: the message, the control record and the per-stream entry.
// The message keeps its alternatives in tun, hence PFT for those fields and PF for the ones
// outside the union.
TEST(RecordLayout, TapeRecordsMatchPeerView) {
    EXPECT_EQ(peer::tape_msg::kSize, sizeof(TAPE_MESSAGE));
    using M = TAPE_MESSAGE;
    expect_same_layout(peer::tape_msg::kAll, {
        PF(M, tID), PF(M, TapeCode), PF(M, TapeCommand), PF(M, iInt1), PF(M, iInt2),
        PFT(M, WriteBlock.ShmKey), PFT(M, WriteBlock.Size), PFT(M, SetPosition.MtioCommand),
        PFT(M, SetPosition.Count), PFT(M, Open.BlockNumber), PFT(M, Open.DeviceName),
        PF(M, ReplyMsg)});

    EXPECT_EQ(peer::tape_cs::kSize, sizeof(_TAPE_CS));
    using C = _TAPE_CS;
    expect_same_layout(peer::tape_cs::kAll, {
        PF(C, sDeviceName), PF(C, eDeviceType), PF(C, td), PF(C, ld), PF(C, iTapeFifoGenerated),
        PF(C, iVmqTimeout), PF(C, iVmqAnswerTimeout), PF(C, shmid_pTapeCS), PF(C, shmid_xBuffer),
        PF(C, CurrFile), PF(C, iEOMState), PF(C, iSeenTapeTrailer), PF(C, iSeenEOD),
        PF(C, szEOMPipe), PF(C, iThreadNumber), PF(C, szDevice_ID), PF(C, iWriteOpNo),
        PF(C, iTapeOnlineTmo), PF(C, iTapeOnlineRetries), PF(C, iMaxNumOfRetries),
        PF(C, iCurrentBlockNum), PF(C, llBlockSize), PF(C, llIniReadBlockSize),
        PF(C, uiDefaultBlockSize), PF(C, uiMaxBlockSize), PF(C, uiReadBlockSize),
        PF(C, uiIniMaxBlockSize), PF(C, bDriveSupportsVariableBlockSize), PF(C, uiSegmentSize),
        PF(C, iNoOfDataBlocks), PF(C, iCurrentSegmentNum), PF(C, iForce_EOM), PF(C, dSavesetID),
        PF(C, dTapeId), PF(C, dThroughput), PF(C, no_blocks), PF(C, iConnectedClients),
        PF(C, iTapeDevice), PF(C, iDirectorySize), PF(C, szBackupDirectory), PF(C, iMediaCounter),
        PF(C, iMediaChanged), PF(C, iOpenTapeMode), PF(C, iTapeState), PF(C, szTapeLabel),
        PF(C, szTapeInfo), PF(C, szCreationDate), PF(C, iMask), PF(C, iDetails),
        PF(C, szBinDirectory), PF(C, szCtlDirectory), PF(C, eWorkingState), PF(C, first_thread),
        PF(C, szCompressLevel)});

    // The entry size is checked too, because entries placed in a row are found by multiplying with
    // it.
    EXPECT_EQ(peer::tape_cs::kThreadInfoSize, sizeof(thread_info));
    using I = thread_info;
    expect_same_layout(peer::tape_cs::kThreadInfo, {
        PF(I, thread_ID), PF(I, saveset_ID), PF(I, block_num), PF(I, all_block_num), PF(I, state),
        PF(I, stream_admin), PF(I, throughput), PF(I, pid), PF(I, ClientPID), PF(I, SavesetName)});
    // With 8 streams the control segment is 3144 + 11 * 344 bytes.
    EXPECT_EQ(6928u, vmq_control_segment_size(8));
}

// A slot written through the peers' byte view reads back through the worker's struct,
// for counters in the first, a middle and the last segment.
TEST(RecordLayout, SlotPlacementAgreesForEverySegment) {
    // The counter is the overall slot number; segment and index are the place it must map to.
    struct Case {
        int counter;
        int segment;
        int index;
    };
    // A segment takes 1020 slots, so the segment is counter / 1020 and the index is the remainder:
    // 2047 = 2 * 1020 + 7 and 6119 = 5 * 1020 + 1019. The pair 1019 and 1020 covers the step from
    // one segment to the next.
    const Case cases[] = {{0, 0, 0}, {1019, 0, 1019}, {1020, 1, 0}, {2047, 2, 7}, {6119, 5, 1019}};
    // One plain buffer plays each segment in turn, so no shared memory is created. It has the
    // smallest allowed size, which makes the bound check at the end of the loop a strict one.
    std::vector<char> segment(peer::kExtSegmentMinSize, 0);
    for (const auto& c : cases) {
        EXPECT_EQ(c.segment, ktpd::segment_of_counter(c.counter));
        EXPECT_EQ(c.index, ktpd::slot_of_counter(c.counter));
        // Each segment has its own key, counted up from the base key: counter 2047 lies in segment
        // 2 and so under kShmKey + 2.
        EXPECT_EQ(peer::kShmKey + c.segment, ktpd::segment_key(c.segment));
        void* pslot = peer::slot_base(segment.data(), c.counter);
        // The text contains the counter because the buffer is not cleared between cases. Counters
        // 1019 and 6119 both have index 1019, and a leftover "reply of 1019" cannot pass for
        // "reply of 6119".
        const std::string reply = "reply of " + std::to_string(c.counter);
        peer::put_text(pslot, peer::slot::szReply, reply);
        // The added 7 keeps the value away from zero for counter 0, where the zero-filled buffer
        // would otherwise match without any write.
        peer::put_i32(pslot, peer::slot::bZuvKeepAlive, c.counter + 7);
        sTHREADDATA* slot = ktpd::slot_in_segment(segment.data(), c.counter);
        EXPECT_EQ(static_cast<void*>(slot), pslot);
        EXPECT_STREQ(reply.c_str(), slot->szReply);
        EXPECT_EQ(c.counter + 7, slot->bZuvKeepAlive);
        // The last slot must lie inside the smallest allowed extension segment.
        EXPECT_LE(static_cast<char*>(pslot) + peer::slot::kSize, segment.data() + segment.size());
    }
    // Segment 0 is attached with the size of the whole server record; segment 3, as an extension,
    // has the attach size the peers use for those.
    EXPECT_EQ(peer::srv::kSize, ktpd::segment_attach_size(0));
    EXPECT_EQ(peer::kExtSegmentAttachSize, ktpd::segment_attach_size(3));
}

}  // namespace
