// The page tree and the interpretation of page content as far as text goes:
// the matrices, the text parameters and the selected font. Form XObjects
// ("Do") are drawn as the format says, as content of their own inside the
// graphics state of the drawing; graphics and images are not read.
#include <cstring>
#include <set>

#include "extraction/DocumentBudget.h"
#include "extraction/Exception.h"
#include "extraction/TextFunctions.h"
#include "pdf/PDFConversions.h"
#include "pdf/PDFForms.h"
#include "pdf/PDFKeywords.h"
#include "pdf/PDFObject.h"
#include "pdf/PDFParserImplementation.h"
#include "pdf/PDFReader.h"
#include "pdf/PDFStreamIterator.h"
#include "pdf/PDFTextLayout.h"
#include "support/Limits.h"

namespace brisel {

using pdf::FormDrawing;
using pdf::FormScope;
using pdf::PDFArray;
using pdf::PDFDictionary;
using pdf::PDFFont;
using pdf::PDFName;
using pdf::PDFStream;
using pdf::PDFStreamIterator;
using pdf::PageState;
using pdf::TextShowItem;
using pdf::TextState;
using pdf::FontMap;

namespace {

// The walk keeps the nodes on its current path, so a Kids entry leading back
// up the tree is passed over while a node reached through two parents is
// still listed twice. A tree deeper than any real one, or a small tree whose
// nodes name the same kids again and again (each level doubling the pages),
// fails instead of exhausting the stack or memory.
struct PageTreeWalk {
    std::vector<PDFDictionary*>& pages;
    std::vector<PDFDictionary*>& pageResources;
    std::set<PDFDictionary*> path;
    size_t visited = 0;

    void visit(PDFDictionary* node, PDFDictionary* resources, int depth)
    {
        // A kid leading back up counts too: a node whose many kids all name
        // it again costs its kids' count in each of its visits.
        if (++visited > limits::kMaxPdfPageTreeNodes)
            throw Exception("Error while parsing page node: page tree has too many nodes");
        if (path.count(node)) return;
        if (depth >= limits::kMaxPdfPageTreeDepth)
            throw Exception("Error while parsing page node: page tree is too deep");
        if (PDFDictionary* own = node->getObjAsDictionary("Resources")) resources = own;
        PDFName* type = node->getObjAsName("Type");
        if (!type) throw Exception("Error while parsing page node: missing Type entry");
        if (type->text != "Pages") {
            pages.push_back(node);
            pageResources.push_back(resources);
            return;
        }
        PDFArray* kids = node->getObjAsArray("Kids");
        if (!kids) return;
        path.insert(node);
        for (int32_t i = 0; i < kids->size(); ++i) {
            if (PDFDictionary* kid = kids->getObjAsDictionary(i)) visit(kid, resources, depth + 1);
        }
        path.erase(node);
    }
};

// Interprets one content stream into the page's state. Values other than
// the page state live for this stream only: a text object does not go on
// into the next stream of the page.
class ContentInterpreter {
public:
    // resources and fonts are those in force (the page's, or a form's);
    // either may be null.
    ContentInterpreter(FormDrawing& forms, PageState& page, PDFDictionary* resources, const FontMap* fonts)
        : forms(forms), page(page), resources(resources), fonts(fonts)
    {
        items.reserve(100);
    }

    void run(PDFStream& stream) { read(*stream.getIterator()); }

private:
    // Takes a copy, because the stream's own iterator is shared with every
    // other reader of the stream.
    void read(PDFStreamIterator it)
    {
        it.backToRoot();
        it.levelDown();
        while (it.hasNext()) {
            // A content stream of many megabytes takes seconds: a stop or
            // the document's time ends it.
            if (page.full || !DocumentBudget::currentMayWalk())
                return;
            try {
                it.next();
            } catch (const Exception&) {
                // The broken token covers what the scan consumed (for an
                // unterminated string the rest of the stream); reading goes
                // on behind it.
                continue;
            }
            token(it);
        }
        it.levelUp();
    }

    void token(PDFStreamIterator& it)
    {
        switch (it.getType()) {
        case PDFStreamIterator::kInteger:
        case PDFStreamIterator::kReal:
            // Operators use at most six operands from the front of the list;
            // a run of numbers without an operator cannot grow it further.
            if (operands.size() < limits::kMaxPdfOperands) operands.push_back(it.toDouble());
            break;
        case PDFStreamIterator::kArray:
            if (inText) readShowArray(it);
            break;
        case PDFStreamIterator::kString:
            if (inText) it.toHexString(lastString);
            break;
        case PDFStreamIterator::kName:
            lastName.assign(it.getData() + 1, it.getDataLength() - 1);
            break;
        case PDFStreamIterator::kKeyword:
            keyword(it.getData(), it.getDataLength());
            break;
        case PDFStreamIterator::kDictionary:
            readActualText(it);
            break;
        default:
            break;
        }
    }

    // The /ActualText of a marked-content property list written in the
    // content ("/Span <</ActualText (...)>> BDC"), for the next BDC; a token
    // inside the dictionary that cannot be read fails the page.
    void readActualText(PDFStreamIterator& it)
    {
        hasActualText = false;
        it.levelDown();
        bool valueOfKey = false;
        while (it.hasNext()) {
            it.next();
            const int type = it.getType();
            if (valueOfKey && type == PDFStreamIterator::kString) {
                std::string hex;
                it.toHexString(hex);
                std::string bytes;
                for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(pdf::hexPairToByte(&hex[i]));
                actualText = pdf::pdfTextToUtf8(bytes);
                hasActualText = true;
            }
            valueOfKey = type == PDFStreamIterator::kName && it.getDataLength() == 11 &&
                         std::memcmp(it.getData(), "/ActualText", 11) == 0;
        }
        it.levelUp();
    }

    void beginMarkedContent(bool withProperties)
    {
        if (page.markedContent.size() >= limits::kMaxPdfMarkedContentDepth) {
            ++page.unkeptMarkedContent;
        } else {
            PageState::MarkedContent section;
            section.hasActualText = withProperties && hasActualText;
            if (section.hasActualText) section.actualText = std::move(actualText);
            page.markedContent.push_back(std::move(section));
        }
        hasActualText = false;
    }

    void endMarkedContent()
    {
        if (page.unkeptMarkedContent > 0)
            --page.unkeptMarkedContent;
        else if (!page.markedContent.empty())
            page.markedContent.pop_back();
    }

    // The token reader keeps a name written against a keyword in the
    // keyword token ("TJ/F82", as pdfTeX writes after every text array), but
    // "/" ends a keyword in PDF syntax: the operator acts, and the name that
    // follows becomes the last name, as if a blank stood between them.
    void keyword(const char* data, uint32_t length)
    {
        uint32_t end = 0;
        while (end < length && data[end] != '/') ++end;
        op(pdf::getOperatorCode(data, end));
        operands.clear();
        while (end < length) {
            uint32_t start = ++end;
            while (end < length && data[end] != '/') ++end;
            lastName.assign(data + start, end - start);
        }
    }

    // A token inside the array that cannot be read fails the page.
    void readShowArray(PDFStreamIterator& it)
    {
        items.clear();
        it.levelDown();
        while (it.hasNext()) {
            it.next();
            int type = it.getType();
            // An item is some fifty bytes where a number of the array is two:
            // past the budget the rest of the array is dropped.
            if ((type == PDFStreamIterator::kString || type == PDFStreamIterator::kInteger ||
                 type == PDFStreamIterator::kReal) &&
                !pdf::holdRecord(items.size(), page.held.showItems, sizeof(TextShowItem)))
                break;
            if (type == PDFStreamIterator::kString) {
                TextShowItem item;
                item.kind = TextShowItem::String;
                it.toHexString(item.text);
                items.push_back(std::move(item));
            } else if (type == PDFStreamIterator::kInteger || type == PDFStreamIterator::kReal) {
                TextShowItem item;
                item.kind = TextShowItem::Number;
                item.number = it.toDouble();
                items.push_back(std::move(item));
            }
        }
        it.levelUp();
    }

    void showLastString()
    {
        std::vector<TextShowItem> one(1);
        one[0].kind = TextShowItem::String;
        one[0].text = lastString;
        pdf::showText(page, one);
    }

    void nextLine()
    {
        TextState& s = page.state;
        s.lineMatrix[4] += s.lineMatrix[2] * s.textLeading;
        s.lineMatrix[5] += s.lineMatrix[3] * s.textLeading;
        s.advanceX = 0;
        s.advanceY = 0;
    }

    void moveText()
    {
        TextState& s = page.state;
        double* m = s.lineMatrix;
        m[4] += operands[0] * m[0] + operands[1] * m[2];
        m[5] += operands[0] * m[1] + operands[1] * m[3];
        s.advanceX = 0;
        s.advanceY = 0;
    }

    void op(int code)
    {
        TextState& s = page.state;
        const size_t n = operands.size();
        switch (code) {
        case pdf::kOpBeginMarkedProperties:
        case pdf::kOpBeginMarked:
            beginMarkedContent(code == pdf::kOpBeginMarkedProperties);
            break;
        case pdf::kOpEndMarked:
            endMarkedContent();
            break;
        case pdf::kOpBeginText:
            inText = true;
            s.lineMatrix[0] = 1;
            s.lineMatrix[1] = 0;
            s.lineMatrix[2] = 0;
            s.lineMatrix[3] = 1;
            s.lineMatrix[4] = 0;
            s.lineMatrix[5] = 0;
            s.advanceX = 0;
            s.advanceY = 0;
            break;
        case pdf::kOpEndText:
            inText = false;
            break;
        case pdf::kOpShowText:
            if (inText) showLastString();
            break;
        case pdf::kOpShowArray:
            if (inText) {
                pdf::showText(page, items);
                items.clear();
            }
            break;
        case pdf::kOpNextLineShow:
            if (inText) {
                nextLine();
                showLastString();
            }
            break;
        case pdf::kOpSpacingNextLineShow:
            if (inText && n >= 2) {
                s.wordSpacing = operands[0];
                s.charSpacing = operands[1];
                nextLine();
                showLastString();
            }
            break;
        case pdf::kOpMoveText:
            if (inText && n >= 2) moveText();
            break;
        case pdf::kOpMoveTextLeading:
            if (inText && n >= 2) {
                moveText();
                s.textLeading = operands[1];
            }
            break;
        case pdf::kOpNextLine:
            if (inText) nextLine();
            break;
        case pdf::kOpTextMatrix:
            if (inText && n >= 6) {
                for (int k = 0; k < 6; ++k) s.lineMatrix[k] = operands[k];
                s.advanceX = 0;
                s.advanceY = 0;
            }
            break;
        case pdf::kOpCharSpacing:
            if (inText && n >= 1) s.charSpacing = operands[0];
            break;
        case pdf::kOpWordSpacing:
            if (inText && n >= 1) s.wordSpacing = operands[0];
            break;
        case pdf::kOpRise:
            if (inText && n >= 1) s.rise = operands[0];
            break;
        case pdf::kOpFont:
            if (n >= 1 && fonts) {
                auto it = fonts->find(lastName);
                if (it != fonts->end()) {
                    page.font = it->second;
                    s.fontSize = operands[0];
                }
            }
            break;
        case pdf::kOpTextLeading:
            if (n >= 1) s.textLeading = -operands[0];
            break;
        case pdf::kOpHorizontalScaling:
            if (n >= 1) s.horizontalScaling = operands[0];
            break;
        case pdf::kOpConcatMatrix:
            if (n >= 6) pdf::concatenate(s.ctm, operands.data());
            break;
        case pdf::kOpXObject:
            drawXObject();
            break;
        case pdf::kOpSave:
            // Saves nested deeper than any real page are counted, not kept,
            // so that a stream of "q" alone cannot fill memory; their "Q"
            // then restores nothing.
            if (page.savedStates.size() < limits::kMaxPdfSavedStates)
                page.savedStates.push_back(s);
            else
                ++page.unsavedStates;
            break;
        case pdf::kOpRestore:
            if (page.unsavedStates > 0) {
                --page.unsavedStates;
            } else if (!page.savedStates.empty()) {
                s = page.savedStates.back();
                page.savedStates.pop_back();
            }
            break;
        default:
            break;
        }
    }

    // A form whose data or content cannot be read gives what it showed
    // before the damage and is not drawn again; the page goes on.
    void drawXObject()
    {
        PDFStream* form = forms.formNamed(resources, lastName);
        if (!form || !forms.mayDraw(form)) return;
        try {
            drawForm(*form);
        } catch (const Exception&) {
            forms.markDamaged(form);
        }
    }

    // Reads the form's content like the page's, with its own resources
    // (else those in force).
    void drawForm(PDFStream& form)
    {
        PDFStreamIterator* content = form.getIterator();
        if (!forms.charge(form)) return;
        PDFDictionary* own = form.dictionary->getObjAsDictionary("Resources");
        FormScope scope(forms, page, form);
        ContentInterpreter inner(forms, page, own ? own : resources, own ? &forms.fontsOf(own) : fonts);
        inner.read(*content);
    }

    FormDrawing& forms;
    PageState& page;
    PDFDictionary* resources;
    const FontMap* fonts;
    bool inText = false;
    std::vector<double> operands;
    std::string lastString;
    std::string lastName;
    std::vector<TextShowItem> items;
    // Of the last property list, for the BDC that follows it.
    bool hasActualText = false;
    std::string actualText;
};

}  // namespace

void PDFParser::Implementation::loadPages(PDFReader& reader)
{
    PDFDictionary* root = reader.rootDictionary->getObjAsDictionary("Pages");
    if (!root) throw Exception("Root dictionary: missing Pages dictionary");
    PageTreeWalk walk{pages, pageResources, {}, 0};
    walk.visit(root, nullptr, 0);
}

void PDFParser::Implementation::extractPageText(std::string& output)
{
    FormDrawing forms([this](PDFDictionary* resources) -> const FontMap& { return formFonts(resources); },
                      *log);
    pdf::HeldRecords held;
    for (size_t i = 0; i < pages.size(); ++i) {
        // Past the document's budget (its text, its time, a stop) the text
        // of the pages read so far is kept.
        if (!DocumentBudget::currentMayWalk())
            return;
        try {
            PDFDictionary* page = pages[i];
            std::vector<PDFStream*> streams;
            if (PDFArray* contents = page->getObjAsArray("Contents")) {
                for (int32_t k = 0; k < contents->size(); ++k) streams.push_back(contents->getObjAsStream(k));
            } else {
                streams.push_back(page->getObjAsStream("Contents"));
            }
            PageState state;
            state.held = held;
            const FontMap* fonts = i < pageFonts.size() ? pageFonts[i] : nullptr;
            // The streams of a Contents array are one content stream cut at
            // token boundaries, so operands (a text array for instance) may
            // lie in one stream and their operator in the next: one
            // interpreter reads them all.
            ContentInterpreter interpreter(forms, state, pageResources[i], fonts);
            for (PDFStream* stream : streams) {
                if (stream) interpreter.run(*stream);
            }
            held = state.held;
            pdf::writePageText(state, output);
            output += "\n\n";
        } catch (Exception& e) {
            e.appendError("Error while parsing page number: " + uintToString(static_cast<uint32_t>(i)));
            throw;
        }
        if (output.size() > limits::kMaxExtractedTextBytes) {
            *log << "Warning: text limit of " << limits::kMaxExtractedTextBytes << " bytes reached.\n";
            return;
        }
    }
}

}  // namespace brisel
