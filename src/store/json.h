#pragma once
// The one JSON writer of the project. It writes the exact form of our files: two-space
// indent, keys in insertion order, <, >, & and U+2028/U+2029 escaped, every other character
// as it is, numbers in their shortest round-trip form (7.5e-8 below 1e-6).

#include <string>

#include <nlohmann/json.hpp>

namespace marbek::store {

using Json = nlohmann::ordered_json;

// Throws Error for a number that is NaN or infinite.
std::string EncodeJSON(const Json& value);

// Encodes a list one item at a time into the text EncodeJSON gives for the whole list, so
// that a long list of results need not be held as a Json tree as well.
class ListEncoder {
 public:
  // Room for about `bytes` of text, so that a long list is not copied as it grows.
  void Reserve(size_t bytes) { text_.reserve(bytes); }
  void Add(const Json& item);
  // The encoded list; the encoder is empty afterwards.
  std::string Finish();

 private:
  std::string text_;
};

// The same on one line, without blanks between the parts: one record of a journal.
std::string EncodeJSONLine(const Json& value);

// The shortest text that reads back as the same double ("40.5", "0", "7.5e-8", "1e+21").
std::string FormatFloat(double v);

// Parses JSON text; throws Error with a short reason on bad syntax.
Json ParseJSON(const std::string& text);
// The same, with a callback that decides for each value whether the tree keeps it.
Json ParseJSON(const std::string& text, const Json::parser_callback_t& keep);

}  // namespace marbek::store
