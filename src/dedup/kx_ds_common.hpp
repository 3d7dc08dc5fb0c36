// Small helpers of the administration reports: times, texts, descriptors and
// the transfer daemon's log levels.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace q4dedup {

// "-" for 0, else the local time as "%Y-%m-%d %H:%M:%S"; buf holds at least
// 32 characters.
char* format_time(char* buf, time_t t);
// Every occurrence of from replaced, never searching replaced text again;
// from must not be empty.
std::string ReplaceAll(std::string str, const std::string& from, const std::string& to);
std::string vectorToString(const std::vector<std::string>& v, const std::string& sep);
// The piece before each separator, then always the rest after the last one.
void stringToVector(const std::string& str, std::vector<std::string>& out, char sep);
// The leading number of the text, as formatted input reads it; 0 otherwise.
long long stringToLong(std::string str);
// "-" is standard input / output; other names are opened (created 0640).
int open_readable(const char* name);
int open_writable(const char* name);
// Closes fd unless it is one of the three standard descriptors.
void close_(int fd);
int logLevelKtpdToSo(int level);

}  // namespace q4dedup
