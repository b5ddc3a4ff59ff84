// The tables and charts of iWork documents, as the text pass collects them.
// A table becomes one line per row, its cells separated by tabs and padded
// to the table's column count; a chart becomes its name and the names of
// its rows or columns, one per line. Both are positioned elements: in
// Numbers sheets and Keynote slides they collect their own text, which the
// sheet or slide places by position when it ends; in Pages a table writes
// straight into the text around it.
//
// The handlers that build them, and those that collect the cell styles and
// formats deciding how cell values are shown, are added to the text pass's
// map by registerIWorkTableHandlers (declared in IWorkContent.h).
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "readers/iwork/IWorkCellFormat.h"
#include "readers/iwork/TextualElement.h"

namespace brisel {

struct IWorkContent;

// Both records write through their text pass, which counts the bytes every
// handler writes; the pass must outlive them.

class Table final : public TextualElement {
public:
    explicit Table(IWorkContent& content);

    // The cell value is the current output while a cell is read.
    bool holds(const std::string* s) const override { return s == &text || s == &cell.value; }

    // Ends the current cell: a tab, or at the end of a row the tabs that
    // pad it to the column count (while the pass's padding budget lasts)
    // and a line break, written to output.
    void endCell();

    int column_count = 0;
    // Cells ended in the current row.
    int column_counter = 0;
    // Set while a proxied cell group is read: its cells are collected by
    // id, and only one of them is written when the group ends.
    bool proxy = false;
    IWorkCell cell;
    std::map<std::string, std::string> proxied_texts;  // by cell id
    std::string cell_id;
    // The cell counts of the rows announced so far, the current row first.
    std::deque<int> row_lengths;

private:
    IWorkContent& content_;
};

class Chart final : public TextualElement {
public:
    explicit Chart(IWorkContent& content) : content_(content) {}

    // Writes the names of the rows (direction 0) or of the columns
    // (direction 1), at most name_limit of them unless it is -1, each on a
    // line of its own, to text; empties both lists.
    void renderNames();

    int name_limit = -1;
    int direction = 0;
    bool in_column_names = false;
    bool in_row_names = false;
    std::vector<std::string> row_names;
    std::vector<std::string> column_names;

private:
    IWorkContent& content_;
};

}  // namespace brisel
