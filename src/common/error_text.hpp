// An error text on its way back to the caller: the caller's buffer together with its
// size, so that code below an interface never writes the size out again.
#pragma once

#include <cstddef>

namespace kx {

// What the worker's transfer interfaces hand down for their error text.
inline constexpr std::size_t kErrorTextSize = 16384;

class ErrorText {
public:
    // A buffer of the interfaces' size unless told otherwise.
    ErrorText(char* buffer, std::size_t size = kErrorTextSize) : buf_(buffer), size_(size) {}
    // Replaces the text; cut to the buffer.
    void set(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Adds to the text; cut to the buffer.
    void append(const char* text);
    // Adds a further reason after a blank (none before the first); an empty reason or one
    // the text already holds is not added again.
    void add_reason(const char* text);
    char* data() const { return buf_; }
    std::size_t size() const { return size_; }
    operator char*() const { return buf_; }

private:
    char* buf_;
    std::size_t size_;
};

}  // namespace kx
