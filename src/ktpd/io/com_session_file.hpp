// The answer file a COM utility fills for this worker. The worker creates it itself,
// empty and exclusively, before the utility runs, and reads it afterwards only when it is
// still that same file: a symbolic link, or a file put in its place by someone else, is
// never relayed to a client or believed as an answer.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

class ComSessionFile {
public:
    explicit ComSessionFile(std::string path) : path_(std::move(path)) {}
    ~ComSessionFile();
    ComSessionFile(const ComSessionFile&) = delete;
    ComSessionFile& operator=(const ComSessionFile&) = delete;

    // Removes whatever is at the path and creates the file afresh. The directory must be
    // the service's own (owned by this user or root, not writable by others). False with
    // the reason in *why.
    bool create(std::string* why);
    // The file opened for reading when it is still the one create() made; nullptr with
    // the reason in *why otherwise.
    std::FILE* open_answer(std::string* why) const;
    // Removes the path (a link itself, never what it points to).
    void remove() const;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    // The created file stays open until the end: while it is held its inode cannot be
    // freed and handed to a file put in its place.
    int held_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};
