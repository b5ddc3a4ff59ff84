// The document a thread is reading: the path its innermost NoFollowScope
// names (extraction/DataStream.h), null outside one. The service keeps the
// readers' lines that name it out of its output unless asked for file names.
#pragma once

#include <string>

namespace brisel {

const std::string* documentInHand();

}  // namespace brisel
