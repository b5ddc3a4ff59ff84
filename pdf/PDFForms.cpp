/*
 * Finds form XObjects by resource name, bounds how they are drawn, and keeps their graphics state
 * apart from the page's. FormDrawing holds the answers and the budget for the whole document; a
 * FormScope adds its form to the open list that mayDraw reads and takes it off again at its end.
 * Scopes must therefore end in the reverse order of their start.
 */
#include "pdf/PDFForms.h"

#include <algorithm>
#include <ostream>

#include "extraction/Exception.h"
#include "pdf/PDFObject.h"
#include "support/Limits.h"

namespace brisel {
namespace pdf {

namespace {

PDFStream* lookUpForm(PDFDictionary* resources, const std::string& name)
{
    PDFDictionary* xobjects = resources ? resources->getObjAsDictionary("XObject") : nullptr;
    PDFStream* stream = xobjects ? xobjects->getObjAsStream(name) : nullptr;
    if (!stream || !stream->dictionary) return nullptr;
    PDFName* subtype = stream->dictionary->getObjAsName("Subtype");
    return subtype && subtype->text == "Form" ? stream : nullptr;
}

// The form's Matrix, identity when it has none of six elements.
void formMatrix(PDFStream& form, double* matrix)
{
    const double identity[6] = {1, 0, 0, 1, 0, 0};
    std::copy(identity, identity + 6, matrix);
    PDFArray* array = form.dictionary ? form.dictionary->getObjAsArray("Matrix") : nullptr;
    if (!array || array->size() != 6) return;
    // An element that is no number keeps its identity value: [2 0 0 /X 5 5] gives 2 0 0 1 5 5.
    for (int32_t k = 0; k < 6; ++k) matrix[k] = array->getValAsDouble(k, matrix[k]);
}

}  // namespace

PDFStream* FormDrawing::formNamed(PDFDictionary* resources, const std::string& name)
{
    auto key = std::make_pair(resources, name);
    auto known = named.find(key);
    if (known != named.end()) return known->second;
    PDFStream* form = nullptr;
    try {
        form = lookUpForm(resources, name);
    } catch (const Exception&) {
        // Taken as a name without a form.
    }
    // The key holds the dictionary's address, so the same name in two resource dictionaries gets
    // two entries.
    named.emplace(std::move(key), form);
    return form;
}

bool FormDrawing::mayDraw(PDFStream* form) const
{
    return !damaged.count(form) && std::find(open.begin(), open.end(), form) == open.end() &&
           open.size() < static_cast<size_t>(limits::kMaxPdfFormDepth);
}

bool FormDrawing::charge(PDFStream& form)
{
    // With a least charge of 100, a form of 5000 bytes costs 100 the first time and 5000 from then
    // on; one of 40 bytes costs 100 each time.
    const uint64_t bytes = drawn.insert(&form).second ? 0 : static_cast<uint64_t>(form.dataSize);
    const uint64_t cost = std::max(bytes, limits::kPdfFormDrawBytes);
    if (cost <= bytesLeft) {
        bytesLeft -= cost;
        return true;
    }
    // Dropping the remainder keeps a smaller form later on from slipping through after a larger
    // one was refused.
    bytesLeft = 0;
    if (!budgetSpent)
        log << "Warning: form XObject budget of " << limits::kMaxPdfFormBytes
            << " bytes spent; further forms are not drawn.\n";
    budgetSpent = true;
    return false;
}

FormScope::FormScope(FormDrawing& forms, PageState& page, PDFStream& form)
    : forms(forms), page(page), state(page.state), font(page.font), unsavedStates(page.unsavedStates)
{
    forms.open.push_back(&form);
    // The member list is still empty here, so the swap hands the form an empty stack and parks the
    // page's without copying.
    savedStates.swap(page.savedStates);
    page.unsavedStates = 0;
    double matrix[6];
    formMatrix(form, matrix);
    concatenate(page.state.ctm, matrix);
}

FormScope::~FormScope()
{
    page.state = state;
    page.font = font;
    // States the form saved and did not restore move into the member and are destroyed with the
    // scope.
    page.savedStates.swap(savedStates);
    page.unsavedStates = unsavedStates;
    forms.open.pop_back();
}

}  // namespace pdf
}  // namespace brisel
