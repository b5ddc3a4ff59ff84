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

bool isOperator(const QString& term)
{
    static const QRegularExpression nearN(QStringLiteral("^NEAR(/[0-9]+)?$"));
    return term == QLatin1String("AND") || term == QLatin1String("OR") ||
           term == QLatin1String("NOT") || nearN.match(term).hasMatch();
}

// An unquoted term split at "." and "@" between letters or digits, as the
// index's tokenizer splits "gcs@debian.org": FTS binds a column filter to the
// first token of a term only, so the parts after it would also match the ext
// and crc columns ("notes.txt" every .txt file with "notes" in it). Each part
// becomes a term of its own, restricted like any other.
QStringList nameParts(const QString& term)
{
    static const QRegularExpression joint(QStringLiteral("(?<=[\\p{L}\\p{Nd}])[.@](?=[\\p{L}\\p{Nd}])"));
    if (term.contains(QLatin1Char('"')))
        return {term};
    return term.split(joint, Qt::SkipEmptyParts);
}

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
                terms << nameParts(term);
            term.clear();
            continue;
        }
        term += c;
    }
    if (!term.isEmpty())
        terms << nameParts(term);
    return terms;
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

bool startsWithNot(const QString& words)
{
    const QStringList terms = words.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return !terms.isEmpty() && terms.front() == QLatin1String("NOT");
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
        } else if (alternative && !filter.isEmpty()) {
            out << filter + QStringLiteral(" AND content:") + term;
            alternative = false;
        } else if (i == 0) {
            // The statement's own "content: " stands before the first term.
            out << term;
            alternative = false;
        } else {
            out << QStringLiteral("content:") + term;
            alternative = false;
        }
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
