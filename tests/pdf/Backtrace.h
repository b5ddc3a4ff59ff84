// The failure text of a call, for comparing reader errors line by line.
#pragma once

#include <functional>
#include <string>

#include "extraction/Exception.h"

namespace brisel {
namespace pdf {
namespace test {

// The backtrace of the Exception that action throws, or "no exception".
inline std::string backtraceOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        return e.getBacktrace();
    }
    return "no exception";
}

}  // namespace test
}  // namespace pdf
}  // namespace brisel
