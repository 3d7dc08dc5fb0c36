// The transport state machine, the final status mapping with the exchange id, and the
// disconnect handling, as tables.
#include <gtest/gtest.h>

#include "runtime_log_capture.hpp"
#include "transport_private.hpp"

namespace {

// The first three fields are the inputs, the last two the expected action and the state left
// behind. What status means depends on the section: in the header section a positive value is the
// received opcode and a negative one an error, while in the body section it is the result of the
// reply.
struct SmRow {
    OSCLTTRNPRV_ClientStateType state;
    std::int32_t section;
    std::int32_t status;
    OSCLTTRNPRV_StateMachineActionType action;
    OSCLTTRNPRV_ClientStateType next;
};

constexpr auto PL = PENDING_LOGIN;
constexpr auto PG = PENDING_GET_SERVER_PROP;
constexpr auto LC = LOGIN_AND_GET_COMPLETE;
constexpr std::int32_t H = HEADER_OPCODE_SECTION;
constexpr std::int32_t B = BODY_SECTION;

// Each DISCONNECT row ends in PL, whatever the state before. A kept connection advances in the
// body section, from PL to PG and from PG to LC, and can do so on an error reply too: -1401 in PL
// still leads to PG. The state also decides how an error counts, as -1406 in the body drops a
// session in PL but completes one in PG.
const SmRow kCommandRows[] = {
    // Header section: transport failures drop the connection in every state.
    {PL, H, -9212, DISCONNECT, PL}, {PG, H, -9213, DISCONNECT, PL}, {LC, H, -9300, DISCONNECT, PL},
    {LC, H, -9301, DISCONNECT, PL}, {LC, H, -9303, DISCONNECT, PL}, {LC, H, -9210, DISCONNECT, PL},
    {PG, H, -9211, DISCONNECT, PL},
    // Login opcode.
    {PL, H, 1, CONTINUE, PL}, {PG, H, 1, DISCONNECT, PL}, {LC, H, 1, DISCONNECT, PL},
    // Server-properties opcode.
    {PL, H, 35, DISCONNECT, PL}, {PG, H, 35, CONTINUE, PG}, {LC, H, 35, CONTINUE, LC},
    // Anything else.
    {PL, H, 36, DISCONNECT, PL}, {PG, H, 38, DISCONNECT, PL}, {LC, H, 36, CONTINUE, LC},
    {LC, H, -9330, CONTINUE, LC}, {LC, H, -9216, CONTINUE, LC}, {PL, H, -9216, DISCONNECT, PL},
    // Body section.
    {PL, B, -1406, DISCONNECT, PL}, {PG, B, -1406, CONTINUE, LC}, {LC, B, -1405, CONTINUE, LC},
    {PG, B, -1408, CONTINUE, LC}, {PL, B, -1407, DISCONNECT, PL},
    {PL, B, -9214, DISCONNECT, PL}, {PG, B, -9212, DISCONNECT, PL}, {LC, B, -1420, DISCONNECT, PL},
    {LC, B, -9210, DISCONNECT, PL},
    {PL, B, 0, CONTINUE, PG}, {PG, B, 0, CONTINUE, LC}, {LC, B, 0, CONTINUE, LC},
    {PL, B, -1401, CONTINUE, PG}, {LC, B, -9216, CONTINUE, LC},
    // Other sections change nothing.
    {PG, 3, -9212, CONTINUE, PG},
};

TEST(TransportStateMachine, CommandTable) {
    RuntimeLogCapture log;
    for (const SmRow& r : kCommandRows) {
        // A fresh transport per row, so the order of the table does not matter.
        CmdTransport t{};
        t.State = r.state;
        EXPECT_EQ(osCltTrnCmdPrv_StateMachine(&t, r.status, r.section), r.action)
            << r.state << " " << r.section << " " << r.status;
        EXPECT_EQ(t.State, r.next) << r.state << " " << r.section << " " << r.status;
    }
    // A null transport must give DISCONNECT even with status 0, which continues in each body row
    // with a real transport.
    EXPECT_EQ(osCltTrnCmdPrv_StateMachine(nullptr, 0, B), DISCONNECT);
}

// Mirrors the command table, where 35 continues in PG and 38 disconnects. On the data port it is
// the other way round, and the refused opcode also resets the state.
TEST(TransportStateMachine, DataPortTakesItsOwnPropertiesOpcode) {
    DataTransport t{};
    t.State = PG;
    EXPECT_EQ(osCltTrnDataPrv_StateMachine(&t, 38, H), CONTINUE);
    EXPECT_EQ(osCltTrnDataPrv_StateMachine(&t, 35, H), DISCONNECT);
    EXPECT_EQ(t.State, PL);
}

// The status is rewritten through its pointer. Some codes pass unchanged, while others fall back
// to a code chosen by the token: -9216 becomes -9211 when unframing and -9210 when framing. A
// positive value such as 5 is treated as a failure as well.
TEST(TransportStatusMapping, TableWithExchangeId) {
    struct Row {
        std::int32_t in;
        OSCLTTRNPRV_eFrameProcess token;
        std::int32_t out;
    } const rows[] = {
        {0, OS_UNFRAMING, 0},          {-9330, OS_UNFRAMING, -1405}, {-9214, OS_UNFRAMING, -9214},
        {-9210, OS_FRAMING, -9210},    {-1401, OS_UNFRAMING, -1401}, {-1, OS_FRAMING, -1},
        {-8999, OS_UNFRAMING, -8999},  {-9216, OS_UNFRAMING, -9211}, {-9216, OS_FRAMING, -9210},
        {-9700, OS_FRAMING, -9210},    {-9000, OS_UNFRAMING, -9211}, {5, OS_FRAMING, -9210},
    };
    for (const Row& r : rows) {
        CmdTransport t{};
        t.ExchangeId = 41;
        std::int32_t status = r.in;
        std::uint32_t id = 41;
        osCltTrnCmdPrv_LogErrorAndCalcReturnStatus(&t, r.token, &status, &id);
        EXPECT_EQ(status, r.out) << r.in;
        // Only unframing uses up the id, taking 41 to 42, and it does so on errors too, as in the
        // -9214 row. After framing the id stays at 41.
        EXPECT_EQ(t.ExchangeId, r.token == OS_UNFRAMING ? 42 : 41) << r.in;
    }
    DataTransport d{};
    d.ExchangeId = -1;  // u32 0xFFFFFFFF wraps
    std::int32_t status = 0;
    // Holds the same 32 bits as the field above; adding one must give 0.
    std::uint32_t id = 0xFFFFFFFFu;
    osCltTrnDataPrv_LogErrorAndCalcReturnStatus(&d, OS_UNFRAMING, &status, &id);
    EXPECT_EQ(d.ExchangeId, 0);
}

// Being dropped and being translated are separate matters: -9212 drops the session and becomes
// -1404, while -1420 drops it and is returned as it is. The remaining two statuses come back
// unchanged with the state still LC.
TEST(TransportStatusMapping, DisconnectHandling) {
    RuntimeLogCapture log;
    struct Row {
        std::int32_t status;
        std::int32_t result;
        bool dropped;
    } const rows[] = {{-9212, -1404, true}, {-1420, -1420, true}, {-1401, -1401, false}, {-9330, -9330, false}};
    for (const Row& r : rows) {
        CmdTransport t{};
        t.State = LC;
        t.SocketFD = -1;  // nothing to close: the result is still translated
        EXPECT_EQ(osCltTrnCmdPrv_StateMachineDisconnectHandling(log.ctx(), &t, r.status, "op", 7), r.result);
        EXPECT_EQ(t.State == PL, r.dropped);
    }
    bool found = false;
    // The log is shared by all rows, so it is searched once after the loop for the exact text of
    // the -9212 row, including the caller's name and the number passed as the last argument.
    for (const auto& l : log.lines())
        found |= l == "Disconnecting, opStatus -9212, mapped to returnStatus=-1404 (called from op, 7).";
    EXPECT_TRUE(found);
}

}  // namespace
