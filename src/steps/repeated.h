#pragma once
// Warnings that thousands of products can share ("category ID 100630 is not a leaf category"),
// printed once per cause with the number of products and the first of them.

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace marbek::steps {

class RepeatedWarnings {
 public:
  // `line` is the whole warning as printed when only this product has the cause.
  void Add(const std::string& cause, const std::string& asin, std::string line);

  // In the order the causes were first met: a cause of one product as its own line, else
  // "  warning: 30,000 products: <cause>: B000000000, B000000001, B000000002, …".
  void Print(std::ostream& out) const;

 private:
  struct Group {
    std::string cause;
    std::string line;
    std::vector<std::string> asins;
  };
  std::vector<Group> groups_;
  std::map<std::string, size_t> index_;  // cause -> its group
};

}  // namespace marbek::steps
