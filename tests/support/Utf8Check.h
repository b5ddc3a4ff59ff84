// Every reader's text goes into the index and the window as UTF-8. Tests
// that extract text check it with this: well-formed UTF-8 as RFC 3629
// defines it (no stray or missing continuation bytes, no overlong forms,
// no surrogates, nothing beyond U+10FFFF). It shares no code with the
// readers' own conversions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace brtest {

inline ::testing::AssertionResult isWellFormedUtf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<uint8_t>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                           : (lead & 0xF8) == 0xF0 ? 4 : 0;
        uint32_t value = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool good = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; good && k < length; ++k) {
            const auto next = static_cast<uint8_t>(text[i + k]);
            good = (next & 0xC0) == 0x80;
            value = value << 6 | (next & 0x3F);
        }
        static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        good = good && value >= kSmallest[length] && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
        if (!good)
            return ::testing::AssertionFailure() << "no UTF-8 at byte " << i << " of " << text.size();
        i += length;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace brtest
