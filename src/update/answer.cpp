/*
 * Turns an answer's body into a JSON object and reads text fields from it, reporting bad JSON and
 * wrong types alike as Error. DecodeAnswer comes first: TextField relies on getting an object.
 */
#include "update/answer.h"

#include "util/error.h"

namespace marbek::update {

namespace {

// nlohmann prefixes its messages with "[json.exception.parse_error.101] "; users need not see it.
std::string WithoutExceptionId(const std::string& text) {
  // "[json.exception.parse_error.101] parse error" becomes "parse error"; a text without the
  // bracketed start or without "] " stays whole.
  if (text.empty() || text.front() != '[') return text;
  size_t end = text.find("] ");
  return end == std::string::npos ? text : text.substr(end + 2);
}

}  // namespace

nlohmann::json DecodeAnswer(const std::string& body) {
  nlohmann::json answer;
  try {
    answer = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    throw Error(WithoutExceptionId(e.what()));
  }
  // A bare null counts as an object without fields, so TextField then gives empty text for every
  // key.
  if (answer.is_null()) return nlohmann::json::object();
  if (!answer.is_object()) throw Error(fmt::format("cannot decode answer: a {} instead of an object", answer.type_name()));
  return answer;
}

std::string TextField(const nlohmann::json& answer, const char* key) {
  auto it = answer.find(key);
  if (it == answer.end() || it->is_null()) return "";
  if (!it->is_string()) throw Error(fmt::format("cannot decode answer: \"{}\" is a {}, not a text", key, it->type_name()));
  return it->get<std::string>();
}

}  // namespace marbek::update
