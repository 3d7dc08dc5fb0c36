// Umbrella header of the common runtime library.
#pragma once

#include "decimal_string.hpp"
#include "dictionary.hpp"
#include "helper_log.hpp"
#include "linked_list.hpp"
#include "seams.hpp"
#include "strings.hpp"
