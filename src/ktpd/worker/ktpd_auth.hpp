// Login through the password daemon, client authorization through the COM utility,
// and the locality tests of the administrative commands.
#pragma once

#include <cstddef>

#include "common/linked_list.hpp"
#include "ktpd/records/ktpd_shm.hpp"
#include "ktpd/records/pass_message.hpp"

typedef struct {
    char szAction[128];
    char szClientName[1024];
    char szDrive[512];
    char szPool[256];
    char szSaveset[64];
    char szBinKelvaDirectory[32767];
} STUCT_COM_AUTHORIZE;


int call_pass_api(sSERVERDATA* spSegment, sTHREADDATA* spSlot, const char* cpPassword, char* cpReply);
int send_to_pass_pipe(int iFd, const void* pRecord, int iCount);
// 0 for a whole record, -3 when every try failed. Waits in 10 ms steps of the clock seam.
int read_from_pass_pipe_timeout(int iFd, void* pRecord, int iCount, int* piRead, long lTimeout, int iTries);
int read_from_pass_pipe(int iFd, void* pRecord, int iCount);

int Authorize(const char* cpServer, STUCT_COM_AUTHORIZE* pReq, char* cpMsg);
// argv[0] is the program; its standard output is the answer.
int SendComIntf(char* const argv[], char* cpAnswer, unsigned int* puiLen, char* cpMsg);
int ComAbort(const char* cpCwd, const char* cpTarget, const char* cpSaveset, const char* cpStatus, int iComPid);

// Locality is decided from the connection's address: loopback, or an address of the
// server's list (numeric entries, or names that resolve forward to that address).
int IsClientLocal(const char* cpServerNames, const char* cpClientNames, const char* cpClientAddr);
// Name comparison of two comma lists, case-insensitive (kept for callers that compare
// names only; the worker decides "client is the server" by address, below).
int IsClientTheServer(const char* cpServerNames, const char* cpClientNames);
int ktpd_addr_in_names(const char* cpNames, const char* cpClientAddr);
// 1 when the text is a loopback address or one of this host's interface addresses.
int ktpd_addr_is_this_host(const char* cpClientAddr);

int iGetFQDNHostnameViaAddrInfo(const char* cpHost, int iLen, t_LL pList);
int iGetOfficialHostname(const char* cpAddr, char* cpName);
void StringToLL(t_LL pList, const char* cpText);
