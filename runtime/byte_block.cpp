// ByteBlock and Record: the generic field and record shapes of the containers.
#include "runtime/byte_block.h"

#include <new>
#include <utility>

namespace corvane {

ByteBlock::ByteBlock(const void* bytes, uint32_t length) {
  // A null pointer or zero length leaves the block empty instead of copying.
  if (bytes == nullptr || length == 0) return;
  const auto* first = static_cast<const uint8_t*>(bytes);
  bytes_.assign(first, first + length);
}

ByteBlock ByteBlock::FromString(const String& text) { return ByteBlock(text.Text(), text.Length()); }

ByteBlock ByteBlock::FromNumber(uint32_t value) {
  // Low byte first: 0x01020304 gives bytes 04 03 02 01, which AsNumber puts back together.
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return ByteBlock(bytes, 4);
}

String ByteBlock::AsString() const {
  return String(reinterpret_cast<const char*>(bytes_.data()), Length());
}

uint32_t ByteBlock::AsNumber() const {
  uint32_t value = 0;
  // Stops at 4 bytes or at the end of the block: the 2-byte block {0x34, 0x12} gives 0x1234.
  for (size_t i = 0; i < bytes_.size() && i < 4; ++i) value |= static_cast<uint32_t>(bytes_[i]) << (8 * i);
  return value;
}

uint32_t Record::Set(uint32_t i, const ByteBlock& value) {
  if (i >= fields_.size()) return 0;
  try {
    ByteBlock copy(value);  // a failed copy leaves the field as it was
    fields_[i] = std::move(copy);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

// A copy, so the result stays valid after later Set calls.
ByteBlock Record::Get(uint32_t i) const { return i < fields_.size() ? fields_[i] : ByteBlock(); }

// No range check, unlike Get; FieldOf in the record table checks the index before calling it.
const ByteBlock& Record::Ref(uint32_t i) const { return fields_[i]; }

}  // namespace corvane
