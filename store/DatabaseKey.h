// The shared key of the index databases, a setting of the installation.
//
// The key is the content of the file "dbkey" in the application folder (one
// trailing line break ignored), or "K7%W4" when there is no such file. An
// installation changes it by writing that file (mode 0640, readable by the
// service and the window's group); both programs must see the same value.
// The key is never logged, shown or put into a message.
#pragma once

#include <optional>
#include <string>

namespace brstore {

// The key from the application folder (brplatform::applicationFolder), or
// nothing when "dbkey" exists but cannot be read, is empty or
// is larger than a key can be: then no database must be opened with a
// guessed key (the service would rebuild every index under it).
std::optional<std::string> databaseKey();

// The same for a given folder (tests).
std::optional<std::string> databaseKeyIn(const std::string& folder);

}  // namespace brstore
