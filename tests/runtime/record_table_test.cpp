/*
 * Checks RecordTable, which stores Records and indexes a given number of leading fields, each
 * index hashed over a given bucket count. BucketOf weighs each byte by its position, so different
 * values can share a bucket and lookups must compare whole values. Find returns a copy of the
 * oldest match and Remove takes it out of every index; a miss or an unindexed field gives an empty
 * Record. Snapshot copies and Drain empties in insertion order, checked under random and
 * concurrent use.
 */
#include "runtime/record_table.h"

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace corvane {
namespace {

constexpr uint32_t kBuckets = 19997;

// Shorthands for building the key blocks the table compares against.
ByteBlock Text(const char* text) { return ByteBlock::FromString(text); }
ByteBlock Number(uint32_t n) { return ByteBlock::FromNumber(n); }

// A record of (name, number, serial); the table indexes the first two fields.
Record Make(const char* name, uint32_t number, uint32_t serial = 0) {
  Record r(3);
  r.SetString(0, name);
  r.SetNumber(1, number);
  r.SetNumber(2, serial);
  return r;
}

// The bucket is the sum of each byte times its one-based position, modulo the bucket count. For
// example, ab gives 97 + 2*98 = 293, and 293 % 7 = 6. A number's bytes are stored low first, so
// 0x01000000 has its 01 in fourth place and weighs 4. Zero buckets give 0.
TEST(RecordTableTest, BucketOfWeighsBytesByPosition) {
  struct Case {
    ByteBlock value;
    uint32_t buckets;
    uint32_t bucket;
  } cases[] = {
      {ByteBlock(), kBuckets, 0},
      {Text("a"), kBuckets, 97},
      {Text("ab"), kBuckets, 97 + 2 * 98},
      {Text("ab"), 7, (97 + 2 * 98) % 7},
      {ByteBlock("\xFF\xFF", 2), kBuckets, 255 + 2 * 255},  // bytes are unsigned
      {Number(1), kBuckets, 1},
      {Number(0x01000000), kBuckets, 4},
      {Text("ab"), 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(RecordTable::BucketOf(c.value, c.buckets), c.bucket);
  // "ab" and "ca" share a bucket: the table must still tell them apart.
  EXPECT_EQ(RecordTable::BucketOf(Text("ab"), kBuckets), RecordTable::BucketOf(Text("ca"), kBuckets));
}

TEST(RecordTableTest, FindMatchesWholeValuesOnly) {
  RecordTable table(2, kBuckets);
  table.Insert(Make("bob", 1));
  table.Insert(Make("ab", 2));
  // Prefixes, extensions, another case, the empty value and a value sharing the bucket all miss.
  for (const char* key : {"bo", "bobb", "Bob", "", "ca"}) EXPECT_TRUE(table.Find(0, Text(key)).Empty()) << key;
  EXPECT_EQ(table.Find(0, Text("bob")).GetNumber(1), 1u);
  EXPECT_EQ(table.Find(0, Text("ab")).GetNumber(1), 2u);
  // A single 01 byte is not the four-byte number 1.
  EXPECT_TRUE(table.Find(1, ByteBlock("\x01", 1)).Empty());  // a prefix of the number's bytes
  EXPECT_EQ(table.Find(1, Number(2)).GetString(0), "ab");
}

TEST(RecordTableTest, DuplicatesFoundOldestFirst) {
  RecordTable table(2, kBuckets);
  table.Insert(Make("same", 1, 10));
  table.Insert(Make("same", 2, 20));
  EXPECT_EQ(table.Count(), 2u);
  EXPECT_EQ(table.Find(0, Text("same")).GetNumber(2), 10u);
  // Remove takes the oldest duplicate, after which the newer one is found.
  EXPECT_EQ(table.Remove(0, Text("same")).GetNumber(2), 10u);
  EXPECT_EQ(table.Find(0, Text("same")).GetNumber(2), 20u);
  EXPECT_EQ(table.Count(), 1u);
}

TEST(RecordTableTest, RemoveUnlinksFromEveryIndex) {
  RecordTable table(2, kBuckets);
  table.Insert(Make("alice", 1));
  table.Insert(Make("bob", 2));
  // Removing through the number index also drops the record from the name index.
  Record removed = table.Remove(1, Number(1));
  EXPECT_EQ(removed.GetString(0), "alice");
  EXPECT_TRUE(table.Find(0, Text("alice")).Empty());
  EXPECT_TRUE(table.Remove(0, Text("alice")).Empty());
  EXPECT_EQ(table.Find(0, Text("bob")).GetNumber(1), 2u);
  EXPECT_EQ(table.Count(), 1u);
}

TEST(RecordTableTest, FieldBeyondIndexesGivesEmptyRecord) {
  RecordTable table(2, kBuckets);
  table.Insert(Make("alice", 1, 7));
  // Field 2 exists in the record but is not indexed by this two-index table.
  EXPECT_TRUE(table.Find(2, Number(7)).Empty());
  EXPECT_TRUE(table.Remove(2, Number(7)).Empty());
  EXPECT_TRUE(table.Find(99, Number(7)).Empty());
  EXPECT_EQ(table.Count(), 1u);
}

TEST(RecordTableTest, ShortRecordIndexesMissingFieldsAsEmpty) {
  RecordTable table(2, kBuckets);
  Record one(1);
  one.SetString(0, "solo");
  table.Insert(one);
  // A record shorter than the index count is indexed under an empty value for the missing field,
  // and it comes back whole.
  EXPECT_EQ(table.Find(1, ByteBlock()).GetString(0), "solo");
  EXPECT_EQ(table.Remove(1, ByteBlock()).FieldCount(), 1u);
  EXPECT_EQ(table.Count(), 0u);
}

TEST(RecordTableTest, SnapshotAndDrainKeepInsertionOrder) {
  RecordTable table(2, kBuckets);
  EXPECT_TRUE(table.Drain().empty());
  EXPECT_TRUE(table.Snapshot().empty());
  const char* names[] = {"d", "b", "a", "c", "b"};
  // The records are numbered 0 to 4 in insertion order. Removing a takes out number 2, leaving 0,
  // 1, 3 and 4.
  for (uint32_t i = 0; i < 5; ++i) table.Insert(Make(names[i], i));
  table.Remove(0, Text("a"));

  std::vector<Record> snapshot = table.Snapshot();
  ASSERT_EQ(snapshot.size(), 4u);
  snapshot[0].SetString(0, "changed");  // a copy: the table keeps its own
  EXPECT_FALSE(table.Find(0, Text("d")).Empty());

  std::vector<Record> drained = table.Drain();
  ASSERT_EQ(drained.size(), 4u);
  std::vector<uint32_t> order;
  for (const Record& r : drained) order.push_back(r.GetNumber(1));
  EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 3, 4}));
  EXPECT_EQ(table.Count(), 0u);
  EXPECT_TRUE(table.Find(0, Text("b")).Empty());

  // Drain leaves the table empty but still usable.
  table.Insert(Make("b", 9));  // usable after draining
  EXPECT_EQ(table.Find(0, Text("b")).GetNumber(1), 9u);
}

// Random inserts, finds and removes against a plain list, with keys drawn from small ranges so
// that values repeat and many distinct values share buckets.
class RecordTableModelTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RecordTableModelTest, BehavesLikeAnOrderedList) {
  // Field 3 carries a serial that identifies each record. A bucket count of 1 puts every value
  // into one chain.
  RecordTable table(3, GetParam());
  std::vector<Record> model;
  std::mt19937 random(12345);
  auto key_of = [&](uint32_t field) -> ByteBlock {
    switch (field) {
      // Field 0 draws from 2000 numbers, field 1 from 50 texts and field 2 from 5 numbers, so
      // duplicates are common.
      case 0: return Number(random() % 2000);
      case 1: return Text(("k" + std::to_string(random() % 50)).c_str());
      default: return Number(random() % 5);
    }
  };
  auto first_in_model = [&](uint32_t field, const ByteBlock& key) {
    for (size_t i = 0; i < model.size(); ++i)
      if (model[i].Ref(field) == key) return static_cast<int>(i);
    return -1;
  };
  uint32_t serial = 0;
  for (int step = 0; step < 5000; ++step) {
    // Values 0 to 4 insert, 5 to 7 find, and 8 or 9 remove, so about half the steps insert.
    uint32_t op = random() % 10;
    if (op < 5) {
      Record r(4);
      for (uint32_t f = 0; f < 3; ++f) r.Set(f, key_of(f));
      r.SetNumber(3, ++serial);
      ASSERT_EQ(table.Insert(r), 1u);
      model.push_back(r);
    } else {
      uint32_t field = random() % 3;
      ByteBlock key = key_of(field);
      int at = first_in_model(field, key);
      // The model's first match is the oldest record with that value, which both Find and Remove
      // must return.
      Record got = op < 8 ? table.Find(field, key) : table.Remove(field, key);
      if (at < 0) {
        ASSERT_TRUE(got.Empty());
        continue;
      }
      ASSERT_EQ(got.GetNumber(3), model[at].GetNumber(3)) << "step " << step;
      if (op >= 8) model.erase(model.begin() + at);
    }
    ASSERT_EQ(table.Count(), model.size());
  }
  std::vector<Record> all = table.Snapshot();
  ASSERT_EQ(all.size(), model.size());
  // The snapshot must list the surviving records in insertion order, as the model does.
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].GetNumber(3), model[i].GetNumber(3));
}

INSTANTIATE_TEST_SUITE_P(Buckets, RecordTableModelTest, ::testing::Values(1u, 7u, kBuckets));

// Writers insert and remove their own records while readers look them up: every record found is
// whole, and the table ends empty.
TEST(RecordTableTest, ConcurrentReadersAndWriters) {
  RecordTable table(2, kBuckets);
  constexpr uint32_t kPerWriter = 3000;
  std::atomic<int> torn{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (uint32_t w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      for (uint32_t i = 0; i < kPerWriter; ++i) {
        // Writer 0 uses numbers 0 to 2999 and writer 1 uses 3000 to 5999. After each odd step the
        // previous number is removed, so each writer keeps 1500 and the table ends with 3000.
        uint32_t n = w * kPerWriter + i;
        table.Insert(Make(("user" + std::to_string(n)).c_str(), n));
        if (i % 2) table.Remove(1, Number(n - 1));
      }
    });
  }
  for (uint32_t r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      for (uint32_t i = 0; i < 200000 && !done.load(); ++i) {
        uint32_t n = i % (2 * kPerWriter);
        Record found = table.Find(1, Number(n));
        // A found record whose name does not match its number would be counted as torn.
        if (!found.Empty() && found.GetString(0) != ("user" + std::to_string(n)).c_str()) ++torn;
      }
    });
  }
  // Threads 0 and 1 are the writers; the readers stop once done is set after both writers finish.
  threads[0].join();
  threads[1].join();
  done = true;
  threads[2].join();
  threads[3].join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(table.Count(), kPerWriter);
  EXPECT_EQ(table.Drain().size(), kPerWriter);
}

}  // namespace
}  // namespace corvane
