/*
 * Turns keyword text into operator codes through one shared map. Both getOperatorCode overloads
 * end in the same lookup, and the one for raw characters turns away overlong input before it makes
 * a string.
 */
#include "pdf/PDFKeywords.h"

namespace brisel {
namespace pdf {

std::map<std::string, int> buildOperatorCodeTable()
{
    // Keys differ by case alone in places ("q" and "Q", "Td" and "TD"), so text must not be folded
    // before the lookup. No entry maps to kOpUnknown, which therefore always means "not in the
    // table".
    return {
        {"Tj", kOpShowText},
        {"BDC", kOpBeginMarkedProperties},
        {"BMC", kOpBeginMarked},
        {"EMC", kOpEndMarked},
        {"TJ", kOpShowArray},
        {"Td", kOpMoveText},
        {"TD", kOpMoveTextLeading},
        {"T*", kOpNextLine},
        {"Tm", kOpTextMatrix},
        {"\"", kOpSpacingNextLineShow},
        {"'", kOpNextLineShow},
        {"TL", kOpTextLeading},
        {"BT", kOpBeginText},
        {"ET", kOpEndText},
        {"Tf", kOpFont},
        {"TZ", kOpHorizontalScaling},
        {"cm", kOpConcatMatrix},
        {"q", kOpSave},
        {"Q", kOpRestore},
        {"Tc", kOpCharSpacing},
        {"Tw", kOpWordSpacing},
        {"Ts", kOpRise},
        {"Do", kOpXObject},
        {"usecmap", kOpUseCMap},
        {"begincidrange", kOpBeginCidRange},
        {"endcidrange", kOpEndCidRange},
        {"begincidchar", kOpBeginCidChar},
        {"endcidchar", kOpEndCidChar},
        {"beginnotdefrange", kOpBeginNotDefRange},
        {"endnotdefrange", kOpEndNotDefRange},
        {"beginnotdefchar", kOpBeginNotDefChar},
        {"endnotdefchar", kOpEndNotDefChar},
        {"beginbfrange", kOpBeginBfRange},
        {"endbfrange", kOpEndBfRange},
        {"beginbfchar", kOpBeginBfChar},
        {"endbfchar", kOpEndBfChar},
    };
}

namespace {

const std::map<std::string, int>& operatorCodes()
{
    static const std::map<std::string, int> table = buildOperatorCodeTable();
    return table;
}

}  // namespace

int getOperatorCode(const std::string& keyword)
{
    const auto& table = operatorCodes();
    auto it = table.find(keyword);
    // "Td" gives 2, while "td" gives 33.
    return it == table.end() ? kOpUnknown : it->second;
}

// The keyword needs no terminating zero, since length alone marks its end. The bound of 16 is the
// length of "beginnotdefrange"; a longer key added to the table needs a higher bound, or this
// overload will not find it.
int getOperatorCode(const char* keyword, size_t length)
{
    // Longer keywords than the table's longest cannot match; this keeps a
    // content stream full of junk from building long temporary strings.
    if (length > 16) return kOpUnknown;
    return getOperatorCode(std::string(keyword, length));
}

}  // namespace pdf
}  // namespace brisel
