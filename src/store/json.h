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

// The same on one line, without blanks between the parts: one record of a journal.
std::string EncodeJSONLine(const Json& value);

// The shortest text that reads back as the same double ("40.5", "0", "7.5e-8", "1e+21").
std::string FormatFloat(double v);

// Parses JSON text; throws Error with a short reason on bad syntax.
Json ParseJSON(const std::string& text);

}  // namespace marbek::store
