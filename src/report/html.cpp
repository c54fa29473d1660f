// The report page. Everything is inline (styles, script) and images are addressed relative
// to the run directory, so the folder can be zipped and opened anywhere, offline. Product
// names and page texts come from outside and may hold markup: every one is escaped.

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

// The browser may load nothing but files beside the page, and run only the page's own script,
// named by its digest: markup that slipped into a product's text could run nothing.
constexpr const char* kHead = R"(<!doctype html>
<html lang="ja"><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; script-src '{}'">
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
</style></head><body>
)";

constexpr const char* kZoom = R"(<div id="zoom" hidden><img alt="enlarged image" loading="lazy"></div>
)";

constexpr const char* kScript = R"(
const body = document.querySelector('#products tbody');
const rows = Array.from(body.rows);
const onlyWarnings = document.getElementById('only-warnings');
const workbook = document.getElementById('workbook');
const rule = document.getElementById('rule');
const search = document.getElementById('search');
const pagers = document.querySelectorAll('.pager');
const perPage = Number(document.getElementById('products').dataset.perPage);
const texts = new Map();
let page = 0;
function matches(r) {
  if (onlyWarnings.checked && r.dataset.warnings === '0') return false;
  if (workbook.value !== '' && r.dataset.workbook !== workbook.value) return false;
  if (rule.value !== '' && !r.dataset.rules.includes('|' + rule.value + '|')) return false;
  const q = search.value.trim().toLowerCase();
  if (q === '') return true;
  if (!texts.has(r)) texts.set(r, r.textContent.toLowerCase());
  return texts.get(r).includes(q);
}
function button(label, to) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = label;
  b.dataset.page = to;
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
  const shown = rows.filter(matches);
  const pages = Math.max(1, Math.ceil(shown.length / perPage));
  page = Math.min(page, pages - 1);
  const visible = new Set(shown.slice(page * perPage, (page + 1) * perPage));
  for (const r of rows) {
    const hide = !visible.has(r);
    if (r.hidden !== hide) r.hidden = hide;
  }
  for (const r of visible) {
    for (const img of r.querySelectorAll('img[data-src]')) {
      img.src = img.dataset.src;
      img.removeAttribute('data-src');
    }
  }
  for (const pager of pagers) {
    pager.replaceChildren(...(pages > 1 ? pagerItems(pages) : []),
                          ` ${shown.length} products, page ${page + 1} of ${pages}`);
  }
}
function refilter() { page = 0; show(); }
onlyWarnings.addEventListener('change', refilter);
workbook.addEventListener('change', refilter);
rule.addEventListener('change', refilter);
search.addEventListener('input', refilter);
pagers.forEach(p => p.addEventListener('click', e => {
  const b = e.target.closest('button');
  if (b) { page = Number(b.dataset.page); show(); }
}));
document.querySelectorAll('#products th').forEach((th, i) => th.addEventListener('click', () => {
  const dir = th.dataset.dir === 'asc' ? -1 : 1;
  th.dataset.dir = dir > 0 ? 'asc' : 'desc';
  rows.sort((a, b) => {
    const x = a.cells[i].dataset.sort, y = b.cells[i].dataset.sort;
    const nx = Number(x), ny = Number(y);
    return dir * (x !== '' && y !== '' && !isNaN(nx) && !isNaN(ny) ? nx - ny : x.localeCompare(y));
  });
  rows.forEach(r => body.appendChild(r));
  refilter();
}));
show();
const zoom = document.getElementById('zoom');
document.addEventListener('click', e => {
  if (e.target.matches('#products img')) { zoom.firstElementChild.src = e.target.src; zoom.hidden = false; }
  else if (zoom.contains(e.target)) zoom.hidden = true;
});
)";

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
const std::string& ScriptSource() {
  static const std::string source = [] {
    std::string hex = util::Sha256Hex(kScript), digest;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      digest += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return "sha256-" + Base64(digest);
  }();
  return source;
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

// A table cell: `sort` is the text the table sorts by; the cell's markup is appended by `html`.
template <typename Html>
void Cell(std::string& out, std::string_view sort, const char* cls, Html html) {
  out += "<td";
  if (*cls) {
    out += " class=\"";
    out += cls;
    out += '"';
  }
  out += " data-sort=\"";
  AppendEscaped(out, sort);
  out += "\">";
  html();
  out += "</td>";
}

void TextCell(std::string& out, std::string_view sort, std::string_view text, const char* cls = "") {
  Cell(out, sort, cls, [&] { AppendEscaped(out, text); });
}

// The images of a row that starts hidden carry their address as data-src: the script gives
// them their src when it shows the row. Chromium may still fetch a lazy image in a hidden
// row (it did so for pages opened headless), and thousands of them made the page slow.
void Images(std::string& out, const Row& row, bool deferred) {
  const char* src = deferred ? "data-src" : "src";
  const char* missing = row.not_scraped                        ? "<i>not scraped</i>"
                        : row.product->FramedImagePath.empty() ? "<i>no framed image</i>"
                                                               : "<i>framed image outside this run directory</i>";
  // Lazily: a run of thousands of products would otherwise decode every photo on opening.
  auto image = [&](const char* cls, const std::string& path, const char* what) {
    fmt::format_to(std::back_inserter(out), "<img class=\"{}\" {}=\"", cls, src);
    AppendPathURL(out, path);
    out += "\" alt=\"";
    AppendEscaped(out, row.product->ASIN);
    out += what;
    out += "\" loading=\"lazy\">";
  };
  Cell(out, row.cover.empty() ? "0" : "1", "", [&] {
    if (row.cover.empty()) {
      out += missing;
    } else {
      image("cover", row.cover, " cover");
    }
    if (!row.subs.empty()) out += "<br>";
    for (const auto& sub : row.subs) image("sub", sub, " sub image");
  });
}

// Links to what evidence/<ASIN>/ keeps of an odd page: the page as read and its first screen.
std::string EvidenceLinks(const std::string& asin) {
  std::string dir = "evidence/" + EscapeHTML(asin) + "/";
  return fmt::format(
      " <a class=\"evidence\" href=\"{0}screen.png\">screen</a> <a class=\"evidence\" "
      "href=\"{0}page.html.gz\">page</a>",
      dir);
}

void Asin(std::string& out, const model::Product& p, bool evidence) {
  bool web = util::StartsWith(p.AmazonURL, "https://") || util::StartsWith(p.AmazonURL, "http://");
  Cell(out, p.ASIN, "code", [&] {
    if (web) {
      out += "<a href=\"";
      AppendEscaped(out, p.AmazonURL);
      out += "\" rel=\"noreferrer\">";
    }
    AppendEscaped(out, p.ASIN);
    if (web) out += "</a>";
    if (evidence) out += EvidenceLinks(p.ASIN);
  });
}

void Names(std::string& out, const model::Product& p) {
  Cell(out, p.GeneratedTitle, "names", [&] {
    AppendEscaped(out, p.JapaneseName);
    out += "<div class=\"title\">";
    AppendEscaped(out, p.GeneratedTitle);
    out += "</div>";
  });
}

void Stock(std::string& out, const Row& row) {
  if (!row.scraped) {
    Cell(out, "", "", [&] { out += "<i>not scraped</i>"; });
    return;
  }
  const model::Product& p = *row.product;
  const char sort[] = {p.InStock ? '1' : '0', p.IsAmazonShipped ? '1' : '0', '\0'};
  Cell(out, sort, "", [&] {
    out += p.InStock ? "in stock<br>" : "out of stock<br>";
    out += p.IsAmazonShipped ? "sold by Amazon" : "other seller";
  });
}

void Prices(std::string& out, const Row& row) {
  std::string sort = row.prices.empty() ? "0" : fmt::format("{}", row.prices.front().price);
  Cell(out, sort, "num", [&] {
    if (row.prices.empty()) out += "<i>none</i>";
    for (const auto& m : row.prices) {
      AppendEscaped(out, m.market);
      out += ' ';
      AppendEscaped(out, FormatAmount(m.price, m.currency));
      out += " <small>(";
      AppendEscaped(out, m.source);
      out += ")</small><br>";
    }
  });
}

// A cell listing `n` warnings: `texts` hands each one's text to the function it is given.
template <typename Texts>
void List(std::string& out, size_t n, Texts texts) {
  Cell(out, std::to_string(n), "warnings", [&] {
    if (n == 0) return;
    out += "<ul class=\"warn\">";
    texts([&](std::string_view t) {
      out += "<li>";
      AppendEscaped(out, t);
      out += "</li>";
    });
    out += "</ul>";
  });
}

// The refusals of every market, then the warnings.
void Warnings(std::string& out, const Row& row) {
  size_t n = row.warnings.size();
  for (const auto& r : row.refusals) n += r.market.empty() ? 1 : 0;
  List(out, n, [&](const auto& item) {
    for (const auto& r : row.refusals) {
      if (r.market.empty()) item(r.text);
    }
    for (const auto& w : row.warnings) item(w);
  });
}

// A market's own refusals, without the market's name before each.
void MarketRefusals(std::string& out, const Row& row, const std::string& market) {
  size_t n =
      std::count_if(row.refusals.begin(), row.refusals.end(), [&](const Refusal& r) { return r.market == market; });
  List(out, n, [&](const auto& item) {
    for (const auto& r : row.refusals) {
      if (r.market == market) item(std::string_view(r.text).substr(market.size() + 2));
    }
  });
}

// What the rule filter matches: "SG: title too long", or the rule alone for every market.
std::string RuleKey(const Refusal& r) { return r.market.empty() ? r.rule : r.market + ": " + r.rule; }

// Rows past the first page start hidden, so the browser lays out one page while it reads the
// file; the script pages through the rest.
void ProductRow(std::string& out, const Row& row, const std::vector<std::string>& markets, bool hidden) {
  const model::Product& p = *row.product;
  fmt::format_to(std::back_inserter(out), "<tr data-warnings=\"{}\" data-workbook=\"",
                 row.warnings.size() + row.refusals.size());
  AppendEscaped(out, row.workbook);
  out += "\" data-rules=\"|";
  for (const auto& r : row.refusals) {
    AppendEscaped(out, RuleKey(r));
    out += '|';
  }
  out += hidden ? "\" hidden>" : "\">";
  Images(out, row, hidden);
  Asin(out, p, row.evidence);
  Names(out, p);
  std::string weight = std::to_string(p.WeightG), cost = std::to_string(p.AmazonPriceJPY);
  Cell(out, weight, "num", [&] { out += weight + " g"; });
  Stock(out, row);
  TextCell(out, p.JANCode, p.JANCode, "code");
  Cell(out, cost, "num", [&] { out += "¥" + cost; });
  Prices(out, row);
  TextCell(out, row.workbook, row.workbook, "workbook");
  Warnings(out, row);
  for (const auto& m : markets) MarketRefusals(out, row, m);
  out += "</tr>\n";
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
    html += "<h2>Failures</h2><ul id=\"failures\">";
    for (const auto& [cause, asins] : r.failures) {
      std::string list;
      for (const auto& a : asins)
        list += (list.empty() ? "" : ", ") + EscapeHTML(a) + (r.evidence.count(a) ? EvidenceLinks(a) : "");
      html += fmt::format("<li><b>{}</b> ({}): {}</li>", EscapeHTML(cause), asins.size(), list);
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
         "</select></label> &nbsp; <label>search <input type=\"search\" id=\"search\" "
         "placeholder=\"ASIN, name, title, JAN\"></label></div>\n";
}

constexpr const char* kColumns[] = {"images", "ASIN", "name / title", "weight",   "stock / seller",
                                    "JAN",    "cost", "prices",       "workbook", "warnings"};

// The table in pieces: the rows go to `sink` whenever about a megabyte of them is ready.
void Table(const Report& r, const Sink& sink) {
  constexpr size_t kPiece = 1 << 20;
  std::string html =
      fmt::format("<div class=\"pager\"></div><table id=\"products\" data-per-page=\"{}\"><thead><tr>", kRowsPerPage);
  for (const char* c : kColumns) html += fmt::format("<th>{}</th>", c);
  for (const auto& m : r.markets) html += fmt::format("<th>{} rules</th>", EscapeHTML(m));
  html += "</tr></thead><tbody>\n";
  for (size_t i = 0; i < r.rows.size(); ++i) {
    ProductRow(html, r.rows[i], r.markets, i >= kRowsPerPage);
    if (html.size() >= kPiece) {
      sink(html);
      html.clear();
    }
  }
  sink(html + "</tbody></table><div class=\"pager\"></div>\n");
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
  sink(fmt::format(kHead, ScriptSource()) + fmt::format("<title>marbek report {}</title>\n", EscapeHTML(run)) + kStyle +
       fmt::format("<h1>Run {}</h1>\n", EscapeHTML(run)) + Summary(r) + Controls(r));
  Table(r, sink);
  sink(std::string(kZoom) + "<script>" + kScript + "</script>\n</body></html>\n");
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
