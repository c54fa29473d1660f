#pragma once
// CSV tokenizer and writer: comma-separated, optional double quotes (doubled inside), quoted
// fields may span lines, blank lines skipped, every record as long as the first.

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace marbek::input {

using Record = std::vector<std::string>;

// Throws Error with the position of the fault, e.g. "record on line 3: wrong number of fields"
// or "parse error on line 2, column 5: bare \" in non-quoted field".
std::vector<Record> ParseCSV(std::string_view data);

// The same, one record at a time (record index from 0); the record object is reused. Excel's
// "Unicode text" puts tabs between the fields: `separator` '\t' reads it.
void ForEachCSVRecord(std::string_view data, const std::function<void(const Record&, size_t)>& on_record,
                      char separator = ',');

// One record as a CSV line ending in a line feed; fields with a comma, a double quote or a
// line break are quoted.
std::string FormatCSVRecord(const Record& record);

}  // namespace marbek::input
