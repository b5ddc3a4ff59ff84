// A stand-in for the extraction entry in the store's tests: each test says
// what the "extractor" returns for a path.
#pragma once

#include <functional>
#include <string>

namespace extractstub {
// Called by extractFileText; unset means "the extractor found nothing" (1).
extern std::function<int(const std::string& path, std::string& text)> behaviour;
extern int calls;
}  // namespace extractstub
