// The report page. Everything is inline (styles, script, the rows as data) and images are
// addressed relative to the run directory, so the folder can be zipped and opened anywhere,
// offline. The rows travel as one JSON block, each row's values in a fixed order (kRowFields),
// and the page's script draws the page of rows on view: a page of 30,000 products stays small
// and opens at once. Product names and page texts come from outside and may hold markup: the
// summary escapes them, the data block escapes every "<", and the script sets them as text.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>

#include <fmt/format.h>

#include "report/report.h"
#include "util/files.h"
#include "util/sha256.h"
#include "util/text.h"

namespace marbek::report {

namespace {

// The browser may load nothing but files beside the page, and run only the page's own two
// scripts, named by their digests: markup that slipped into a product's text could run nothing.
constexpr const char* kHead = R"(<!doctype html>
<html lang="ja"><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; script-src '{}' '{}'">
<meta name="viewport" content="width=device-width, initial-scale=1">
)";

constexpr const char* kStyle = R"(<style>
body{font:14px/1.4 system-ui,sans-serif;margin:16px;color:#222}
h1{font-size:20px;margin:0 0 8px}
.counts{display:flex;flex-wrap:wrap;gap:8px;margin:8px 0}
.counts div{border:1px solid #ccc;border-radius:6px;padding:6px 10px;background:#f7f7f7}
.counts b{font-size:18px;display:block}
.notes{background:#fff4d6;border:1px solid #e0b84c;padding:6px 10px;border-radius:6px}
.controls{margin:12px 0}
table{border-collapse:collapse;width:100%}
th,td{border-bottom:1px solid #ddd;padding:6px;vertical-align:top;text-align:left}
th{background:#eee;cursor:pointer;position:sticky;top:0}
td.num{text-align:right;white-space:nowrap}
td.code{white-space:nowrap}
td.workbook{max-width:12em;word-break:break-all}
td.names{min-width:16em}
td.warnings{min-width:14em}
img.cover{width:120px;height:120px;object-fit:contain;border:1px solid #ccc;cursor:zoom-in}
img.sub{width:44px;height:44px;object-fit:contain;border:1px solid #ddd;margin:2px;cursor:zoom-in}
.title{color:#555}
ul.warn{margin:0;padding-left:16px;color:#a40000}
#zoom{position:fixed;inset:0;background:rgba(0,0,0,.8);display:flex;align-items:center;justify-content:center}
#zoom[hidden]{display:none}
#zoom img{max-width:95vw;max-height:95vh;background:#fff}
.pager{margin:8px 0}
.pager button{min-width:2.4em;margin:0 2px}
.pager button[aria-current]{font-weight:bold;background:#333;color:#fff}
#failures a{margin-left:6px}
</style></head><body>
)";

// The failures block names so many ASINs of each cause; its link shows them all.
constexpr size_t kFailedShown = 10;

constexpr const char* kZoom = R"(<div id="zoom" hidden><img alt="enlarged image" loading="lazy"></div>
)";

constexpr const char* kScript = R"(
'use strict';
// The row's values, in the order the data block gives them.
const [ASIN, LINK, NAME, TITLE, WEIGHT, STOCK, JAN, COST, PRICES, WORKBOOK, COVER, SUBS, MISSING, WARNINGS,
       MARKET_REFUSALS, RULES, WARNED, FAILURES, EVIDENCE] = Array.from({length: 19}, (_, i) => i);
// The first rows come before the data block, so that they are drawn while the rest of a large
// page still loads; start() takes over with every row once the data block is there.
let data = JSON.parse(document.getElementById('first').textContent);
const table = document.getElementById('products');
const body = table.tBodies[0];
const markets = JSON.parse(table.dataset.markets);
const perPage = Number(table.dataset.perPage);
const missingText = ['not scraped', 'no framed image', 'framed image outside this run directory'];
const onlyWarnings = document.getElementById('only-warnings');
const workbook = document.getElementById('workbook');
const rule = document.getElementById('rule');
const failure = document.getElementById('failure');
const search = document.getElementById('search');
const pagers = document.querySelectorAll('.pager');
const texts = new Map();
let order = data.slice();
let page = 0;
function searchText(r) {
  if (!texts.has(r)) {
    const words = [r[ASIN], r[NAME], r[TITLE], r[JAN], r[WORKBOOK]].concat(r[WARNINGS], ...r[MARKET_REFUSALS]);
    texts.set(r, words.join('\n').toLowerCase());
  }
  return texts.get(r);
}
function matches(r) {
  if (onlyWarnings.checked && r[WARNED] === 0) return false;
  if (workbook.value !== '' && r[WORKBOOK] !== workbook.value) return false;
  if (rule.value !== '' && !r[RULES].includes(rule.value)) return false;
  if (failure.value !== '' && !r[FAILURES].includes(Number(failure.value))) return false;
  const q = search.value.trim().toLowerCase();
  return q === '' || searchText(r).includes(q);
}
function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, v);
  e.append(...children);
  return e;
}
function list(items) {
  return items.length ? [el('ul', {class: 'warn'}, ...items.map(t => el('li', null, t)))] : [];
}
function image(cls, path, alt) {
  return el('img', {class: cls, src: path, alt: alt, loading: 'lazy'});
}
// Links to what evidence/<ASIN>/ keeps of the product's odd page.
function evidence(r) {
  if (!r[EVIDENCE]) return [];
  const dir = 'evidence/' + encodeURIComponent(r[ASIN]) + '/';
  return [' ', el('a', {class: 'evidence', href: dir + 'screen.png'}, 'screen'),
          ' ', el('a', {class: 'evidence', href: dir + 'page.html.gz'}, 'page')];
}
function row(r) {
  const images = r[COVER] ? [image('cover', r[COVER], r[ASIN] + ' cover')] : [el('i', null, missingText[r[MISSING]])];
  if (r[SUBS].length) images.push(el('br'), ...r[SUBS].map(s => image('sub', s, r[ASIN] + ' sub image')));
  const stock = r[STOCK] === null ? [el('i', null, 'not scraped')]
      : [r[STOCK][0] ? 'in stock' : 'out of stock', el('br'), r[STOCK][1] ? 'sold by Amazon' : 'other seller'];
  const prices = r[PRICES].length === 0 ? [el('i', null, 'none')]
      : r[PRICES].flatMap(([market, amount, source]) => [market + ' ' + amount + ' ', el('small', null, '(' + source + ')'), el('br')]);
  return el('tr', null,
    el('td', null, ...images),
    el('td', {class: 'code'}, r[LINK] ? el('a', {href: r[LINK], rel: 'noreferrer'}, r[ASIN]) : r[ASIN], ...evidence(r)),
    el('td', {class: 'names'}, r[NAME], el('div', {class: 'title'}, r[TITLE])),
    el('td', {class: 'num'}, r[WEIGHT] + ' g'),
    el('td', null, ...stock),
    el('td', {class: 'code'}, r[JAN]),
    el('td', {class: 'num'}, '\u00a5' + r[COST]),
    el('td', {class: 'num'}, ...prices),
    el('td', {class: 'workbook'}, r[WORKBOOK]),
    el('td', {class: 'warnings'}, ...list(r[WARNINGS])),
    ...r[MARKET_REFUSALS].map(texts => el('td', {class: 'warnings'}, ...list(texts))));
}
function button(label, to) {
  const b = el('button', {type: 'button', 'data-page': to}, label);
  if (to === page && /^[0-9]/.test(label)) b.setAttribute('aria-current', 'page');
  return b;
}
// Numbered buttons for the first and last page and the pages around the current one.
function pagerItems(pages) {
  const items = [];
  if (page > 0) items.push(button('previous', page - 1));
  let last = -1;
  for (let i = 0; i < pages; ++i) {
    if (i !== 0 && i !== pages - 1 && Math.abs(i - page) > 2) continue;
    if (i > last + 1) items.push('\u2026');
    items.push(button(String(i + 1), i));
    last = i;
  }
  if (page < pages - 1) items.push(button('next', page + 1));
  return items;
}
function show() {
  const shown = order.filter(matches);
  const pages = Math.max(1, Math.ceil(shown.length / perPage));
  page = Math.min(page, pages - 1);
  body.replaceChildren(...shown.slice(page * perPage, (page + 1) * perPage).map(row));
  for (const pager of pagers) {
    pager.replaceChildren(...(pages > 1 ? pagerItems(pages) : []),
                          ` ${shown.length} products, page ${page + 1} of ${pages}`);
  }
}
function refilter() { page = 0; show(); }
onlyWarnings.addEventListener('change', refilter);
workbook.addEventListener('change', refilter);
rule.addEventListener('change', refilter);
failure.addEventListener('change', refilter);
search.addEventListener('input', refilter);
pagers.forEach(p => p.addEventListener('click', e => {
  const b = e.target.closest('button');
  if (b) { page = Number(b.dataset.page); show(); }
}));
document.querySelectorAll('#failures a[data-failure]').forEach(a => a.addEventListener('click', e => {
  e.preventDefault();
  failure.value = a.dataset.failure;
  refilter();
  table.scrollIntoView();
}));
// What each column sorts by.
const sortKeys = [r => r[COVER] ? 1 : 0, r => r[ASIN], r => r[TITLE], r => r[WEIGHT],
  r => r[STOCK] === null ? '' : String(r[STOCK][0]) + String(r[STOCK][1]), r => r[JAN], r => r[COST],
  r => r[PRICES].length ? r[PRICES][0][3] : 0, r => r[WORKBOOK], r => r[WARNINGS].length,
  ...markets.map((_, m) => r => r[MARKET_REFUSALS][m].length)];
document.querySelectorAll('#products th').forEach((th, i) => th.addEventListener('click', () => {
  const dir = th.dataset.dir === 'asc' ? -1 : 1;
  th.dataset.dir = dir > 0 ? 'asc' : 'desc';
  const key = sortKeys[i];
  order = order.slice().sort((a, b) => {
    const x = key(a), y = key(b);
    return dir * (typeof x === 'number' && typeof y === 'number' ? x - y : String(x).localeCompare(String(y)));
  });
  refilter();
}));
body.replaceChildren(...data.map(row));
function start() {
  data = JSON.parse(document.getElementById('rows').textContent);
  order = data.slice();
  show();
}
document.addEventListener('click', e => {
  const zoom = document.getElementById('zoom');
  if (e.target.matches('#products img')) { zoom.firstElementChild.src = e.target.src; zoom.hidden = false; }
  else if (zoom.contains(e.target)) zoom.hidden = true;
});
)";

// The rows drawn before the data block is read: more than a screen holds, few enough to be laid
// out at once (a page of 200 rows takes the browser about as long as opening the page).
constexpr size_t kFirstRows = 25;

// The page's second script, after the data block.
constexpr const char* kStartScript = "start();";

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 2]);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

// The script's source in the form a Content-Security-Policy names it: 'sha256-<base64>'.
std::string ScriptSource(std::string_view script) {
  std::string hex = util::Sha256Hex(script), digest;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) digest += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return "sha256-" + Base64(digest);
}

// Appends the text with the five characters that mean something in markup escaped.
void AppendEscaped(std::string& out, std::string_view text) {
  for (;;) {
    size_t special = text.find_first_of("&<>\"'");
    out.append(text.substr(0, special));
    if (special == std::string_view::npos) return;
    switch (text[special]) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += "&#39;";
    }
    text.remove_prefix(special + 1);
  }
}

// Appends a relative path as an address: bytes outside a safe set are percent-encoded (none
// of the safe ones needs escaping in markup).
void AppendPathURL(std::string& out, std::string_view path) {
  for (unsigned char c : path) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
                c == '_' || c == '-';
    if (safe) {
      out += static_cast<char>(c);
    } else {
      fmt::format_to(std::back_inserter(out), "%{:02X}", c);
    }
  }
}

// Appends the text as a JSON string. Every "<" is written as \u003c, so that no text can end
// the data block ("</script>") or open a comment in it.
void AppendJSON(std::string& out, std::string_view text) {
  out += '"';
  for (;;) {
    size_t special =
        std::find_if(text.begin(), text.end(),
                     [](char c) { return c == '"' || c == '\\' || c == '<' || static_cast<unsigned char>(c) < 0x20; }) -
        text.begin();
    out.append(text.substr(0, special));
    if (special == text.size()) break;
    char c = text[special];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned char>(c));
    }
    text.remove_prefix(special + 1);
  }
  out += '"';
}

// A JSON array of the items, each appended by `item`.
template <typename Items, typename Item>
void AppendArray(std::string& out, const Items& items, Item item) {
  out += '[';
  bool first = true;
  for (const auto& x : items) {
    if (!first) out += ',';
    first = false;
    item(x);
  }
  out += ']';
}

std::string PathURL(std::string_view path) {
  std::string url;
  AppendPathURL(url, path);
  return url;
}

// What the report says when a product has no cover: as the script's missingText.
int MissingImage(const Row& row) {
  if (row.not_scraped) return 0;
  return row.product->FramedImagePath.empty() ? 1 : 2;
}

// Links to what evidence/<ASIN>/ keeps of an odd page: the page as read and its first screen.
std::string EvidenceLinks(const std::string& asin) {
  std::string dir = "evidence/" + PathURL(asin) + "/";
  return fmt::format(
      " <a class=\"evidence\" href=\"{0}screen.png\">screen</a> <a class=\"evidence\" "
      "href=\"{0}page.html.gz\">page</a>",
      EscapeHTML(dir));
}

// What the rule filter matches: "SG: title too long", or the rule alone for every market.
std::string RuleKey(const Refusal& r) { return r.market.empty() ? r.rule : r.market + ": " + r.rule; }

// One row of the data block, its values in the order the script reads them: ASIN, link,
// Japanese name, title, weight, stock (null when not scraped, else [in stock, sold by Amazon]),
// JAN, cost, prices ([market, amount, source, price]), workbook, cover, sub images, what stands
// for a missing cover, warnings, each market's refusals, rule keys, number of warnings and
// refusals, the failure causes (their index in the failures block), and whether evidence/<ASIN>/
// keeps the product's odd page.
void RowData(std::string& out, const Row& row, const std::vector<std::string>& markets,
             const std::map<std::string, size_t>& causes) {
  const model::Product& p = *row.product;
  auto text = [&](std::string_view t) { AppendJSON(out, t); };
  out += '[';
  text(p.ASIN);
  out += ',';
  bool web = util::StartsWith(p.AmazonURL, "https://") || util::StartsWith(p.AmazonURL, "http://");
  text(web ? p.AmazonURL : "");
  out += ',';
  text(p.JapaneseName);
  out += ',';
  text(p.GeneratedTitle);
  fmt::format_to(std::back_inserter(out), ",{},", p.WeightG);
  if (row.scraped) {
    fmt::format_to(std::back_inserter(out), "[{:d},{:d}]", p.InStock, p.IsAmazonShipped);
  } else {
    out += "null";
  }
  out += ',';
  text(p.JANCode);
  fmt::format_to(std::back_inserter(out), ",{},", p.AmazonPriceJPY);
  AppendArray(out, row.prices, [&](const MarketPrice& m) {
    out += '[';
    text(m.market);
    out += ',';
    text(FormatAmount(m.price, m.currency));
    out += ',';
    text(m.source);
    fmt::format_to(std::back_inserter(out), ",{}]", m.price);
  });
  out += ',';
  text(row.workbook);
  out += ',';
  text(row.cover.empty() ? "" : PathURL(row.cover));
  out += ',';
  AppendArray(out, row.subs, [&](const std::string& sub) { text(PathURL(sub)); });
  fmt::format_to(std::back_inserter(out), ",{},", MissingImage(row));
  // The refusals of every market, then the warnings.
  std::vector<std::string_view> warnings;
  for (const auto& r : row.refusals) {
    if (r.market.empty()) warnings.push_back(r.text);
  }
  for (const auto& w : row.warnings) warnings.push_back(w);
  AppendArray(out, warnings, text);
  out += ',';
  // A market's own refusals, without the market's name before each.
  AppendArray(out, markets, [&](const std::string& market) {
    std::vector<std::string_view> own;
    for (const auto& r : row.refusals) {
      if (r.market == market) own.push_back(std::string_view(r.text).substr(market.size() + 2));
    }
    AppendArray(out, own, text);
  });
  out += ',';
  AppendArray(out, row.refusals, [&](const Refusal& r) { text(RuleKey(r)); });
  fmt::format_to(std::back_inserter(out), ",{},", row.warnings.size() + row.refusals.size());
  AppendArray(out, row.failures, [&](const std::string& cause) {
    auto it = causes.find(cause);
    fmt::format_to(std::back_inserter(out), "{}", it == causes.end() ? -1 : static_cast<long>(it->second));
  });
  fmt::format_to(std::back_inserter(out), ",{:d}]", row.evidence);
}

// Each failure cause's index, in the order the failures block lists them.
std::map<std::string, size_t> CauseIndex(const Report& r) {
  std::map<std::string, size_t> index;
  for (const auto& [cause, asins] : r.failures) index.emplace(cause, index.size());
  return index;
}

std::string Count(const char* key, const std::string& label, size_t n) {
  return fmt::format("<div><b data-count=\"{}\">{}</b>{}</div>", key, n, EscapeHTML(label));
}

std::string Summary(const Report& r) {
  std::string html = "<div class=\"counts\">";
  html += Count("products", "products", r.rows.size()) + Count("framed", "framed", r.framed) +
          Count("jan", "JAN found", r.with_jan) + Count("priced", "priced", r.priced) +
          Count("not-scraped", "not scraped", r.not_scraped);
  for (const auto& [workbook, n] : r.per_workbook) html += Count("workbook", workbook, n);
  html += Count("failed", "failed", r.Failed()) + Count("warnings", "with warnings", r.WithWarnings()) + "</div>\n";
  if (std::vector<std::string> lines = r.RefusalLines(); !lines.empty()) {
    html += "<h2>Listing checks</h2><ul id=\"refusals\">";
    for (const auto& line : lines) html += "<li>" + EscapeHTML(line) + "</li>";
    html += "</ul>\n";
  }
  if (!r.failures.empty()) {
    // Each cause with its count and first ASINs; its link shows them all in the table.
    html += "<h2>Failures</h2><ul id=\"failures\">";
    size_t k = 0;
    for (const auto& [cause, asins] : r.failures) {
      std::string list;
      for (size_t i = 0; i < std::min(asins.size(), kFailedShown); ++i) {
        list += (i ? ", " : "") + EscapeHTML(asins[i]) + (r.evidence.count(asins[i]) ? EvidenceLinks(asins[i]) : "");
      }
      if (asins.size() > kFailedShown) list += ", \u2026";
      html += fmt::format("<li><b>{}</b> ({}): {}<a href=\"#products\" data-failure=\"{}\">show in the table</a></li>",
                          EscapeHTML(cause), asins.size(), list, k++);
    }
    html += "</ul>\n";
  }
  if (!r.notes.empty()) {
    html += "<div class=\"notes\" id=\"notes\"><b>Warnings</b><ul>";
    for (const auto& n : r.notes) html += "<li>" + EscapeHTML(n) + "</li>";
    html += "</ul></div>\n";
  }
  return html;
}

// One choice per failure cause, with the number of products.
std::string FailureOptions(const Report& r) {
  std::string options = "<option value=\"\">any or none</option>";
  size_t k = 0;
  for (const auto& [cause, asins] : r.failures) {
    options += fmt::format("<option value=\"{}\">{} ({})</option>", k++, EscapeHTML(cause), asins.size());
  }
  return options;
}

// One choice per rule that refuses any product, with the number of products.
std::string RuleOptions(const Report& r) {
  std::map<std::string, size_t> counts;
  for (const auto& row : r.rows) {
    std::set<std::string> keys;
    for (const auto& refusal : row.refusals) keys.insert(RuleKey(refusal));
    for (const auto& k : keys) ++counts[k];
  }
  std::string options = "<option value=\"\">every rule</option>";
  for (const auto& [key, n] : counts) {
    options += fmt::format("<option value=\"{0}\">{0} ({1})</option>", EscapeHTML(key), n);
  }
  return options;
}

std::string Controls(const Report& r) {
  std::string options = "<option value=\"\">all workbooks</option>";
  for (const auto& [workbook, n] : r.per_workbook) {
    options += fmt::format("<option value=\"{0}\">{0}</option>", EscapeHTML(workbook));
  }
  return "<div class=\"controls\"><label><input type=\"checkbox\" id=\"only-warnings\"> has warnings</label> &nbsp; "
         "<label>workbook <select id=\"workbook\">" +
         options + "</select></label> &nbsp; <label>rule <select id=\"rule\">" + RuleOptions(r) +
         "</select></label> &nbsp; <label>failure <select id=\"failure\">" + FailureOptions(r) +
         "</select></label> &nbsp; <label>search <input type=\"search\" id=\"search\" "
         "placeholder=\"ASIN, name, title, JAN\"></label></div>\n";
}

constexpr const char* kColumns[] = {"images", "ASIN", "name / title", "weight",   "stock / seller",
                                    "JAN",    "cost", "prices",       "workbook", "warnings"};

// The table, empty until the script draws it, and the data block it is drawn from, in pieces:
// the rows go to `sink` whenever about a megabyte of them is ready.
void Table(const Report& r, const Sink& sink) {
  constexpr size_t kPiece = 1 << 20;
  std::string html = fmt::format(
      "<div class=\"pager\"></div><table id=\"products\" data-per-page=\"{}\" data-markets=\"", kRowsPerPage);
  std::string markets;
  AppendArray(markets, r.markets, [&](const std::string& m) { AppendJSON(markets, m); });
  AppendEscaped(html, markets);
  html += "\"><thead><tr>";
  for (const char* c : kColumns) html += fmt::format("<th>{}</th>", c);
  for (const auto& m : r.markets) html += fmt::format("<th>{} rules</th>", EscapeHTML(m));
  html += "</tr></thead><tbody></tbody></table><div class=\"pager\"></div>\n";
  const std::map<std::string, size_t> causes = CauseIndex(r);
  html += "<script type=\"application/json\" id=\"first\">[";
  for (size_t i = 0; i < std::min(r.rows.size(), kFirstRows); ++i) {
    if (i > 0) html += ",\n";
    RowData(html, r.rows[i], r.markets, causes);
  }
  html += std::string("]</script>\n<script>") + kScript + "</script>\n";
  html += "<script type=\"application/json\" id=\"rows\">[";
  for (size_t i = 0; i < r.rows.size(); ++i) {
    if (i > 0) html += ",\n";
    RowData(html, r.rows[i], r.markets, causes);
    if (html.size() >= kPiece) {
      sink(html);
      html.clear();
    }
  }
  sink(html + "]</script>\n");
}

}  // namespace

std::string EscapeHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(out, text);
  return out;
}

void RenderHTML(const Report& r, const Sink& sink) {
  std::string run = std::filesystem::path(r.run_dir).filename().string();
  static const std::string head = fmt::format(kHead, ScriptSource(kScript), ScriptSource(kStartScript));
  sink(head + fmt::format("<title>marbek report {}</title>\n", EscapeHTML(run)) + kStyle +
       fmt::format("<h1>Run {}</h1>\n", EscapeHTML(run)) + Summary(r) + Controls(r));
  Table(r, sink);
  // The enlarged view comes last: once it is there, the script has drawn the table.
  sink(std::string("<script>") + kStartScript + "</script>\n" + kZoom + "</body></html>\n");
}

std::string RenderHTML(const Report& r) {
  std::string page;
  RenderHTML(r, [&page](std::string_view piece) { page += piece; });
  return page;
}

void WriteHTML(const Report& r, const std::string& path) {
  util::AtomicFile file(path);
  RenderHTML(r, [&file](std::string_view piece) { file.Write(piece); });
  file.Commit();
}

}  // namespace marbek::report
