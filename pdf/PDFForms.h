// Form XObjects as the content interpreter draws them: finding a form by its
// resource name, the bounds on drawing forms inside one another and on the
// work they cost, and the graphics state a drawing must leave as it found.
//
// A form is content of its own, read with the same interpreter as the page
// (PDFPages.cpp) every time "Do" names it. Everything here belongs to the
// extraction of one document on one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pdf/PDFFont.h"
#include "pdf/PDFTextLayout.h"
#include "support/Limits.h"

namespace brisel {
namespace pdf {

class PDFDictionary;
class PDFStream;

// What the forms of one document share while its pages are read.
class FormDrawing {
public:
    // fontsOf gives the fonts of a form's own Resources; log receives the
    // line about the budget.
    FormDrawing(std::function<const FontMap&(PDFDictionary*)> fontsOf, std::ostream& log)
        : fontsOf(std::move(fontsOf)), log(log)
    {
    }

    // The Form XObject that name stands for in resources (null for a name
    // that is missing, an image or any other kind, or objects that cannot
    // be loaded). The answer is kept, so that a name drawn again costs no
    // object loads and a damaged one is not tried again. Images are judged
    // by their dictionary alone: their data is never loaded.
    PDFStream* formNamed(PDFDictionary* resources, const std::string& name);

    // Whether form may be drawn now: not found damaged, not already being
    // drawn (a form that draws itself, directly or through others), not
    // nested deeper than limits::kMaxPdfFormDepth.
    bool mayDraw(PDFStream* form) const;

    // Takes one drawing of form (loaded) from the document's budget; false,
    // with one log line for the document, once the budget is spent. A
    // form's first drawing costs the least charge only: reading its content
    // once is what decoding it already cost, and the document's decoding is
    // bounded. Every further drawing costs its content's bytes.
    bool charge(PDFStream& form);

    // A form whose content could not be read is not drawn again.
    void markDamaged(PDFStream* form) { damaged.insert(form); }

    const std::function<const FontMap&(PDFDictionary*)> fontsOf;

private:
    friend class FormScope;

    std::ostream& log;
    // The forms being drawn, innermost last.
    std::vector<PDFStream*> open;
    std::set<PDFStream*> damaged;
    std::set<PDFStream*> drawn;
    std::map<std::pair<PDFDictionary*, std::string>, PDFStream*> named;
    uint64_t bytesLeft = limits::kMaxPdfFormBytes;
    bool budgetSpent = false;
};

// One drawing of a form, for as long as the object lives: the form counts as
// being drawn, and the page's graphics state gets the form's matrix on top
// of the current one. When it ends the state is as the drawing found it:
// the matrices and text parameters, the font (which "Q" alone keeps) and the
// saved states. The form gets a stack of saved states of its own, so that a
// "Q" too many in it cannot restore a state that the page saved.
class FormScope {
public:
    FormScope(FormDrawing& forms, PageState& page, PDFStream& form);
    ~FormScope();
    FormScope(const FormScope&) = delete;
    FormScope& operator=(const FormScope&) = delete;

private:
    FormDrawing& forms;
    PageState& page;
    TextState state;
    PDFFont* font;
    std::list<TextState> savedStates;
    size_t unsavedStates;
};

}  // namespace pdf
}  // namespace brisel
