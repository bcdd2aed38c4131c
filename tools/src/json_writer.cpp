/*
 * Writes JSON text to a stream through chained calls and inserts the commas itself.
 * first_in_scope_ holds one flag per open object or array, set while nothing has been written in
 * it yet. after_key_ marks that the next value belongs to the key just written. Every key and
 * value goes through raw, so separate decides first whether a comma is due; closing brackets
 * bypass it.
 */
#include "tool/json_writer.h"

#include <cstdio>

namespace tool {

std::string json_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// Example {"a":1,"b":2}: key a finds its flag true and writes no comma, its value skips the comma
// through after_key_, and key b finds the flag false and writes the comma.
void JsonWriter::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_in_scope_.empty()) return;
  if (!first_in_scope_.back()) out_ << ',';
  first_in_scope_.back() = false;
}

void JsonWriter::raw(std::string_view text) {
  separate();
  out_ << text;
}

JsonWriter& JsonWriter::begin_object() {
  raw("{");
  first_in_scope_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  first_in_scope_.pop_back();
  out_ << '}';
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  raw("[");
  first_in_scope_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  first_in_scope_.pop_back();
  out_ << ']';
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  raw(json_quote(name));
  out_ << ':';
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  raw(json_quote(text));
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  raw(value ? "true" : "false");
  return *this;
}

}  // namespace tool
