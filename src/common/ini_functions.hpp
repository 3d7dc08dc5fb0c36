// Ini readers and the lookup of the product's configuration files.
// Reader A (GetPrivateProfileString and its wrappers) is tolerant and silent;
// reader B (i_GetPrivateProfileString) is strict, expands one "%(name)"
// reference per value and says why a lookup failed.
#pragma once

#include <string>
#include <vector>

#include "dictionary.hpp"
#include "kx_states.hpp"
#include "linked_list.hpp"

extern "C" {

// --- reader A ---
void GetPrivateProfileString(const char* cpSection, const char* cpKey, const char* cpDefault, char* cpOut,
                             int iOutSize, const char* cpFile);
char* szGetStringFromIniFile(const char* cpSection, const char* cpKey, const char* cpDefault, const char* cpFile);
int iGetNumberFromIniFile(const char* cpSection, const char* cpKey, int iDefault, const char* cpFile);
char* INI_GetString(const char* cpSection, const char* cpKey, const char* cpDefault);
int INI_GetNumber(const char* cpSection, const char* cpKey, int iDefault);
int INI_GetMaxNumOfParallelStream(const char* cpSection, const char* cpKey, int iDefault, const char* cpDeviceId);
char* szGetFullPathForIniFile(const char* cpIdentifier);
char* VMQ_GetFullPathForIniFile(void);
char* VMQ_GetFullPathForDir(const char* cpFileName, int iKind);
char* VMQ_GetFullPath(const char* cpName);
char* VMQ_GetFullPathForControlFile(const char* cpDevice);
char* strtoupper(char* s);
char* TrimRight(char* s);
const char* ini_functions_rcsid(void);

// --- reader B and the root lookup ---
int i_GetPrivateProfileString(const char* cpFilename, const char* cpSection, const char* cpKey, char* cpValue,
                              int iLengthValue, char* cpMsg, int iLengthMsg);
int i_GET_ROOT_FOR_INI(const char* cpIdentifier, char* cpValue, int iLengthValue, char* cpMsg, int iLengthMsg);
int i_READ_INI(const char* cpIdentifier, const char* cpSection, const char* cpKey, char* cpValue, int iLengthValue,
               char* cpMsg, int iLengthMsg);
int resolve_path(char* cpOrigPath, unsigned int uSize);
int file_exist(const char* cpPath);

// --- list variant, whole-file load and change ---
int i_GetPrivateProfileList(const char* cpFilename, const char* cpSection, const char* cpKey, t_LL pList, char* cpMsg,
                            int iLengthMsg);
int i_READ_INI_LIST(const char* cpIdentifier, const char* cpSection, const char* cpKey, t_LL pList, char* cpMsg,
                    int iLengthMsg);
dictionary* p_PARSE_INI(const char* cpIdentifier, char* cpMsg, int iLengthMsg);
int i_change_ini(const char* cpFileOrIdentifier, const char* cpSection, const char* cpKey, const char* cpValue,
                 char cFlag);

}  // extern "C"

// Reader B over a file's text read before (cpFilename names it in the texts): a caller
// that must see one version of a file reads it once and asks its text.
int i_GetPrivateProfileStringText(const std::string& text, const char* cpFilename, const char* cpSection,
                                  const char* cpKey, char* cpValue, int iLengthValue, char* cpMsg, int iLengthMsg);

namespace kx {
// The fixed root configuration files, tried after KELVA_INI in this order.
// Tests replace them with files of their own; an empty list restores the defaults.
void set_root_ini_candidates(std::vector<std::string> paths);
// The single root file that reader A's path lookup reads.
std::string root_ini_reader_a_path();
}  // namespace kx
