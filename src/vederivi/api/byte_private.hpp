// What the byte-stream calls and their locked workers share.
#pragma once

#include <algorithm>
#include <cstdint>

#include "api_private.hpp"
#include "state_machine_private.hpp"
#include "vederivi/osclt_api.h"
#include "vederivi/osclt_datapath_calls.h"
#include "vederivi/osclt_dump.h"
#include "vederivi/osclt_errors.h"
#include "vederivi/osclt_services.h"
#include "vederivi/osclt_teaming.h"
