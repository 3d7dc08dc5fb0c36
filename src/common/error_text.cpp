/*
 * Formats and extends an error message inside a caller-owned buffer, cutting it to fit; with no
 * buffer or size zero, nothing is written.
 */
#include "common/error_text.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kx {

void ErrorText::set(const char* format, ...) {
    if (buf_ == nullptr || size_ == 0) return;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf_, size_, format, ap);
    va_end(ap);
}

void ErrorText::append(const char* text) {
    if (buf_ == nullptr || size_ == 0 || text == nullptr) return;
    // One byte stays reserved for the terminator: size 8 holding "abcde" leaves room for 2 more.
    const std::size_t used = strnlen(buf_, size_ - 1);
    std::strncat(buf_ + used, text, size_ - 1 - used);
}

void ErrorText::add_reason(const char* text) {
    if (buf_ == nullptr || size_ == 0 || text == nullptr || text[0] == '\0') return;
    if (std::strstr(buf_, text) != nullptr) return;
    if (buf_[0] != '\0') append(" ");
    append(text);
}

}  // namespace kx
