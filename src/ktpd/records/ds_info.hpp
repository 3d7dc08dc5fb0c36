// One data-store channel of the table that lives in the front end's server record.
// Shared by every worker, so the layout is fixed.
#pragma once

#include <cstddef>
#include <cstdint>

// Describes one data store to every program that maps the same memory: its names and media
// directory, a reply text, space figures, and the number of its backend. The assertions pin the
// offsets, so a field that moves stops the build.
enum _Backend : int { UNKNOWN = -1, DISK = 0, DEDUP = 1, DEDUP2 = 2, VI_VEDERIVI_STORE = 3 };

typedef struct __DS_INFO_STRUCT {
    char szDeviceName[512];
    char szStoreName[256];
    char szMediaDir[4096];
    char szReplyMsg[512];
    int64_t llMediaSize;
    int32_t bNegative;
    int64_t llReservedSystemSpace;
    // Four bytes at 5400, then four of padding, since the 64-bit lVbufsize has to start at 5408.
    _Backend eBackend;
    int64_t lVbufsize;
    int32_t iNoPadding;
    int32_t bSSDD;
    int32_t bPlainDs;
} DSInfoStruct;

static_assert(sizeof(_Backend) == 4);
// The last field ends at 5428; tail padding brings the size to 5432, a multiple of 8.
static_assert(sizeof(DSInfoStruct) == 5432);
static_assert(offsetof(DSInfoStruct, szStoreName) == 512);
static_assert(offsetof(DSInfoStruct, szMediaDir) == 768);
static_assert(offsetof(DSInfoStruct, szReplyMsg) == 4864);
static_assert(offsetof(DSInfoStruct, llMediaSize) == 5376);
static_assert(offsetof(DSInfoStruct, bNegative) == 5384);
static_assert(offsetof(DSInfoStruct, llReservedSystemSpace) == 5392);
static_assert(offsetof(DSInfoStruct, eBackend) == 5400);
static_assert(offsetof(DSInfoStruct, lVbufsize) == 5408);
static_assert(offsetof(DSInfoStruct, iNoPadding) == 5416);
static_assert(offsetof(DSInfoStruct, bSSDD) == 5420);
static_assert(offsetof(DSInfoStruct, bPlainDs) == 5424);
