/*
 * Checks a query in stages and words the first refusal it finds; an empty string lets the query
 * through. Length comes first, measured on the typed text and on the terms split at blanks, then
 * the lack of any term, then a leading "-" and the placing of operators.
 */
#include "window/QueryRefusal.h"

#include "support/Limits.h"
#include "window/SearchQuery.h"

#include <QCoreApplication>
#include <QLocale>
#include <QStringList>

namespace brwindow {

namespace {

// A free function has no tr of its own; this one looks texts up under the context CBRGUI, so their
// translations must be filed there.
QString tr(const char* text) { return QCoreApplication::translate("CBRGUI", text); }

QString number(int n) { return QLocale(QLocale::English).toString(n); }

QString lengthRefusal(const QString& typed, const QStringList& terms)
{
    using namespace brisel::limits;
    // A query of exactly the limit passes. This measures the text as typed, while the terms below
    // come from the cleaned words.
    if (typed.size() > kMaxQueryCharacters)
        return tr("The query is too long: it holds %1 characters, and a search takes at most %2.")
            .arg(number(typed.size()), number(kMaxQueryCharacters));
    if (terms.size() > kMaxQueryTerms)
        return tr("The query is too long: it holds %1 words and operators, and a search takes at most %2.")
            .arg(number(terms.size()), number(kMaxQueryTerms));
    for (const QString& term : terms) {
        const int parts = namePartCount(term);
        if (parts > kMaxNameParts) {
            const QString shown = term.size() > 40 ? term.left(40) + QStringLiteral("...") : term;
            // The three values go in through one arg call, so a "%2" inside the typed name is
            // shown as it stands.
            return tr("The name \"%1\" is too long: it has %2 parts, and a search takes names of at most %3.")
                .arg(shown, number(parts), number(kMaxNameParts));
        }
    }
    return QString();
}

// FTS reads a leading AND, OR or NEAR as a word and finds nearly nothing,
// refuses an operator at the end or two in a row, and searches the word
// after a "-" instead of leaving it out: each would show a result that is
// not what was asked.
QString syntaxRefusal(const QStringList& terms)
{
    const QString example = QStringLiteral("\"report NOT draft\"");
    for (int i = 0; i < terms.size(); ++i) {
        const QString& term = terms[i];
        if (!isOperator(term)) {
            if (term.startsWith(QLatin1Char('-')))
                return tr("A word cannot begin with \"-\": to leave out the files that hold a word, write NOT "
                          "before it, as in %1.")
                    .arg(example);
            continue;
        }
        if (i == 0 && term == QLatin1String("NOT"))
            return tr("A query cannot begin with NOT: NOT leaves out the files that hold the word after it, "
                      "so a word to search for must come first, as in \"report NOT draft\".");
        if (i == 0)
            return tr("A query cannot begin with %1: %1 needs a word on each side, as in %2.")
                .arg(term, QStringLiteral("\"report %1 draft\"").arg(term));
        // Position 0 has returned or moved on by now, so terms[i - 1] exists. In "report AND OR
        // draft" the AND at 1 passes, and the OR at 2 is refused together with it.
        if (isOperator(terms[i - 1]))
            return tr("\"%1 %2\" cannot be searched: each operator needs a word on each side, as in %3.")
                .arg(terms[i - 1], term, QStringLiteral("\"report %1 draft\"").arg(terms[i - 1]));
        if (i + 1 == terms.size())
            return tr("A query cannot end with %1: %1 needs a word on each side, as in %2.")
                .arg(term, QStringLiteral("\"report %1 draft\"").arg(term));
    }
    return QString();
}

}  // namespace

QString queryRefusal(const QString& typed, const QString& words)
{
    const QStringList terms = words.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QString refusal = lengthRefusal(typed, terms);
    // syntaxRefusal finds nothing to refuse in an empty list, so a query without terms has to be
    // caught before it.
    if (refusal.isEmpty() && terms.isEmpty())
        refusal = tr("Nothing to search for: the query holds no word.");
    if (refusal.isEmpty())
        refusal = syntaxRefusal(terms);
    return refusal;
}

}  // namespace brwindow
