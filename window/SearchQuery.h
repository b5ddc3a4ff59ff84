// The text of the window's search and snippet statements, built from the
// statement table (store/IndexSql.h) and the user's words.
//
// The user's words and the type filter end up inside the single-quoted MATCH
// text of a statement, so every value passes through matchLiteral, and the
// markers of a statement are filled in one pass: a value that contains "%2"
// is never substituted again. Pure functions; any thread.
#pragma once

#include <QString>

namespace brwindow {

// value made safe inside a single-quoted SQL literal: every single quote
// doubled, NUL characters removed (SQLite would end the statement text there).
QString matchLiteral(const QString& value);

// The words with the marks of FTS syntax that the user means as part of
// nothing taken off their terms: a ":" after a term (which would name a
// column) and a "^" before it (which would bind it to the first word of a
// document). "dpkg:" and "^dpkg" search dpkg, as "dpkg" does. A term of
// marks only is dropped; "." and "@" inside a term stay (the tokenizer
// splits there). Words are blank-separated, as the window's clean-up left
// them.
QString stripTermMarks(const QString& words);

// How many parts (runs of letters and digits) a term typed as a name has
// ("example.com": 2); 0 for a term that is no name (a plain word, a phrase).
int namePartCount(const QString& term);

// Whether term is one of the FTS operators AND, OR, NOT and NEAR (NEAR/n).
bool isOperator(const QString& term);

// Runs of white space (Unicode white space included: U+3000, U+00A0) folded
// to one blank; nothing trimmed.
QString foldWhiteSpace(const QString& words);

// The words with every term restricted to the content column. The statements
// put "content: " before the first term only; without a column for each
// later term FTS4 matches it in any column, so "report pdf" would find every
// PDF by its ext column. A term is a run of non-blank characters, or a
// double-quoted phrase kept whole; the FTS operators AND, OR, NOT and NEAR
// (NEAR/n) stay operators.
QString restrictToContent(const QString& words);

// As above, with filter (a MATCH condition such as "ext:pdf") also put in
// front of every term that follows an OR. The statements write their own
// filter before the first term only, and OR binds more loosely than AND, so
// "ext: pdf AND content: alpha OR content:beta" would find beta in files of
// every type; restricted, it reads "... alpha OR ext:pdf AND content:beta".
QString restrictToContent(const QString& words, const QString& filter);

// The MATCH value of the words: restricted to content (and, when filter is
// not empty, every OR alternative to filter), then quoted.
QString wordsLiteral(const QString& words, const QString& filter = QString());

// True for the type filters that mean all types ("*" and "*.*").
bool isAllTypes(const QString& typeFilter);

// The count and list statements of one drive search: statements 7 and 6 for
// all types, else 9 and 8 with the type filter, which then binds every OR
// alternative of the words.
struct SearchStatements {
    QString count;
    QString list;
};
SearchStatements searchStatements(const QString& words, const QString& typeFilter);

// The snippet marks put into the snippet statement: control characters that
// no tokenizer keeps, so that they survive HTML escaping and are turned into
// the highlight only afterwards.
constexpr char16_t kSnippetOpenMark = u'\x01';
constexpr char16_t kSnippetCloseMark = u'\x02';

// Statement 10 for one file's key and the words, with the control marks;
// every OR alternative is bound to the key, so the snippet is of that file.
QString snippetStatement(qint64 crc, const QString& words);

// The snippet as tooltip HTML: the file's text HTML-escaped (a document that
// contains "<img src=...>" must never make the window load anything), then
// the marks replaced by the blue bold highlight.
QString snippetToHtml(const QString& marked);

}  // namespace brwindow
