// A service killed in the middle of a write leaves its index with a hot
// journal beside it, which only a read-write connection holding the key can
// roll back: the window's read-only connections cannot open the index until
// one has. The service does so at each start; when its supervisor leaves it
// stopped after repeated deaths, the supervisor runs the program once with
// "-recover", which opens and closes every index database through the keyed
// page codec and ends (a WAL is checkpointed and removed the same way).
#pragma once

namespace brservice {

// Opens and closes every index database of the installation that exists;
// 0 when each one opened, 1 otherwise (no key, or a database that failed).
int recoverIndexes();

}  // namespace brservice
