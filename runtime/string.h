// String: the 8-bit text type of every name, path, option and message.
// Bytes, NUL-terminated, compared exactly; ToLower touches only A-Z, Trim only blanks (32).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

class String {
 public:
  String() = default;
  String(const char* text) : text_(text ? text : "") {}  // NOLINT: implicit by design
  String(const char* bytes, uint32_t length) : text_(bytes ? std::string(bytes, length) : std::string()) {}
  explicit String(std::string text) : text_(std::move(text)) {}

  String& operator=(const char* text) {
    text_ = text ? text : "";
    return *this;
  }

  uint32_t Length() const { return static_cast<uint32_t>(text_.size()); }
  const char* Text() const { return text_.c_str(); }
  std::string_view View() const { return text_; }
  const std::string& Std() const { return text_; }
  bool Empty() const { return text_.empty(); }

  String operator+(const char* text) const { return String(text_ + (text ? text : "")); }
  String operator+(const String& other) const { return String(text_ + other.text_); }
  String& operator+=(const String& other) {
    text_ += other.text_;
    return *this;
  }

  bool operator==(const String& other) const { return text_ == other.text_; }
  bool operator==(const char* text) const { return text_ == (text ? text : ""); }
  bool operator!=(const String& other) const { return !(*this == other); }
  bool operator!=(const char* text) const { return !(*this == text); }
  bool operator<(const String& other) const { return text_ < other.text_; }

  // Copy with only the letters A to Z lowered; bytes 128..255 stay as they are.
  String ToLower() const {
    std::string out = text_;
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return String(std::move(out));
  }

  // Copy without leading and trailing blanks (space only; tabs stay).
  String Trim() const {
    size_t end = text_.find_last_not_of(' ');
    if (end == std::string::npos) return String();
    size_t begin = text_.find_first_not_of(' ');
    return String(text_.substr(begin, end - begin + 1));
  }

 private:
  std::string text_;
};

}  // namespace corvane
