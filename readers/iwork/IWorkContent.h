// The state of one text pass over an iWork main entry. Element handlers,
// looked up by tag name, react to the tags they know and move the current
// output between the strings that collect text; every other tag is skipped.
//
// The handlers of text structure, positioned elements, slides, footnotes,
// annotations and attachments live in IWorkContent.cpp; those of tables,
// charts, cell styles and formats in IWorkTableHandlers.cpp.
#pragma once

#include <cstdint>
#include <deque>
#include <iostream>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readers/iwork/IWorkCellFormat.h"
#include "readers/iwork/IWorkTag.h"
#include "readers/iwork/IWorkTagReader.h"
#include "readers/iwork/TextualElement.h"
#include "support/Limits.h"

namespace brisel {

class Table;
class Chart;
struct IWorkContent;

// A handler reads content.tag (its attributes are already read) and acts on
// the content's state.
using IWorkHandler = void (*)(IWorkContent& content);
using IWorkHandlerMap = std::map<std::string, IWorkHandler>;

// Fills the map with every element name the text pass knows.
void registerIWorkHandlers(IWorkHandlerMap& handlers);
// Adds the handlers of tables, charts, cell styles and formats; called by
// registerIWorkHandlers. Defined with those handlers.
void registerIWorkTableHandlers(IWorkHandlerMap& handlers);

// Before a block (a paragraph, a table standing in the text): a line end
// after output that ends inside a word, so that the block's first word is
// a word of its own; in a table cell, whose value is one line, a blank.
void separateBlock(IWorkContent& content);

struct IWorkContent {
    explicit IWorkContent(IWorkTagReader& reader);
    ~IWorkContent();
    IWorkContent(const IWorkContent&) = delete;
    IWorkContent& operator=(const IWorkContent&) = delete;

    // Runs the pass to the end of the entry; false when the tokenizer failed.
    bool walk();
    void setDocumentKind(IWorkDocumentKind kind) { document_kind = kind; }
    // Appends the element texts to the main text in reading order (top to
    // bottom, then left to right; document order among equals).
    void flushElements();
    // Destroys the element records. Everything that could still point into
    // them (the current output, the current element, table and chart and
    // their open flags) is reset, so a sheet or slide that ends with an
    // element still open leaves nothing dangling.
    void deleteElements();

    // Every handler writes text through append: the bytes are counted, and
    // the walk ends once limits::kMaxExtractedTextBytes have been written, so
    // that references that copy stored texts (also into themselves) cannot
    // make a small file produce text without end.
    void append(std::string& target, const std::string& text)
    {
        text_bytes += text.size();
        target += text;
    }
    void append(std::string& target, char c)
    {
        ++text_bytes;
        target += c;
    }

    // Every string the current output may point to is a member here or lives
    // in a node-based container, so adding to the containers never moves it.
    std::string* output;
    std::string main_text;
    IWorkTag tag;
    bool in_paragraph = false;
    int section_count = 0;
    std::list<std::unique_ptr<TextualElement>> elements;
    std::map<std::string, IWorkCellStyle> cell_styles;
    std::map<std::string, IWorkNumberFormat> number_formats;
    std::map<std::string, std::string> date_patterns;
    std::map<std::string, std::string> duration_patterns;
    IWorkCellStyle* current_cell_style = nullptr;
    Table* current_table = nullptr;
    Chart* current_chart = nullptr;
    TextualElement* current_element = nullptr;
    bool element_open = false;
    bool in_table = false;
    bool in_cell_style = false;
    bool in_chart = false;
    bool formula_pending = false;
    // Padding tabs that short table rows may still add (IWorkTableHandlers.cpp).
    uint64_t table_padding_left = limits::kMaxIWorkTablePaddingBytes;
    std::string notes;
    std::vector<double> group_offsets;  // pairs of x and y
    bool in_slide = false;
    bool group_pending = false;
    bool in_title = false;
    std::map<std::string, std::string> annotations;  // by target id
    std::map<std::string, std::string> attachments;  // by id
    std::vector<std::string> attachment_stack;       // ids
    std::deque<std::string> footnotes;  // a deque: appending keeps references valid
    std::string unkept_footnote;        // a mark's text past the budget
    std::string footer;
    std::string longest_footer;
    std::string header;
    std::string longest_header;
    std::string current_attachment_id;
    bool in_attachment = false;
    int footnotes_emitted = 0;
    int footnotes_of_page = 0;
    IWorkDocumentKind document_kind = IWorkDocumentKind::NotIWork;
    IWorkTagReader& reader;
    IWorkHandlerMap handlers;
    std::ostream* log = &std::cerr;
    uint64_t text_bytes = 0;
    // What of text_bytes the document's budget was told.
    uint64_t charged_bytes = 0;
};

}  // namespace brisel
