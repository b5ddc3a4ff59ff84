// Collects what the code under test writes on std::cerr, for as long as the
// object lives.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace brtest {

class CerrCapture {
public:
    CerrCapture() : saved_(std::cerr.rdbuf(captured_.rdbuf())) {}
    ~CerrCapture() { std::cerr.rdbuf(saved_); }
    CerrCapture(const CerrCapture&) = delete;
    CerrCapture& operator=(const CerrCapture&) = delete;

    std::string text() const { return captured_.str(); }

private:
    std::ostringstream captured_;
    std::streambuf* saved_;
};

}  // namespace brtest
