// Small helpers shared by the OLE2 tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "extraction/CompoundFileStorage.h"
#include "extraction/ThreadSafeOLEStreamReader.h"

namespace brtest {

// n bytes that differ from sector to sector, so a wrong sector shows.
inline std::string pattern(size_t n, unsigned seed = 0)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 64 + seed) & 0xFF);
    return s;
}

// The whole stream, or "<none: last error>" when no reader could be made or
// the read failed.
inline std::string readStream(brisel::CompoundFileStorage& storage, const std::string& name)
{
    std::unique_ptr<brisel::ThreadSafeOLEStreamReader> reader(storage.createStreamReader(name));
    if (!reader)
        return "<none: " + storage.getLastError() + ">";
    std::string bytes(reader->size(), '\0');
    if (!reader->read(reinterpret_cast<uint8_t*>(&bytes[0]), reader->size()))
        return "<failed: " + reader->getLastError() + ">";
    return bytes;
}

inline std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace brtest
