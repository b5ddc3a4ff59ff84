// How iWork table cells show their raw values: the cell style and number
// format records that the content pass collects.
#pragma once

#include <string>

namespace brisel {

struct IWorkNumberFormat {
    int format_type = 0;  // 1 currency, 2 percentage, anything else a plain number
    std::string format_string;  // only searched for ";-" (negative numbers keep their sign)
    int decimal_places = 0;
    std::string currency_code;
};

struct IWorkCellStyle {
    // Points into the content pass's number-format map, whose records never
    // move; null when the style names no number format.
    IWorkNumberFormat* number_format = nullptr;
    std::string date_format = "dd.MM.yyyy hh:mm a";
    std::string duration_format = "hhh mmm sss";
    std::string id;
};

}  // namespace brisel
