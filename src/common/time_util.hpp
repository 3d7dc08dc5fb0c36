// Time formatting with fixed English names, time parsing in the C locale, and
// UUIDs in text form through the OSSP uuid library.
#pragma once

#include <cstddef>
#include <ctime>

extern "C" {

#define CM_UUID_TEXT_LEN 37  // 36 characters and the terminator

// Formats t by f into s (at most maxs - 1 characters and a terminator); the length,
// or 0 when the text did not fit (s then holds the first maxs - 1 characters).
size_t cm_strftime(char* s, size_t maxs, const char* f, const struct tm* t);
// Parses buf by format into tm; the position behind the parsed text, or NULL.
char* cm_strptime(const char* buf, const char* format, struct tm* tm);
// Writes a new version 1 UUID in text form to cpUUID (37 bytes); 1 on success.
// Mode '3' (name-based) needs a namespace and a name this call does not carry: 0.
int cm_uuid(char* cpUUID, char cMode);
int iso8601wknum(const struct tm* timeptr);
int weeknumber(const struct tm* timeptr, int firstweekday);
int isleap(int year);

}  // extern "C"
