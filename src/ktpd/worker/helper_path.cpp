/*
 * Joins directory and program name and returns the path when access reports it executable.
 */
#include "ktpd/worker/helper_path.hpp"

#include <unistd.h>

std::string ktpd_helper_path(std::string bin_dir, const char* program) {
    // The '?' of an unset directory fails here too, as it does not start with '/'.
    if (bin_dir.empty() || bin_dir[0] != '/') return "";
    if (bin_dir.back() != '/') bin_dir += '/';
    std::string path = bin_dir + program;
    return access(path.c_str(), X_OK) == 0 ? path : "";
}
