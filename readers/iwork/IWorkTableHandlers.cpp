/*
 * Turns table, chart and cell format tags into plain text: cells become rows separated by tabs,
 * charts become lists of names. Handlers share one IWorkContent, read the current tag from it, and
 * mostly do nothing when the table, chart or style they belong to is not open. Text flows through
 * content.output, a pointer that an opening table or chart redirects and its end sets back. Cell
 * tags fill the table's one cell record, finishCell() formats, writes and resets it, and
 * Table::endCell() chooses between a tab and a line break. Styles and formats are kept by id, and
 * cells point at the stored records.
 */
#include "readers/iwork/IWorkTableHandlers.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "readers/iwork/IWorkContent.h"

namespace brisel {

namespace {

// A number format a cell style declares inline, without an id of its own,
// is stored under this prefix and the style's id.
const char kInlineNumberFormatPrefix[] = "Internet_format_number_";

// The current table, or none outside a table.
Table* tableOf(IWorkContent& content)
{
    return content.in_table ? content.current_table : nullptr;
}

Chart* chartOf(IWorkContent& content)
{
    return content.in_chart ? content.current_chart : nullptr;
}

IWorkCellStyle* cellStyleOf(IWorkContent& content)
{
    return content.in_cell_style ? content.current_cell_style : nullptr;
}

const std::string* attribute(const IWorkContent& content, const char* name)
{
    return content.tag.attribute(name);
}

// A cell inside a proxied group is known by its id.
void takeCellId(IWorkContent& content, Table& table)
{
    // Outside a group the id is not needed, since the cell's text goes straight to the table's
    // output.
    if (!table.proxy)
        return;
    if (const std::string* id = attribute(content, "sfa:ID"))
        table.cell_id = *id;
}

void takeCellStyle(IWorkContent& content, Table& table)
{
    const std::string* id = attribute(content, "sf:s");
    if (!id)
        return;
    // The cell keeps the address of the stored style and not a copy, so a format added to that
    // style before the cell ends still applies to it. An unknown id leaves the cell's style as it
    // was.
    auto it = content.cell_styles.find(*id);
    if (it != content.cell_styles.end())
        table.cell.style = &it->second;
}

// The raw value goes to the current output, which is the cell value while
// a cell is read.
void takeValue(IWorkContent& content, const char* name)
{
    // Replaces the value, where onCellText() appends. A tag without the attribute changes nothing,
    // so a value taken from an opening tag survives until the cell is finished.
    if (const std::string* value = attribute(content, name))
        *content.output = *value;
}

void finishCell(IWorkContent& content, Table& table)
{
    // Formatting waits for the end of the cell because its style, format and kind may be set by
    // tags nested in it.
    formatIWorkCellValue(table.cell);
    if (table.proxy)
        content.append(table.proxied_texts[table.cell_id], table.cell.value);
    else
        content.append(*table.output, table.cell.value);
    // The next cell starts as a plain number without a style; handlers for other kinds clear the
    // number flag themselves.
    table.cell.date = false;
    table.cell.duration = false;
    table.cell.number = true;
    table.cell.style = nullptr;
    table.cell.value.clear();
    if (!table.proxy)
        table.endCell();
}

// Tables.

void onTabularInfo(IWorkContent& content)
{
    if (content.tag.isOpen()) {
        auto created = std::make_unique<Table>(content);
        // The raw pointer stays good after the move, because moving a unique_ptr does not move the
        // object it owns.
        Table* table = created.get();
        content.elements.push_back(std::move(created));
        content.current_table = table;
        content.current_element = table;
        content.element_open = true;
        // In Pages a table is written in place, into the text around it, whose target is
        // remembered in table->output. In the other kinds it gathers in its own text, and its end
        // returns the output to the main text.
        if (content.document_kind == IWorkDocumentKind::Pages) {
            separateBlock(content);
            table->output = content.output;
        } else {
            table->output = &table->text;
            content.append(*table->output, '\n');
        }
        // Must follow the lines that save the old output, or a Pages table would lose the text it
        // has to return to.
        content.output = &table->cell.value;
        content.in_table = true;
        return;
    }
    if (content.document_kind == IWorkDocumentKind::Pages) {
        // A stray end without an open table has no surrounding text to
        // return to; the output stays where it is.
        if (!content.current_table)
            return;
        content.output = content.current_table->output;
    } else {
        content.output = &content.main_text;
    }
    // Only the current pointers are dropped; the table itself stays in the element list with its
    // text.
    content.in_table = false;
    content.element_open = false;
    content.current_table = nullptr;
    content.current_element = nullptr;
}

void onTabularModel(IWorkContent& content)
{
    Table* table = tableOf(content);
    if (!table)
        return;
    const std::string* name = attribute(content, "sf:name");
    const std::string* visible = attribute(content, "sf:name-is-visible");
    if (name && visible && *visible == "true")
        content.append(*table->output, *name + "\n");
}

// Row ends are worked out in Table::endCell() from cell counts, so this tag has nothing to add.
void onRows(IWorkContent&) {}

void onColumns(IWorkContent& content)
{
    Table* table = tableOf(content);
    if (!table)
        return;
    // The full width of the table: it ends a row when no announced row length is left, and sets
    // how far a short row is padded.
    if (const std::string* count = attribute(content, "sf:count"))
        table->column_count = parseIWorkInteger(*count);
}

void onGridRow(IWorkContent& content)
{
    Table* table = tableOf(content);
    if (!table)
        return;
    // Lengths queue up in document order, and endCell() takes one off the front as each announced
    // row is completed.
    if (const std::string* cells = attribute(content, "sf:nc"))
        table->row_lengths.push_back(parseIWorkInteger(*cells));
}

// Number and text-like cells whose value stands in "sf:v".
void onValueCell(IWorkContent& content)
{
    Table* table = tableOf(content);
    if (!table)
        return;
    // The attributes are read before the test for a close, so a tag that carries its value and
    // also ends the cell is finished with that value in place.
    takeCellId(content, *table);
    takeValue(content, "sf:v");
    takeCellStyle(content, *table);
    if (content.tag.isClose())
        finishCell(content, *table);
}

void onTextCell(IWorkContent& content)
{
    Table* table = tableOf(content);
    if (!table)
        return;
    if (content.tag.isOpen()) {
        // Text that follows goes to the cell until it is finished, and clearing the number flag
        // keeps it from being formatted as a number.
        content.output = &table->cell.value;
        table->cell.number = false;
        takeCellId(content, *table);
    } else {
        finishCell(content, *table);
    }
}

void onCellText(IWorkContent& content)
{
    if (!tableOf(content))
        return;
    // Appends, so several pieces of text build up one cell.
    if (const std::string* text = attribute(content, "sfa:s"))
        content.append(*content.output, *text);
    // A formula whose result is text is shown as that text.
    if (content.formula_pending)
        content.current_table->cell.number = false;
}

void onDateCell(IWorkContent& content)
{
    Table* table = tableOf(content);
    if (!table)
        return;
    takeCellId(content, *table);
    takeValue(content, "sf:cell-date");
    takeCellStyle(content, *table);
    if (content.tag.isClose()) {
        // The kind is set right before finishCell(), which formats by it and then sets it back to
        // number.
        table->cell.date = true;
        table->cell.number = false;
        finishCell(content, *table);
    }
}

void onDurationCell(IWorkContent& content)
{
    Table* table = tableOf(content);
    if (!table)
        return;
    takeCellId(content, *table);
    takeValue(content, "sf:du");
    takeCellStyle(content, *table);
    if (content.tag.isClose()) {
        table->cell.duration = true;
        table->cell.number = false;
        finishCell(content, *table);
    }
}

void onFormulaCell(IWorkContent& content)
{
    Table* table = tableOf(content);
    if (!table)
        return;
    takeCellStyle(content, *table);
    takeCellId(content, *table);
    // Result tags nested in the formula fill the cell's value between its opening and its end. The
    // pending flag lets onCellText() know that its text is such a result.
    if (content.tag.isOpen()) {
        content.formula_pending = true;
    } else {
        finishCell(content, *table);
        content.formula_pending = false;
    }
}

// The cached results of a formula cell.
void onResultNumber(IWorkContent& content)
{
    // The kind needs no change here, since finishCell() leaves the cell marked as a number.
    if (tableOf(content))
        takeValue(content, "sf:v");
}

void onResultDate(IWorkContent& content)
{
    Table* table = tableOf(content);
    const std::string* value = attribute(content, "sf:cell-date");
    if (!table || !value)
        return;
    *content.output = *value;
    // Only the value and its kind are set; writing the cell is left to the end of the enclosing
    // formula.
    table->cell.date = true;
    table->cell.number = false;
}

void onResultDuration(IWorkContent& content)
{
    Table* table = tableOf(content);
    const std::string* value = attribute(content, "sf:du");
    if (!table || !value)
        return;
    *content.output = *value;
    table->cell.duration = true;
    table->cell.number = false;
}

// Cells without a value still take their column.
void onEmptyCell(IWorkContent& content)
{
    Table* table = tableOf(content);
    // Inside a group an empty cell takes no column, as the group takes its own when it ends.
    if (table && content.tag.isClose() && !table->proxy)
        table->endCell();
}

// A group holds several cells but shows one: the text filed under the id that was set last, by a
// cell or by a reference. With cells a and b holding "1" and "2" and then a reference to a, the
// table gets "1" and moves on by one column.
void onProxiedGroup(IWorkContent& content)
{
    Table* table = tableOf(content);
    if (!table)
        return;
    if (content.tag.isOpen()) {
        table->proxy = true;
        return;
    }
    // Cleared before finishCell() runs, so that the chosen text goes to the table's output and its
    // column is counted.
    table->proxy = false;
    content.output = &table->cell.value;
    // An id with no text filed under it gives an empty cell, which still takes its column.
    auto it = table->proxied_texts.find(table->cell_id);
    if (it != table->proxied_texts.end())
        content.append(*content.output, it->second);
    // The filed text was formatted when its own cell ended, so it must not be formatted again as a
    // number.
    table->cell.number = false;
    finishCell(content, *table);
    // Emptied so that a later group reusing an id does not get this group's text in front of its
    // own.
    table->proxied_texts.clear();
}

void onProxiedCellRef(IWorkContent& content)
{
    Table* table = tableOf(content);
    if (!table || !table->proxy)
        return;
    if (const std::string* id = attribute(content, "sfa:IDREF"))
        table->cell_id = *id;
}

// Charts.

void onChartInfo(IWorkContent& content)
{
    if (content.tag.isOpen()) {
        auto created = std::make_unique<Chart>(content);
        Chart* chart = created.get();
        content.elements.push_back(std::move(created));
        content.current_chart = chart;
        content.current_element = chart;
        // Unlike a table in Pages, a chart gathers in its own text whatever the document kind, and
        // its end always returns the output to the main text.
        content.output = &chart->text;
        content.append(*content.output, '\n');
        content.in_chart = true;
        content.element_open = true;
        return;
    }
    Chart* chart = chartOf(content);
    // A tag that neither opens nor closes a chart is ignored, as is a closing tag without an open
    // chart.
    if (content.tag.kind != IWorkTokenKind::TagClose || !chart)
        return;
    // The names are written only now, when the direction and the limit inside the chart have been
    // read, and ahead of the blank line that ends it.
    chart->renderNames();
    content.append(*content.output, "\n\n");
    content.output = &content.main_text;
    content.in_chart = false;
    content.element_open = false;
    content.current_chart = nullptr;
    content.current_element = nullptr;
}

void onFormulaChartModel(IWorkContent& content)
{
    Chart* chart = chartOf(content);
    if (!chart)
        return;
    if (const std::string* direction = attribute(content, "sf:chart-direction"))
        chart->direction = parseIWorkInteger(*direction);
}

void onCachedSeriesCount(IWorkContent& content)
{
    Chart* chart = chartOf(content);
    if (!chart)
        return;
    if (const std::string* limit = attribute(content, "sfa:number"))
        chart->name_limit = parseIWorkInteger(*limit);
}

void onChartName(IWorkContent& content)
{
    Chart* chart = chartOf(content);
    if (!chart)
        return;
    // The title goes out at once and so stands before the row or column names, which are held back
    // until the chart closes.
    if (const std::string* name = attribute(content, "sfa:string"))
        content.append(chart->text, *name + "\n");
}

void onChartRowNames(IWorkContent& content)
{
    if (Chart* chart = chartOf(content))
        chart->in_row_names = content.tag.isOpen();
}

void onChartColumnNames(IWorkContent& content)
{
    if (Chart* chart = chartOf(content))
        chart->in_column_names = content.tag.isOpen();
}

void onChartString(IWorkContent& content)
{
    Chart* chart = chartOf(content);
    const std::string* name = attribute(content, "sfa:string");
    if (!chart || !name)
        return;
    // Strings outside both name lists are dropped.
    if (chart->in_row_names)
        chart->row_names.push_back(*name);
    if (chart->in_column_names)
        chart->column_names.push_back(*name);
}

// Cell styles and formats. A style or format changed through a cell's style
// pointer changes the stored record, so it holds for every later cell of
// that style.

void onCellStyle(IWorkContent& content)
{
    // The record is created when the id is first seen and reused after that, so a style met again
    // keeps the formats it had.
    if (const std::string* id = attribute(content, "sfa:ID")) {
        content.current_cell_style = &content.cell_styles[*id];
        content.current_cell_style->id = *id;
    }
    // A tag that does not open an element still registers its style through the id above, but
    // leaves no style current, so formats that follow are not put on it.
    if (!content.current_cell_style || !content.tag.isOpen()) {
        content.in_cell_style = false;
        content.current_cell_style = nullptr;
    } else {
        content.in_cell_style = true;
    }
}

void takePatternRef(IWorkContent& content, const std::map<std::string, std::string>& patterns,
                    std::string IWorkCellStyle::*format)
{
    IWorkCellStyle* style = cellStyleOf(content);
    const std::string* id = attribute(content, "sfa:IDREF");
    if (!style || !id)
        return;
    // The reference is resolved on the spot: only a pattern declared earlier is found, and an
    // unknown id leaves the style's format alone.
    auto it = patterns.find(*id);
    if (it != patterns.end())
        style->*format = it->second;
}

void onDateFormatRef(IWorkContent& content)
{
    takePatternRef(content, content.date_patterns, &IWorkCellStyle::date_format);
}

void onDurationFormatRef(IWorkContent& content)
{
    takePatternRef(content, content.duration_patterns, &IWorkCellStyle::duration_format);
}

void onNumberFormatRef(IWorkContent& content)
{
    IWorkCellStyle* style = cellStyleOf(content);
    const std::string* id = attribute(content, "sfa:IDREF");
    if (!style || !id)
        return;
    auto it = content.number_formats.find(*id);
    // Unlike date and duration patterns, which are copied, a number format is pointed at, so later
    // changes to the stored format show in this style too.
    if (it != content.number_formats.end())
        style->number_format = &it->second;
}

void takePattern(IWorkContent& content, std::map<std::string, std::string>& patterns,
                 std::string IWorkCellStyle::*format)
{
    const std::string* fmt = attribute(content, "sf:fmt");
    const std::string pattern = fmt ? *fmt : std::string();
    // A missing or empty pattern must not wipe out one that is already set.
    if (pattern.empty())
        return;
    if (const std::string* id = attribute(content, "sfa:ID"))
        patterns[*id] = pattern;
    // An open style takes the pattern first; otherwise it goes to the style of the current cell,
    // if that cell has one. The copy filed under the id above is kept in either case.
    if (IWorkCellStyle* style = cellStyleOf(content)) {
        style->*format = pattern;
    } else if (Table* table = tableOf(content)) {
        if (table->cell.style)
            table->cell.style->*format = pattern;
    }
}

void onDateFormat(IWorkContent& content)
{
    takePattern(content, content.date_patterns, &IWorkCellStyle::date_format);
}

void onDurationFormat(IWorkContent& content)
{
    takePattern(content, content.duration_patterns, &IWorkCellStyle::duration_format);
}

void onNumberFormat(IWorkContent& content)
{
    IWorkCellStyle* style = cellStyleOf(content);
    const std::string* id = attribute(content, "sfa:ID");
    IWorkNumberFormat* format = nullptr;
    // The format is filed under its own id or, failing that, under a key made from the open style:
    // style "s1" gives "Internet_format_number_s1". That keeps the inline formats of different
    // styles apart. With neither there is no key, and the tag is ignored.
    if (id)
        format = &content.number_formats[*id];
    else if (style)
        format = &content.number_formats[kInlineNumberFormatPrefix + style->id];
    if (!format)
        return;
    Table* table = tableOf(content);
    // Here the current cell's style comes before an open style, the reverse of the order in
    // takePattern().
    if (table && table->cell.style)
        table->cell.style->number_format = format;
    else if (style)
        style->number_format = format;
    // Each attribute is taken by itself, so one that is absent keeps what the record already held.
    if (const std::string* type = attribute(content, "sf:format-type"))
        format->format_type = parseIWorkInteger(*type);
    if (const std::string* places = attribute(content, "sf:format-decimal-places"))
        format->decimal_places = parseIWorkInteger(*places);
    if (const std::string* code = attribute(content, "sf:format-currency-code"))
        format->currency_code = *code;
    if (const std::string* text = attribute(content, "sf:format-string"))
        format->format_string = *text;
}

}  // namespace

// Nothing is reserved up front: a small compressed file can open thousands
// of tables, and a reserve each would multiply its size.
Table::Table(IWorkContent& content) : content_(content) {}

// Counts the finished cell and writes what follows it. With four columns and an announced row
// length of two, the first cell is followed by a tab; the second reaches the length, so two tabs
// of padding and a line break follow and the counter returns to zero.
void Table::endCell()
{
    // Held below the maximum: a row whose announced length never comes
    // counts on for as long as the document has cells.
    if (column_counter < std::numeric_limits<int>::max())
        ++column_counter;
    bool row_ends = false;
    // An announced length decides alone while any is queued; the column count ends rows only once
    // the queue is empty.
    if (!row_lengths.empty()) {
        if (row_lengths.front() == column_counter) {
            row_lengths.pop_front();
            row_ends = true;
        }
    } else {
        row_ends = column_counter == column_count;
    }
    if (!row_ends) {
        content_.append(*output, '\t');
        return;
    }
    if (column_count > column_counter) {
        const uint64_t wanted = static_cast<uint64_t>(column_count - column_counter);
        // The allowance belongs to the content object, so all its tables draw on the same one and
        // a huge column count cannot swell the text without bound. With ten tabs wanted and three
        // left, three are written and later rows get none, though they still end in a line break.
        const uint64_t padding = std::min(wanted, content_.table_padding_left);
        content_.table_padding_left -= padding;
        content_.append(*output, std::string(static_cast<size_t>(padding), '\t'));
    }
    content_.append(*output, '\n');
    column_counter = 0;
}

void Chart::renderNames()
{
    const std::vector<std::string>* names = nullptr;
    // Direction 1 lists the column names and 0 the row names; any other value writes no names.
    if (direction == 1)
        names = &column_names;
    else if (direction == 0)
        names = &row_names;
    if (names) {
        size_t count = names->size();
        // A limit of -1 means no limit, and other negative values count as zero. A limit of two
        // keeps the first two of five names, and one above the size keeps them all.
        if (name_limit != -1)
            count = std::min(count, static_cast<size_t>(std::max(name_limit, 0)));
        for (size_t i = 0; i < count; ++i)
            content_.append(text, (*names)[i] + "\n");
    }
    // Both lists are emptied, including the one that was not written.
    row_names.clear();
    column_names.clear();
}

void registerIWorkTableHandlers(IWorkHandlerMap& handlers)
{
    const std::pair<const char*, IWorkHandler> table[] = {
        {"sf:tabular-info", onTabularInfo},
        {"sf:tabular-model", onTabularModel},
        {"sf:rows", onRows},
        {"sf:columns", onColumns},
        {"sf:grid-row", onGridRow},
        {"sf:n", onValueCell},
        {"sf:sl", onValueCell},
        {"sf:st", onValueCell},
        {"sf:t", onTextCell},
        {"sf:ct", onCellText},
        {"sf:d", onDateCell},
        {"sf:du", onDurationCell},
        {"sf:f", onFormulaCell},
        {"sf:rn", onResultNumber},
        {"sf:rd", onResultDate},
        {"sf:rdu", onResultDuration},
        {"sf:s", onEmptyCell},
        {"sf:cb", onEmptyCell},
        {"sf:g", onEmptyCell},
        {"sf:o", onEmptyCell},
        {"sf:pm", onProxiedGroup},
        {"sf:proxied-cell-ref", onProxiedCellRef},
        {"sf:chart-info", onChartInfo},
        {"sf:formula-chart-model", onFormulaChartModel},
        {"sf:cached_series_count", onCachedSeriesCount},
        {"sf:chart-name", onChartName},
        {"sf:chart-row_names", onChartRowNames},
        {"sf:chart-column_names", onChartColumnNames},
        {"sf:string", onChartString},
        {"sf:cell-style", onCellStyle},
        {"sf:date-format-ref", onDateFormatRef},
        {"sf:duration-format-ref", onDurationFormatRef},
        {"sf:number-format-ref", onNumberFormatRef},
        {"sf:date-format", onDateFormat},
        {"sf:duration-format", onDurationFormat},
        {"sf:number-format", onNumberFormat},
    };
    // Assignment replaces a handler already registered under the same name, so the order in which
    // handler sets are registered into one map matters.
    for (const auto& entry : table)
        handlers[entry.first] = entry.second;
}

}  // namespace brisel
