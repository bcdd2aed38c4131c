#pragma once
// A minimal streaming JSON writer for the tool's --json output: compact, UTF-8 strings passed
// through, control characters, quotes and backslashes escaped.

#include <concepts>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tool {

class JsonWriter {
 public:
  explicit JsonWriter(std::ostream& out) : out_(out) {}

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);
  JsonWriter& string(std::string_view text);
  JsonWriter& boolean(bool value);
  template <std::integral T>
  JsonWriter& number(T value) {
    raw(std::to_string(value));
    return *this;
  }

 private:
  void raw(std::string_view text);
  void separate();

  std::ostream& out_;
  std::vector<bool> first_in_scope_;
  bool after_key_ = false;
};

// `text` as a quoted JSON string.
std::string json_quote(std::string_view text);

}  // namespace tool
