// Makes ZIP archives for tests with minizip's writer, so that fixtures are
// built in the test rather than committed.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <minizip/zip.h>
#include <zlib.h>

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

// A raw deflate stream of head, then count times unit, then tail, made
// cheaply: unit is compressed once after a full flush (nothing refers back
// across it), and its bytes are repeated. A few hundred kilobytes so stand for
// hundreds of megabytes, as in a ZIP bomb.
inline std::string repeatedDeflate(const std::string& head, const std::string& unit, int count,
                                   const std::string& tail)
{
    z_stream z = {};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    auto put = [&](const std::string& text, int flush) {
        std::string out(deflateBound(&z, static_cast<uLong>(text.size())) + 64, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        z.avail_in = static_cast<uInt>(text.size());
        z.next_out = reinterpret_cast<Bytef*>(&out[0]);
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, flush);
        out.resize(out.size() - z.avail_out);
        return out;
    };
    std::string stream = put(head, Z_FULL_FLUSH);
    const std::string block = put(unit, Z_FULL_FLUSH);
    for (int i = 0; i < count; ++i)
        stream += block;
    stream += put(tail, Z_FINISH);
    deflateEnd(&z);
    return stream;
}

// Writes the entries, then one entry name holding the raw deflate stream
// deflated, stating statedSize as its size (its checksum is left 0), to a new
// archive at path.
inline bool writeZipWithDeflated(const std::string& path, const std::vector<ZipEntry>& entries,
                                 const std::string& name, const std::string& deflated, uint64_t statedSize)
{
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    zip_fileinfo info = {};
    bool ok = true;
    for (const ZipEntry& e : entries) {
        ok = ok && zipOpenNewFileInZip(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                       Z_DEFLATED, Z_DEFAULT_COMPRESSION) == ZIP_OK;
        ok = ok && zipWriteInFileInZip(zip, e.data.data(), static_cast<unsigned>(e.data.size())) == ZIP_OK;
        ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
    }
    ok = ok && zipOpenNewFileInZip2_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                       9, 1, statedSize >= 0xFFFFFFFFu) == ZIP_OK;
    ok = ok && zipWriteInFileInZip(zip, deflated.data(), static_cast<unsigned>(deflated.size())) == ZIP_OK;
    ok = ok && zipCloseFileInZipRaw64(zip, statedSize, 0) == ZIP_OK;
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

}  // namespace brtest
