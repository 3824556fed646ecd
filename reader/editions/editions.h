#pragma once

#include "reader/editions/profile.h"

namespace kelvane::editions {

// One per build, each defined in its edition file.
EditionProfile Sql();      // kelvane-sql, the reference reader
EditionProfile Reader800d();  // kelvane-800d
EditionProfile Reader8001();  // kelvane-8001

}  // namespace kelvane::editions
