/*
 * Checks ByteBlock, a length plus bytes built from text or a number, and Record, a fixed count of
 * ByteBlock fields. Numbers are stored low byte first, and when they are read back any missing
 * high bytes count as zero. Equality compares length and bytes, so an empty block differs from a
 * stored zero. Record setters return 1 or 0, and copying a record copies its fields.
 */
#include "runtime/byte_block.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(ByteBlockTest, FromStringAndNumberLayout) {
  ByteBlock text = ByteBlock::FromString("bob");
  ASSERT_EQ(text.Length(), 3u);  // no NUL
  EXPECT_EQ(text.AsString(), "bob");

  // 0x04030201 is stored as the bytes 01 02 03 04.
  ByteBlock number = ByteBlock::FromNumber(0x04030201u);
  ASSERT_EQ(number.Length(), 4u);
  EXPECT_EQ(number.Data()[0], 1);
  EXPECT_EQ(number.Data()[3], 4);
  EXPECT_EQ(number.AsNumber(), 0x04030201u);

  const uint8_t two[] = {0x34, 0x12};
  EXPECT_EQ(ByteBlock(two, 2).AsNumber(), 0x1234u);  // shorter: zero high bytes
  EXPECT_EQ(ByteBlock().AsNumber(), 0u);
  // A null source gives an empty block whatever length is passed.
  EXPECT_EQ(ByteBlock(nullptr, 4).Length(), 0u);
}

TEST(ByteBlockTest, EqualityNeedsSameLengthAndBytes) {
  EXPECT_EQ(ByteBlock::FromString("ab"), ByteBlock("ab", 2));
  EXPECT_NE(ByteBlock::FromString("ab"), ByteBlock::FromString("abc"));
  EXPECT_NE(ByteBlock::FromString("ab"), ByteBlock::FromString("aB"));
  // Four zero bytes are not equal to no bytes at all.
  EXPECT_NE(ByteBlock::FromNumber(0), ByteBlock());
  EXPECT_EQ(ByteBlock::FromString(""), ByteBlock());
}

TEST(RecordTest, FieldsAreCopiesAndBoundsChecked) {
  Record record(2);
  EXPECT_EQ(record.FieldCount(), 2u);
  EXPECT_TRUE(record.Get(0).Empty());
  EXPECT_EQ(record.SetString(0, "alice"), 1u);
  EXPECT_EQ(record.SetNumber(1, 77), 1u);
  // Index 2 is past a two-field record, so the set returns 0 and a later get returns an empty
  // block.
  EXPECT_EQ(record.SetNumber(2, 5), 0u);
  EXPECT_TRUE(record.Get(2).Empty());
  EXPECT_EQ(record.GetString(0), "alice");
  EXPECT_EQ(record.GetNumber(1), 77u);

  Record copy = record;
  copy.SetString(0, "carol");
  // The change made through the copy does not reach the original.
  EXPECT_EQ(record.GetString(0), "alice");
  EXPECT_TRUE(Record().Empty());
}

}  // namespace
}  // namespace corvane
