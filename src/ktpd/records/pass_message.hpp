// The password daemon's request/answer record, exchanged whole over its FIFO pair.
#pragma once

#include <cstddef>
#include <cstdint>

enum _PassCode : int { pSTOP = 0, pGO = 1, pERROR = 2 };

typedef struct _PASS_MESSAGE {
    char username[16];
    char password[256];
    _PassCode PassCode;
    char clientname[512];
    char szClientIP[51];
    char ReplyMsg[512];
} PASS_MESSAGE;

// FIFO names in the control directory: the daemon reads the first, answers on the second.
constexpr const char* kPassReadPipe = ".READ_PIPE_PASS";
constexpr const char* kPassWritePipe = ".WRT_PIPE_PASS";

static_assert(sizeof(PASS_MESSAGE) == 1352);
static_assert(offsetof(PASS_MESSAGE, password) == 16);
static_assert(offsetof(PASS_MESSAGE, PassCode) == 272);
static_assert(offsetof(PASS_MESSAGE, clientname) == 276);
static_assert(offsetof(PASS_MESSAGE, szClientIP) == 788);
static_assert(offsetof(PASS_MESSAGE, ReplyMsg) == 839);
