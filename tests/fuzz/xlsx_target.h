#pragma once
// The workbook layer as export uses a template: open it from bytes, write cells of the
// "Template" sheet (or the first sheet) the way product rows are written, save; the saved
// workbook must open again, and so must the sheet when it opened before.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "xlsx/xlsx.h"

namespace marbek::fuzz {

// Export goes on when one cell cannot be written; so does the target.
inline void TryEdit(const std::function<void()>& edit) {
  try {
    edit();
  } catch (const Error&) {
  }
}

inline void EditLikeExport(xlsx::Workbook& wb, const std::string& sheet) {
  TryEdit([&] { wb.SetInt(sheet, "A3", 100645); });
  TryEdit([&] { wb.SetText(sheet, "B3", "Green Tea x 3 <&> \"50\"\r\n_x0041_ \x01 \xEF\xBF\xBF \xFF"); });
  TryEdit([&] { wb.SetText(sheet, "AD3", "0.12"); });
  TryEdit([&] { wb.SetText(sheet, "B4", "=1+1"); });
  TryEdit([&] { wb.SetStyle(sheet, "A1", wb.AddBoldStyle()); });
  TryEdit([&] { wb.SetColumnWidth(sheet, "A", "C", 20.5); });
}

inline void OpenEditSave(std::string_view bytes) {
  std::string saved;
  std::string sheet;
  bool sheet_opened = false;
  try {
    xlsx::Workbook wb = xlsx::Workbook::OpenBytes(bytes);
    std::vector<std::string> names = wb.SheetNames();
    if (names.empty()) return;
    sheet = wb.HasSheet("Template") ? "Template" : names.front();
    TryEdit([&] {
      wb.OpenSheet(sheet);
      sheet_opened = true;
    });
    EditLikeExport(wb, sheet);
    saved = wb.SaveBytes();
  } catch (const Error&) {
    return;
  }
  try {
    xlsx::Workbook again = xlsx::Workbook::OpenBytes(saved);
    if (!again.HasSheet(sheet)) {
      std::fprintf(stderr, "saved workbook lost its sheet \"%s\"\n", sheet.c_str());
      std::abort();
    }
    if (sheet_opened) again.OpenSheet(sheet);
  } catch (const Error& e) {
    std::fprintf(stderr, "saved workbook does not open again: %s\n", e.what());
    std::abort();
  }
}

}  // namespace marbek::fuzz
