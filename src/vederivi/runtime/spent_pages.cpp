/*
 * Gives whole units of a buffer back to the kernel with madvise while a send works through it. The
 * constructor publishes its range in a thread-local pointer, spend_sent finds it there and the
 * destructor withdraws it, so scope and sends must share a thread. A scope nested in an active one
 * stays inactive.
 */
#include "spent_pages.hpp"

#include <sys/mman.h>

#include <algorithm>

namespace osclt_send {

namespace {

thread_local SpendOnceSent::Range* current = nullptr;

void give_back(std::uintptr_t from, std::uintptr_t to) {
    if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

}  // namespace

SpendOnceSent::SpendOnceSent(std::uint8_t* begin, std::size_t size, std::size_t unit, void (*sent)(void*), void* arg) {
    if (begin == nullptr || current != nullptr) return;
    const auto b = reinterpret_cast<std::uintptr_t>(begin);
    range_ = Range{b, b + size, unit, 0, sent, arg};
    current = &range_;
    active_ = true;
}

SpendOnceSent::~SpendOnceSent() {
    if (active_) current = nullptr;
}

void spend_sent(const std::uint8_t* from, std::size_t sent, std::size_t total) {
    SpendOnceSent::Range* r = current;
    const auto f = reinterpret_cast<std::uintptr_t>(from);
    if (r == nullptr || f < r->begin || f >= r->end) return;
    if (r->unit != 0) {
        const std::uintptr_t u = r->unit;
        if (r->given_up_to == 0) {
            // The bytes past the payload are spent already: given back as the send starts.
            give_back((std::min(f + total, r->end) + u - 1) / u * u, r->end / u * u);
            r->given_up_to = (f + u - 1) / u * u;
        }
        // Rounds down, so a partly sent unit stays: with unit 4096 and from at 8192, 5000 bytes
        // sent give back [8192, 12288).
        const std::uintptr_t upto = std::min(f + sent, r->end) / u * u;
        if (upto > r->given_up_to) {
            give_back(r->given_up_to, upto);
            r->given_up_to = upto;
        }
    }
    if (sent >= total && r->sent != nullptr) {
        r->sent(r->arg);
        r->sent = nullptr;
    }
}

}  // namespace osclt_send
