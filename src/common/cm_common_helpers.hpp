// Small helpers of the common runtime without a caller on the worker's paths:
// copying, path spelling, records of a file, PCRE matching, list searches,
// key/value splitting, fields of texts, time-text rewriting, host addresses,
// descriptors, UTF-8 conversion, directory usage and the interpreter check.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <cwchar>

#include "dictionary.hpp"
#include "linked_list.hpp"

extern "C" {

FILE* x_winpopen(const char* cpCommand);
int memcpy_s(void* pTarget, size_t uTargetSize, const void* pSource, size_t uCount);
char* szPath2Dos(char* s);
char* szPath2Unix(char* s);
wchar_t* szwPath2Dos(wchar_t* s);
wchar_t* szwPath2Unix(wchar_t* s);
char* szChar2EscapeChar(char* s, char c, size_t uSize);
char* szDelEnclosingChars(char* s, char c);
const char* print_file_helper(const char* cpFile, char cDelimiter);
// Stores a malloc'd copy of each captured group into the char** arguments that follow.
int pscanf(const char* cpText, const char* cpRegex, ...);
int i_pcre_find2(const char* cpLine, const char* cpExpression, char cFlag);
int LL_search2(t_LL pIn, t_LL pOut, const char* cpInclude, const char* cpExclude, const char* cpOptions);
int i_LL_search(t_LL pList, char* cpExpression);
void InsArgvLL(t_LL pList, ...);
void LL_Ins(t_LL pList, const char* cpFirst, const char* cpSecond);
int iCreateKeyValue(dictionary* d, const char* cpText, char cFirstDelim, char cPairDelim, int bUpper);
int str_elem(int iPos, char cDelim, const char* cpText, char* cpOut);
char* str_ext(int iPos, int iLen, const char* cpText);
int cm_convert_time(const char* cpText, struct tm* pTime);
char* cm_time_iso2stamp(char* cpText);
char* cm_time_stamp2iso(char* cpText);
int i_GET_LOCAL_TCPIP_ADRESS(char* cpBuffer);
void closeall(int iFirst);
int cm_convert2utf8(char* cpText, size_t uSize);
int i_GetDirectoryUsage(const char* cpPath, const char* cpFlags, long long* pllKilobytes, char* cpMsg, int iMsgLen);
int bSetInterpreter(const char* cpScript, size_t uSize);
char* pcm_uuid3(void);

}  // extern "C"
