// Pages of a buffer given back to the system as soon as the bytes on them have been sent,
// for a buffer whose bytes are spent once they are on the wire: a low-bandwidth section
// laid out in its byte-stream buffer need not stay whole while the appliance stores it
// and the next section fills the other buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace osclt_send {

// While in scope, a send of this thread from inside [begin, begin + size) gives back the
// range's whole units (aligned to `unit`) past the bytes it sends once it starts, and
// each unit it sends once every byte of it is out; then it calls sent(arg). A unit of 0
// gives nothing back.
class SpendOnceSent {
  public:
    SpendOnceSent(std::uint8_t* begin, std::size_t size, std::size_t unit, void (*sent)(void*), void* arg);
    ~SpendOnceSent();
    SpendOnceSent(const SpendOnceSent&) = delete;
    SpendOnceSent& operator=(const SpendOnceSent&) = delete;

    struct Range {
        std::uintptr_t begin = 0, end = 0, unit = 0;
        std::uintptr_t given_up_to = 0;  // units below this are given back already
        void (*sent)(void*) = nullptr;
        void* arg = nullptr;
    };

  private:
    Range range_;
    bool active_ = false;
};

// Called by a send with the bytes sent so far of the `total` it sends from `from` on.
void spend_sent(const std::uint8_t* from, std::size_t sent, std::size_t total);

}  // namespace osclt_send
