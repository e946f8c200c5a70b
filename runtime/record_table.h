// RecordTable: records indexed by each of their first k fields, in insertion order, under a
// readers-writer lock. Every record handed out is a copy owned by the caller.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/byte_block.h"

namespace corvane {

class RecordTable {
 public:
  RecordTable(uint32_t indexed_fields, uint32_t buckets);
  ~RecordTable();
  RecordTable(const RecordTable&) = delete;
  RecordTable& operator=(const RecordTable&) = delete;

  // Bucket of a field value: sum of byte x position (from 1), 32-bit, modulo buckets.
  static uint32_t BucketOf(const ByteBlock& value, uint32_t buckets);

  uint32_t Insert(const Record& record);                        // 1, or 0 out of memory
  Record Find(uint32_t field, const ByteBlock& key) const;      // empty record when none
  Record Remove(uint32_t field, const ByteBlock& key);          // empty record when none
  uint32_t Count() const;
  std::vector<Record> Snapshot() const;                         // insertion order
  std::vector<Record> Drain();                                  // insertion order; table empties

 private:
  struct Impl;
  Impl* impl_;  // owned
};

}  // namespace corvane
