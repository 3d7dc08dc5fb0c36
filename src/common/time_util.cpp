/*
 * Formats and parses times independently of the process locale, computes week numbers, and makes
 * UUID texts. cm_strftime builds the whole result in a string from fixed English tables and cuts
 * it to the caller's buffer at the end, asking the week functions for %U, %W and %V. cm_strptime
 * goes the other way: it edits the format and leaves the parsing to the C library under a private
 * "C" locale. The functions keep no state between calls apart from that locale object.
 */
#include "time_util.hpp"

#include <locale.h>
#include <uuid.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const aday[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const day[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const amonth[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const month[] = {"January", "February", "March",     "April",   "May",      "June",
                             "July",    "August",   "September", "October", "November", "December"};
const char* const tzname_[] = {"CST", "CDT"};

// Out-of-range fields give "?" instead of reading past a table.
const char* name_of(const char* const* table, int n, int index) {
    return index >= 0 && index < n ? table[index] : "?";
}

std::string padded(long value, int width) {
    char buf[32];
    snprintf(buf, sizeof(buf), "%0*ld", width, value);
    return buf;
}

// Week number counted from Sunday (0) or Monday (1).
int week_from(const struct tm* t, int monday) {
    // Shifts the weekday so that the first day of the week is 0: with Monday first, Sunday goes
    // from 0 to 6.
    int wday = monday ? (t->tm_wday + 6) % 7 : t->tm_wday;
    // Days before the year's first such weekday give 0. If 1 January is a Sunday, counting from
    // Sunday gives (0 + 7 - 0) / 7 = 1; if it is a Wednesday, (0 + 7 - 3) / 7 = 0.
    return (t->tm_yday + 7 - wday) / 7;
}

// Owns the locale handle. Creation can fail and leave loc null, so users test it before use.
struct LocaleC {
    LocaleC() : loc(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))) {}
    ~LocaleC() {
        if (loc != static_cast<locale_t>(nullptr)) freelocale(loc);
    }
    locale_t loc;
};

}  // namespace

int isleap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 1 : 0; }

int weeknumber(const struct tm* timeptr, int firstweekday) { return week_from(timeptr, firstweekday == 1); }

int iso8601wknum(const struct tm* timeptr) {
    // Steps back tm_yday days from today's weekday; the added 7 keeps the result non-negative.
    // Wednesday (3) with tm_yday 10 gives 3 - 3 = 0, a Sunday.
    int jan1 = ((timeptr->tm_wday - timeptr->tm_yday % 7) % 7 + 7) % 7;  // weekday of 1 January
    int weeknum = weeknumber(timeptr, 1);
    switch (jan1) {
        case 1:  // Monday
            break;
        case 2:
        case 3:
        case 4:  // Tuesday to Thursday
            // The week of 1 January holds a Thursday here, so ISO 8601 calls it week 1 while the
            // Monday count calls it 0.
            ++weeknum;
            break;
        default:  // Friday to Sunday
            // Days before the first Monday belong to the last week of the old year, so the answer
            // is that of 31 December. For Friday 1 January 2021 the call is repeated with
            // Thursday, tm_yday 365, and gives 53. It goes one level deep, as late December never
            // has week 0.
            if (weeknum == 0) {
                struct tm dec31 = *timeptr;
                int prev_year = timeptr->tm_year + 1900 - 1;
                dec31.tm_year = timeptr->tm_year - 1;
                dec31.tm_mon = 11;
                dec31.tm_mday = 31;
                dec31.tm_yday = 364 + isleap(prev_year);
                dec31.tm_wday = (jan1 + 6) % 7;
                return iso8601wknum(&dec31);
            }
            break;
    }
    if (timeptr->tm_mon == 11) {
        int w = timeptr->tm_wday, d = timeptr->tm_mday;
        // From Monday to Wednesday at the very end of December, the Thursday of the week falls in
        // January, so the day belongs to week 1 of the next year.
        if ((w == 1 && d >= 29 && d <= 31) || (w == 2 && (d == 30 || d == 31)) || (w == 3 && d == 31)) return 1;
    }
    return weeknum;
}

size_t cm_strftime(char* s, size_t maxs, const char* f, const struct tm* t) {
    if (s == nullptr || f == nullptr || t == nullptr || maxs == 0) return 0;
    std::string out;
    for (const char* p = f; *p != '\0'; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        if (p[1] == '\0') {
            // A lone '%' at the end is kept. Stepping on would move p past the terminator.
            out += '%';
            break;
        }
        ++p;
        // Hours 0 and 12 both show as 12, and 13 shows as 1.
        int hour12 = t->tm_hour % 12 == 0 ? 12 : t->tm_hour % 12;
        long year = static_cast<long>(t->tm_year) + 1900;
        switch (*p) {
            case 'a': out += name_of(aday, 7, t->tm_wday); break;
            case 'A': out += name_of(day, 7, t->tm_wday); break;
            case 'b': out += name_of(amonth, 12, t->tm_mon); break;
            case 'B': out += name_of(month, 12, t->tm_mon); break;
            case 'c':
                out += std::string(name_of(aday, 7, t->tm_wday)) + " " + name_of(amonth, 12, t->tm_mon) + " " +
                       padded(t->tm_mday, 2) + " " + padded(t->tm_hour, 2) + ":" + padded(t->tm_min, 2) + ":" +
                       padded(t->tm_sec, 2) + " " + padded(year, 4);
                break;
            case 'd': out += padded(t->tm_mday, 2); break;
            case 'H': out += padded(t->tm_hour, 2); break;
            case 'I': out += padded(hour12, 2); break;
            case 'j': out += padded(t->tm_yday + 1, 3); break;
            case 'm': out += padded(t->tm_mon + 1, 2); break;
            case 'M': out += padded(t->tm_min, 2); break;
            case 'p': out += t->tm_hour < 12 ? "AM" : "PM"; break;
            case 'S': out += padded(t->tm_sec, 2); break;
            case 'U': out += padded(weeknumber(t, 0), 2); break;
            case 'W': out += padded(weeknumber(t, 1), 2); break;
            case 'V': out += padded(iso8601wknum(t), 2); break;
            case 'u': out += padded(t->tm_wday == 0 ? 7 : t->tm_wday, 1); break;
            case 'w': out += padded(t->tm_wday, 1); break;
            case 'x':
                out += std::string(name_of(aday, 7, t->tm_wday)) + " " + name_of(amonth, 12, t->tm_mon) + " " +
                       padded(t->tm_mday, 2) + " " + padded(year, 4);
                break;
            case 'X':
                out += padded(t->tm_hour, 2) + ":" + padded(t->tm_min, 2) + ":" + padded(t->tm_sec, 2);
                break;
            // The second modulo keeps the two digits non-negative for years below zero: -5 becomes
            // 95.
            case 'y': out += padded(((year % 100) + 100) % 100, 2); break;
            case 'Y': out += padded(year, 4); break;
            case 'Z': out += (t->tm_isdst > 0 && tzname_[1][0] != '\0') ? tzname_[1] : tzname_[0]; break;
            case '%': out += '%'; break;
            default:
                out += '%';
                out += *p;
                break;
        }
    }
    // A text of exactly maxs - 1 characters still fits. An empty result also returns 0, so 0 alone
    // does not prove that the text was cut.
    if (out.size() > maxs - 1) {
        memcpy(s, out.data(), maxs - 1);
        s[maxs - 1] = '\0';
        return 0;
    }
    memcpy(s, out.c_str(), out.size() + 1);
    return out.size();
}

char* cm_strptime(const char* buf, const char* format, struct tm* tm) {
    if (buf == nullptr || format == nullptr || tm == nullptr) return nullptr;
    // %Z reads nothing here, while the C library's strptime would skip a word.
    std::string fmt;
    for (const char* p = format; *p != '\0'; ++p) {
        // Both characters of "%%" are consumed together, so that in "%%Z" the second '%' is not
        // taken for the start of %Z.
        if (*p == '%' && p[1] == '%') {
            fmt += "%%";
            ++p;
        } else if (*p == '%' && p[1] == 'Z') {
            ++p;
        } else if (*p == '%' && (p[1] == 'E' || p[1] == 'O') && p[2] == 'Z') {
            p += 2;
        } else {
            fmt += *p;
        }
    }
    // Built at the first call and kept until the program ends, so the locale is not created anew
    // for every parse.
    static LocaleC c_locale;
    if (c_locale.loc == static_cast<locale_t>(nullptr)) return nullptr;
    return strptime_l(buf, fmt.c_str(), tm, c_locale.loc);
}

int cm_uuid(char* cpUUID, char cMode) {
    if (cpUUID == nullptr) return 0;
    // Set before anything can fail, so the caller finds an empty text whenever 0 is returned.
    cpUUID[0] = '\0';
    if (cMode == '3') return 0;
    uuid_t* uuid = nullptr;
    if (uuid_create(&uuid) != UUID_RC_OK) return 0;
    char* text = nullptr;
    size_t len = 0;
    // With text null on entry, uuid_export allocates the buffer itself, which is why it is freed
    // below. If an earlier step fails, text stays null and free does nothing.
    bool ok = uuid_make(uuid, UUID_MAKE_V1) == UUID_RC_OK &&
              uuid_export(uuid, UUID_FMT_STR, &text, &len) == UUID_RC_OK && text != nullptr;
    if (ok) {
        snprintf(cpUUID, CM_UUID_TEXT_LEN, "%s", text);
    }
    free(text);
    uuid_destroy(uuid);
    return ok ? 1 : 0;
}
