// RecordTable: every record is one node linked into each index and into the list of all records.
//
// An index is an array of buckets chosen by BucketOf. Within a bucket the records are grouped by
// their exact field value: a group is the list of records with that value, oldest first, so the
// first match is always the group's head and duplicates never lengthen a search. A bucket keeps
// its groups in a dense array beside a 32-bit fingerprint of each value; a lookup scans the
// fingerprints and compares bytes only on a hit. BucketOf spreads short texts and small numbers
// over few buckets, so the fingerprints are what keeps a lookup short in a large table.
// Unlinking a record is O(1) per index: the node knows its group, the group its bucket slot.
#include "runtime/record_table.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>

namespace corvane {
namespace {

const ByteBlock kEmptyField;

struct Node;

// The records of one index whose field holds one value, in insertion order.
struct Group {
  Node* head = nullptr;
  Node* tail = nullptr;
  uint32_t bucket = 0;
  uint32_t slot = 0;  // position in the bucket's arrays
};

// A node's place in one index; bucket and fingerprint are the hash of its field value.
struct Link {
  Node* prev = nullptr;
  Node* next = nullptr;
  Group* group = nullptr;
  uint32_t bucket = 0;
  uint32_t fingerprint = 0;
};

struct Node {
  Record record;
  Node* prev = nullptr;  // list of all records
  Node* next = nullptr;
  std::unique_ptr<Link[]> links;  // one per index
};

const ByteBlock& FieldOf(const Record& record, uint32_t field) {
  return field < record.FieldCount() ? record.Ref(field) : kEmptyField;
}

// 32-bit FNV-1a.
uint32_t Fingerprint(const ByteBlock& value) {
  uint32_t h = 2166136261u;
  const uint8_t* p = value.Data();
  for (uint32_t i = 0; i < value.Length(); ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

// The groups of one bucket and their fingerprints, in two parallel arrays.
class Bucket {
 public:
  // The group holding exactly `key` in `field`, or null.
  Group* Find(uint32_t fingerprint, const ByteBlock& key, uint32_t field) const {
    for (uint32_t i = 0; i < size_; ++i) {
      if (fingerprints_[i] == fingerprint && FieldOf(groups_[i]->head->record, field) == key) return groups_[i];
    }
    return nullptr;
  }

  // Room for `n` groups; false when out of memory (contents unchanged either way).
  bool Reserve(uint32_t n) {
    if (n <= capacity_) return true;
    uint32_t capacity = capacity_ ? capacity_ * 2 : 2;
    if (capacity < n) capacity = n;
    std::unique_ptr<uint32_t[]> fingerprints(new (std::nothrow) uint32_t[capacity]);
    std::unique_ptr<Group*[]> groups(new (std::nothrow) Group*[capacity]);
    if (!fingerprints || !groups) return false;
    std::copy_n(fingerprints_.get(), size_, fingerprints.get());
    std::copy_n(groups_.get(), size_, groups.get());
    fingerprints_ = std::move(fingerprints);
    groups_ = std::move(groups);
    capacity_ = capacity;
    return true;
  }

  uint32_t Size() const { return size_; }

  // Capacity must have been reserved.
  void Add(uint32_t fingerprint, Group* group) {
    group->slot = size_;
    fingerprints_[size_] = fingerprint;
    groups_[size_] = group;
    ++size_;
  }

  // Moves the last group into the freed slot.
  void Erase(uint32_t slot) {
    uint32_t last = --size_;
    if (slot != last) {
      fingerprints_[slot] = fingerprints_[last];
      groups_[slot] = groups_[last];
      groups_[slot]->slot = slot;
    }
  }

 private:
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
  std::unique_ptr<uint32_t[]> fingerprints_;
  std::unique_ptr<Group*[]> groups_;
};

}  // namespace

struct RecordTable::Impl {
  Impl(uint32_t k, uint32_t b) : fields(k), buckets(b ? b : 1) {}

  // Constant after construction.
  const uint32_t fields;
  const uint32_t buckets;

  mutable std::shared_mutex lock;
  // State below is guarded by lock.
  uint32_t count = 0;
  std::unique_ptr<Bucket[]> index;  // fields x buckets, made by the first Insert
  Node* head = nullptr;             // all records, oldest first
  Node* tail = nullptr;

  Bucket& BucketAt(uint32_t field, uint32_t bucket) const { return index[size_t(field) * buckets + bucket]; }

  Group* FindGroup(uint32_t field, const ByteBlock& key) const {
    if (!index) return nullptr;
    return BucketAt(field, RecordTable::BucketOf(key, buckets)).Find(Fingerprint(key), key, field);
  }

  // Takes the node out of every index and the list of all records; emptied groups are freed.
  void Unlink(Node* node) {
    for (uint32_t i = 0; i < fields; ++i) {
      Link& link = node->links[i];
      Group* group = link.group;
      (link.prev ? link.prev->links[i].next : group->head) = link.next;
      (link.next ? link.next->links[i].prev : group->tail) = link.prev;
      if (group->head == nullptr) {
        BucketAt(i, group->bucket).Erase(group->slot);
        delete group;
      }
    }
    (node->prev ? node->prev->next : head) = node->next;
    (node->next ? node->next->prev : tail) = node->prev;
    --count;
  }

  void DeleteAll() {
    while (head != nullptr) {
      Node* node = head;
      Unlink(node);
      delete node;
    }
  }
};

RecordTable::RecordTable(uint32_t indexed_fields, uint32_t buckets)
    : impl_(new Impl(indexed_fields, buckets)) {}

RecordTable::~RecordTable() {
  impl_->DeleteAll();
  delete impl_;
}

uint32_t RecordTable::BucketOf(const ByteBlock& value, uint32_t buckets) {
  if (buckets == 0) return 0;
  uint32_t sum = 0;
  const uint8_t* p = value.Data();
  for (uint32_t i = 0; i < value.Length(); ++i) sum += static_cast<uint32_t>(p[i]) * (i + 1);
  return sum % buckets;
}

uint32_t RecordTable::Insert(const Record& record) {
  const uint32_t k = impl_->fields;
  // Copy and hash outside the lock.
  std::unique_ptr<Node> node(new (std::nothrow) Node);
  if (!node) return 0;
  try {
    node->record = record;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (k > 0) {
    node->links.reset(new (std::nothrow) Link[k]);
    if (!node->links) return 0;
  }
  for (uint32_t i = 0; i < k; ++i) {
    const ByteBlock& value = FieldOf(node->record, i);
    node->links[i].bucket = BucketOf(value, impl_->buckets);
    node->links[i].fingerprint = Fingerprint(value);
  }

  std::unique_lock<std::shared_mutex> guard(impl_->lock);
  if (k > 0 && !impl_->index) {
    impl_->index.reset(new (std::nothrow) Bucket[size_t(k) * impl_->buckets]);
    if (!impl_->index) return 0;
  }
  // First everything that can fail: the groups to join, room in the buckets, new groups (a new
  // group is recognisable by its empty list until it is linked).
  bool ok = true;
  for (uint32_t i = 0; i < k && ok; ++i) {
    Link& link = node->links[i];
    Bucket& bucket = impl_->BucketAt(i, link.bucket);
    link.group = bucket.Find(link.fingerprint, FieldOf(node->record, i), i);
    if (link.group != nullptr) continue;
    if (bucket.Reserve(bucket.Size() + 1)) link.group = new (std::nothrow) Group;
    ok = link.group != nullptr;
  }
  if (!ok) {
    for (uint32_t i = 0; i < k; ++i) {
      if (node->links[i].group && node->links[i].group->head == nullptr) delete node->links[i].group;
    }
    return 0;
  }
  // Then the linking, which cannot fail.
  Node* raw = node.release();
  for (uint32_t i = 0; i < k; ++i) {
    Link& link = raw->links[i];
    Group* group = link.group;
    if (group->head == nullptr) {
      group->bucket = link.bucket;
      impl_->BucketAt(i, link.bucket).Add(link.fingerprint, group);
      group->head = raw;
    } else {
      group->tail->links[i].next = raw;
      link.prev = group->tail;
    }
    group->tail = raw;
  }
  raw->prev = impl_->tail;
  (impl_->tail ? impl_->tail->next : impl_->head) = raw;
  impl_->tail = raw;
  ++impl_->count;
  return 1;
}

Record RecordTable::Find(uint32_t field, const ByteBlock& key) const {
  if (field >= impl_->fields) return Record();
  std::shared_lock<std::shared_mutex> guard(impl_->lock);
  Group* group = impl_->FindGroup(field, key);
  if (group == nullptr) return Record();
  try {
    return group->head->record;
  } catch (const std::bad_alloc&) {
    return Record();
  }
}

Record RecordTable::Remove(uint32_t field, const ByteBlock& key) {
  if (field >= impl_->fields) return Record();
  std::unique_lock<std::shared_mutex> guard(impl_->lock);
  Group* group = impl_->FindGroup(field, key);
  if (group == nullptr) return Record();
  std::unique_ptr<Node> node(group->head);
  impl_->Unlink(node.get());
  return std::move(node->record);
}

uint32_t RecordTable::Count() const {
  std::shared_lock<std::shared_mutex> guard(impl_->lock);
  return impl_->count;
}

std::vector<Record> RecordTable::Snapshot() const {
  std::shared_lock<std::shared_mutex> guard(impl_->lock);
  std::vector<Record> records;
  try {
    records.reserve(impl_->count);
    for (Node* node = impl_->head; node != nullptr; node = node->next) records.push_back(node->record);
  } catch (const std::bad_alloc&) {
    return {};
  }
  return records;
}

std::vector<Record> RecordTable::Drain() {
  std::unique_lock<std::shared_mutex> guard(impl_->lock);
  std::vector<Record> records;
  try {
    records.reserve(impl_->count);
  } catch (const std::bad_alloc&) {
    return {};  // the table keeps its records
  }
  while (impl_->head != nullptr) {
    std::unique_ptr<Node> node(impl_->head);
    impl_->Unlink(node.get());
    records.push_back(std::move(node->record));
  }
  return records;
}

}  // namespace corvane
