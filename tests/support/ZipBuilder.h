// Makes ZIP archives for tests with minizip's writer, so that fixtures are
// built in the test rather than committed.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <minizip/zip.h>

#include "tests/support/TempDir.h"

namespace brtest {

struct ZipEntry {
    std::string name;
    std::string data;
};

// Writes the entries, in order, deflated, to a new archive at path.
inline bool writeZip(const std::string& path, const std::vector<ZipEntry>& entries)
{
    zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    bool ok = true;
    for (const ZipEntry& e : entries) {
        zip_fileinfo info = {};
        ok = ok && zipOpenNewFileInZip(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0,
                                       nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION) == ZIP_OK;
        ok = ok && zipWriteInFileInZip(zip, e.data.data(),
                                       static_cast<unsigned>(e.data.size())) == ZIP_OK;
        ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
    }
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The bytes of an archive holding the entries (empty on failure).
inline std::string zipBytes(const std::vector<ZipEntry>& entries)
{
    TempDir dir;
    std::string path = dir.path() + "/a.zip";
    if (!writeZip(path, entries))
        return std::string();
    return readFile(path);
}

}  // namespace brtest
