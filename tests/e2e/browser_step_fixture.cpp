// Linux only: runs the Linux binary against fixture sites; tests/windows/e2e.py runs marbek.exe.
#include "e2e/browser_step_fixture.h"

#include <sstream>

namespace marbek::testing {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string AfterBanner(const std::string& out) {
  size_t at = out.find("\n\n");
  return at == std::string::npos ? out : out.substr(at + 2);
}

}  // namespace marbek::testing
