/*
 * Turns CSV text into records, and a record back into a CSV line. One cursor moves over the text:
 * the run loop skips blank lines, reads a record field by field, checks its width against the
 * first record's and hands it to the callback. The bare and quoted field readers leave the cursor
 * on a separator, on a line end or at the end of the data, and the record reader relies on that to
 * choose its next step. The line counters serve the error positions.
 */
#include "input/csv.h"

#include <functional>

#include "util/error.h"

namespace marbek::input {

namespace {

class Parser {
 public:
  Parser(std::string_view data, char separator) : d_(data), sep_(separator) {}

  // Calls `on_record` for each record; the record object is reused between calls.
  void Run(const std::function<void(const Record&, size_t)>& on_record) {
    Record rec;
    size_t expected = 0;
    size_t index = 0;
    while (pos_ < d_.size()) {
      // Like Go's encoding/csv: a carriage return that ends the input is dropped, which leaves a
      // blank line when it follows a line feed ("...\n\r").
      if (d_[pos_] == '\r' && pos_ + 1 == d_.size()) break;
      if (AtLineEnd()) {  // blank line
        SkipLineEnd();
        continue;
      }
      // Taken before reading, since a quoted field that spans lines moves line_ on.
      size_t start_line = line_;
      ReadRecord(start_line, &rec);
      if (index == 0) {
        expected = rec.size();
      } else if (rec.size() != expected) {
        throw Error(fmt::format("record on line {}: wrong number of fields", start_line));
      }
      on_record(rec, index++);
    }
  }

  // Needs pos_ inside the data. A carriage return without a line feed after it is no line end.
  bool AtLineEnd() const {
    return d_[pos_] == '\n' || (d_[pos_] == '\r' && pos_ + 1 < d_.size() && d_[pos_ + 1] == '\n');
  }

  void SkipLineEnd() {
    pos_ += d_[pos_] == '\r' ? 2 : 1;
    ++line_;
    line_start_ = pos_;
  }

  [[noreturn]] void Fail(size_t start_line, const char* what) const {
    // Counted in bytes from 1: in a,b"c the stray quote is at offset 3, so column 4.
    size_t column = pos_ - line_start_ + 1;
    if (start_line != line_) {
      throw Error(fmt::format("record on line {}; parse error on line {}, column {}: {}", start_line, line_, column, what));
    }
    throw Error(fmt::format("parse error on line {}, column {}: {}", line_, column, what));
  }

  void ReadRecord(size_t start_line, Record* rec) {
    size_t n = 0;
    for (;;) {
      // Strings from the previous record are reused; n counts the fields of this one.
      if (n == rec->size()) rec->emplace_back();
      std::string& field = (*rec)[n++];
      if (d_[pos_] == '"') {
        ReadQuoted(start_line, &field);
      } else {
        ReadBare(start_line, &field);
      }
      if (pos_ >= d_.size()) break;
      if (d_[pos_] == sep_) {
        ++pos_;
        if (pos_ >= d_.size()) {  // trailing comma at end of input: one more empty field
          if (n == rec->size()) rec->emplace_back();
          (*rec)[n++].clear();
          break;
        }
        continue;
      }
      SkipLineEnd();
      break;
    }
    // Drops fields left from a longer record. Without it, two fields after a record of three would
    // still count as three and pass the width check.
    rec->resize(n);
  }

  void ReadBare(size_t start_line, std::string* out) {
    size_t begin = pos_;
    while (pos_ < d_.size()) {
      char c = d_[pos_];
      if (c == sep_ || AtLineEnd()) break;
      if (c == '"') Fail(start_line, "bare \" in non-quoted field");
      ++pos_;
    }
    std::string_view field = d_.substr(begin, pos_ - begin);
    // A lone carriage return before the end of input belongs to the line ending.
    if (pos_ >= d_.size() && !field.empty() && field.back() == '\r') field.remove_suffix(1);
    out->assign(field);
  }

  void ReadQuoted(size_t start_line, std::string* out) {
    ++pos_;  // opening quote
    out->clear();
    for (;;) {
      if (pos_ >= d_.size()) Fail(start_line, "extraneous or missing \" in quoted-field");
      char c = d_[pos_];
      if (c == '"') {
        // A doubled quote stands for one: "a""b" reads as a"b.
        if (pos_ + 1 < d_.size() && d_[pos_ + 1] == '"') {
          *out += '"';
          pos_ += 2;
          continue;
        }
        ++pos_;
        if (pos_ >= d_.size() || d_[pos_] == sep_ || AtLineEnd()) return;
        if (d_[pos_] == '\r' && pos_ + 1 == d_.size()) {
          ++pos_;
          return;
        }
        Fail(start_line, "extraneous or missing \" in quoted-field");
      }
      // A CRLF inside quotes is stored as a single line feed; a lone carriage return is kept.
      if (c == '\r' && pos_ + 1 < d_.size() && d_[pos_ + 1] == '\n') {
        *out += '\n';
        pos_ += 2;
        ++line_;
        line_start_ = pos_;
        continue;
      }
      if (c == '\n') {
        ++line_;
        // The cursor is still on the line feed here, so the new line starts one byte further.
        line_start_ = pos_ + 1;
      }
      *out += c;
      ++pos_;
    }
  }

  std::string_view d_;
  char sep_;
  size_t pos_ = 0;
  size_t line_ = 1;
  size_t line_start_ = 0;
};

bool NeedsQuotes(const std::string& f) {
  return f.find_first_of(",\"\r\n") != std::string::npos;
}

}  // namespace

// Records ahead of a fault have already reached on_record when the Error is thrown.
void ForEachCSVRecord(std::string_view data, const std::function<void(const Record&, size_t)>& on_record,
                      char separator) {
  Parser(data, separator).Run(on_record);
}

std::vector<Record> ParseCSV(std::string_view data) {
  std::vector<Record> records;
  // Copied, because the parser overwrites rec with the next record.
  ForEachCSVRecord(data, [&](const Record& rec, size_t) { records.push_back(rec); });
  return records;
}

std::string FormatCSVRecord(const Record& record) {
  std::string out;
  for (size_t i = 0; i < record.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& f = record[i];
    if (!NeedsQuotes(f)) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      // Doubles an inner quote, which ReadQuoted folds back into one.
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += '\n';
  return out;
}

}  // namespace marbek::input
