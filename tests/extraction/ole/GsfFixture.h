// Writes well-formed compound files with libgsf, a writer independent of the
// reader under test. Declared without GLib types, so that test files need no
// GLib headers.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace brtest {

// One stream of a fixture: its path below the root ("ObjectPool/inner") and
// its bytes. Storages are made for every folder a path names.
using GsfStream = std::pair<std::string, std::string>;

// Writes the streams into a new compound file at path; false on failure.
bool writeGsfCompoundFile(const std::string& path, const std::vector<GsfStream>& streams);

}  // namespace brtest
