// The one exception type of the extraction layer. A failure deep inside a
// reader is thrown with a first message; each level it passes may add a line
// saying what that level was doing; the level that handles it logs them all,
// innermost first, through getBacktrace().
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace brisel {

class Exception : public std::exception {
public:
    Exception() = default;
    explicit Exception(const std::string& first_message);
    Exception(const Exception&) = default;
    Exception& operator=(const Exception&) = default;
    ~Exception() override = default;

    // Appends a message at the end of the list.
    void appendError(const std::string& message);

    // Every message in the order added, each followed by "\n"; "" when empty.
    std::string getBacktrace() const;

private:
    std::vector<std::string> messages_;
};

}  // namespace brisel
