#include "xlsx/packages.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "assets/embedded.h"
#include "xlsx/xlsx.h"
#include "xlsx/zip.h"

namespace marbek::testing {

std::string SmallTemplate() {
  xlsx::Workbook wb = xlsx::Workbook::New();
  wb.RenameSheet("Sheet1", "Template");
  wb.SetText("Template", "A2", "basic");
  return wb.SaveBytes();
}

namespace {

xlsx::Workbook OpenBuiltin(const std::string& name) {
  auto bytes = assets::FindEmbedded("assets/templates/" + name);
  if (!bytes) throw std::runtime_error("no built-in " + name);
  return xlsx::Workbook::OpenBytes(*bytes);
}

}  // namespace

std::string BuiltinTemplateWith(const std::string& name, const std::map<std::string, std::string>& cells) {
  xlsx::Workbook wb = OpenBuiltin(name);
  for (const auto& [cell, text] : cells) wb.SetText("Template", cell, text);
  return wb.SaveBytes();
}

std::string BuiltinTemplateWithColumnAtD(const std::string& name) {
  xlsx::Workbook wb = OpenBuiltin(name);
  const int d = xlsx::ColumnNumber("D");
  for (int row = 1; row <= 6; ++row) {
    std::vector<std::string> texts = wb.RowTexts("Template", row);
    for (int col = static_cast<int>(texts.size()); col >= d; --col) {
      wb.SetText("Template", xlsx::CellName(xlsx::ColumnLetters(col + 1), row), texts[static_cast<size_t>(col) - 1]);
    }
  }
  const std::pair<const char*, const char*> new_column[] = {
      {"D1", "ps_product_video|0|3"}, {"D2", ""}, {"D3", "Product Video"},
      {"D4", "Optional"}, {"D5", "Address of a product video."}, {"D6", "URL"}};
  for (const auto& [cell, text] : new_column) wb.SetText("Template", cell, text);
  return wb.SaveBytes();
}

std::string EditPackage(std::string_view package, const std::map<std::string, std::optional<std::string>>& edits) {
  std::vector<xlsx::ZipEntry> out;
  auto left = edits;
  for (auto& e : xlsx::ReadZip(package)) {
    auto it = left.find(e.name);
    if (it == left.end()) {
      out.push_back(std::move(e));
      continue;
    }
    if (it->second) out.push_back({e.name, *it->second});
    left.erase(it);
  }
  for (const auto& [name, data] : left) {
    if (data) out.push_back({name, *data});
  }
  return xlsx::WriteZip(out);
}

namespace {

la_ssize_t Append(archive*, void* client, const void* buf, size_t n) {
  static_cast<std::string*>(client)->append(static_cast<const char*>(buf), n);
  return static_cast<la_ssize_t>(n);
}

void Check(archive* a, int rc) {
  if (rc < ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
}

}  // namespace

std::string TemplateWithZeros(size_t size) {
  std::string out;
  std::unique_ptr<archive, int (*)(archive*)> a(archive_write_new(), archive_write_free);
  Check(a.get(), archive_write_set_format_zip(a.get()));
  Check(a.get(), archive_write_open2(a.get(), &out, nullptr, Append, nullptr, nullptr));
  auto header = [&](const std::string& name, size_t bytes) {
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(e.get(), name.c_str());
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0644);
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(bytes));
    Check(a.get(), archive_write_header(a.get(), e.get()));
  };
  for (const auto& e : xlsx::ReadZip(SmallTemplate())) {
    header(e.name, e.data.size());
    archive_write_data(a.get(), e.data.data(), e.data.size());
  }
  header("xl/media/zeros.bin", size);
  const std::string zeros(1 << 20, '\0');
  for (size_t done = 0; done < size; done += zeros.size()) {
    archive_write_data(a.get(), zeros.data(), std::min(zeros.size(), size - done));
  }
  Check(a.get(), archive_write_close(a.get()));
  return out;
}

}  // namespace marbek::testing
