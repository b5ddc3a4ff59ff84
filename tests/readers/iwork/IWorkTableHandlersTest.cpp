/*
 * Runs extractText() on small Pages and Numbers documents and compares the plain text that comes
 * out. String helpers build the XML for tables, cells and charts, document() wraps it in the root
 * element of the chosen kind, and extract() zips it, parses it and returns text, log and error
 * flag together. Two parameterised suites share the same case type, one for tables and one for
 * charts. The final test gives a table an enormous column count and measures how much padding is
 * written.
 */
#include "readers/iwork/IWorkTableHandlers.h"

#include <sstream>

#include <gtest/gtest.h>

#include "readers/iwork/IWorkParser.h"
#include "support/Limits.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBuilder.h"
#include "tests/support/Utf8Check.h"

namespace {

// Whole documents through the reader: tables, charts and styles as the text
// pass meets them. The fixtures are written from the element names the
// reader knows; no real iWork file is needed.
enum class Kind { Pages, Numbers };

// A Pages body sits in the body text storage, a Numbers body inside a single sheet. The wrapper
// does not check the body for balance, which SheetEndsInsideATable relies on: it closes the sheet
// itself, adds stray content and opens a new sheet for the closing tag appended here.
std::string document(Kind kind, const std::string& body)
{
    const char* ns = " xmlns:sf=\"http://developer.apple.com/namespaces/sf\""
                     " xmlns:sfa=\"http://developer.apple.com/namespaces/sfa\"";
    if (kind == Kind::Pages)
        return std::string("<?xml version=\"1.0\"?><sl:document xmlns:sl=\"sl\"") + ns +
               "><sf:text-storage sf:kind=\"body\">" + body + "</sf:text-storage></sl:document>";
    return std::string("<?xml version=\"1.0\"?><ls:document xmlns:ls=\"ls\"") + ns +
           "><ls:workspace>" + body + "</ls:workspace></ls:document>";
}

// Keeps the results of a run after the parser and the temporary directory are gone.
struct Outcome {
    std::string text;
    std::string log;
    bool error = false;
};

Outcome extract(Kind kind, const std::string& body)
{
    brtest::TempDir dir;
    const std::string path = dir.path() + (kind == Kind::Pages ? "/d.pages" : "/d.numbers");
    // A fatal assertion would need a function returning void, so a failed write is recorded here
    // and the run goes on.
    EXPECT_TRUE(brtest::writeZip(path, {{"index.xml", document(kind, body)}}));
    std::ostringstream log;
    brisel::IWorkParser parser(path);
    parser.setLogOutput(&log);
    Outcome run;
    run.text = parser.extractText(brisel::OutputStyle());
    // Checked here so that the UTF-8 rule holds for the output of each case, whatever text the
    // case expects.
    EXPECT_TRUE(brtest::isWellFormedUtf8(run.text));
    // Read after extractText(), because the flag reflects what happened during that call.
    run.error = parser.hasError();
    run.log = log.str();
    return run;
}

// The column count decides where rows break, since cells follow one another without row elements
// unless a case adds them. It has to fit the cells passed in: six cells in the default three
// columns make two rows.
std::string table(const std::string& inside, int columns = 3)
{
    return "<sf:tabular-info><sf:tabular-model><sf:grid><sf:columns sf:count=\"" +
           std::to_string(columns) + "\"/><sf:datasource>" + inside +
           "</sf:datasource></sf:grid></sf:tabular-model></sf:tabular-info>";
}

// Extra attributes go straight behind the tag name, so the argument must begin with a blank, as in
// " sfa:ID=\"c1\"". The text is put into an attribute unescaped and therefore must not hold quotes
// or bare ampersands.
std::string textCell(const std::string& text, const std::string& more = "")
{
    return "<sf:t" + more + "><sf:ct sfa:s=\"" + text + "\"/></sf:t>";
}

// A one-column table with a position, used to test ordering. It leaves out the model, grid and
// datasource elements that table() writes, so the column count stands directly under the table
// element.
std::string placedTable(int y, const std::string& text)
{
    return "<sf:tabular-info><sf:position sfa:x=\"0\" sfa:y=\"" + std::to_string(y) +
           "\"/><sf:columns sf:count=\"1\"/>" + textCell(text) + "</sf:tabular-info>";
}

// Styles the cases below name: "plain" without a number format, "money"
// with one of its own (stored under the inline prefix), "alias" naming that
// one, "dated" with a stored date pattern, "dur" with a duration pattern.
const char kStyles[] =
    "<sf:date-format sfa:ID=\"df\" sf:fmt=\"yyyy-MM-dd\"/>"
    "<sf:cell-style sfa:ID=\"plain\"/>"
    "<sf:cell-style sfa:ID=\"money\"><sf:number-format sf:format-type=\"1\""
    " sf:format-decimal-places=\"2\" sf:format-currency-code=\"USD\"/></sf:cell-style>"
    "<sf:cell-style sfa:ID=\"alias\">"
    "<sf:number-format-ref sfa:IDREF=\"Internet_format_number_money\"/></sf:cell-style>"
    "<sf:cell-style sfa:ID=\"dated\"><sf:date-format-ref sfa:IDREF=\"df\"/></sf:cell-style>"
    "<sf:cell-style sfa:ID=\"dur\"><sf:duration-format sf:fmt=\"mmm\"/></sf:cell-style>";

// Shared by the table and chart suites; the body is what goes inside document(), not a whole XML
// file.
struct DocumentCase {
    const char* name;
    Kind kind;
    std::string body;
    std::string expected;
};

void PrintTo(const DocumentCase& c, std::ostream* os) { *os << c.name; }

class IWorkTables : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(IWorkTables, BecomeTabSeparatedRows)
{
    const Outcome run = extract(GetParam().kind, GetParam().body);
    // Asserted before the text is compared, with the log attached, so that a parse failure is
    // reported with its cause and not just as differing text.
    EXPECT_FALSE(run.error) << run.log;
    EXPECT_EQ(GetParam().expected, run.text);
}

// Rows are filled up to the column count: two cells announced in a three-column table give
// "a\tb\t". Dates count seconds from 2001-01-01, so 46861, which is 13 h 1 min 1 s, reads 01:01
// PM. The duration 3725 is 1h 2m 5s by default and 62m when the style asks for minutes, the odd 5
// seconds being dropped. An unknown style name falls back to the default date form. Tables come
// out by their y position, and the two at 100 keep their document order ahead of the one at 200.
INSTANTIATE_TEST_SUITE_P(Cases, IWorkTables, ::testing::Values(
    DocumentCase{"NumbersTableStartsOnANewLine", Kind::Numbers,
                 table("<sf:grid-row sf:nc=\"2\"/>" + textCell("a") + textCell("b") +
                       "<sf:grid-row sf:nc=\"3\"/>" + textCell("a") + textCell("b") +
                       textCell("c")),
                 "\na\tb\t\na\tb\tc\n"},
    DocumentCase{"PagesTableStandsInTheText", Kind::Pages,
                 "<sf:p>Before</sf:p>" + table(textCell("x") + textCell("y"), 2) +
                     "<sf:p>After</sf:p>",
                 "Before\nx\ty\nAfter"},
    // The paragraphs of one cell stay on the cell's line, a blank apart.
    DocumentCase{"ParagraphsOfACell", Kind::Numbers,
                 table("<sf:t><sf:p>one</sf:p><sf:p>two</sf:p></sf:t>" + textCell("b"), 2),
                 "\none two\tb\n"},
    DocumentCase{"EmptyCellsTakeTheirColumn", Kind::Numbers,
                 table("<sf:g/><sf:n sf:v=\"5\"/><sf:s/><sf:cb/><sf:o/><sf:g></sf:g>"),
                 "\n\t5\t\n\t\t\n"},
    DocumentCase{"VisibleName", Kind::Numbers,
                 "<sf:tabular-info><sf:tabular-model sf:name=\"Costs &amp; fees\""
                 " sf:name-is-visible=\"true\"><sf:columns sf:count=\"1\"/>" +
                     textCell("v") + "</sf:tabular-model></sf:tabular-info>",
                 "\nCosts & fees\nv\n"},
    DocumentCase{"NameShownOnlyForExactlyTrue", Kind::Numbers,
                 "<sf:tabular-info><sf:tabular-model sf:name=\"T\" sf:name-is-visible=\"True\">"
                 "<sf:columns sf:count=\"1\"/>" +
                     textCell("v") + "</sf:tabular-model></sf:tabular-info>",
                 "\nv\n"},
    DocumentCase{"DateCells", Kind::Numbers,
                 kStyles + table("<sf:d sf:cell-date=\"46861\"/>"
                                 "<sf:d sf:cell-date=\"0\" sf:s=\"dated\"/>"
                                 "<sf:d sf:cell-date=\"0\" sf:s=\"missing\"/>"),
                 "\n01.01.2001 01:01 PM\t2001-01-01\t01.01.2001 12:00 AM\n"},
    DocumentCase{"DurationCells", Kind::Numbers,
                 kStyles + table("<sf:du sf:du=\"3725\"/><sf:du sf:du=\"3725\" sf:s=\"dur\"/>",
                                 2),
                 "\n1h 2m 5s\t62m\n"},
    DocumentCase{"NumberCells", Kind::Numbers,
                 kStyles + table("<sf:n sf:v=\"3.50\" sf:s=\"plain\"/>"
                                 "<sf:n sf:v=\"3.14159\" sf:s=\"money\"/>"
                                 "<sf:n sf:v=\"-1.5\" sf:s=\"alias\"/>"),
                 "\n3.50\t$3.14\t$1.50\n"},
    DocumentCase{"FormulaResults", Kind::Numbers,
                 kStyles + table("<sf:f sf:s=\"money\"><sf:fo/><sf:r><sf:rn sf:v=\"2\"/></sf:r>"
                                 "</sf:f>"
                                 "<sf:f sf:s=\"money\"><sf:r><sf:ct sfa:s=\"n/a\"/></sf:r></sf:f>"
                                 "<sf:f><sf:r><sf:rd sf:cell-date=\"46861\"/></sf:r></sf:f>"),
                 "\n$2.00\tn/a\t01.01.2001 01:01 PM\n"},
    DocumentCase{"ProxiedGroupWritesTheReferencedCell", Kind::Numbers,
                 table("<sf:pm>" + textCell("one", " sfa:ID=\"c1\"") +
                           textCell("two", " sfa:ID=\"c2\"") +
                           "<sf:g/><sf:proxied-cell-ref sfa:IDREF=\"c1\"/></sf:pm>" +
                           textCell("next"),
                       2),
                 "\none\tnext\n"},
    // A format given inside a cell changes its style for the later cells too.
    DocumentCase{"FormatThroughTheCellStyle", Kind::Numbers,
                 kStyles + table("<sf:n sf:v=\"0.5\" sf:s=\"plain\"><sf:number-format"
                                 " sfa:ID=\"pct\" sf:format-type=\"2\"/></sf:n>"
                                 "<sf:n sf:v=\"0.25\" sf:s=\"plain\"/>",
                                 2),
                 "\n50%\t25%\n"},
    DocumentCase{"CellsOutsideATableDoNothing", Kind::Pages,
                 "<sf:p>a<sf:n sf:v=\"9\"/><sf:ct sfa:s=\"x\"/><sf:g/>b</sf:p>", "ab"},
    DocumentCase{"StrayTableEndInPages", Kind::Pages,
                 "<sf:p>a</sf:p></sf:tabular-info><sf:tabular-info/><sf:p>b</sf:p>", "a\nb"},
    // The sheet ends with its table still open: nothing may still point
    // into the records it destroys.
    DocumentCase{"SheetEndsInsideATable", Kind::Numbers,
                 "<sf:tabular-info><sf:columns sf:count=\"1\"/>" + textCell("kept") +
                     "</ls:workspace><sf:n sf:v=\"9\"/><sf:p>z</sf:p><ls:workspace>",
                 "\nkept\nz\n"},
    DocumentCase{"TablesInReadingOrder", Kind::Numbers,
                 placedTable(200, "low") + placedTable(100, "high") + placedTable(100, "next"),
                 "\nhigh\n\nnext\n\nlow\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A suite of its own so that chart cases are reported separately, though they take the same route
// through extract().
class IWorkCharts : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(IWorkCharts, ListTheirNameAndSeries)
{
    const Outcome run = extract(GetParam().kind, GetParam().body);
    EXPECT_FALSE(run.error) << run.log;
    EXPECT_EQ(GetParam().expected, run.text);
}

// Direction 0 selects the three row names as series and 1 the single column name. The limit is an
// optional series count element, and the last argument is the markup meant to end the chart, which
// lets a case pass something that does not end it. The string called "stray" stands outside both
// name lists and must not appear in any output.
std::string chart(int direction, const std::string& limit, const std::string& close)
{
    return "<sf:chart-info><sf:chart-model><sf:formula-chart-model sf:chart-direction=\"" +
           std::to_string(direction) + "\"/>" + limit +
           "<sf:chart-name sfa:string=\"Sales\"/><sf:string sfa:string=\"stray\"/>"
           "<sf:chart-row_names><sf:string sfa:string=\"r1\"/><sf:string sfa:string=\"r2\"/>"
           "<sf:string sfa:string=\"r3\"/></sf:chart-row_names>"
           "<sf:chart-column_names><sf:string sfa:string=\"c1\"/></sf:chart-column_names>"
           "</sf:chart-model>" +
           close;
}

// The series count is an upper bound on the names listed: 2 gives r1 and r2, 9 gives all three,
// and -5 gives none. Without the element, the names are not cut. A closed chart ends with two
// blank lines after its last name, whereas one still open when the sheet ends yields its title
// alone, without series names even though the direction is 0.
INSTANTIATE_TEST_SUITE_P(Cases, IWorkCharts, ::testing::Values(
    DocumentCase{"RowNamesUpToTheSeriesCount", Kind::Numbers,
                 chart(0, "<sf:cached_series_count sfa:number=\"2\"/>", "</sf:chart-info>"),
                 "\nSales\nr1\nr2\n\n\n"},
    DocumentCase{"SeriesCountAboveTheNames", Kind::Numbers,
                 chart(0, "<sf:cached_series_count sfa:number=\"9\"/>", "</sf:chart-info>"),
                 "\nSales\nr1\nr2\nr3\n\n\n"},
    DocumentCase{"ColumnNames", Kind::Numbers, chart(1, "", "</sf:chart-info>"),
                 "\nSales\nc1\n\n\n"},
    DocumentCase{"OtherDirectionListsNoNames", Kind::Numbers, chart(2, "", "</sf:chart-info>"),
                 "\nSales\n\n\n"},
    DocumentCase{"NegativeSeriesCountListsNone", Kind::Numbers,
                 chart(1, "<sf:cached_series_count sfa:number=\"-5\"/>", "</sf:chart-info>"),
                 "\nSales\n\n\n"},
    // Only a closing tag ends a chart; its text still comes out with the
    // sheet's other elements.
    DocumentCase{"EmptyElementEndsNothing", Kind::Numbers, chart(0, "", "<sf:chart-info/>"),
                 "\nSales\n"},
    DocumentCase{"ChartTagsOutsideAChartDoNothing", Kind::Pages,
                 "<sf:p>a<sf:chart-name sfa:string=\"N\"/><sf:chart-row_names>"
                 "<sf:string sfa:string=\"r\"/></sf:chart-row_names></sf:chart-info>b</sf:p>",
                 "ab"}),
    [](const auto& info) { return std::string(info.param.name); });

// A few bytes of markup announce one-cell rows in a table of two billion
// columns; the padding stays within the document's budget and every value
// still comes out.
TEST(IWorkTables, HugeColumnCountIsPaddedWithinTheBudget)
{
    // 2147483647 is the largest 32-bit signed value. Each row holds one cell, so full padding
    // would take 2147483646 tabs per row.
    const Outcome run = extract(Kind::Numbers, table("<sf:grid-row sf:nc=\"1\"/>" + textCell("a") +
                                                     "<sf:grid-row sf:nc=\"1\"/>" + textCell("b"),
                                                 2147483647));
    ASSERT_FALSE(run.error) << run.log;
    const uint64_t padding = brisel::limits::kMaxIWorkTablePaddingBytes;
    // The five other bytes are the leading line break, "a", the break ending the first row, "b"
    // and the final break. This must be a fatal check, because the substr() calls below throw if
    // the text is shorter than their start position.
    ASSERT_EQ(padding + 5, run.text.size());
    EXPECT_EQ("\na", run.text.substr(0, 2));
    // The first byte after the tabs sits at 2 + padding, which shows that the first row used up
    // the entire budget.
    EXPECT_EQ(2 + padding, run.text.find_first_not_of('\t', 2));
    // With the budget spent, the second row gets no tabs, yet its value and line break are still
    // written.
    EXPECT_EQ("\nb\n", run.text.substr(2 + padding));
}

}  // namespace
