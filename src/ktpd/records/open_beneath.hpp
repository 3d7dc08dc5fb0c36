// Opening a file below a directory in one step: the kernel resolves the whole path under
// the directory, so neither a symbolic link nor a rename made while it resolves can lead
// outside it.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

enum class BeneathLinks {
    kInside,  // symbolic links are followed while they stay below the directory
    kNone,    // no symbolic link anywhere in the path
};

// open(2) flags and mode for path relative to dirfd (AT_FDCWD for the current directory).
// An absolute path, or one that would resolve outside, fails with EXDEV; a refused link
// with ELOOP. Where the kernel lacks openat2 the path is walked one component at a time
// with O_NOFOLLOW, which refuses every symbolic link and every "..".
int open_beneath(int dirfd, const std::string& path, int flags, mode_t mode, BeneathLinks links);

// Creates a file the worker writes (a listing, a dump), or empties the one at that name,
// without following a symbolic link planted there and never over a file with further
// hard links, whose other names could lie anywhere. nullptr with errno set: ELOOP for a
// link, EMLINK for further hard links, EINVAL for what is not a plain file.
FILE* create_own_file(const std::string& path, mode_t mode);
