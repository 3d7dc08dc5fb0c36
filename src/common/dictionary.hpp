// String-to-string table, the process-wide command-info dictionary rendered as
// "key=value,..." pairs, and the ini parser that loads a file into a dictionary
// with keys of the form "section:key".
#pragma once

#include <cstdint>
#include <cstdio>

extern "C" {

#define DICT_MIN_SIZE 128

typedef struct _dictionary_ {
    int n;            // occupied slots
    int size;         // slots, at least DICT_MIN_SIZE
    char** val;       // value per slot, or NULL
    char** key;       // key per slot; NULL marks a free slot
    uint32_t* hash;   // hash per slot; 0 in a free slot
} dictionary;

// --- dictionary ---
dictionary* dictionary_new(int size);
void dictionary_del(dictionary* d);
void dictionary_set(dictionary* d, const char* key, const char* val);
void dictionary_unset(dictionary* d, const char* key);
int dictionary_iskeyexist(dictionary* d, const char* key);
uint32_t dictionary_hash(const char* key);
char* dictionary_get(dictionary* d, const char* key, char* def);
char dictionary_getchar(dictionary* d, const char* key, char def);
int dictionary_getint(dictionary* d, const char* key, int def);
double dictionary_getdouble(dictionary* d, const char* key, double def);
void dictionary_setint(dictionary* d, const char* key, int val);
void dictionary_setdouble(dictionary* d, const char* key, double val);
void dictionary_dump(dictionary* d, FILE* out);

// --- command info (one process-wide dictionary) ---
dictionary* CmdInfo_getObject(void);
int CmInfo_isKeyExist(const char* key);
void CmInfo_putValue(const char* key, const char* val);
void CmInfo_putForceValue(const char* key, const char* val);
void CmInfo_putValues(const char* pairs);
void CmInfo_putForceValues(const char* pairs);
// The stored value, or def when the key is absent.
char* CmInfo_getValue(const char* key, char* def);
void CmInfo_prepareInfoString(char* pszInfo, int iInfoLen);
void CmInfo_prepareFullInfoString(const char* szOriginalSavesetInfo, char* pszSavesetInfoRet,
                                  int iSavesetInfoRetLen);
void CmInfo_delete(void);

// --- ini parser ---
dictionary* iniparser_load(const char* ininame);
void iniparser_freedict(dictionary* d);
int iniparser_getnsec(dictionary* d);
char* iniparser_getsecname(dictionary* d, int n);
int iniparser_getnentries(dictionary* d, const char* secname);
char* iniparser_getentry(dictionary* d, const char* secname, int n);
char* iniparser_getstring(dictionary* d, const char* key, char* def);
char* iniparser_getstr(dictionary* d, const char* key);
int iniparser_getint(dictionary* d, const char* key, int notfound);
double iniparser_getdouble(dictionary* d, const char* key, double notfound);
int iniparser_getboolean(dictionary* d, const char* key, int notfound);
int iniparser_find_entry(dictionary* ini, const char* entry);
int iniparser_setstr(dictionary* ini, const char* entry, const char* val);
int iniparser_add_entry(dictionary* d, const char* sec, const char* key, const char* val);
int iniparser_add_dictionary(dictionary* dest_dict, dictionary* source_dict);
void iniparser_delete(dictionary* d, const char* sec, const char* key);
void iniparser_unset(dictionary* ini, const char* entry);
void iniparser_dump(dictionary* d, FILE* f);
void iniparser_dump_ini(dictionary* d, FILE* f);

}  // extern "C"
