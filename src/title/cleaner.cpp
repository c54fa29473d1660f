#include <re2/re2.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "title/first_occurrence.h"
#include "title/title.h"
#include "title/unicode_case.h"
#include "util/text.h"

namespace marbek::title {

namespace {

// Characters that every match of a pattern must contain. Cleaning only ever deletes text or
// shortens a run of blanks, so a character missing from the name never shows up later, and a
// step whose needed characters are missing can be skipped without changing the result.
enum Need : unsigned {
  kNone = 0,
  kDigit = 1u << 0,     // an ASCII digit
  kNonASCII = 1u << 1,  // a byte >= 0x80: Japanese counters, full-width brackets, U+3000
  kParen = 1u << 2,     // an ASCII opening bracket
  kDash = 1u << 3,      // an ASCII hyphen-minus
};

unsigned Contents(std::string_view s) {
  unsigned has = kNone;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      has |= kDigit;
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      has |= kNonASCII;
    } else if (c == '(') {
      has |= kParen;
    } else if (c == '-') {
      has |= kDash;
    }
  }
  return has;
}

// A removal step of the cleaner, with what every match of its pattern contains: the
// characters in `needs` and, unless empty, the ASCII text `word` (its letters in any case).
// The letters of the words have no case partners outside ASCII (unlike k and s, which also
// match the Kelvin sign and the long s), so an ASCII case-insensitive search finds them in
// every match.
struct Rule {
  const char* pattern;
  unsigned needs;
  const char* word;
};

// Japanese pack sizes and sales words, then English counts and pack words (in this order).
constexpr Rule kCountRules[] = {
    // 2g×50袋
    {R"(\d+(?:ｇ|g|ml)?\s*[×x]\s*\d+(?:個|枚|袋|本|箱|パック|ケース)(?:セット|入り?)?)", kDigit | kNonASCII, ""},
    // (100個入)
    {R"([（(]\d+(?:枚|個|袋|本|箱|パック|ケース|粒|錠|包)入り?[）)])", kDigit | kNonASCII, ""},
    {R"(\d+(?:枚|個|袋|本|箱|パック|ケース)セット)", kDigit | kNonASCII, ""},
    {R"(\d+(?:枚|個|袋|本|杯|箱|パック|ケース|粒|錠|包)入り?)", kDigit | kNonASCII, ""},
    {R"((?:大容量|お徳用|お得用|業務用|増量|特大))", kNonASCII, ""},
    // (30 Days / 2 Tablets per Day)
    {R"((?i)\(\d+\s+\w+\s*/\s*\d+\s+\w+\s+per\s+\w+\))", kParen | kDigit, "per"},
    // (12 Pieces), (Trial Size), (5g each), (100 ml)
    {R"((?i)\(\s*(?:\d+\s*(?:pieces?|sheets?|bags?|sticks?|capsules?|packs?|bars?|pairs?|counts?|tablets?|sachets?|rolls?|shares?)[\s\w]*|trial\s+size|\d+g\s+each|\d+(?:\.\d+)?\s*(?:g|kg|ml|oz|l|cc|fl\.?\s*oz))\s*\))",
     kParen, ")"},
    {R"((?i)\s*-?\s*total\s+length\s+approx\.?\s*\d+\s*cm)", kDigit, "total"},
    {R"((?i)\s*-?\s*\d+g\s+large\s+pack)", kDigit, "large"},
    // " - 30 Sticks"
    {R"((?i)\s*-\s+\d+[\s-]*(?:shares?\s+pack|pieces?|packs?|capsules?|sticks?|bags?|bars?|counts?|tablets?|sachets?|shares?)(?:\s+(?:set|pack))?\b)",
     kDash | kDigit, ""},
    // " - 100ml"
    {R"((?i)\s*-\s+\d+(?:\.\d+)?\s*(?:g|kg|ml|cc|fl\.?\s*oz)\b)", kDash | kDigit, ""},
    {R"((?i)\b(?:pack|set|box|case)\s+of\s+\d+\b)", kDigit, "of"},
    {R"((?i)\b\d+[\s-]*count\b)", kDigit, "count"},
    {R"((?i)\b(?:qty|quantity)\s*:?\s*\d+\b)", kDigit, "q"},
    {R"((?i)\b(?:multi[\s-]?pack|value\s+pack|bulk\s+pack|family\s+pack|economy\s+pack|bonus\s+pack)\b)", kNone, "pac"},
    // "12 pieces x 3 bags": a multiplication sign in front goes with its count, or "x" is left.
    {R"((?i)(?:\s+[×x]\s*)?\b\d+[\s-]*(?:pieces?|packs?|bags?|sticks?|sheets?|capsules?|bars?|pairs?|counts?|tablets?|sachets?|rolls?|shares?\s+pack|shares?)(?:\s+(?:set|pack))?\b)",
     kDigit, ""},
    {R"((?i)\b\d+(?:\.\d+)?\s*fl\.?\s*oz\b)", kDigit, "oz"},
};

// Weights and volumes; a figure right after "SPF" is a sun-protection rating and stays.
constexpr const char* kQuantity = R"((?i)\b(\d+(?:\.\d+)?)\s*(g|kg|ml|mL|oz|l|cc|lbs?|ounces?)\b)";
constexpr const char* kMultiplier = R"((?i)\s*[×x]\s*\d+\b)";
constexpr const char* kEmptyBrackets = R"([（(]\s*[）)])";
constexpr const char* kBlanksBeforeBracket = R"(\s{2,}（)";
constexpr const char* kBlankRun = R"(\s{2,})";
constexpr const char* kTrailingDash = R"(\s*[-–—]\s*$)";
constexpr const char* kTrailingBar = R"(\s*\|\s*$)";
constexpr const char* kTrailingComma = R"(\s*,\s*$)";

constexpr size_t kCountRuleCount = std::size(kCountRules);

std::unique_ptr<RE2> Compile(const char* pattern) {
  RE2::Options options;  // UTF-8, leftmost-first, Perl classes in their ASCII meaning
  options.set_log_errors(false);
  auto re = std::make_unique<RE2>(pattern, options);
  // The patterns are constants of the program: one that does not compile is a build fault.
  if (!re->ok()) std::abort();
  return re;
}

struct Patterns {
  std::unique_ptr<RE2> counts[kCountRuleCount];
  std::unique_ptr<RE2> quantity = Compile(kQuantity);
  std::unique_ptr<RE2> multiplier = Compile(kMultiplier);
  std::unique_ptr<RE2> empty_brackets = Compile(kEmptyBrackets);
  std::unique_ptr<RE2> blanks_before_bracket = Compile(kBlanksBeforeBracket);
  std::unique_ptr<RE2> blank_run = Compile(kBlankRun);
  std::unique_ptr<RE2> trailing_dash = Compile(kTrailingDash);
  std::unique_ptr<RE2> trailing_bar = Compile(kTrailingBar);
  std::unique_ptr<RE2> trailing_comma = Compile(kTrailingComma);

  Patterns() {
    for (size_t i = 0; i < kCountRuleCount; ++i) counts[i] = Compile(kCountRules[i].pattern);
  }
};

// Compiled on first use, once per process; RE2 objects are safe to share between threads.
const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// Replaces every non-overlapping match, scanning left to right, by `replacement`, except the
// matches that `keep` vetoes. An empty match right after the previous match is skipped, as
// usual for global replacement. Returns whether the text changed.
template <typename Keep>
bool ReplaceMatches(const RE2& re, std::string_view replacement, Keep keep, std::string* s) {
  std::string_view text(*s);
  // The new text is made in a buffer kept from call to call, which then takes the old text's
  // place: names come by the hundred thousand, and allocating per step is a good part of
  // their cost.
  thread_local std::string out;
  out.clear();
  size_t pos = 0;
  size_t last_end = std::string_view::npos;
  bool changed = false;
  re2::StringPiece piece;
  while (pos <= text.size() && re.Match(text, pos, text.size(), RE2::UNANCHORED, &piece, 1)) {
    std::string_view m(piece);
    size_t start = static_cast<size_t>(m.data() - text.data());
    if (m.empty() && start == last_end) {
      size_t len = 1;
      if (start < text.size()) util::DecodeRune(text, start, &len);
      out.append(text.substr(pos, start + len - pos));
      pos = start + len;
      continue;
    }
    out.append(text.substr(pos, start - pos));
    if (keep(m)) {
      out.append(m);
    } else {
      out.append(replacement);
      changed = true;
    }
    pos = start + m.size();
    last_end = pos;
  }
  if (!changed) return false;
  if (pos < text.size()) out.append(text.substr(pos));
  s->swap(out);
  return true;
}

bool Replace(const RE2& re, std::string_view replacement, std::string* s) {
  return ReplaceMatches(re, replacement, [](std::string_view) { return false; }, s);
}

// Every non-overlapping match, left to right (the patterns given to it never match empty).
std::vector<std::string_view> FindAll(const RE2& re, std::string_view text) {
  std::vector<std::string_view> found;
  re2::StringPiece piece;
  size_t pos = 0;
  while (pos < text.size() && re.Match(text, pos, text.size(), RE2::UNANCHORED, &piece, 1) && !piece.empty()) {
    found.emplace_back(piece);
    pos = static_cast<size_t>(piece.data() - text.data()) + piece.size();
  }
  return found;
}

// Whether the up to four bytes in front of position `at` of `text`, upper-cased, hold "SPF".
bool AfterSPF(std::string_view text, size_t at) {
  if (at == std::string_view::npos) return false;
  size_t n = std::min<size_t>(at, 4);
  return UpperCase(text.substr(at - n, n)).find("SPF") != std::string::npos;
}

// Names are short; the batched search only pays off on long texts.
constexpr size_t kLongText = 1024;

// A quantity match is decided by the first place its text occurs in the text as it stood
// before quantities were removed: it stays when "SPF" stands right in front of that place.
// Every match with the same text gets the same answer.
void RemoveQuantities(const RE2& re, bool batched, std::string* s) {
  // The text is only replaced once every match has been decided, so the views stay valid.
  std::string_view before(*s);
  if (!batched || before.size() <= kLongText) {
    ReplaceMatches(re, "", [before](std::string_view m) { return AfterSPF(before, before.find(m)); }, s);
    return;
  }
  std::vector<std::string_view> found = FindAll(re, before);
  if (found.empty()) return;
  std::unordered_map<std::string_view, size_t> first = FirstOccurrences(before, found);
  ReplaceMatches(re, "", [&](std::string_view m) { return AfterSPF(before, first.at(m)); }, s);
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "x 3" in "Max 3 Hair Clips", "Xbox 360" or "Detox 30 Tea" ends a word: a match that starts
// with x directly after a letter stays. " x 3" and "×3" are multipliers and go.
void RemoveMultipliers(const RE2& re, std::string* s) {
  std::string_view text(*s);
  auto ends_word = [text](std::string_view m) {
    size_t at = static_cast<size_t>(m.data() - text.data());
    return (m[0] == 'x' || m[0] == 'X') && at > 0 && IsAsciiLetter(text[at - 1]);
  };
  ReplaceMatches(re, "", ends_word, s);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// Whether `word` (lower-case ASCII) occurs in s, ASCII letters compared in any case.
bool ContainsWord(std::string_view s, std::string_view word) {
  if (word.empty()) return true;
  auto same = [](char a, char b) { return AsciiLower(a) == b; };
  return std::search(s.begin(), s.end(), word.begin(), word.end(), same) != s.end();
}

// Whether two blanks (in the pattern sense) stand side by side.
bool HasBlankRun(std::string_view s) {
  for (size_t i = 1; i < s.size(); ++i) {
    if (IsBlank(s[i]) && IsBlank(s[i - 1])) return true;
  }
  return false;
}

// The last byte before any trailing blanks, or NUL.
char LastNonBlank(std::string_view s) {
  size_t end = s.size();
  while (end > 0 && IsBlank(s[end - 1])) --end;
  return end > 0 ? s[end - 1] : '\0';
}

// Decides whether a step must run. With `every_step` set, no step is ever skipped and every
// search is the plain one: the direct reading of the rules, which the tests compare the
// shortcuts against.
class Gate {
 public:
  Gate(std::string_view name, bool every_step) : every_step_(every_step), has_(Contents(name)) {}

  bool Has(unsigned needs) const { return every_step_ || (has_ & needs) == needs; }
  bool HasAny(unsigned needs) const { return every_step_ || (has_ & needs) != 0; }
  bool Allows(bool may_match) const { return every_step_ || may_match; }
  bool every_step() const { return every_step_; }

 private:
  bool every_step_;
  unsigned has_;
};

// `s` with its ASCII letters in lower case.
void AsciiLowerInto(std::string_view s, std::string* out) {
  out->resize(s.size());
  std::transform(s.begin(), s.end(), out->begin(), AsciiLower);
}

void RemoveCounts(const Patterns& p, const Gate& gate, std::string* s) {
  // The words are looked up in a lower-case copy, made again only after a step changed the text.
  thread_local std::string lower;
  bool stale = true;
  for (size_t i = 0; i < kCountRuleCount; ++i) {
    const Rule& rule = kCountRules[i];
    if (!gate.Has(rule.needs)) continue;
    if (!gate.every_step() && rule.word[0] != '\0') {
      if (stale) AsciiLowerInto(*s, &lower);
      stale = false;
      if (lower.find(rule.word) == std::string::npos) continue;
    }
    if (Replace(*p.counts[i], "", s)) stale = true;
  }
}

void RemoveQuantitiesAndMultipliers(const Patterns& p, const Gate& gate, std::string* s) {
  if (!gate.Has(kDigit)) return;
  RemoveQuantities(*p.quantity, !gate.every_step(), s);
  // "×" is not ASCII.
  if (gate.HasAny(kNonASCII) || gate.Allows(ContainsWord(*s, "x"))) RemoveMultipliers(*p.multiplier, s);
}

void TidyBlanks(const Patterns& p, const Gate& gate, std::string* s) {
  if (gate.HasAny(kParen | kNonASCII)) Replace(*p.empty_brackets, "", s);
  if (gate.Has(kNonASCII) && gate.Allows(HasBlankRun(*s))) Replace(*p.blanks_before_bracket, "（", s);
  if (gate.Allows(HasBlankRun(*s))) Replace(*p.blank_run, " ", s);
  // A space in front of an ideographic space goes; the ideographic space stays.
  if (s->find(" \u3000") != std::string::npos) *s = util::ReplaceAll(*s, " \u3000", "\u3000");
}

// One trailing dash, then one bar, then one comma (each with its surrounding blanks).
void RemoveTrailingSeparators(const Patterns& p, const Gate& gate, std::string* s) {
  char last = LastNonBlank(*s);
  // "–" and "—" end in the bytes 0x93 and 0x94.
  if (gate.Allows(last == '-' || last == '\x93' || last == '\x94')) Replace(*p.trailing_dash, "", s);
  if (gate.Allows(LastNonBlank(*s) == '|')) Replace(*p.trailing_bar, "", s);
  if (gate.Allows(LastNonBlank(*s) == ',')) Replace(*p.trailing_comma, "", s);
}

// Line breaks and tabs of a multi-line spreadsheet cell, as blanks.
void FoldLineBreaks(std::string* s) {
  for (char& c : *s) {
    if (c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\f') c = ' ';
  }
}

std::string Clean(std::string_view name, bool every_step) {
  const Patterns& p = patterns();
  const Gate gate(name, every_step);
  std::string s(name);
  FoldLineBreaks(&s);
  RemoveCounts(p, gate, &s);
  RemoveQuantitiesAndMultipliers(p, gate, &s);
  TidyBlanks(p, gate, &s);
  RemoveTrailingSeparators(p, gate, &s);
  if (gate.Allows(HasBlankRun(s))) Replace(*p.blank_run, " ", &s);
  return std::string(util::TrimSpace(s));
}

}  // namespace

std::string CleanTitle(std::string_view name) { return Clean(name, false); }

std::string CleanTitleEveryStep(std::string_view name) { return Clean(name, true); }

}  // namespace marbek::title
