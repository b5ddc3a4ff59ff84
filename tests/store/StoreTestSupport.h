// Shared helpers of the store tests: the SQLite layer installed once per
// test program, and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "store/SqliteSetup.h"

namespace brtest {

class SqliteLayer : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(brstore::initSqlite(), 0); }
};

inline const ::testing::Environment* const kSqliteLayer =
    ::testing::AddGlobalTestEnvironment(new SqliteLayer);

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace brtest
