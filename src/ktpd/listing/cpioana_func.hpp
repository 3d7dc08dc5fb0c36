// cpio (odc, newc, crc, binary, the product's large, encrypted and EA/ACL variants)
// and tar stream analyser: lists each member with its segment and offset while a
// backup passes, rewrites member names for a flat-file restore, and builds a trailer
// member for a restore of a saveset without trailer file.
#pragma once

#include <cstdint>

struct AnaState;

enum archive_format {
    arf_unknown = 0,
    arf_binary = 1,
    arf_oldascii = 2,
    arf_newascii = 3,
    arf_crcascii = 4,
    arf_tar = 5,
    arf_ustar = 6,
    arf_hpoldascii = 7,
    arf_hpbinary = 8,
    arf_sidf = 9
};

enum E_CPIO_CHECK_STATUS { CPIO_OK = 0, CPIO_WARNING = 1, CPIO_ERROR = 51, CPIO_ERROR_JUNK = 52 };

// Longest member name accepted from a stream (NUL included); a larger name size is
// taken as a damaged header.
constexpr uint32_t kCpioMaxNameSize = 65536;

// The analyser's state lives in two structs in its source (one stream, the whole
// process), reset by assigning fresh ones. The flat-file restore's modes and lost
// synchronisation are in the shared state (ana_state.hpp).
// Key field of the last EA/ACL header (32 characters): a reference to its field.
extern char (&gc_ea_acl_key)[33];

// Analyses one chunk with the shared state a. With c_ff_outbuf and pi_ff_outbytes both
// given, runs in flat-file mode: the rewritten stream goes to c_ff_outbuf, which must hold at least
// i_numbytes + kAnaBufferSize bytes, and its length to *pi_ff_outbytes. Returns 0 or a
// status above 50 with a message in pszErrorMsg (at least 512 bytes).
int cpio_analyze_buffer(AnaState& a, char* c_buffer, int i_numbytes, char* c_ff_outbuf, int* pi_ff_outbytes,
                        char* pszErrorMsg);
// "<text> (<code>)" into lpMsgBuffer; 0 when it does not fit or the code is unknown.
unsigned FormatCPIOErrMsg(unsigned status, char* lpMsgBuffer, unsigned long uiBufLen);
void* xmalloc(unsigned long size);

// Start of a stream: position, carry, last item, EA/ACL group and key.
void cpio_reset_stream();
// Also the format, lost synchronisation and end of archive.
void cpio_reset_process();
// 1 once the archive's trailer member was read.
int cpio_end_of_archive();
// The stream ended after `total` bytes: the member listed last ends there unless the
// archive's trailer (or tar's end-of-archive record) already closed it.
void cpio_end_stream(AnaState& a, uint64_t total);
