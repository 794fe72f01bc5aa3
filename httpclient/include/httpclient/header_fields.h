// Header fields in order: the lines of a response as they arrived, and of a
// request as it goes out. A name is looked up without regard to letter case
// and gives the first field of that name; a name may stand more than once.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace httpclient {

class HeaderFields {
 public:
  using Field = std::pair<std::string, std::string>;  // name as written, value
  using const_iterator = std::vector<Field>::const_iterator;

  HeaderFields() = default;
  HeaderFields(std::initializer_list<Field> list) : fields(list) {}
  explicit HeaderFields(std::vector<Field> list) : fields(std::move(list)) {}

  // Appends a field after the others, whatever fields of that name there are.
  void Add(std::string name, std::string value) {
    fields.emplace_back(std::move(name), std::move(value));
  }
  // Drops every field of `name`, in any letter case.
  void Del(std::string_view name);

  // The value of the first field of `name`, or "" when there is none.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const { return Find(name) != nullptr; }
  // The value of the first field of `name` without a copy, or null when
  // there is none; it lives as long as the fields are not changed.
  const std::string* Find(std::string_view name) const;

  const std::vector<Field>& All() const { return fields; }
  const_iterator begin() const { return fields.begin(); }
  const_iterator end() const { return fields.end(); }
  size_t size() const { return fields.size(); }
  bool empty() const { return fields.empty(); }
  void reserve(size_t n) { fields.reserve(n); }

  // The same fields in the same order, names compared letter for letter.
  friend bool operator==(const HeaderFields&, const HeaderFields&) = default;

 private:
  std::vector<Field> fields;
};

}  // namespace httpclient
