#include "input/csv.h"

#include "util/error.h"

namespace marbek::input {

namespace {

class Parser {
 public:
  explicit Parser(std::string_view data) : d_(data) {}

  std::vector<Record> Run() {
    std::vector<Record> records;
    size_t expected = 0;
    while (pos_ < d_.size()) {
      if (AtLineEnd()) {  // blank line
        SkipLineEnd();
        continue;
      }
      size_t start_line = line_;
      Record rec = ReadRecord(start_line);
      if (records.empty()) {
        expected = rec.size();
      } else if (rec.size() != expected) {
        throw Error(fmt::format("record on line {}: wrong number of fields", start_line));
      }
      records.push_back(std::move(rec));
    }
    return records;
  }

 private:
  bool AtLineEnd() const {
    return d_[pos_] == '\n' || (d_[pos_] == '\r' && pos_ + 1 < d_.size() && d_[pos_ + 1] == '\n');
  }

  void SkipLineEnd() {
    pos_ += d_[pos_] == '\r' ? 2 : 1;
    ++line_;
    line_start_ = pos_;
  }

  [[noreturn]] void Fail(size_t start_line, const char* what) const {
    size_t column = pos_ - line_start_ + 1;
    if (start_line != line_) {
      throw Error(fmt::format("record on line {}; parse error on line {}, column {}: {}", start_line, line_, column, what));
    }
    throw Error(fmt::format("parse error on line {}, column {}: {}", line_, column, what));
  }

  Record ReadRecord(size_t start_line) {
    Record rec;
    for (;;) {
      rec.push_back(d_[pos_] == '"' ? ReadQuoted(start_line) : ReadBare(start_line));
      if (pos_ >= d_.size()) return rec;
      if (d_[pos_] == ',') {
        ++pos_;
        if (pos_ >= d_.size()) {  // trailing comma at end of input: one more empty field
          rec.emplace_back();
          return rec;
        }
        continue;
      }
      SkipLineEnd();
      return rec;
    }
  }

  std::string ReadBare(size_t start_line) {
    size_t begin = pos_;
    while (pos_ < d_.size()) {
      char c = d_[pos_];
      if (c == ',' || AtLineEnd()) break;
      if (c == '"') Fail(start_line, "bare \" in non-quoted field");
      ++pos_;
    }
    std::string_view field = d_.substr(begin, pos_ - begin);
    // A lone carriage return before the end of input belongs to the line ending.
    if (pos_ >= d_.size() && !field.empty() && field.back() == '\r') field.remove_suffix(1);
    return std::string(field);
  }

  std::string ReadQuoted(size_t start_line) {
    ++pos_;  // opening quote
    std::string out;
    for (;;) {
      if (pos_ >= d_.size()) Fail(start_line, "extraneous or missing \" in quoted-field");
      char c = d_[pos_];
      if (c == '"') {
        if (pos_ + 1 < d_.size() && d_[pos_ + 1] == '"') {
          out += '"';
          pos_ += 2;
          continue;
        }
        ++pos_;
        if (pos_ >= d_.size() || d_[pos_] == ',' || AtLineEnd()) return out;
        if (d_[pos_] == '\r' && pos_ + 1 == d_.size()) {
          ++pos_;
          return out;
        }
        Fail(start_line, "extraneous or missing \" in quoted-field");
      }
      if (c == '\r' && pos_ + 1 < d_.size() && d_[pos_ + 1] == '\n') {
        out += '\n';
        pos_ += 2;
        ++line_;
        line_start_ = pos_;
        continue;
      }
      if (c == '\n') {
        ++line_;
        line_start_ = pos_ + 1;
      }
      out += c;
      ++pos_;
    }
  }

  std::string_view d_;
  size_t pos_ = 0;
  size_t line_ = 1;
  size_t line_start_ = 0;
};

bool NeedsQuotes(const std::string& f) {
  return f.find_first_of(",\"\r\n") != std::string::npos;
}

}  // namespace

std::vector<Record> ParseCSV(std::string_view data) { return Parser(data).Run(); }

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
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += '\n';
  return out;
}

}  // namespace marbek::input
