/*
 * Turns Json trees into text and text back into trees. Encode walks a value recursively and
 * appends to one string; its depth carries both the indent level and the layout, zero starting an
 * indented document and a negative depth a single line. ListEncoder runs the same walk at depth 1
 * and writes the outer brackets itself, which is why its text matches EncodeJSON on the whole
 * array. Library exceptions raised while parsing are rethrown as Error.
 */
#include "store/json.h"

#include <charconv>
#include <cmath>

#include "util/error.h"
#include "util/text.h"

namespace marbek::store {

namespace {

// ASCII is handled a byte at a time and everything above it a decoded rune at a time.
void EncodeString(const std::string& s, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  out->push_back('"');
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': *out += "\\\""; break;
        case '\\': *out += "\\\\"; break;
        case '\n': *out += "\\n"; break;
        case '\r': *out += "\\r"; break;
        case '\t': *out += "\\t"; break;
        case '<': case '>': case '&':
          *out += "\\u00";
          out->push_back(kHex[c >> 4]);
          out->push_back(kHex[c & 0xF]);
          break;
        default:
          if (c < 0x20) {
            *out += "\\u00";
            out->push_back(kHex[c >> 4]);
            out->push_back(kHex[c & 0xF]);
          } else {
            out->push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    size_t len;
    char32_t r = util::DecodeRune(s, i, &len);
    // A genuine U+FFFD takes three bytes in UTF-8, so the length tells it from a decoding failure;
    // the genuine one is copied as it is.
    if (r == 0xFFFD && len == 1) {
      *out += "\\ufffd";  // a byte that is not UTF-8
    } else if (r == 0x2028 || r == 0x2029) {
      *out += r == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out->append(s, i, len);
    }
    i += len;
  }
  out->push_back('"');
}

// A negative depth writes everything on one line.
void Indent(int depth, std::string* out) {
  if (depth < 0) return;
  out->push_back('\n');
  out->append(static_cast<size_t>(depth) * 2, ' ');
}

// A negative depth must stay negative: -1 + 1 would be 0 and switch nested values to the indented
// layout.
int Deeper(int depth) { return depth < 0 ? depth : depth + 1; }

void Encode(const Json& v, int depth, std::string* out) {
  switch (v.type()) {
    case Json::value_t::null: *out += "null"; break;
    case Json::value_t::boolean: *out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: *out += std::to_string(v.get<int64_t>()); break;
    case Json::value_t::number_unsigned: *out += std::to_string(v.get<uint64_t>()); break;
    case Json::value_t::number_float: *out += FormatFloat(v.get<double>()); break;
    case Json::value_t::string: EncodeString(v.get_ref<const std::string&>(), out); break;
    case Json::value_t::array: {
      if (v.empty()) {
        *out += "[]";
        break;
      }
      out->push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out->push_back(',');
        first = false;
        Indent(Deeper(depth), out);
        Encode(item, Deeper(depth), out);
      }
      Indent(depth, out);
      out->push_back(']');
      break;
    }
    case Json::value_t::object: {
      if (v.empty()) {
        *out += "{}";
        break;
      }
      out->push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out->push_back(',');
        first = false;
        Indent(Deeper(depth), out);
        EncodeString(it.key(), out);
        *out += depth < 0 ? ":" : ": ";
        Encode(it.value(), Deeper(depth), out);
      }
      Indent(depth, out);
      out->push_back('}');
      break;
    }
    default: throw Error("json: unsupported value");
  }
}

}  // namespace

std::string FormatFloat(double v) {
  if (!std::isfinite(v)) throw Error(fmt::format("json: unsupported value: {}", v));
  // Zero is settled first, since it lies below 1e-6 and would otherwise come out in scientific
  // form.
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  double a = std::fabs(v);
  char buf[64];
  bool sci = a < 1e-6 || a >= 1e21;
  auto res = std::to_chars(buf, buf + sizeof buf, v, sci ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (sci) {
    // "7.5e-08" -> "7.5e-8", as the usual JSON writers print it.
    size_t e = s.find('e');
    // to_chars writes at least two exponent digits, so at most one leading zero needs dropping;
    // "1e+21" has none and stays.
    if (e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0' && e + 3 < s.size()) s.erase(e + 2, 1);
  }
  return s;
}

std::string EncodeJSON(const Json& value) {
  std::string out;
  Encode(value, 0, &out);
  return out;
}

void ListEncoder::Add(const Json& item) {
  // Empty text doubles as the mark that no item was added yet: the first item opens the bracket,
  // later ones add a comma.
  text_.push_back(text_.empty() ? '[' : ',');
  Indent(1, &text_);
  Encode(item, 1, &text_);
}

std::string ListEncoder::Finish() {
  if (text_.empty()) return "[]";
  Indent(0, &text_);
  text_.push_back(']');
  return std::move(text_);
}

std::string EncodeJSONLine(const Json& value) {
  std::string out;
  Encode(value, -1, &out);
  return out;
}

Json ParseJSON(const std::string& text) { return ParseJSON(text, nullptr); }

Json ParseJSON(const std::string& text, const Json::parser_callback_t& keep) {
  try {
    return Json::parse(text, keep);
  } catch (const Json::exception& e) {  // syntax errors, and numbers beyond a double (out_of_range)
    std::string msg = e.what();
    // The library's messages start with a bracketed id, as in "[json.exception.parse_error.101]
    // parse error ..."; only what follows "] " is kept.
    size_t close = msg.find("] ");
    if (close != std::string::npos) msg = msg.substr(close + 2);
    throw Error(msg);
  }
}

}  // namespace marbek::store
