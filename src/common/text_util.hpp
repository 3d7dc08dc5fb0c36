// Small C++ helpers over the common runtime that the worker's modules share: field
// splitting, global variables as strings, local-time text and errno text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// The fields of text between delimiters, empty ones kept ("a::b" gives "a", "", "b";
// "" gives one empty field).
std::vector<std::string> split_fields(std::string_view text, char delim);

// A global variable's value, or its "??" failure answer, as glbv('r') gives it.
std::string glbv_get(const std::string& name);
// The value, or "" when the variable cannot be read.
std::string glbv_get_or_empty(const std::string& name);
// Writes a global variable; the value is cut to what the variable holds.
void glbv_put(const std::string& name, const std::string& value);

// "YYYY-MM-DD hh:mm:ss" of a Unix time in local time; false (out untouched) when the
// time has no such text.
bool local_time_text(std::int64_t t, char* out, std::size_t size);
std::string local_time_text(std::int64_t t);

// The system's text of an errno value, after the context when one is given:
// "<context>: <text>".
std::string errno_text(int err, std::string_view context = {});

// The text with the keys of every URL that carries them masked: after "<scheme>:/" or
// "<scheme>://" (any case, each character as it stands or %-encoded), the text up to the
// '@' that ends "<user>:<secret>" becomes "******:******" ("******" without a ':').
// Such a run ends at a blank, a control character, a quote or an unencoded '+'.
std::string mask_url_credentials(std::string text);

}  // namespace kx
