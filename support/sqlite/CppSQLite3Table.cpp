/*
 * Keeps the cells in one flat list, row after row, beside the column names. Field reads go through
 * cell, which combines the column with the row chosen by setRow, initially row 0, and the number
 * getters convert the stored text on each call. Returned pointers lead into the table and end with
 * its finalize, destruction or reassignment.
 */
#include "support/sqlite/CppSQLite3Table.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "support/sqlite/CppSQLite3Exception.h"

CppSQLite3Table::CppSQLite3Table(std::vector<std::string> names,
                                 std::vector<std::optional<std::string>> values)
    : names_(std::move(names)), values_(std::move(values))
{
}

int CppSQLite3Table::numRows() const
{
    // Six values under three names make 2 rows. The test for no names avoids a division by zero.
    return names_.empty() ? 0 : static_cast<int>(values_.size() / names_.size());
}

const char* CppSQLite3Table::fieldName(int col) const
{
    if (col < 0 || col >= numFields())
        throw CppSQLite3Exception(CppSQLite3Exception::CPPSQLITE_ERROR, "Invalid field index requested");
    return names_[col].c_str();
}

int CppSQLite3Table::indexOf(const char* field) const
{
    if (field) {
        // Case-sensitive, and the first of several equal names wins.
        for (size_t i = 0; i < names_.size(); ++i)
            if (names_[i] == field)
                return static_cast<int>(i);
    }
    throw CppSQLite3Exception(CppSQLite3Exception::CPPSQLITE_ERROR, "Invalid field name requested");
}

const std::optional<std::string>& CppSQLite3Table::cell(int field) const
{
    if (field < 0 || field >= numFields())
        throw CppSQLite3Exception(CppSQLite3Exception::CPPSQLITE_ERROR, "Invalid field index requested");
    // This also catches a table without rows, where the initial row 0 is already out of range.
    if (row_ >= numRows())
        throw CppSQLite3Exception(CppSQLite3Exception::CPPSQLITE_ERROR, "Invalid row index requested");
    // With 3 columns, row 2 and field 1 give 2 * 3 + 1 = 7, the eighth value.
    return values_[static_cast<size_t>(row_) * names_.size() + field];
}

const char* CppSQLite3Table::fieldValue(int field) const
{
    const auto& v = cell(field);
    // An absent optional is SQL NULL and gives a null pointer; an empty string gives a pointer to
    // "".
    return v ? v->c_str() : nullptr;
}

const char* CppSQLite3Table::fieldValue(const char* field) const
{
    return fieldValue(indexOf(field));
}

int CppSQLite3Table::getIntField(int field, int nullValue) const
{
    const auto& v = cell(field);
    // The default replaces NULL only. Text is read as far as it is numeric: "12ab" gives 12 and
    // "abc" gives 0.
    return v ? std::atoi(v->c_str()) : nullValue;
}

int CppSQLite3Table::getIntField(const char* field, int nullValue) const
{
    return getIntField(indexOf(field), nullValue);
}

int64_t CppSQLite3Table::getInt64Field(int field, int64_t nullValue) const
{
    const auto& v = cell(field);
    // Base 10 is fixed, so "010" is 10, and values beyond 64 bits stop at the nearest limit.
    return v ? std::strtoll(v->c_str(), nullptr, 10) : nullValue;
}

double CppSQLite3Table::getFloatField(int field, double nullValue) const
{
    const auto& v = cell(field);
    return v ? std::strtod(v->c_str(), nullptr) : nullValue;
}

const char* CppSQLite3Table::getStringField(int field, const char* nullValue) const
{
    const auto& v = cell(field);
    return v ? v->c_str() : nullValue;
}

const char* CppSQLite3Table::getStringField(const char* field, const char* nullValue) const
{
    return getStringField(indexOf(field), nullValue);
}

bool CppSQLite3Table::fieldIsNull(int field) const
{
    return !cell(field).has_value();
}

bool CppSQLite3Table::fieldIsNull(const char* field) const
{
    return fieldIsNull(indexOf(field));
}

void CppSQLite3Table::setRow(int row)
{
    // The row is checked before it is stored, so a failed call leaves the earlier row selected.
    if (row < 0 || row >= numRows())
        throw CppSQLite3Exception(CppSQLite3Exception::CPPSQLITE_ERROR, "Invalid row index requested");
    row_ = row;
}

void CppSQLite3Table::finalize()
{
    names_.clear();
    values_.clear();
    // With the names gone as well, the table has no fields or rows, and later field reads throw.
    row_ = 0;
}
