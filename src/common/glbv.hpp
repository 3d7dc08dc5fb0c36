// Global variables: one small file "<gv_rw_glbv><name>.kgv" per variable.
// Failure answers begin with "??"; callers test the first character for '?'.
#pragma once

extern "C" {

// cFunction: 'r' read, 'R' read and delete, 'w' write, 'd' delete (a name with '*' is a pattern).
// cpGlbvName is changed in place ('\\' and '/' become '_'); cpGlbvValue holds at least 512 bytes.
char* glbv(char cFunction, char* cpGlbvName, char* cpGlbvValue);
char* read_glbv(const char* cpName);
char* read_glbv_default(const char* cpName, const char* cpDefault);
char* read_2_glbv_default(const char* cpName, const char* cpSecondName, const char* cpDefault);
long i_read_glbv_default_long(const char* cpName, long lDefault);
int b_is_glbv_set(const char* cpName);
int resolve_glbv(char* cpPath, unsigned int uSize);

}  // extern "C"
