/*
 * Splits a command line into arguments: the program name is read first under rules of its own,
 * then the further arguments under backslash and quote rules. An empty or blank line gives an
 * empty list, and an unclosed quote runs to the end of the text.
 */
#include "platform/scm/ScmApi.h"

namespace scm {

namespace {
bool blank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

std::vector<std::string> splitCommandLine(const std::string& s)
{
    std::vector<std::string> args;
    size_t i = 0;
    const size_t n = s.size();
    while (i < n && blank(s[i]))
        ++i;
    if (i == n)
        return args;

    // The program name: up to the closing quote, or to the first blank;
    // backslashes are taken as they are.
    std::string program;
    if (s[i] == '"') {
        ++i;
        while (i < n && s[i] != '"')
            program += s[i++];
        if (i < n)
            ++i;
    } else {
        while (i < n && !blank(s[i]))
            program += s[i++];
    }
    args.push_back(program);

    for (;;) {
        while (i < n && blank(s[i]))
            ++i;
        if (i == n)
            break;
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || !blank(s[i]))) {
            if (s[i] == '\\') {
                size_t count = 0;
                while (i < n && s[i] == '\\') {
                    ++count;
                    ++i;
                }
                if (i < n && s[i] == '"') {
                    // Backslashes are special only before a quote. Three and a quote give one
                    // backslash and a literal quote; two give one backslash and leave the quote
                    // unread, so the next round takes it as a delimiter.
                    arg.append(count / 2, '\\');
                    if (count % 2) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(count, '\\');
                }
            } else if (s[i] == '"') {
                // Inside quotes a doubled quote is one literal quote and the quoting goes on:
                // "a""b" gives a"b.
                if (quoted && i + 1 < n && s[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += s[i++];
            }
        }
        // Pushed even when empty, so that "" stays an argument.
        args.push_back(arg);
    }
    return args;
}

}  // namespace scm
