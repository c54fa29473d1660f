/*
 * Renders the report as one HTML string and writes it to a file. The counts and the upload list
 * are set as HTML here, while the rows travel as JSON that the script draws into the table in the
 * browser. Three pairs must stay in step: the field order in RowsData and in the script's row()
 * and show(), the class names in script and style, and the script's text and the hash in the
 * page's policy.
 */
#include "report/sync_section.h"

#include <sodium.h>

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "report/report.h"
#include "util/files.h"
#include "util/text.h"

namespace marbek::report {

namespace {

// Draws the rows of the data block; a search narrows them. Texts are set as text, never as markup.
constexpr const char* kSyncScript = R"(
'use strict';
const data = JSON.parse(document.getElementById('sync-rows').textContent);
const body = document.getElementById('sync').tBodies[0];
const search = document.getElementById('sync-search');
const shown = document.getElementById('sync-shown');
const limit = 500;
function el(tag, cls, ...children) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  e.append(...children);
  return e;
}
// Links to what evidence/<ASIN>/ keeps of the product's odd page.
function evidence(asin) {
  const dir = 'evidence/' + encodeURIComponent(asin) + '/';
  const link = (file, text) => { const a = el('a', 'evidence', text); a.href = dir + file; return a; };
  return [' ', link('screen.png', 'screen'), ' ', link('page.html.gz', 'page')];
}
function change(from, to) { return from === to ? from : from + ' \u2192 ' + to; }
function row([file, asin, product, variation, prices, oldStock, newStock, reason, kept]) {
  const priceLines = prices.flatMap(([market, from, to], i) =>
      [...(i ? [el('br')] : []), el('span', from === to ? null : 'changed', market + ' ' + change(from, to))]);
  return el('tr', null, el('td', 'code', asin, ...(kept ? evidence(asin) : [])),
            el('td', 'code', product + ' / ' + variation),
            el('td', 'num', ...priceLines),
            el('td', oldStock === newStock ? 'num' : 'num changed', change(oldStock, newStock)),
            el('td', null, reason), el('td', 'workbook', file));
}
function show() {
  const q = search.value.trim().toLowerCase();
  const rows = data.filter(r => q === '' || [r[0], r[1], r[2], r[3], r[7]].join('\n').toLowerCase().includes(q));
  body.replaceChildren(...rows.slice(0, limit).map(row));
  shown.textContent = rows.length > limit ? `first ${limit} of ${rows.length} rows` : `${rows.length} rows`;
}
search.addEventListener('input', show);
show();
)";

// Unlike the script, this literal brings its own style tags, as nothing hashes it: the page's
// policy allows inline styles as a whole. The classes num, code, workbook and changed are ones
// that row() hands out.
constexpr const char* kSyncStyle = R"(<style>
body{font:14px/1.4 system-ui,sans-serif;margin:16px;color:#222}
h1{font-size:20px;margin:0 0 8px}
.counts{display:flex;flex-wrap:wrap;gap:8px;margin:8px 0}
.counts div{border:1px solid #ccc;border-radius:6px;padding:6px 10px;background:#f7f7f7}
.counts b{font-size:18px;display:block}
table{border-collapse:collapse;width:100%}
th,td{border-bottom:1px solid #ddd;padding:6px;vertical-align:top;text-align:left}
th{background:#eee;position:sticky;top:0}
td.num{text-align:right;white-space:nowrap}
td.code{white-space:nowrap}
td.workbook{max-width:14em;word-break:break-all}
.changed{font-weight:bold;color:#0a5}
</style>
)";

// The script's source as a Content-Security-Policy names it: 'sha256-<base64>'.
std::string ScriptHash(std::string_view script) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  // The browser hashes exactly the bytes between the script tags, including the line break that
  // opens the literal, so the input here must be the same text, untrimmed.
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
  // The 32 digest bytes become 44 characters with padding, and the macro's length leaves room for
  // the closing NUL that the string is built up to.
  char text[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("sha256-") + text;
}

// The rows with a reason, each [file, ASIN, product, variation, [[market, old, new], ...], old
// stock, new stock, reason, whether evidence/<ASIN>/ keeps its page], the shop's market first. Every "<" is written as
// \u003c, so that no text can end the data block.
std::string RowsData(const SyncPage& page) {
  // Fields are told apart by position alone: row() unpacks them in this order and show() searches
  // indexes 0 to 3 and 7, so a field added or moved here needs the same change there.
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& line : page.lines) {
    if (line.reason.empty()) continue;
    nlohmann::json prices = nlohmann::json::array();
    // The map runs in order of market name, so the shop's own is taken out first and passed over
    // in the loop: with SG as the shop's, MY, SG and TH become SG, MY, TH. A line without that
    // market just starts with the others.
    auto own = line.prices.find(page.shop_market);
    if (own != line.prices.end()) prices.push_back({own->first, own->second.first, own->second.second});
    for (const auto& [market, change] : line.prices) {
      if (market != page.shop_market) prices.push_back({market, change.first, change.second});
    }
    rows.push_back({line.file, line.asin, line.product_id, line.variation_id, prices, line.old_stock, line.new_stock,
                    line.reason, page.evidence.count(line.asin) > 0 ? 1 : 0});
  }
  // "<" only ever stands inside a JSON string, where \u003c means the same.
  return util::ReplaceAll(rows.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "<", "\\u003c");
}

std::string Count(const char* key, const char* label, int n) {
  return fmt::format("<div><b data-count=\"{}\">{}</b>{}</div>", key, n, label);
}

}  // namespace

std::string RenderSyncHTML(const SyncPage& page) {
  // The last part of the path names the run, so out/run7 gives run7, while a path that ends in a
  // slash gives an empty name. It is escaped once here for both the title and the heading.
  std::string run = EscapeHTML(std::filesystem::path(page.run_dir).filename().string());
  const SyncCounts& c = page.counts;
  std::string html = fmt::format(
      "<!doctype html>\n<html lang=\"ja\"><head><meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
      "script-src '{}'\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>marbek sync {}</title>\n",
      ScriptHash(kSyncScript), run);
  html += kSyncStyle;
  html += fmt::format("</head><body>\n<h1>Sync {}</h1>\n<div class=\"counts\">", run);
  html += Count("rows", "rows", c.rows) + Count("price-changed", "price changed", c.price_changed) +
          Count("stock-changed", "stock changed", c.stock_changed) + Count("held-back", "held back", c.held_back) +
          Count("failed", "failed", c.failed) + Count("others", "not marbek's", c.others) + "</div>\n";
  html += "<h2>Upload in Seller Centre (Mass Update)</h2><ul id=\"uploads\">";
  for (const auto& name : page.uploads) html += "<li>" + EscapeHTML(name) + "</li>";
  html +=
      "</ul>\n<h2>Changed, held back or left unchanged</h2>\n"
      "<p><label>search <input type=\"search\" id=\"sync-search\" placeholder=\"ASIN, id, reason\"></label> "
      "<span id=\"sync-shown\"></span></p>\n"
      "<table id=\"sync\"><thead><tr><th>ASIN</th><th>product / variation</th><th>price</th><th>stock</th>"
      "<th>reason</th><th>workbook</th></tr></thead><tbody></tbody></table>\n"
      "<script type=\"application/json\" id=\"sync-rows\">";
  // The block and the table stand before the script because it looks them up by id as soon as it
  // runs. EscapeHTML would spoil the JSON, since entities are not decoded inside a script element.
  html += RowsData(page);
  // Nothing may come between the tags and kSyncScript: one extra space changes the hash, and the
  // browser then refuses to run the script.
  html += std::string("</script>\n<script>") + kSyncScript + "</script>\n</body></html>\n";
  return html;
}

void WriteSyncHTML(const SyncPage& page, const std::string& path) {
  util::AtomicFile file(path);
  file.Write(RenderSyncHTML(page));
  // Reached only when rendering and writing have both returned without throwing.
  file.Commit();
}

}  // namespace marbek::report
