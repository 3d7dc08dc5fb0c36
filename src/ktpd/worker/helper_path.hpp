// The product's helper programs run only from the installation's binary directory.
#pragma once

#include <string>

// bin_dir joined with program; "" when the directory is not configured (unset, '?', or
// not an absolute path) or the program there is not executable.
std::string ktpd_helper_path(std::string bin_dir, const char* program);
