// Running the product's programs, preparing their environment, and the
// line-oriented protocol file of tagged entries.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "linked_list.hpp"

extern "C" {

constexpr int kCmExecMaxArgs = 31;           // further arguments after the program name
constexpr int kCmExecArgv = kCmExecMaxArgs + 2;  // program, arguments, terminating null

// An additional protocol file that receives the same lines.
typedef struct {
    char szLogFile[1024];
} PROT_FILE;

int i_parse_cmd(char* cpCmdLine, char** argv);
int i_cm_exec(const char* cpCmdLine);
int i_cm_exec_pid(const char* cpCmdLine, int* piPid);
// With a list, the command line itself is the program and the list (changed:
// the command line is put in front) holds the arguments.
int i_cm_exec_LL(const char* cpCmdLine, t_LL pArgs);
int i_cm_execvp(const char* cpProgram, char* const argv[]);
int i_cm_execvp_pid(const char* cpProgram, char* const argv[], int* piPid);
int i_cm_system(const char* cpCmdLine);
int i_setenv_kelva(const char* cpCommand);

// No printf attribute: the first 12 characters are a tag, not a conversion.
void FPROT(const PROT_FILE* pAddFile, const char* cpFormat, ...);

char* time_get(char* cpBuffer);
int i_MY_FTIME(long* plSeconds, int* piMilliseconds, int* piTimezone, int* piDaylight);
char* psz_now_iso(void);
int get_parent_pid(void);
char* GET_CALL_PARAM(int iCount, char** argv);
int get_parent_info(char* cpBuffer, int iSize);
int event_log_lib_interface(void);
int sort_file(const char* cpIn, const char* cpOut);
int casesort_file(const char* cpIn, const char* cpOut);
int cm_chmod(const char* cpMode, const char* cpFile);
int cm_chtime(const char* cpStamp, const char* cpFile, const char* cpFlags);
int i_check_fclose_errno(int iErrno, int bExit);

}  // extern "C"

namespace kx {

// The null-terminated argument vector exec wants, pointing into args (which must outlive
// it). Built before fork: the child of a threaded process must not allocate.
std::vector<char*> argv_of(const std::vector<std::string>& args);

}  // namespace kx
