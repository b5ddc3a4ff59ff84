#include "window/SearchQuery.h"

#include "store/IndexSql.h"

#include <QRegularExpression>
#include <QStringList>

namespace brwindow {

namespace {

// Statement numbers of the table (store/IndexSql.h).
constexpr qint32 kListAll = 6;
constexpr qint32 kCountAll = 7;
constexpr qint32 kListType = 8;
constexpr qint32 kCountType = 9;
constexpr qint32 kSnippet = 10;

const QString kOpenTag = QStringLiteral("<b><font color=\"#0000FF\">");
const QString kCloseTag = QStringLiteral("</font></b>");

// A name typed as one term ("example.com", "user@example.org", "3.14",
// "2022-01-01", "v2.0.1", "work_mem") searched as the phrase of its parts:
// the index's tokenizer splits it at these joints, and as separate terms its
// parts would match anywhere in a file, in any order. The phrase is
// tokenized by the same tokenizer, so its parts are exactly the words
// indexed.
bool isName(const QString& term)
{
    static const QRegularExpression joint(QStringLiteral("[\\p{L}\\p{Nd}][.@,\\-_][\\p{L}\\p{Nd}]"));
    return !term.contains(QLatin1Char('"')) && term.contains(joint);
}

// The longest run of letters and digits of a name that begins one of the
// tokens the tokenizer makes of it: the first run, or one after a blank or
// a joint that always splits ("." "@" "-" "_", or "," unless it stands
// between two digits, which the tokenizer keeps together as in "1,000").
QString longestLeadingPart(const QString& name)
{
    static const QRegularExpression runs(QStringLiteral("[\\p{L}\\p{Nd}]+"));
    QString best;
    for (auto it = runs.globalMatch(name); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const int at = m.capturedStart();
        bool leading = at == 0;
        if (at > 0) {
            const QChar joint = name[at - 1];
            if (joint == QLatin1Char(',')) {
                leading = !(at >= 2 && name[at - 2].isDigit() && name[at].isDigit());
            } else {
                leading = joint.isSpace() || joint == QLatin1Char('.') || joint == QLatin1Char('@') ||
                          joint == QLatin1Char('-') || joint == QLatin1Char('_');
            }
        }
        if (leading && m.capturedLength() > best.size())
            best = m.captured();
    }
    return best;
}

bool isPhrase(const QString& term) { return term.startsWith(QLatin1Char('"')); }

QString termOf(const QString& raw) { return isName(raw) ? QLatin1Char('"') + raw + QLatin1Char('"') : raw; }

// The terms of the words: blanks outside double quotes separate them.
QStringList splitTerms(const QString& words)
{
    QStringList terms;
    QString term;
    bool quoted = false;
    for (const QChar c : words) {
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        if (!quoted && c.isSpace()) {
            if (!term.isEmpty())
                terms << termOf(term);
            term.clear();
            continue;
        }
        term += c;
    }
    if (!term.isEmpty())
        terms << termOf(term);
    return terms;
}

// One term as the statement needs it. FTS4 binds a column filter to a
// single word only ("content:" before a phrase takes its first word, or is
// refused after an OR), so a phrase goes without one: the crc and ext
// columns hold one word each, and a phrase of two or more words can match
// nothing but the content. The statement's own "content: " stands before
// the first term; filter, when given, binds an alternative after an OR.
QString restrictedTerm(const QString& term, bool first, const QString& filter)
{
    const QString column = isPhrase(term) ? QString() : QStringLiteral("content:");
    if (!filter.isEmpty())
        return filter + QStringLiteral(" AND ") + column + term;
    return first ? term : column + term;
}

}  // namespace

QString stripTermMarks(const QString& words)
{
    QStringList out;
    for (QString term : words.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!isOperator(term)) {
            int begin = 0;
            while (begin < term.size() && term[begin] == QLatin1Char('^'))
                ++begin;
            int end = term.size();
            while (end > begin && term[end - 1] == QLatin1Char(':'))
                --end;
            term = term.mid(begin, end - begin);
        }
        if (!term.isEmpty())
            out << term;
    }
    return out.join(QLatin1Char(' '));
}

int namePartCount(const QString& term)
{
    if (!isName(term))
        return 0;
    static const QRegularExpression runs(QStringLiteral("[\\p{L}\\p{Nd}]+"));
    int parts = 0;
    for (auto it = runs.globalMatch(term); it.hasNext(); it.next())
        ++parts;
    return parts;
}

bool isOperator(const QString& term)
{
    static const QRegularExpression nearN(QStringLiteral("^NEAR(/[0-9]+)?$"));
    return term == QLatin1String("AND") || term == QLatin1String("OR") ||
           term == QLatin1String("NOT") || nearN.match(term).hasMatch();
}

QString matchLiteral(const QString& value)
{
    QString out = value;
    out.remove(QChar(0));
    out.replace(QLatin1Char('\''), QLatin1String("''"));
    return out;
}

QString foldWhiteSpace(const QString& words)
{
    static const QRegularExpression runs(QStringLiteral("\\s{1,}"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    QString out = words;
    out.replace(runs, QStringLiteral(" "));
    return out;
}

QString restrictToContent(const QString& words) { return restrictToContent(words, QString()); }

QString restrictToContent(const QString& words, const QString& filter)
{
    const QStringList terms = splitTerms(words);
    QStringList out;
    bool alternative = false;
    for (int i = 0; i < terms.size(); ++i) {
        const QString& term = terms[i];
        if (isOperator(term)) {
            out << term;
            alternative = alternative || term == QLatin1String("OR");
        } else {
            out << restrictedTerm(term, i == 0, alternative ? filter : QString());
            alternative = false;
        }
    }
    // The statement makes its last term a prefix with a "*" after it. A
    // typed name is matched whole, its last part too ("example.com" finds
    // example.com and example.com.au, never "example committees"); after
    // the phrase's closing quote FTS would read that "*" as a word of its
    // own, which no file holds. So the phrase is followed by a term it
    // implies for the "*" to fall on: its longest part that begins a token,
    // as a prefix of that token. A long part expands to few words, where
    // the whole name as a prefix ("example com*") reads every word that
    // begins with its last part.
    if (!terms.isEmpty() && isPhrase(terms.back()) && !out.isEmpty()) {
        const QString& phrase = terms.back();
        QString part = longestLeadingPart(phrase.mid(1, phrase.size() - 2));
        if (part.isEmpty())
            part = phrase.mid(1, phrase.size() - 2);
        out << QStringLiteral("content:") + part;
    }
    // Keep a leading blank: the words reach the statement as the user folded
    // them, and "content:  x" parses like "content: x".
    QString joined = out.join(QLatin1Char(' '));
    if (!words.isEmpty() && words.front().isSpace())
        joined.prepend(QLatin1Char(' '));
    return joined;
}

QString wordsLiteral(const QString& words, const QString& filter)
{
    return matchLiteral(restrictToContent(words, filter));
}

bool isAllTypes(const QString& typeFilter)
{
    return typeFilter == QLatin1String("*") || typeFilter == QLatin1String("*.*");
}

SearchStatements searchStatements(const QString& words, const QString& typeFilter)
{
    if (isAllTypes(typeFilter)) {
        const QString w = wordsLiteral(words);
        return {indexSql(kCountAll).arg(w), indexSql(kListAll).arg(w)};
    }
    const QString t = matchLiteral(typeFilter);
    const QString filtered = wordsLiteral(words, QStringLiteral("ext:") + typeFilter);
    return {indexSql(kCountType).arg(t, filtered), indexSql(kListType).arg(t, filtered)};
}

QString snippetStatement(qint64 crc, const QString& words)
{
    return indexSql(kSnippet).arg(QString(QChar(kSnippetOpenMark)), QString(QChar(kSnippetCloseMark)),
                                  QString::number(crc),
                                  wordsLiteral(words, QStringLiteral("crc:") + QString::number(crc)));
}

QString snippetToHtml(const QString& marked)
{
    QString html = marked.toHtmlEscaped();
    html.replace(QChar(kSnippetOpenMark), kOpenTag);
    html.replace(QChar(kSnippetCloseMark), kCloseTag);
    return html;
}

}  // namespace brwindow
