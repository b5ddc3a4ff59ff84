// How the iWork reader shows a table cell's raw value: the style records a
// document declares (date and duration patterns, number formats) and the
// renderers that apply them.
//
// A cell holds a date as seconds since 2001-01-01 00:00:00, a duration as
// seconds and a number as its decimal text. The patterns use the letters of
// iWork's own format strings, and the calendar is computed here, without the
// C library's time functions and without any time zone, so that a document
// gives the same text on every machine. Nothing here depends on the
// process's locale. All functions are pure and safe on any thread.
#pragma once

#include <cstdint>
#include <string>

namespace brisel {

// A number format of the document (stored by id in the text pass's map).
struct IWorkNumberFormat {
    // 1 currency, 2 percentage, anything else a plain number.
    int32_t format_type = 0;
    // Only searched for ";-": with it a negative number keeps its sign.
    std::string format_string;
    int32_t decimal_places = 0;
    // "EUR" gives the euro sign, "USD" and "MXN" "$", others no sign.
    std::string currency_code;
};

// A cell style of the document (stored by id in the text pass's map).
struct IWorkCellStyle {
    // Points into the text pass's number-format map; none until a format
    // is named.
    IWorkNumberFormat* number_format = nullptr;
    std::string date_format = "dd.MM.yyyy hh:mm a";
    std::string duration_format = "hhh mmm sss";
    std::string id;
};

// The cell being read in a table: its kind, its style and its raw value.
// The flags are tested in the order duration, date, number; a cell with
// none of them set is a text cell.
struct IWorkCell {
    bool date = false;
    bool duration = false;
    bool number = true;
    // Points into the text pass's cell-style map; may be none.
    IWorkCellStyle* style = nullptr;
    std::string value;
};

// Replaces cell.value by the text the document shows for it. Never fails: a
// value that is not a number reads as 0.
void formatIWorkCellValue(IWorkCell& cell);

// seconds since 2001-01-01 00:00:00 written by an iWork date pattern: the
// runs of the letters d M y Y h m s a are fields ("dd", "MM", "yyyy", "hh",
// "mm", "a" ...), a run that is no field writes nothing, other characters
// are copied. Hours are on the 12-hour clock with an AM/PM marker.
std::string formatIWorkDate(const std::string& pattern, int32_t seconds);

// seconds written by an iWork duration pattern: a run of three or four h,
// m or s letters writes the hours, minutes or seconds left after the larger
// units, followed by its letter; any other run writes nothing, other
// characters are copied.
std::string formatIWorkDuration(const std::string& pattern, int32_t seconds);

// The integer at the start of text as a C strtol with base 0 reads it
// (blanks and a sign first; "0x" hexadecimal, a leading 0 octal), held to
// the signed 32-bit range the format's values have; 0 when there is none.
// Locale-free.
int32_t parseIWorkInteger(const std::string& text);

// The number at the start of text as a C strtod reads it in the "C"
// locale, whatever the process's locale is; 0 when there is none.
double parseIWorkDouble(const std::string& text);

}  // namespace brisel
