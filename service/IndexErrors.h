// How the index database controller reads a failed statement: damage that
// costs the index (it is built again), a passing condition that must never
// cost it (the change is tried again later), or neither (the change can
// never succeed and is dropped).
#pragma once

#include "support/sqlite/CppSQLite3DB.h"

namespace brservice {

// Whether a failure means the file is no index database of this system
// (wrong key, damage, tables missing), which is rebuilt, rather than a
// passing condition (busy, I/O, no memory), which must never cost the index.
bool isDamage(const CppSQLite3Exception& e);

// Whether a failed change may succeed later (a full disk, an I/O error, a
// busy file, no memory) rather than never (a constraint, bad data). A page
// that fails its authentication tag is damage, not a passing condition.
bool isPassing(const CppSQLite3Exception& e);

}  // namespace brservice
