// RecordTable::Find by each field of an online-user record (name, address, sign-on time, socket,
// task) in a table of 100,000 records, beside std::unordered_map lookups of the same keys.
// TableFind and MapFind return a copy of the record, as the table does; MapLookup only finds it.
// TableMiss and MapMiss look up keys that are absent (no copy), the bare cost of a search.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "runtime/clock.h"
#include "runtime/record_table.h"

namespace corvane {
namespace {

constexpr uint32_t kRecords = 100000;
constexpr uint32_t kFields = 5;
constexpr uint32_t kBuckets = 19997;
const char* const kFieldNames[kFields] = {"name", "address", "time", "socket", "task"};

struct Fixture {
  Fixture() : table(kFields, kBuckets) {
    std::mt19937 random(7);
    const char* syllables[] = {"an", "bo", "ka", "li", "mo", "ra", "se", "ti", "vu", "ze"};
    std::tm base{};
    base.tm_year = 98;
    base.tm_mon = 10;
    base.tm_mday = 9;
    base.tm_hour = 8;
    std::time_t start = timegm(&base);
    for (uint32_t i = 0; i < kRecords; ++i) {
      // Names such as "kaliti4821": letters and digits of varied length.
      std::string name;
      for (uint32_t s = 0, n = 2 + random() % 3; s < n; ++s) name += syllables[random() % 10];
      name += std::to_string(i);
      char address[32];
      std::snprintf(address, sizeof address, "127.%u.%u.%u", (i >> 16) & 255, (i >> 8) & 255, i & 255);
      std::time_t t = start + i;
      std::tm local{};
      gmtime_r(&t, &local);
      local.tm_zone = "UTC";
      Record r(kFields);
      r.SetString(0, String(name));
      r.SetString(1, address);
      r.SetString(2, Clock::NowText(local));
      r.SetNumber(3, 5 + i);     // socket descriptors
      r.SetNumber(4, 1000 + i);  // thread ids of proxy links
      table.Insert(r);
      for (uint32_t f = 0; f < kFields; ++f) {
        ByteBlock key = r.Get(f);
        keys[f].push_back(key);
        std::string text(reinterpret_cast<const char*>(key.Data()), key.Length());
        map_keys[f].push_back(text);
        maps[f].emplace(text, r);
        // An absent key of the same kind: a text with one more byte, a number beyond the range.
        ByteBlock miss = f < 3 ? ByteBlock::FromString(String(text + "x")) : ByteBlock::FromNumber(key.AsNumber() + 2 * kRecords);
        miss_keys[f].push_back(miss);
        map_miss_keys[f].emplace_back(reinterpret_cast<const char*>(miss.Data()), miss.Length());
      }
    }
    order.resize(kRecords);
    for (uint32_t i = 0; i < kRecords; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
  }

  RecordTable table;
  std::vector<ByteBlock> keys[kFields];
  std::vector<std::string> map_keys[kFields];
  std::vector<ByteBlock> miss_keys[kFields];
  std::vector<std::string> map_miss_keys[kFields];
  std::unordered_map<std::string, Record> maps[kFields];
  std::vector<uint32_t> order;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void TableFind(benchmark::State& state) {
  Fixture& fx = Shared();
  uint32_t field = static_cast<uint32_t>(state.range(0));
  state.SetLabel(kFieldNames[field]);
  size_t i = 0;
  for (auto _ : state) {
    Record r = fx.table.Find(field, fx.keys[field][fx.order[i]]);
    benchmark::DoNotOptimize(r);
    if (++i == kRecords) i = 0;
  }
}

void MapFind(benchmark::State& state) {
  Fixture& fx = Shared();
  uint32_t field = static_cast<uint32_t>(state.range(0));
  state.SetLabel(kFieldNames[field]);
  size_t i = 0;
  for (auto _ : state) {
    auto it = fx.maps[field].find(fx.map_keys[field][fx.order[i]]);
    Record r = it != fx.maps[field].end() ? it->second : Record();
    benchmark::DoNotOptimize(r);
    if (++i == kRecords) i = 0;
  }
}

void MapLookup(benchmark::State& state) {
  Fixture& fx = Shared();
  uint32_t field = static_cast<uint32_t>(state.range(0));
  state.SetLabel(kFieldNames[field]);
  size_t i = 0;
  for (auto _ : state) {
    auto it = fx.maps[field].find(fx.map_keys[field][fx.order[i]]);
    benchmark::DoNotOptimize(it);
    if (++i == kRecords) i = 0;
  }
}

void TableMiss(benchmark::State& state) {
  Fixture& fx = Shared();
  uint32_t field = static_cast<uint32_t>(state.range(0));
  state.SetLabel(kFieldNames[field]);
  size_t i = 0;
  for (auto _ : state) {
    Record r = fx.table.Find(field, fx.miss_keys[field][fx.order[i]]);
    benchmark::DoNotOptimize(r);
    if (++i == kRecords) i = 0;
  }
}

void MapMiss(benchmark::State& state) {
  Fixture& fx = Shared();
  uint32_t field = static_cast<uint32_t>(state.range(0));
  state.SetLabel(kFieldNames[field]);
  size_t i = 0;
  for (auto _ : state) {
    auto it = fx.maps[field].find(fx.map_miss_keys[field][fx.order[i]]);
    benchmark::DoNotOptimize(it);
    if (++i == kRecords) i = 0;
  }
}

BENCHMARK(TableFind)->DenseRange(0, kFields - 1);
BENCHMARK(MapFind)->DenseRange(0, kFields - 1);
BENCHMARK(MapLookup)->DenseRange(0, kFields - 1);
BENCHMARK(TableMiss)->DenseRange(0, kFields - 1);
BENCHMARK(MapMiss)->DenseRange(0, kFields - 1);

}  // namespace
}  // namespace corvane

BENCHMARK_MAIN();
