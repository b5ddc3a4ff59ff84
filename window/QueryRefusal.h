// Queries the window refuses before they reach FTS: those that would search
// something other than what the user typed (no word, an operator without a
// word on each side, a "-" meant to leave a word out) and those too long to
// search in reasonable time. Pure; any thread.
#pragma once

#include <QString>

namespace brwindow {

// Why typed (the search box's text) is not searched, as the window says it;
// empty when words (typed cleaned of FTS marks, blank-separated) can be.
QString queryRefusal(const QString& typed, const QString& words);

}  // namespace brwindow
