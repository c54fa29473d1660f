#pragma once
// Gzip of whole files in memory, on libarchive.

#include <cstddef>
#include <string>
#include <string_view>

namespace marbek::util {

std::string Gzip(std::string_view bytes);

// The content of a gzip file. Throws Error("not gzip data: ...") when it is not one, and when
// it unpacks to more than `limit` bytes.
std::string Gunzip(std::string_view bytes, size_t limit);

}  // namespace marbek::util
