// The keywords that the PDF reader acts on: the text operators of page
// content and the keywords of CMap files, each with a small code so that the
// interpreters switch on an integer instead of comparing text per token.
//
// The table is built on first use (a function-local static, so the first
// call is thread-safe) and only read afterwards.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace brisel {
namespace pdf {

// Codes 0 to 19 are content operators, 20 to 32 CMap keywords, 33 any other
// keyword, 34 to 36 the marked-content operators. Stored nowhere; only the reader's interpreters compare them.
enum OperatorCode : int {
    kOpShowText = 0,           // Tj
    kOpShowArray = 1,          // TJ
    kOpMoveText = 2,           // Td
    kOpMoveTextLeading = 3,    // TD
    kOpNextLine = 4,           // T*
    kOpTextMatrix = 5,         // Tm
    kOpSpacingNextLineShow = 6,  // " (a single quotation mark character)
    kOpNextLineShow = 7,       // '
    kOpTextLeading = 8,        // TL
    kOpBeginText = 9,          // BT
    kOpEndText = 10,           // ET
    kOpFont = 11,              // Tf
    kOpHorizontalScaling = 12, // TZ
    kOpConcatMatrix = 13,      // cm
    kOpSave = 14,              // q
    kOpRestore = 15,           // Q
    kOpCharSpacing = 16,       // Tc
    kOpWordSpacing = 17,       // Tw
    kOpRise = 18,              // Ts
    kOpXObject = 19,           // Do
    kOpUseCMap = 20,
    kOpBeginCidRange = 21,
    kOpEndCidRange = 22,
    kOpBeginCidChar = 23,
    kOpEndCidChar = 24,
    kOpBeginNotDefRange = 25,
    kOpEndNotDefRange = 26,
    kOpBeginNotDefChar = 27,
    kOpEndNotDefChar = 28,
    kOpBeginBfRange = 29,
    kOpEndBfRange = 30,
    kOpBeginBfChar = 31,
    kOpEndBfChar = 32,
    kOpUnknown = 33,
    kOpBeginMarkedProperties = 34,  // BDC
    kOpBeginMarked = 35,            // BMC
    kOpEndMarked = 36,              // EMC
};

// The whole keyword table, keyword text to code (exact, case-sensitive).
std::map<std::string, int> buildOperatorCodeTable();

// The code of a keyword, kOpUnknown when the table does not hold it.
int getOperatorCode(const std::string& keyword);
int getOperatorCode(const char* keyword, size_t length);

}  // namespace pdf
}  // namespace brisel
