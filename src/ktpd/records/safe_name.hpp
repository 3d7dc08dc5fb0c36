// The one rule for client text that becomes part of a file name inside one of our
// directories (saveset names, labels, restore ids): it must stay a plain name there.
#pragma once

#include <cstddef>
#include <string>

// Longest name taken: the longest suffix and a restore id prefix still fit NAME_MAX.
constexpr std::size_t kMaxSafeNameLength = 200;

// nullptr when the name is safe, else why it is not.
const char* ktpd_unsafe_name(const char* name, bool may_be_empty);

// "" when the name is safe and none of the files it gives in dir (name plus one of the
// worker's suffixes) is a symbolic link; else a reply text naming what and why.
std::string ktpd_check_name(const char* what, const std::string& name, const std::string& dir,
                            bool may_be_empty = false);

// Client text shown on one line of a log, a reply or an info file: control characters
// (a line feed that would start a forged line of its own included) become \xNN.
std::string ktpd_one_line(const std::string& text);
