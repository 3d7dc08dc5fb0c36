// Umbrella header of the common runtime library.
#pragma once

#include "decimal_string.hpp"
#include "dictionary.hpp"
#include "helper_log.hpp"
#include "json_tree.hpp"
#include "linked_list.hpp"
#include "password_cipher.hpp"
#include "seams.hpp"
#include "strings.hpp"
#include "time_util.hpp"
