/*
 * Appends error messages to a list and joins them on request, oldest first, each ending in a
 * newline, leaving the list unchanged.
 */
#include "extraction/Exception.h"

namespace brisel {

Exception::Exception(const std::string& first_message) : messages_{first_message} {}

void Exception::appendError(const std::string& message)
{
    messages_.push_back(message);
}

std::string Exception::getBacktrace() const
{
    std::string joined;
    for (const std::string& message : messages_) {
        joined += message;
        joined += '\n';
    }
    return joined;
}

}  // namespace brisel
