// What a test sets in the teaming stand-ins (teaming_doubles_test.cpp).
#pragma once

#include "vederivi/oscmn_types.h"

// The record and status the cached-capabilities stand-in hands out.
void teaming_double_set_cached_capabilities(const OSCMN_sServerCapabilitiesType& capabilities,
                                            std::int32_t status);
