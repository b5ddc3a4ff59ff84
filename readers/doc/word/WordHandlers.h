// The callbacks through which WordParser delivers a Word binary document:
// text and paragraphs (TextHandler), the rows and cells of tables
// (TableHandler) and the boundaries of header and footer stories
// (SubDocumentHandler). Every callback has an empty default, so a reader
// overrides only what it needs.
#pragma once

#include <cstdint>
#include <functional>

#include "support/UString.h"

namespace brisel {
namespace word {

// The field character as the field table describes it: flt is the field
// type of a field begin (39 FILLIN, 58 EMBED, 88 HYPERLINK, ...).
struct FLD {
    uint8_t ch = 0;
    uint8_t flt = 0;
};

// The few paragraph properties the readers look at.
struct ParagraphProperties {
    bool fInTable = false;  // the paragraph lies in a table cell
    bool fTtp = false;      // the paragraph closes a table row
    int itap = 0;           // table nesting depth (0 outside tables)
};

// Header and footer story types, as bits in the order of the header table.
enum HeaderType {
    HeaderEven = 1,
    HeaderOdd = 2,
    FooterEven = 4,
    FooterOdd = 8,
    HeaderFirst = 16,
    FooterFirst = 32,
};

class TextHandler {
public:
    virtual ~TextHandler() = default;
    virtual void sectionStart() {}
    virtual void sectionEnd() {}
    virtual void pageBreak() {}
    // Called once per section with the function that delivers that
    // section's header and footer stories; the default delivers them.
    virtual void headersFound(const std::function<void()>& parseHeaders) { parseHeaders(); }
    virtual void paragraphStart(const ParagraphProperties&) {}
    virtual void paragraphEnd() {}
    virtual void runOfText(const wvWare::UString&) {}
    virtual void specialCharacter(uint16_t) {}
    virtual void footnoteFound() {}
    virtual void footnoteAutoNumber() {}
    virtual void fieldStart(const FLD&) {}
    virtual void fieldSeparator() {}
    virtual void fieldEnd() {}
    // Called once per table row with the function that delivers the row
    // through the table handler; the default delivers it.
    virtual void tableRowFound(const std::function<void()>& parseRow) { parseRow(); }
    virtual void pictureFound() {}
};

class TableHandler {
public:
    virtual ~TableHandler() = default;
    virtual void tableRowStart() {}
    virtual void tableRowEnd() {}
    virtual void tableCellStart() {}
    virtual void tableCellEnd() {}
};

class SubDocumentHandler {
public:
    virtual ~SubDocumentHandler() = default;
    virtual void bodyStart() {}
    virtual void bodyEnd() {}
    virtual void footnoteStart() {}
    virtual void footnoteEnd() {}
    virtual void headersStart() {}
    virtual void headersEnd() {}
    virtual void headerStart(int /*type*/) {}
    virtual void headerEnd() {}
};

}  // namespace word
}  // namespace brisel
