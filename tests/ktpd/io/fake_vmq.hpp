// An in-process media-server double behind the data-store switch: blocks kept in
// memory, segments of a fixed number of blocks, a second medium from a given
// segment on, a saveset header block in front of the data for positioning, and
// failure knobs.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "common/seam_guard.hpp"
#include "ktpd/datastore/ds_backends.hpp"
#include "ktpd/io/backup_writer.hpp"

namespace iotest {

struct FakeVmq {
    int B = 4096;
    int blocks_per_segment = 0;  // 0: one segment
    unsigned second_tape_from_segment = 0;
    std::vector<std::string> blocks;
    size_t cursor = 0;
    int opens = 0;
    int closes = 0;
    int trailers = 0;
    int moves = 0;
    int fail_write_at = -1;
    int interrupt_at = -1;  // the write of this block behaves as if SIGINT had come
    bool fail_close = false;
    std::string trailer_reply;

    unsigned segment_of(size_t idx) const {
        return blocks_per_segment > 0 ? 1 + static_cast<unsigned>(idx / static_cast<size_t>(blocks_per_segment)) : 1;
    }
    unsigned tape_of(unsigned seg) const {
        return second_tape_from_segment != 0 && seg >= second_tape_from_segment ? 2 : 1;
    }
};

inline FakeVmq& fake() {
    static FakeVmq f;
    return f;
}

// The double's calls, on a fresh double with the given geometry.
inline DsVmqCalls fake_vmq_calls(int block_size = 4096, int blocks_per_segment = 0) {
    fake() = FakeVmq{};
    fake().B = block_size;
    fake().blocks_per_segment = blocks_per_segment;
    DsVmqCalls c;
    c.open_saveset_in_VMQ = [](BCK_MESSAGE* m) {
        FakeVmq& f = fake();
        f.opens++;
        if (m->un.OpenClose.Mode == WRITE) f.blocks.clear();
        f.cursor = 0;
        m->un.OpenClose.BlockSize = f.B;
        const uint32_t two[2] = {1, 1};
        std::memcpy(&m->un.OpenClose.Id, two, sizeof two);
        m->ReplyCode = eOK;
        return 0;
    };
    c.write_data_direct = [](BCK_MESSAGE* m) -> void {
        FakeVmq& f = fake();
        const size_t idx = f.blocks.size();
        if (static_cast<int>(idx) == f.interrupt_at) ktpd_set_working_state(2);
        if (static_cast<int>(idx) == f.fail_write_at) {
            m->ReplyCode = eFAILURE;
            std::strcpy(m->ReplyMsg, "1099: Write of block failed.");
            return;
        }
        f.blocks.emplace_back(m->un.ReadWrite.pBuffer, static_cast<size_t>(f.B));
        const unsigned seg = f.segment_of(idx);
        m->un.ReadWrite.BlockNumber = static_cast<int32_t>(idx + 1);
        m->un.ReadWrite.SegmentNumber = static_cast<int32_t>(seg);
        m->un.ReadWrite.TapeID = f.tape_of(seg);
        m->ReplyCode = eOK;
        return;
    };
    c.get_back_message = [](BCK_MESSAGE*) {};
    c.read_data = [](BCK_MESSAGE* m) -> void {
        FakeVmq& f = fake();
        if (m->un.ReadWrite.SegmentNumber > 0 && f.blocks_per_segment > 0)
            f.cursor = static_cast<size_t>(m->un.ReadWrite.SegmentNumber - 1) * static_cast<size_t>(f.blocks_per_segment);
        if (f.cursor >= f.blocks.size()) {
            m->un.ReadWrite.NumberOfBytesRead = 0;
            m->ReplyCode = eEOS;
            return;
        }
        std::memcpy(m->un.ReadWrite.pBuffer, f.blocks[f.cursor].data(), static_cast<size_t>(f.B));
        const unsigned seg = f.segment_of(f.cursor);
        m->un.ReadWrite.NumberOfBytesRead = f.B;
        m->un.ReadWrite.BlockNumber = static_cast<int32_t>(f.cursor + 1);
        m->un.ReadWrite.SegmentNumber = static_cast<int32_t>(seg);
        m->un.ReadWrite.TapeID = f.tape_of(seg);
        // The end of the saveset comes as a reply of its own, without data.
        m->ReplyCode = eOK;
        f.cursor++;
        return;
    };
    c.move_tape = [](BCK_MESSAGE* m) -> void {
        FakeVmq& f = fake();
        f.moves++;
        if (m->un.MoveTape.MoveType == mtR) f.cursor = 0;
        // Positions count the saveset's header block in front of the data.
        if (m->un.MoveTape.MoveType == mtP) f.cursor = m->un.MoveTape.biBytesToSkip / static_cast<uint64_t>(f.B) - 1;
        m->ReplyCode = eOK;
        return;
    };
    c.close_saveset_in_VMQ = [](BCK_MESSAGE* m) {
        fake().closes++;
        if (fake().fail_close) {
            m->ReplyCode = eFAILURE;
            std::strcpy(m->ReplyMsg, "1099: Close of saveset failed.");
            return -1;
        }
        m->ReplyCode = eOK;
        return 0;
    };
    c.write_tape_trailer_to_VMQ = [](BCK_MESSAGE* m) {
        FakeVmq& f = fake();
        f.trailers++;
        if (!f.trailer_reply.empty()) {
            m->ReplyCode = eFAILURE;
            std::snprintf(m->ReplyMsg, sizeof m->ReplyMsg, "%s", f.trailer_reply.c_str());
        } else {
            m->ReplyCode = eOK;
        }
        return 0;
    };
    return c;
}

// The double behind the data-store switch for as long as it lives.
struct FakeVmqInstalled {
    explicit FakeVmqInstalled(int block_size = 4096, int blocks_per_segment = 0)
        : guard(ds_set_vmq_calls, fake_vmq_calls(block_size, blocks_per_segment)) {}
    kx::SeamGuard<DsVmqCalls> guard;
};

}  // namespace iotest
