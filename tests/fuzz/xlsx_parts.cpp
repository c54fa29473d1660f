// The workbook layer on damaged parts. Mutations of a zip rarely get past its checksums, so
// this target takes the parts as text, each introduced by a line "==> <part name>", and
// packs them with our own zip writer before the template is opened. Part names are kept to
// what a zip read hands over (not empty, UTF-8, no NUL): odd names in a real zip are the
// business of the xlsx_template target.

#include "fuzz/fuzz_support.h"
#include "fuzz/xlsx_target.h"
#include "util/text.h"
#include "xlsx/zip.h"

namespace {

bool IsPartName(std::string_view s) {
  if (s.empty() || s.find('\0') != std::string_view::npos) return false;
  for (size_t i = 0, len = 0; i < s.size(); i += len) {
    if (marbek::util::DecodeRune(s, i, &len) == U'\uFFFD' && len == 1) return false;  // a bad byte
  }
  return true;
}

std::vector<marbek::xlsx::ZipEntry> Parts(std::string_view text) {
  constexpr std::string_view kMark = "==> ";
  std::vector<marbek::xlsx::ZipEntry> parts;
  if (text.substr(0, kMark.size()) != kMark) return parts;
  for (size_t at = 0; at < text.size();) {
    size_t name_end = text.find('\n', at);
    if (name_end == std::string_view::npos) name_end = text.size();
    size_t next = text.find("\n==> ", name_end);
    size_t data_end = next == std::string_view::npos ? text.size() : next;
    std::string_view name = text.substr(at + kMark.size(), name_end - at - kMark.size());
    std::string_view data = name_end < data_end ? text.substr(name_end + 1, data_end - name_end - 1) : "";
    if (!IsPartName(name)) return {};
    parts.push_back({std::string(name), std::string(data)});
    at = next == std::string_view::npos ? text.size() : next + 1;
  }
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<marbek::xlsx::ZipEntry> parts = Parts(marbek::fuzz::Bytes(data, size));
  if (parts.empty()) return -1;  // not kept in the corpus
  std::string zip;
  try {
    zip = marbek::xlsx::WriteZip(parts);
  } catch (const marbek::Error&) {
    return 0;  // names libarchive refuses to write
  }
  marbek::fuzz::OpenEditSave(zip);
  return 0;
}
