// ByteBlock: an owned run of bytes without terminator; Record: a fixed number of ByteBlock fields.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/string.h"

namespace corvane {

class ByteBlock {
 public:
  ByteBlock() = default;
  ByteBlock(const void* bytes, uint32_t length);
  // The text without its NUL.
  static ByteBlock FromString(const String& text);
  // The 4 bytes of the value, little-endian.
  static ByteBlock FromNumber(uint32_t value);
  // The bytes of a value as it lies in memory (thread ids, counts, addresses).
  template <typename T>
  static ByteBlock FromValue(const T& value) {
    return ByteBlock(&value, sizeof(T));
  }

  uint32_t Length() const { return static_cast<uint32_t>(bytes_.size()); }
  const uint8_t* Data() const { return bytes_.data(); }
  bool Empty() const { return bytes_.empty(); }
  String AsString() const;
  // The first 4 bytes as a little-endian number; a shorter block gives zero high bytes.
  uint32_t AsNumber() const;
  // The bytes as a value of T (zero-filled when shorter).
  template <typename T>
  T AsValue() const {
    T value{};
    std::copy_n(bytes_.begin(), std::min<size_t>(bytes_.size(), sizeof(T)), reinterpret_cast<uint8_t*>(&value));
    return value;
  }

  bool operator==(const ByteBlock& other) const { return bytes_ == other.bytes_; }
  bool operator!=(const ByteBlock& other) const { return bytes_ != other.bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

class Record {
 public:
  Record() = default;  // the empty record: field count 0
  explicit Record(uint32_t fields) : fields_(fields) {}

  uint32_t FieldCount() const { return static_cast<uint32_t>(fields_.size()); }
  bool Empty() const { return fields_.empty(); }
  // 1 when stored, 0 when i is out of range.
  uint32_t Set(uint32_t i, const ByteBlock& value);
  // A copy of field i, or an empty block when i is out of range.
  ByteBlock Get(uint32_t i) const;
  const ByteBlock& Ref(uint32_t i) const;  // i must be in range

  uint32_t SetString(uint32_t i, const String& text) { return Set(i, ByteBlock::FromString(text)); }
  String GetString(uint32_t i) const { return Get(i).AsString(); }
  uint32_t SetNumber(uint32_t i, uint32_t value) { return Set(i, ByteBlock::FromNumber(value)); }
  uint32_t GetNumber(uint32_t i) const { return Get(i).AsNumber(); }

 private:
  std::vector<ByteBlock> fields_;
};

}  // namespace corvane
