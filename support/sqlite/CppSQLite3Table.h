// A whole result set held in memory, for random access by row.
//
// Stands in for the table class of the CppSQLite3 kit. It copies the values
// out of SQLite as text, so it outlives its connection. Movable, not copyable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CppSQLite3Table {
public:
    CppSQLite3Table() = default;
    CppSQLite3Table(std::vector<std::string> names,
                    std::vector<std::optional<std::string>> values);
    CppSQLite3Table(CppSQLite3Table&&) noexcept = default;
    CppSQLite3Table& operator=(CppSQLite3Table&&) noexcept = default;
    CppSQLite3Table(const CppSQLite3Table&) = delete;
    CppSQLite3Table& operator=(const CppSQLite3Table&) = delete;

    int numFields() const { return static_cast<int>(names_.size()); }
    int numRows() const;
    const char* fieldName(int col) const;

    // Values of the current row (see setRow); null for SQL NULL.
    const char* fieldValue(int field) const;
    const char* fieldValue(const char* field) const;
    int getIntField(int field, int nullValue = 0) const;
    int getIntField(const char* field, int nullValue = 0) const;
    int64_t getInt64Field(int field, int64_t nullValue = 0) const;
    double getFloatField(int field, double nullValue = 0.0) const;
    const char* getStringField(int field, const char* nullValue = "") const;
    const char* getStringField(const char* field, const char* nullValue = "") const;
    bool fieldIsNull(int field) const;
    bool fieldIsNull(const char* field) const;

    // Selects the row that the field reads address; throws when out of range.
    void setRow(int row);
    void finalize();

private:
    int indexOf(const char* field) const;
    const std::optional<std::string>& cell(int field) const;

    std::vector<std::string> names_;
    std::vector<std::optional<std::string>> values_;
    int row_ = 0;
};
