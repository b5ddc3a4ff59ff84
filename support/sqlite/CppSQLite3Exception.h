// The error of the SQLite wrapper: SQLite's result code and message.
//
// Stands in for the exception class of the CppSQLite3 kit, which Debian does
// not package. The message is SQLite's own text (or a short fixed text of the
// wrapper); it never carries a key, a URI or a value bound to a statement, so
// it is safe to log.
#pragma once

#include <exception>
#include <string>

class CppSQLite3Exception : public std::exception {
public:
    CppSQLite3Exception(int errorCode, std::string message);

    // SQLite's result code (extended where SQLite gave one), or
    // CPPSQLITE_ERROR for a misuse of the wrapper itself.
    int errorCode() const noexcept { return code_; }
    // "<code name>[<code>]: <SQLite's message>", as the kit formats it.
    const char* errorMessage() const noexcept { return text_.c_str(); }
    const char* what() const noexcept override { return text_.c_str(); }

    // Code of errors the wrapper finds itself (a closed handle, a null query).
    static constexpr int CPPSQLITE_ERROR = 1000;

    // The symbolic name of a result code, for example "SQLITE_NOTADB".
    static const char* errorCodeAsString(int errorCode) noexcept;

private:
    int code_;
    std::string text_;
};
