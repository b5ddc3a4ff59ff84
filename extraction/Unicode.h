// Small UTF-16 helpers shared by the text conversions and the OLE2 storage,
// which both meet surrogate pairs (in document text and in directory-entry
// names).
#pragma once

#include <cstdint>

namespace brisel {

// True when unit is a UTF-16 high (leading) surrogate, 0xD800..0xDBFF.
// The unit is passed widened to 32 bits; only its low 16 bits are looked at.
inline bool isHighSurrogate(uint32_t unit)
{
    return (unit & 0xFC00u) == 0xD800u;
}

// True when unit is a UTF-16 low (trailing) surrogate, 0xDC00..0xDFFF.
inline bool isLowSurrogate(uint32_t unit)
{
    return (unit & 0xFFFFFC00u) == 0xDC00u;
}

}  // namespace brisel
