/*
 * Stores a value under a type tag, next to a text form built when the value is set, so getString
 * only hands out what is there. The constructors from a value first delegate to the default one,
 * which allocates the storage their setter writes to.
 */
#include "extraction/MetaValue.h"

#include "extraction/TextFunctions.h"

namespace brisel {

namespace {

enum ValueType : int32_t { TEXT = 0, INTEGER = 1, DATE = 2, EMPTY = 3 };

}  // namespace

// Separate slots, not a union: after setDate and then setInt(5), getDate still gives the old date,
// while the text reads "5" and only isInt is true.
struct MetaValue::Implementation {
    std::string text;
    int32_t integer = 0;
    std::tm date{};
    int32_t type = EMPTY;
};

MetaValue::MetaValue() : impl(new Implementation) {}

MetaValue::MetaValue(const std::string& text) : MetaValue()
{
    setString(text);
}

MetaValue::MetaValue(int32_t value) : MetaValue()
{
    setInt(value);
}

MetaValue::MetaValue(const std::tm& date) : MetaValue()
{
    setDate(date);
}

MetaValue::MetaValue(const MetaValue& other) : impl(new Implementation(*other.impl)) {}

MetaValue& MetaValue::operator=(const MetaValue& other)
{
    *impl = *other.impl;
    return *this;
}

MetaValue::~MetaValue() = default;

void MetaValue::setString(const std::string& text)
{
    impl->type = TEXT;
    impl->text = text;
}

void MetaValue::setInt(int32_t value)
{
    impl->type = INTEGER;
    impl->integer = value;
    impl->text = uintToString(static_cast<uint32_t>(value));
}

void MetaValue::setDate(const std::tm& date)
{
    impl->type = DATE;
    impl->date = date;
    impl->text = dateToString(date);
}

const char* MetaValue::getString() const
{
    return impl->text.c_str();
}

int32_t MetaValue::getInt() const
{
    return impl->integer;
}

const std::tm& MetaValue::getDate() const
{
    // The reference points into this object, so a later setDate or assignment changes what it
    // shows.
    return impl->date;
}

bool MetaValue::isText() const
{
    return impl->type == TEXT;
}

bool MetaValue::isInt() const
{
    return impl->type == INTEGER;
}

bool MetaValue::isDate() const
{
    return impl->type == DATE;
}

bool MetaValue::isEmpty() const
{
    return impl->type == EMPTY;
}

}  // namespace brisel
