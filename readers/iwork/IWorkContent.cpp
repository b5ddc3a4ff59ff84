/*
 * Collects a document's text in one pass over its tokens. walk calls the handler registered for a
 * tag's name and appends text to the string output points to, and the handlers steer that text
 * mainly by moving the pointer. Text gathered apart, such as notes, footnotes and attachments, is
 * copied when a later tag asks for it. Positioned elements wait until their sheet or slide closes;
 * flushElements then writes them in order and deleteElements must follow, or the next section
 * would write them again.
 */
#include "readers/iwork/IWorkContent.h"

#include <cmath>

#include "extraction/DocumentBudget.h"
#include "readers/iwork/IWorkCellFormat.h"
#include "readers/iwork/IWorkTableHandlers.h"
#include "support/Limits.h"

namespace brisel {

namespace {

// A position attribute, read alike in every locale. Anything that is not a
// finite number reads as 0: a NaN would break the ordering the sheet sorts
// its elements by.
double readPosition(const std::string& value)
{
    const double v = parseIWorkDouble(value);
    return std::isfinite(v) ? v : 0;
}

bool isPages(const IWorkContent& c)
{
    return c.document_kind == IWorkDocumentKind::Pages;
}

// Text structure.

}  // namespace

void separateBlock(IWorkContent& c)
{
    std::string& out = *c.output;
    if (out.empty())
        return;
    const char last = out.back();
    if (last == ' ' || last == '\t' || last == '\n' || last == '\r')
        return;
    // True only while output is the cell's own value; text sent elsewhere while a table is open
    // still gets a line end.
    const bool inCell = c.current_table && c.output == &c.current_table->cell.value;
    c.append(out, inCell ? ' ' : '\n');
}

namespace {

// A paragraph starts a line of its own: the end of the paragraph before
// it is no part of its first word.
void onParagraph(IWorkContent& c)
{
    c.in_paragraph = c.tag.isOpen();
    // walk drops Keynote text outside slides and titles, so a paragraph there must not leave a
    // line end behind either.
    const bool counts = c.document_kind != IWorkDocumentKind::Keynote || c.in_slide || c.in_title;
    if (c.tag.isOpen() && counts)
        separateBlock(c);
}

void onBreak(IWorkContent& c)
{
    c.append(*c.output, '\n');
}

void onTab(IWorkContent& c)
{
    c.append(*c.output, '\t');
}

// Brings output back to the main text when a Pages body starts, wherever an earlier handler left
// it. Other kinds of storage leave output alone.
void onTextStorage(IWorkContent& c)
{
    if (!isPages(c) || !c.tag.isOpen())
        return;
    const std::string* kind = c.tag.attribute("sf:kind");
    if (!kind || *kind != "body")
        return;
    if (!c.main_text.empty())
        c.append(c.main_text, '\n');
    c.output = &c.main_text;
}

// Headers and footers: the longest of each frames the body at the end.
void onHeaderOrFooter(IWorkContent& c, std::string& text, std::string& longest)
{
    if (!isPages(c))
        return;
    if (c.tag.isOpen()) {
        text.clear();
        // The closing tag does not move output back; it stays on this string until another handler
        // sets it, as onTextStorage does for the body.
        c.output = &text;
    } else if (text.size() > longest.size()) {
        longest = text;
    }
}

void onHeader(IWorkContent& c)
{
    onHeaderOrFooter(c, c.header, c.longest_header);
}

void onFooter(IWorkContent& c)
{
    onHeaderOrFooter(c, c.footer, c.longest_footer);
}

// A sheet or a slide: each after the first starts on a line of its own.
void openSection(IWorkContent& c)
{
    ++c.section_count;
    if (c.section_count > 1)
        c.append(*c.output, '\n');
}

void onWorkspace(IWorkContent& c)
{
    if (c.tag.isOpen()) {
        openSection(c);
    } else if (c.tag.kind == IWorkTokenKind::TagClose) {
        c.flushElements();
        c.deleteElements();
    }
}

// Positioned elements.

void onShape(IWorkContent& c)
{
    if (c.tag.isOpen()) {
        // The list owns the element through a pointer, so current_element and output stay valid
        // when elements are added or the list is sorted.
        c.elements.push_back(std::make_unique<TextualElement>());
        c.current_element = c.elements.back().get();
        c.output = &c.current_element->text;
        c.element_open = true;
    } else {
        // Written before output moves, so that the line end closes the element's own text;
        // flushElements joins the texts without adding any separator.
        c.append(*c.output, '\n');
        c.output = &c.main_text;
        c.current_element = nullptr;
        c.element_open = false;
    }
}

// The first complete position after a group opens is the group's own and is pushed as an offset;
// later ones belong to the open element. With groups at (100, 50) and (10, 5) around a shape at
// (1, 2), the shape lands at (111, 57), which makes it comparable with elements outside the
// groups.
void onPosition(IWorkContent& c)
{
    const std::string* xs = c.tag.attribute("sfa:x");
    const std::string* ys = c.tag.attribute("sfa:y");
    if (!xs || !ys)
        return;
    const double x = readPosition(*xs);
    const double y = readPosition(*ys);
    if (c.group_pending) {
        c.group_pending = false;
        c.group_offsets.push_back(x);
        c.group_offsets.push_back(y);
    } else if (c.element_open && c.current_element) {
        c.current_element->x = x;
        c.current_element->y = y;
        // Offsets are stored flat, x at even and y at odd indices, one pair per enclosing group.
        for (size_t i = 0; i < c.group_offsets.size(); ++i)
            (i % 2 == 0 ? c.current_element->x : c.current_element->y) += c.group_offsets[i];
    }
}

void onGroup(IWorkContent& c)
{
    if (c.tag.isOpen()) {
        c.group_pending = true;
    } else if (c.group_offsets.size() > 1) {
        c.group_offsets.resize(c.group_offsets.size() - 2);
    }
}

// Slides.

void onSlide(IWorkContent& c)
{
    if (c.tag.isOpen()) {
        openSection(c);
        c.in_slide = true;
    } else if (c.tag.kind == IWorkTokenKind::TagClose) {
        c.in_slide = false;
        // This order puts the slide's elements before its notes in the main text. The notes are
        // cleared afterwards so that the next slide does not repeat them.
        c.flushElements();
        c.deleteElements();
        if (!c.notes.empty()) {
            c.append(c.main_text, '\n');
            c.append(c.main_text, c.notes);
        }
        c.notes.clear();
    }
}

// The title goes straight to the main text and so comes before the slide's elements, which are
// written only when the slide closes. in_title also lets walk accept title text outside a slide.
void onTitlePlaceholder(IWorkContent& c)
{
    if (c.tag.isOpen()) {
        c.in_title = true;
        c.append(c.main_text, '\n');
        c.output = &c.main_text;
    } else {
        c.in_title = false;
        c.append(c.main_text, '\n');
    }
}

// Notes are held apart until onSlide appends them at the slide's end.
void onNotes(IWorkContent& c)
{
    c.output = c.tag.isOpen() ? &c.notes : &c.main_text;
}

// Footnotes: references are numbered across the document; the texts of a
// page's footnotes are listed at the next page start.

void onFootnotes(IWorkContent& c)
{
    if (c.tag.isClose())
        c.output = &c.main_text;
}

// Each mark holds its text until the page lists it: the string counts
// against the document's budget as bytes decoded, and past it a mark's text
// is not kept.
void onFootnoteMark(IWorkContent& c)
{
    if (!DocumentBudget::currentChargeDecoded(sizeof(std::string), 0)) {
        // Emptied for each mark, so text past the budget does not pile up from one mark to the
        // next.
        c.unkept_footnote.clear();
        c.output = &c.unkept_footnote;
        return;
    }
    c.footnotes.emplace_back();
    c.output = &c.footnotes.back();
}

// Numbers a reference after those already listed and those seen on this page: with 3 listed and 1
// on the page it writes "(5)". onPageStart counts from the same base, so the list shows the same
// number.
void onFootnote(IWorkContent& c)
{
    c.append(*c.output,
             "(" + std::to_string(c.footnotes_emitted + c.footnotes_of_page + 1) + ")");
    ++c.footnotes_of_page;
}

void onPageStart(IWorkContent& c)
{
    // With fewer stored marks than references the indices below would run past the deque. The
    // counters are then left as they are, and a later page start tries again.
    if (c.footnotes_of_page <= 0 ||
        c.footnotes.size() < static_cast<size_t>(c.footnotes_emitted) +
                                 static_cast<size_t>(c.footnotes_of_page))
        return;
    for (int i = 0; i < c.footnotes_of_page; ++i) {
        c.append(*c.output, "\n" + std::to_string(c.footnotes_emitted + i + 1) + ".");
        c.append(*c.output, c.footnotes[static_cast<size_t>(c.footnotes_emitted + i)]);
    }
    c.append(*c.output, "\n\n");
    // Moved only after the loop, which uses the old value both as index of the page's first
    // footnote and as base of its number.
    c.footnotes_emitted += c.footnotes_of_page;
    c.footnotes_of_page = 0;
}

// Annotations and attachments collect their text apart and are copied where
// they are referenced.

void onAnnotation(IWorkContent& c)
{
    // Without a target there is nothing to file the text under, so it goes to the main text, as it
    // does after a closing tag. A second annotation for the same target adds to the first one's
    // text.
    const std::string* target = c.tag.attribute("sf:target");
    if (c.tag.isOpen() && target)
        c.output = &c.annotations[*target];
    else
        c.output = &c.main_text;
}

void onAnnotationField(IWorkContent& c)
{
    const std::string* id = c.tag.attribute("sfa:ID");
    if (!id)
        return;
    // find instead of the index operator, so that an unknown id creates no entry. Only annotations
    // read before the field can be copied.
    auto it = c.annotations.find(*id);
    if (it == c.annotations.end())
        return;
    c.append(*c.output, it->second);
    c.append(*c.output, '\n');
}

// Attachments nest: opening A and then B puts A on the stack and makes B current. Closing B takes
// A back as the current one and sends text to it again; closing A finds the stack empty and
// returns to the main text.
void onAttachment(IWorkContent& c)
{
    if (c.tag.isOpen()) {
        const std::string* id = c.tag.attribute("sfa:ID");
        if (!id)
            return;
        c.output = &c.attachments[*id];
        // The outer id has to be saved before the next statement replaces it.
        if (c.in_attachment)
            c.attachment_stack.push_back(c.current_attachment_id);
        c.current_attachment_id = *id;
        c.in_attachment = true;
        return;
    }
    if (!c.in_attachment) {
        c.output = &c.main_text;
    } else if (!c.attachment_stack.empty()) {
        c.current_attachment_id = c.attachment_stack.back();
        c.attachment_stack.pop_back();
        c.output = &c.attachments[c.current_attachment_id];
    } else {
        c.in_attachment = false;
        c.output = &c.main_text;
        c.current_attachment_id.clear();
    }
}

void onAttachmentRef(IWorkContent& c)
{
    const std::string* id = c.tag.attribute("sfa:IDREF");
    if (!id)
        return;
    // The attachment may be the very string being written, which then doubles; append counts each
    // copy, so repeated references still run into walk's limit.
    auto it = c.attachments.find(*id);
    if (it != c.attachments.end())
        c.append(*c.output, it->second);
}

}  // namespace

// Tags that act alike share a handler, and a name found in neither table makes walk call skipTag.
// emplace keeps an entry that is already there, so of two entries with the same name the first one
// stays.
void registerIWorkHandlers(IWorkHandlerMap& handlers)
{
    static const std::pair<const char*, IWorkHandler> kHandlers[] = {
        {"sf:p", onParagraph},
        {"sf:br", onBreak},
        {"sf:lnbr", onBreak},
        {"sf:crbr", onBreak},
        {"sf:contbr", onBreak},
        {"sf:sectbr", onBreak},
        {"sf:tab", onTab},
        {"sf:text-storage", onTextStorage},
        {"sf:header", onHeader},
        {"sf:footer", onFooter},
        {"ls:workspace", onWorkspace},
        {"sf:sticky-note", onShape},
        {"sf:shape", onShape},
        {"sf:cell-comment-drawable-info", onShape},
        {"sf:position", onPosition},
        {"sf:group", onGroup},
        {"key:slide", onSlide},
        {"key:title-placeholder", onTitlePlaceholder},
        {"key:notes", onNotes},
        {"sf:footnotes", onFootnotes},
        {"sf:footnote-mark", onFootnoteMark},
        {"sf:footnote", onFootnote},
        {"sf:page-start", onPageStart},
        {"sf:annotation", onAnnotation},
        {"sf:annotation-field", onAnnotationField},
        {"sf:attachment", onAttachment},
        {"sf:attachment-ref", onAttachmentRef},
    };
    for (const auto& [name, handler] : kHandlers)
        handlers.emplace(name, handler);
    registerIWorkTableHandlers(handlers);
}

// The reader is held by reference and must outlive this object. Reserving space up front spares
// the strings that usually grow most repeated reallocation.
IWorkContent::IWorkContent(IWorkTagReader& tag_reader) : output(&main_text), reader(tag_reader)
{
    main_text.reserve(1024 * 1024);
    notes.reserve(20480);
    footer.reserve(2048);
    longest_footer.reserve(2048);
    header.reserve(2048);
    longest_header.reserve(2048);
    registerIWorkHandlers(handlers);
}

IWorkContent::~IWorkContent() = default;

// Returns false only when the reader fails; the end of the data and each of the limits return
// true. The limits are checked after a token has been handled, so the last one may carry the text
// past them.
bool IWorkContent::walk()
{
    for (;;) {
        if (!reader.nextToken(tag))
            return false;
        switch (tag.kind) {
        case IWorkTokenKind::EndOfData:
            return true;
        case IWorkTokenKind::Text:
            // Text outside a paragraph is dropped. The kind starts as NotIWork, which passes none
            // of these tests, so setDocumentKind has to name a real kind before text is collected
            // here.
            if (in_paragraph &&
                (document_kind == IWorkDocumentKind::Pages ||
                 document_kind == IWorkDocumentKind::Numbers ||
                 (document_kind == IWorkDocumentKind::Keynote && (in_slide || in_title))))
                append(*output, tag.text);
            break;
        default: {
            auto it = handlers.find(tag.name);
            if (it == handlers.end()) {
                if (!reader.skipTag())
                    return false;
                break;
            }
            // Attributes are read only for tags that have a handler, and before it runs, since
            // handlers look them up in tag.
            if (!reader.readAttributes(tag))
                return false;
            it->second(*this);
            break;
        }
        }
        if (text_bytes > limits::kMaxExtractedTextBytes) {
            *log << "Warning: text limit of " << limits::kMaxExtractedTextBytes
                 << " bytes reached.\n";
            return true;
        }
        // Past the document's budget (its text, its time, a stop) the walk
        // ends the same way, with the text written so far.
        if (!DocumentBudget::currentChargeText(text_bytes - charged_bytes))
            return true;
        charged_bytes = text_bytes;
        // Counts the elements held now, not those of the whole document; deleteElements brings the
        // number back to zero.
        if (elements.size() > limits::kMaxIWorkElements) {
            *log << "Warning: more than " << limits::kMaxIWorkElements
                 << " shapes, tables and charts at once; the text ends here.\n";
            return true;
        }
    }
}

void IWorkContent::flushElements()
{
    // std::list::sort is stable: elements at the same place keep their
    // document order.
    elements.sort([](const std::unique_ptr<TextualElement>& a,
                     const std::unique_ptr<TextualElement>& b) {
        // Elements at (50, 10), (10, 20) and (10, 10) come out as (10, 10), (50, 10), (10, 20).
        // The y values must match exactly for x to decide.
        return a->y < b->y || (a->y == b->y && a->x < b->x);
    });
    for (const auto& element : elements)
        append(main_text, element->text);
}

void IWorkContent::deleteElements()
{
    // Asked before the clear, while the elements still exist. Output is moved only if it points
    // into one of them; pointing at the notes or a footnote, it stays there.
    bool output_dies = false;
    for (const auto& element : elements)
        output_dies = output_dies || element->holds(output);
    elements.clear();
    if (output_dies)
        output = &main_text;
    // Reset even when output survives, because handlers test these pointers and flags before they
    // write through them.
    current_element = nullptr;
    current_table = nullptr;
    current_chart = nullptr;
    element_open = false;
    in_table = false;
    in_chart = false;
}

}  // namespace brisel
