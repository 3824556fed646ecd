#pragma once

#include "reader/editions/editions.h"

// The reference reader's profile, which the tests of the shared parts run
// under (link kelvane_edition_sql).
inline kelvane::EditionProfile Reference() { return kelvane::editions::Sql(); }
inline int ReferenceSlots() { return Reference().channels.panels + 1; }
