/*
 * Keeps string pairs in a table of parallel arrays that is searched linearly, and builds two
 * services on it. The first is one process-wide dictionary, created on first use, whose contents
 * are rendered as comma-separated pairs and inserted into a colon-separated info string. The
 * second loads ini text into a dictionary, where a section is a key without a colon and its
 * entries are keys starting with the section name and a colon. Keys and values are copied on the
 * way in, while lookups hand out pointers to the stored strings, which stay owned by the
 * dictionary.
 */
#include "dictionary.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "helper_log.hpp"
#include "strings.hpp"

namespace {

// Null comes back both for a null input and for failed memory, so callers have to check the input
// as well to tell the two apart.
char* dup_or_null(const char* s) {
    if (s == nullptr) return nullptr;
    size_t len = strlen(s) + 1;
    char* copy = static_cast<char*>(malloc(len));
    if (copy != nullptr) memcpy(copy, s, len);
    return copy;
}

// The hash is only a quick filter ahead of strcmp, not an index. Removed entries leave holes, so
// the scan covers all slots and cannot stop at the first free one.
int find_slot(const dictionary* d, const char* key) {
    uint32_t h = dictionary_hash(key);
    for (int i = 0; i < d->size; ++i) {
        if (d->key[i] != nullptr && d->hash[i] == h && strcmp(d->key[i], key) == 0) return i;
    }
    return -1;
}

bool grow(dictionary* d) {
    int nsize = d->size * 2;
    auto* nval = static_cast<char**>(calloc(static_cast<size_t>(nsize), sizeof(char*)));
    auto* nkey = static_cast<char**>(calloc(static_cast<size_t>(nsize), sizeof(char*)));
    auto* nhash = static_cast<uint32_t*>(calloc(static_cast<size_t>(nsize), sizeof(uint32_t)));
    // All three arrays are obtained before the old ones are released, so a failure leaves the
    // dictionary as it was. Entries keep their slot numbers, and the zeroed upper half counts as
    // free.
    if (nval == nullptr || nkey == nullptr || nhash == nullptr) {
        free(nval);
        free(nkey);
        free(nhash);
        return false;
    }
    memcpy(nval, d->val, static_cast<size_t>(d->size) * sizeof(char*));
    memcpy(nkey, d->key, static_cast<size_t>(d->size) * sizeof(char*));
    memcpy(nhash, d->hash, static_cast<size_t>(d->size) * sizeof(uint32_t));
    free(d->val);
    free(d->key);
    free(d->hash);
    d->val = nval;
    d->key = nkey;
    d->hash = nhash;
    d->size = nsize;
    return true;
}

// Created by CmdInfo_getObject when first needed and released by CmInfo_delete.
dictionary* g_instance = nullptr;

// The key made from a section and a key, cut to 2048 characters.
std::string section_key(const char* sec, const char* key) {
    // A null key yields the bare section name, the form that marks a section. A null or empty
    // section still gets the colon, so a key outside any section is stored as ":key".
    std::string k = sec != nullptr ? sec : "";
    if (key != nullptr) {
        k += ':';
        k += key;
    }
    if (k.size() > 2048) k.resize(2048);
    return k;
}

void put_pairs(const char* pairs, void (*put)(const char*, const char*)) {
    if (pairs == nullptr) return;
    char** list = nullptr;
    if (cm_split(pairs, ",", &list) < 0) return;
    for (char** p = list; *p != nullptr; ++p) {
        std::string piece = *p;
        size_t eq = piece.find('=');
        if (eq == std::string::npos) {
            put(piece.c_str(), "");
            continue;
        }
        std::string key = piece.substr(0, eq);
        // The value ends at a second '=', and a piece without '=' gets an empty value:
        // "a=1,b,c=x=y" puts a as "1", b as "" and c as "x".
        size_t eq2 = piece.find('=', eq + 1);
        std::string val = piece.substr(eq + 1, eq2 == std::string::npos ? std::string::npos : eq2 - eq - 1);
        put(key.c_str(), val.c_str());
    }
    FreeSplitList(&list);
}

void trim_right(std::string& s) {
    while (!s.empty() && isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
}

}  // namespace


// ---------------------------------------------------------------- dictionary

dictionary* dictionary_new(int size) {
    // The minimum also keeps size above zero, which grow relies on, as it doubles the size.
    if (size < DICT_MIN_SIZE) size = DICT_MIN_SIZE;
    auto* d = static_cast<dictionary*>(calloc(1, sizeof(dictionary)));
    if (d == nullptr) return nullptr;
    d->size = size;
    d->val = static_cast<char**>(calloc(static_cast<size_t>(size), sizeof(char*)));
    d->key = static_cast<char**>(calloc(static_cast<size_t>(size), sizeof(char*)));
    d->hash = static_cast<uint32_t*>(calloc(static_cast<size_t>(size), sizeof(uint32_t)));
    if (d->val == nullptr || d->key == nullptr || d->hash == nullptr) {
        free(d->val);
        free(d->key);
        free(d->hash);
        free(d);
        return nullptr;
    }
    return d;
}

void dictionary_del(dictionary* d) {
    if (d == nullptr) return;
    for (int i = 0; i < d->size; ++i) {
        free(d->key[i]);
        free(d->val[i]);
    }
    free(d->val);
    free(d->key);
    free(d->hash);
    free(d);
}

uint32_t dictionary_hash(const char* key) {
    uint32_t hash = 0;
    if (key == nullptr) return 0;
    for (const char* p = key; *p != '\0'; ++p) {
        // The byte is widened as signed on every platform, so a byte of 0x80 or more adds a
        // sign-extended value, for example 0xE4 adds 0xFFFFFFE4. Changing this would change the
        // hashes of such keys. Null and the empty string both hash to 0.
        hash += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
        hash += hash << 10;
        hash ^= hash >> 6;
    }
    hash += hash << 3;
    hash ^= hash >> 11;
    hash += hash << 15;
    return hash;
}

void dictionary_set(dictionary* d, const char* key, const char* val) {
    if (d == nullptr || key == nullptr) return;
    if (d->n > 0) {
        int i = find_slot(d, key);
        if (i >= 0) {
            // Copying before the free lets val point at the value being replaced, and keeps the
            // old value if memory runs out.
            char* copy = dup_or_null(val);
            if (val != nullptr && copy == nullptr) return;
            free(d->val[i]);
            d->val[i] = copy;
            return;
        }
    }
    if (d->n == d->size && !grow(d)) return;
    // The first free slot is taken, including one left by dictionary_unset, so slot order, which
    // the dumps and the numbered section lookups follow, need not be insertion order.
    int slot = 0;
    while (slot < d->size && d->key[slot] != nullptr) ++slot;
    if (slot == d->size) return;
    // Both copies must exist before the slot is touched; otherwise a failure could leave a key
    // without its value or a wrong n.
    char* kcopy = dup_or_null(key);
    char* vcopy = dup_or_null(val);
    if (kcopy == nullptr || (val != nullptr && vcopy == nullptr)) {
        free(kcopy);
        free(vcopy);
        return;
    }
    d->key[slot] = kcopy;
    d->val[slot] = vcopy;
    d->hash[slot] = dictionary_hash(key);
    ++d->n;
}

void dictionary_unset(dictionary* d, const char* key) {
    if (d == nullptr || key == nullptr) return;
    int i = find_slot(d, key);
    if (i < 0) return;
    free(d->key[i]);
    free(d->val[i]);
    // The null key is what marks the slot as free. Other entries are not moved, so their slot
    // numbers stay valid.
    d->key[i] = nullptr;
    d->val[i] = nullptr;
    d->hash[i] = 0;
    --d->n;
}

int dictionary_iskeyexist(dictionary* d, const char* key) {
    if (d == nullptr || key == nullptr) return 0;
    return find_slot(d, key) >= 0 ? 1 : 0;
}

char* dictionary_get(dictionary* d, const char* key, char* def) {
    if (d == nullptr || key == nullptr) return def;
    // A key stored with a null value returns null here, not def. The pointer is valid until the
    // key is set again or removed or the dictionary is deleted; growth moves only the pointer
    // arrays, not the strings.
    int i = find_slot(d, key);
    return i >= 0 ? d->val[i] : def;
}

char dictionary_getchar(dictionary* d, const char* key, char def) {
    // Passing null as the default makes a missing key and a key without a value look the same, so
    // both give def.
    char* v = dictionary_get(d, key, nullptr);
    return v != nullptr ? v[0] : def;
}

int dictionary_getint(dictionary* d, const char* key, int def) {
    char* v = dictionary_get(d, key, nullptr);
    // def covers a missing value only; text that does not start with a number gives 0.
    return v != nullptr ? atoi(v) : def;
}

double dictionary_getdouble(dictionary* d, const char* key, double def) {
    char* v = dictionary_get(d, key, nullptr);
    return v != nullptr ? atof(v) : def;
}

void dictionary_setint(dictionary* d, const char* key, int val) {
    char buf[32];
    snprintf(buf, sizeof(buf), "%d", val);
    dictionary_set(d, key, buf);
}

void dictionary_setdouble(dictionary* d, const char* key, double val) {
    char buf[64];
    // %g keeps six significant digits, so 1234567 is stored as "1.23457e+06".
    snprintf(buf, sizeof(buf), "%g", val);
    dictionary_set(d, key, buf);
}

void dictionary_dump(dictionary* d, FILE* out) {
    if (d == nullptr || out == nullptr) return;
    if (d->n < 1) {
        fprintf(out, "empty dictionary\n");
        return;
    }
    for (int i = 0; i < d->size; ++i) {
        if (d->key[i] == nullptr) continue;
        fprintf(out, "%20s\t[%s]\n", d->key[i], d->val[i] != nullptr ? d->val[i] : "UNDEF");
    }
}

// ---------------------------------------------------------------- command info

dictionary* CmdInfo_getObject(void) {
    if (g_instance == nullptr) g_instance = dictionary_new(0);
    return g_instance;
}

int CmInfo_isKeyExist(const char* key) { return dictionary_iskeyexist(CmdInfo_getObject(), key); }

void CmInfo_putForceValue(const char* key, const char* val) {
    if (key == nullptr || val == nullptr) return;
    // Colons separate the fields of the full info string and commas separate the pairs, so neither
    // may occur in a value: "12:30,5" is stored as "12-30-5".
    std::string copy = val;
    for (char& c : copy)
        if (c == ':') c = '-';
    for (char& c : copy)
        if (c == ',') c = '-';
    dictionary_set(CmdInfo_getObject(), key, copy.c_str());
}

void CmInfo_putValue(const char* key, const char* val) {
    if (key == nullptr || val == nullptr) return;
    // The first value wins; CmInfo_putForceValue is the way to replace it.
    if (CmInfo_isKeyExist(key)) return;
    CmInfo_putForceValue(key, val);
}

void CmInfo_putValues(const char* pairs) { put_pairs(pairs, CmInfo_putValue); }

void CmInfo_putForceValues(const char* pairs) { put_pairs(pairs, CmInfo_putForceValue); }

char* CmInfo_getValue(const char* key, char* def) { return dictionary_get(CmdInfo_getObject(), key, def); }

void CmInfo_prepareInfoString(char* pszInfo, int iInfoLen) {
    if (pszInfo == nullptr || iInfoLen <= 0) return;
    size_t siz = static_cast<size_t>(iInfoLen);
    dictionary* d = CmdInfo_getObject();
    if (d != nullptr) {
        // Pairs are appended to what pszInfo already holds, so it must be a terminated string on
        // entry. Each pair ends in a comma and the last one is removed below: "a=1,b=2," becomes
        // "a=1,b=2".
        for (int i = 0; i < d->size; ++i) {
            if (d->key[i] == nullptr) continue;
            strlcat(pszInfo, d->key[i], siz);
            strlcat(pszInfo, "=", siz);
            strlcat(pszInfo, d->val[i] != nullptr ? d->val[i] : "", siz);
            strlcat(pszInfo, ",", siz);
        }
    }
    size_t len = strnlen(pszInfo, siz);
    if (len > 0 && len < siz && pszInfo[len - 1] == ',') pszInfo[len - 1] = '\0';
}

void CmInfo_prepareFullInfoString(const char* szOriginalSavesetInfo, char* pszSavesetInfoRet,
                                  int iSavesetInfoRetLen) {
    if (szOriginalSavesetInfo == nullptr || pszSavesetInfoRet == nullptr || iSavesetInfoRetLen <= 0) return;
    size_t siz = static_cast<size_t>(iSavesetInfoRetLen);
    char** fields = nullptr;
    // Field 1 is replaced by the current command info and the other fields are kept: with a=1
    // stored, "X:old:Y" becomes "X:a=1:Y", and a lone "X" becomes "X:a=1". The output is appended
    // to, so it must be a terminated string on entry.
    int n = cm_split(szOriginalSavesetInfo, ":", &fields);
    if (n < 0) return;
    if (n >= 1) {
        strlcat(pszSavesetInfoRet, fields[0], siz);
        strlcat(pszSavesetInfoRet, ":", siz);
        char info[1024] = "";
        CmInfo_prepareInfoString(info, sizeof(info));
        strlcat(pszSavesetInfoRet, info, siz);
        strlcat(pszSavesetInfoRet, ":", siz);
        for (int i = 2; i < n; ++i) {
            strlcat(pszSavesetInfoRet, fields[i], siz);
            strlcat(pszSavesetInfoRet, ":", siz);
        }
    }
    FreeSplitList(&fields);
    size_t len = strnlen(pszSavesetInfoRet, siz);
    if (len > 0 && len < siz) pszSavesetInfoRet[len - 1] = '\0';
}

void CmInfo_delete(void) {
    dictionary_del(g_instance);
    // Resetting the pointer lets the next use create a new, empty dictionary instead of reaching
    // freed memory.
    g_instance = nullptr;
}

// ---------------------------------------------------------------- ini parser

dictionary* iniparser_load(const char* ininame) {
    if (ininame == nullptr) return nullptr;
    FILE* in;
    // The name "-" selects standard input, which belongs to the process and is therefore not
    // closed here.
    bool from_stdin = strcmp(ininame, "-") == 0;
    if (from_stdin) {
        kx_helper_log("%l3 iniparser_load: Got ini file name \"%s\" ==>> read from stdin", ininame);
        in = stdin;
    } else {
        in = fopen(ininame, "r");
        if (in == nullptr) {
            kx_helper_log("%l0 iniparser_load: Failed to open ini file name \"%s\" (%d)", ininame, errno);
            return nullptr;
        }
    }
    dictionary* d = dictionary_new(0);
    if (d == nullptr) {
        if (!from_stdin) fclose(in);
        return nullptr;
    }
    std::string section;
    bool any_line = false;
    char line[1024];
    char key[1024];
    char val[1024];
    while (fgets(line, sizeof(line), in) != nullptr) {
        any_line = true;
        size_t len = strlen(line);
        if (len > 0 && line[len - 1] == '\n') line[--len] = '\0';
        if (len > 0 && line[len - 1] == '\r') line[--len] = '\0';
        kx_helper_log("%l4 iniparser_load: [%s]", line);
        const char* p = line;
        while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) ++p;
        // A section header is stored as a key with a null value, and later entries take its name
        // as their prefix. A section that appears twice simply collects entries from both places.
        if (sscanf(p, "[%1023[^]]", key) == 1) {
            section = key;
            iniparser_add_entry(d, section.c_str(), nullptr, nullptr);
            continue;
        }
        // The quoted form is tried first so that a '#' inside quotes survives: name = 'a # b'
        // gives "a # b". Otherwise the value stops at '#', so name = 5 # x gives "5 ", trimmed to
        // "5" below. Lines that match neither form are skipped. The widths leave room for the
        // terminator in the 1024-byte buffers.
        if (sscanf(p, "%1023[^=] = '%1023[^']'", key, val) != 2 && sscanf(p, "%1023[^=] = %1023[^#]", key, val) != 2)
            continue;
        std::string k = key;
        std::string v = val;
        trim_right(k);
        trim_right(v);
        // An empty quoted value fails the first pattern, which needs at least one character
        // between the quotes, and arrives here as the two quote characters.
        if (v == "\"\"" || v == "''") v.clear();
        iniparser_add_entry(d, section.c_str(), k.c_str(), v.c_str());
    }
    if (!from_stdin) fclose(in);
    // Input without a single line returns null, while input whose lines hold no entries returns an
    // empty dictionary.
    if (!any_line) {
        kx_helper_log("%l3 iniparser_load: Empty input >> return NULL");
        dictionary_del(d);
        return nullptr;
    }
    return d;
}

void iniparser_freedict(dictionary* d) { dictionary_del(d); }

int iniparser_getnsec(dictionary* d) {
    if (d == nullptr) return -1;
    int count = 0;
    for (int i = 0; i < d->size; ++i)
        if (d->key[i] != nullptr && strchr(d->key[i], ':') == nullptr) ++count;
    return count;
}

char* iniparser_getsecname(dictionary* d, int n) {
    if (d == nullptr || n < 0) return nullptr;
    for (int i = 0; i < d->size; ++i) {
        if (d->key[i] == nullptr || strchr(d->key[i], ':') != nullptr) continue;
        // n counts down over the sections in slot order, so a number stays valid only while the
        // dictionary is unchanged.
        if (n-- == 0) return d->key[i];
    }
    return nullptr;
}

int iniparser_getnentries(dictionary* d, const char* secname) {
    if (d == nullptr || secname == nullptr) return 0;
    // The colon in the prefix keeps section "net" from also counting the entries of "network".
    std::string prefix = std::string(secname) + ":";
    int count = 0;
    for (int i = 0; i < d->size; ++i)
        if (d->key[i] != nullptr && strncmp(d->key[i], prefix.c_str(), prefix.size()) == 0) ++count;
    return count;
}

char* iniparser_getentry(dictionary* d, const char* secname, int n) {
    if (d == nullptr || secname == nullptr || n < 0) return nullptr;
    std::string prefix = std::string(secname) + ":";
    for (int i = 0; i < d->size; ++i) {
        if (d->key[i] == nullptr || strncmp(d->key[i], prefix.c_str(), prefix.size()) != 0) continue;
        // The full key with its section prefix is returned, ready to be passed to
        // iniparser_getstring.
        if (n-- == 0) return d->key[i];
    }
    return nullptr;
}

char* iniparser_getstring(dictionary* d, const char* key, char* def) {
    if (d == nullptr || key == nullptr) return def;
    return dictionary_get(d, key, def);
}

char* iniparser_getstr(dictionary* d, const char* key) { return iniparser_getstring(d, key, nullptr); }

int iniparser_getint(dictionary* d, const char* key, int notfound) {
    char* v = iniparser_getstr(d, key);
    if (v == nullptr) return notfound;
    // Base 0 accepts prefixes, so "0x1F" is 31 and "010" is 8, whereas dictionary_getint reads
    // them as 0 and 10.
    return static_cast<int>(strtol(v, nullptr, 0));
}

double iniparser_getdouble(dictionary* d, const char* key, double notfound) {
    char* v = iniparser_getstr(d, key);
    if (v == nullptr) return notfound;
    return atof(v);
}

int iniparser_getboolean(dictionary* d, const char* key, int notfound) {
    char* v = iniparser_getstr(d, key);
    if (v == nullptr) return notfound;
    // Only the first character decides, so "yes" and "10" are both true, while "on", "off" and an
    // empty value give notfound.
    switch (v[0]) {
        case 'y': case 'Y': case '1': case 't': case 'T':
            return 1;
        case 'n': case 'N': case '0': case 'f': case 'F':
            return 0;
        default:
            return notfound;
    }
}

int iniparser_find_entry(dictionary* ini, const char* entry) { return dictionary_iskeyexist(ini, entry); }

int iniparser_setstr(dictionary* ini, const char* entry, const char* val) {
    dictionary_set(ini, entry, val);
    return 0;
}

int iniparser_add_entry(dictionary* d, const char* sec, const char* key, const char* val) {
    std::string k = section_key(sec, key);
    dictionary_set(d, k.c_str(), val);
    return 0;
}

// Strings are copied, so the source can be deleted afterwards. A key present in both takes the
// source's value.
int iniparser_add_dictionary(dictionary* dest_dict, dictionary* source_dict) {
    if (dest_dict == nullptr || source_dict == nullptr) return 0;
    for (int i = 0; i < source_dict->size; ++i)
        if (source_dict->key[i] != nullptr) dictionary_set(dest_dict, source_dict->key[i], source_dict->val[i]);
    return 1;
}

void iniparser_delete(dictionary* d, const char* sec, const char* key) {
    // With a null key only the section's own marker is removed; its entries stay in the
    // dictionary.
    std::string k = section_key(sec, key);
    dictionary_unset(d, k.c_str());
}

void iniparser_unset(dictionary* ini, const char* entry) { dictionary_unset(ini, entry); }

void iniparser_dump(dictionary* d, FILE* f) {
    if (d == nullptr || f == nullptr) return;
    for (int i = 0; i < d->size; ++i) {
        if (d->key[i] == nullptr) continue;
        if (d->val[i] != nullptr)
            fprintf(f, "[%s]=[%s]\n", d->key[i], d->val[i]);
        else
            fprintf(f, "[%s]=UNDEF\n", d->key[i]);
    }
}

void iniparser_dump_ini(dictionary* d, FILE* f) {
    if (d == nullptr || f == nullptr) return;
    int nsec = iniparser_getnsec(d);
    // Without section markers the keys are written as they are stored, in one flat list.
    if (nsec < 1) {
        for (int i = 0; i < d->size; ++i)
            if (d->key[i] != nullptr) fprintf(f, "%s = %s\n", d->key[i], d->val[i] != nullptr ? d->val[i] : "");
        return;
    }
    for (int s = 0; s < nsec; ++s) {
        // This cannot be null for s below nsec, because both functions recognise a section by the
        // same test, a key without a colon.
        const char* sec = iniparser_getsecname(d, s);
        std::string prefix = std::string(sec) + ":";
        fprintf(f, "\n[%s]\n", sec);
        for (int i = 0; i < d->size; ++i) {
            if (d->key[i] == nullptr || strncmp(d->key[i], prefix.c_str(), prefix.size()) != 0) continue;
            // Skipping the prefix turns the stored key "net:port" back into "port" under its
            // header.
            fprintf(f, "%s=%s\n", d->key[i] + prefix.size(), d->val[i] != nullptr ? d->val[i] : "");
        }
    }
    fprintf(f, "\n");
}

