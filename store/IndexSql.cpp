/*
 * Turns a statement number into its text by indexing a constant Base64 table and decoding the
 * entry. The number is the position in the table, and no state is kept between calls.
 */
#include "store/IndexSql.h"

#include <QByteArray>

namespace {

// Stored on disk through the index databases, do not change: the eleven
// statement texts, Base64-encoded (standard alphabet, padded).
const char* const kStatements[] = {
    "Q1JFQVRFIFZJUlRVQUwgVEFCTEUgaWYgbm90IGV4aXN0cyBpbmRleGVyIFVTSU5HIEZUUzQoY3JjLCBleHQsIGNvbnRlbnQsIHRva2VuaXplPSdicnQnKTs=",
    "Q1JFQVRFIFZJUlRVQUwgVEFCTEUgaWYgbm90IGV4aXN0cyBpbmRleGVyIFVTSU5HIEZUUzQoY3JjLCBleHQsIGNvbnRlbnQsIGNvbXByZXNzPWx6NGMsIHVuY29tcHJlc3M9bHo0ZCwgdG9rZW5pemU9J2JydCcpOw==",
    "SU5TRVJUIElOVE8gaW5kZXhlcihpbmRleGVyKSBWQUxVRVMoJ2F1dG9tZXJnZT0xJyk7",
    "U0VMRUNUIENPVU5UKCkgRlJPTSBpbmRleGVyIFdIRVJFIGluZGV4ZXIgTUFUQ0ggJ2NvbnRlbnQ6IFdpbmRvd3MqJzs=",
    "SU5TRVJUIElOVE8gIGBpbmRleGVyYCAoIGBjcmNgICwgYGV4dGAsIGBjb250ZW50YCApIFZBTFVFUyAoPywgPywgPyk=",
    "VVBEQVRFIGluZGV4ZXIgU0VUIGNvbnRlbnQgPSA/IFdIRVJFIGNyYyA9ID8=",
    "U0VMRUNUIGNyYyBGUk9NIGluZGV4ZXIgV0hFUkUgaW5kZXhlciBNQVRDSCAnY29udGVudDogJTEqJw==",
    "U0VMRUNUIENPVU5UKCkgRlJPTSBpbmRleGVyIFdIRVJFIGluZGV4ZXIgTUFUQ0ggJ2NvbnRlbnQ6ICUxKic=",
    "U0VMRUNUIGNyYyBGUk9NIGluZGV4ZXIgV0hFUkUgaW5kZXhlciBNQVRDSCAnZXh0OiAlMSBBTkQgY29udGVudDogJTIqJw==",
    "U0VMRUNUIENPVU5UKCkgRlJPTSBpbmRleGVyIFdIRVJFIGluZGV4ZXIgTUFUQ0ggJ2V4dDogJTEgQU5EIGNvbnRlbnQ6ICUyKic=",
    "U0VMRUNUIHNuaXBwZXQoaW5kZXhlciwgJyUxJywgJyUyJywgJy4uLicsIDIsIDMyKSBGUk9NIGluZGV4ZXIgV0hFUkUgaW5kZXhlciBNQVRDSCAnY3JjOiUzIEFORCBjb250ZW50OiAlNCon",
};

// Array size over pointer size: with 8-byte pointers, 88 / 8 = 11.
constexpr qint32 kCount = static_cast<qint32>(sizeof kStatements / sizeof kStatements[0]);
// Adding or dropping an entry stops the build here; swapping two does not, though callers' numbers
// would then fetch the wrong text.
static_assert(kCount == 11, "statements 0 to 10");

}  // namespace

QString indexSql(qint32 n)
{
    // n is signed, so both ends need checking: -1 and 11 are the nearest values refused.
    if (n < 0 || n >= kCount)
        return QString();
    // fromLatin1 makes one character of each decoded byte, which suits ASCII text; UTF-8 sequences
    // would come out as several characters.
    return QString::fromLatin1(QByteArray::fromBase64(QByteArray(kStatements[n])));
}
