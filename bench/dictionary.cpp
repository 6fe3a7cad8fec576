// Immutable dictionaries of 10^5 INTEGER keys and values (and of 10^5 16-character STRING
// keys for insertion and lookup):
// - an insertion (a new version) and a lookup beside std::map<std::string, int64_t> keyed by
//   the same key-code bytes (goal: within 3x), with the engine allocations per operation;
// - the content hash of the dictionary after one insertion, with the hash levels finalised
//   counted beside the trie depth, and beside that many BLAKE2b-256 of 160 bytes (goal:
//   levels <= depth + the new entry's 3 levels + 2; time within 2x), also both timed in
//   turn in the same iterations;
// - writing and reading its byte form beside copying the same keys and values,
//   length-prefixed, into and out of a std::vector<uint8_t> (goal: within 4x), and writing
//   the same bytes straight to the core (the floor under the dictionary's writer); reading
//   also for the STRING keys, beside their own copy back; and all of these timed in turn in
//   the same iterations, their ratios as counters.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "domains/integers.h"
#include "eval/data_element.h"
#include "eval/data_element_stream.h"
#include "eval/stream_configurations.h"
#include "general/containers/tarvo_istream_memory.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "general/merkle_set_builder.h"
#include "general/helpers.h"

namespace {

using namespace stream_configurations;
constexpr size_t kEntries = 100000;

std::string codeBytes(const RTElement& key) {
  const TidbitVector code = key.getDomain()->getKeyCode(key);
  return std::string(reinterpret_cast<const char*>(code.bufferData()), code.bufferBytes());
}

struct Fixture {
  std::vector<RTElement> keys, fresh;
  std::vector<std::string> keyCodes, freshCodes;
  std::vector<int64_t> values;
  RTElement dict;
  std::map<std::string, int64_t> map;
  int depth = 0;
};

RTElement randomText(std::mt19937_64& random) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  char text[17] = {};
  for (int i = 0; i < 16; ++i) text[i] = kLetters[random() % 62];
  return Create::NewString(text);
}

template <bool Text>
const Fixture& fixture() {
  static Fixture f = [] {
    Fixture g;
    std::mt19937_64 random(11);
    auto key = [&random] {
      return Text ? randomText(random) : Create::NewInteger(static_cast<long long>(random() >> 1));
    };
    g.dict = Create::NewImmutableDictionary(false);
    for (size_t i = 0; i < kEntries; ++i) {
      const int64_t v = static_cast<int64_t>(random() % 1000000);
      g.keys.push_back(key());
      g.keyCodes.push_back(codeBytes(g.keys.back()));
      g.values.push_back(v);
      g.dict = g.dict.set(g.keys.back(), Create::NewInteger(static_cast<long long>(v)));
      g.map[g.keyCodes.back()] = v;
    }
    for (size_t i = 0; i < 4096; ++i) {
      g.fresh.push_back(key());
      g.freshCodes.push_back(codeBytes(g.fresh.back()));
    }
    D_ImmutableDictionary::data(g.dict).HashID();
    g.depth = D_ImmutableDictionary::data(g.dict).Contents.ptr()->Depth();
    return g;
  }();
  return f;
}

uint32_t allocations() { return tarvo::allocator()->totalCount(); }

template <bool Text>
void BM_DictionaryInsert(benchmark::State& state) {
  const Fixture& f = fixture<Text>();
  const RTElement value = Create::NewInteger(1LL);
  const uint32_t before = allocations();
  size_t i = 0;
  for (auto _ : state) {
    RTElement next = D_ImmutableDictionary::immutableAdd(f.dict, f.fresh[i], value);
    benchmark::DoNotOptimize(&next);
    i = (i + 1) % f.fresh.size();
  }
  state.counters["allocs/op"] = double(allocations() - before) / double(state.iterations());
}

template <bool Text>
void BM_StdMapInsert(benchmark::State& state) {
  const Fixture& f = fixture<Text>();
  std::map<std::string, int64_t> map = f.map;
  size_t i = 0;
  for (auto _ : state) {
    auto placed = map.emplace(f.freshCodes[i], 1);
    benchmark::DoNotOptimize(placed.first);
    map.erase(placed.first);
    i = (i + 1) % f.freshCodes.size();
  }
}

template <bool Text>
void BM_DictionaryLookup(benchmark::State& state) {
  const Fixture& f = fixture<Text>();
  const uint32_t before = allocations();
  size_t i = 0;
  for (auto _ : state) {
    RTElement found = D_ImmutableDictionary::lookup(f.dict, f.keys[i]);
    benchmark::DoNotOptimize(&found);
    i = (i + 7919) % f.keys.size();
  }
  state.counters["allocs/op"] = double(allocations() - before) / double(state.iterations());
}

template <bool Text>
void BM_StdMapLookup(benchmark::State& state) {
  const Fixture& f = fixture<Text>();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.map.find(f.keyCodes[i]));
    i = (i + 7919) % f.keyCodes.size();
  }
}

// The hash levels finalised for a new version: each closed level is marked "==[" in the
// annotation trail of the same computation.
double levelsFinalised(const RTElement& value) {
  const tarvo::basic_string<char> trail = value.getHashTree(HashCode::Metadata(HashType::BL2B));
  const std::string text(trail.raw_data(), trail.length().v());
  double n = 0;
  for (size_t at = 0; (at = text.find("==[", at)) != std::string::npos; ++at) ++n;
  return n;
}

void BM_DictionaryHashAfterInsert(benchmark::State& state) {
  const Fixture& f = fixture<false>();
  const RTElement value = Create::NewInteger(1LL);
  size_t i = 0;
  double levels = 0, counted = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const RTElement next = D_ImmutableDictionary::immutableAdd(f.dict, f.fresh[i], value);
    if (i < 64) {
      levels += levelsFinalised(D_ImmutableDictionary::immutableAdd(f.dict, f.fresh[i], value));
      ++counted;
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(getTarvoHash(next, HashCode::Metadata(HashType::BL2B)));
    i = (i + 1) % f.fresh.size();
  }
  state.counters["levels"] = levels / counted;
  state.counters["goal"] = f.depth + 3 + 2;
}

// count BLAKE2b-256 of 160 bytes, each fed from the last.
void blake2b160(int count) {
  static unsigned char block[160] = {1, 2, 3};
  unsigned char digest[32];
  for (int k = 0; k < count; ++k) {
    crypto_generichash(digest, sizeof digest, block, sizeof block, nullptr, 0);
    block[0] = digest[0];
  }
  benchmark::DoNotOptimize(digest);
}

void BM_Blake2b160(benchmark::State& state) {
  const Fixture& f = fixture<false>();
  const int count = f.depth + 3 + 2;
  for (auto _ : state) blake2b160(count);
  state.counters["hashes"] = count;
}

// The two above timed in turn within the same iterations, for the reason the copies are
// below: their ratio as a counter.
void BM_DictionaryHashBesideBlake2b(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const Fixture& f = fixture<false>();
  const RTElement value = Create::NewInteger(1LL);
  const int count = f.depth + 3 + 2;
  Clock::duration hash{}, blake{};
  size_t i = 0;
  for (auto _ : state) {
    const RTElement next = D_ImmutableDictionary::immutableAdd(f.dict, f.fresh[i], value);
    i = (i + 1) % f.fresh.size();
    const Clock::time_point t0 = Clock::now();
    benchmark::DoNotOptimize(getTarvoHash(next, HashCode::Metadata(HashType::BL2B)));
    const Clock::time_point t1 = Clock::now();
    blake2b160(count);
    const Clock::time_point t2 = Clock::now();
    hash += t1 - t0;
    blake += t2 - t1;
  }
  const double n = double(state.iterations());
  auto us = [n](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count() / n; };
  state.counters["hash_us"] = us(hash);
  state.counters["blake2b_us"] = us(blake);
  state.counters["hash/blake2b"] = us(hash) / us(blake);
}

// Into the paged memory stream writers fill; the bytes stay there, as a writer's output does.
void writeDictionary(const RTElement& dict, tarvo::ostream_memory<unsigned char>& out) {
  BinaryWriterCore core(out);
  core.init();
  {
    DataWriter streamer(core);
    streamer.process(dict, kw::get(kw::Top), false);
  }
  core.flush();
}

std::vector<uint8_t> bytesOf(const RTElement& dict) {
  tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
  writeDictionary(dict, out);
  std::vector<uint8_t> bytes(out.size().v());
  out.dump(bytes.data());
  return bytes;
}

template <bool Text>
void BM_DictionaryWrite(benchmark::State& state) {
  const Fixture& f = fixture<Text>();
  for (auto _ : state) {
    tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
    writeDictionary(f.dict, out);
    benchmark::DoNotOptimize(out.size());
  }
}

// One reading of the dictionary from the start of in: what it made, which the caller drops.
RTElement readDictionary(tarvo::istream_memory<unsigned char>& in, benchmark::State& state) {
  in.seekg(tarvo::int_e<unsigned int>(0u));
  RTElement back;
  {
    BinaryReaderCore core(in);
    {
      DataReader streamer(core);
      streamer.process(back, kw::get(kw::Top), false);
    }
    core.finalize();
  }
  if (!D_ImmutableDictionary::data(back).Contents.ptr()) state.SkipWithError("nothing read");
  benchmark::DoNotOptimize(&back);
  return back;
}

// The input stream holds its own copy of the bytes; it is made once, outside the timing, and
// each reading starts from its first byte.
template <bool Text>
void BM_DictionaryRead(benchmark::State& state) {
  const Fixture& f = fixture<Text>();
  const std::vector<uint8_t> bytes = bytesOf(f.dict);
  tarvo::istream_memory<unsigned char> in(bytes.data(), tarvo::int_e<unsigned int>(unsigned(bytes.size())), tarvo::allocator());
  // The value is dropped within each iteration: its drop is part of the reading.
  for (auto _ : state) readDictionary(in, state);
}

// What the reading above is made of, measured apart over the same dictionary:
// - the reader core alone taking the same bytes, with no object made;
// - the entries alone: each made as the reader makes it, its key code computed, dropped;
// - the trie alone: the set built from entries made in key order beforehand (their key codes
//   computed) and dropped.
// Runs false: every field through the core's process, push and pop; Runs true: each member
// record as one run, over the page or across its end, as the reader's run for a plain entry
// takes it (the floor under BM_DictionaryRead's bytes).
template <bool Runs>
void BM_DictionaryReadCoreOnly(benchmark::State& state) {
  const Fixture& f = fixture<false>();
  const std::vector<uint8_t> bytes = bytesOf(f.dict);
  tarvo::istream_memory<unsigned char> in(bytes.data(), tarvo::int_e<unsigned int>(unsigned(bytes.size())), tarvo::allocator());
  Keyword member = kw::get(kw::Member);
  member.m_indexed = true;
  for (auto _ : state) {
    in.seekg(tarvo::int_e<unsigned int>(0u));
    BinaryReaderCore core(in);
    int id = 0;
    unsigned int number = 0;
    unsigned long size = 0;
    long scalar = 0;
    bool isArray = false;
    PointerManager::PtrState ptrState{};
    core.push(kw::get(kw::Top));
    core.process(id, kw::get(kw::Id));
    core.push(kw::get(kw::Contents));
    core.push(kw::get(kw::Root));
    core.process(ptrState, kw::get(kw::PtrState));
    core.process(number, kw::get(kw::PtrID));
    core.process(size, kw::get(kw::Size));
    for (unsigned long i = 0; i < size; ++i) {
      member.m_index = i;
      if constexpr (Runs) {
        unsigned char across[256];
        BinaryReaderCore::PageRun run = core.beginInPage();
        bool taken = false;
        for (bool first = true;; first = false) {
          run.push(member);
          run.fixed4(kw::PtrState);
          number = run.field<unsigned int>(kw::PtrID);
          run.field<int>(kw::PtrType);
          run.push(kw::PtrObject);
          for (const kw::Entry field : {kw::Key, kw::Value}) {
            run.push(field);
            id = run.field<int>(kw::Id);
            scalar = run.field<long>(kw::Value);
            run.pop();
          }
          run.pop();
          run.pop();
          taken = core.endInPage(run);
          if (taken || !first || !core.pageEndsWithin(sizeof across)) break;
          run = core.beginAcrossPages(across, sizeof across);
        }
        if (taken) continue;
      }
      core.push(member);
      core.process(ptrState, kw::get(kw::PtrState));
      core.process(number, kw::get(kw::PtrID));
      core.process(id, kw::get(kw::PtrType));
      core.push(kw::get(kw::PtrObject));
      for (const kw::Entry field : {kw::Key, kw::Value}) {
        core.push(kw::get(field));
        core.process(id, kw::get(kw::Id));
        core.process(scalar, kw::get(kw::Value));
        core.pop();
      }
      core.pop();
      core.pop();
    }
    core.pop();
    core.pop();
    core.process(isArray, kw::get(kw::IsArray));
    core.finalize();
    if (FlagStack::instance().m_errorPending) state.SkipWithError("the core refused the bytes");
    benchmark::DoNotOptimize(scalar);
  }
}

void BM_DictionaryMakeEntries(benchmark::State& state) {
  const Fixture& f = fixture<false>();
  std::vector<RTElement> values;
  for (const int64_t v : f.values) values.push_back(Create::NewInteger(static_cast<long long>(v)));
  std::vector<RTEPairHandle> entries(f.keys.size());
  for (auto _ : state) {
    for (size_t i = 0; i < f.keys.size(); ++i) {
      entries[i] = RTEPairHandle(tarvo::allocator()->allocate_and_construct<RTEPair>(1, f.keys[i], values[i]));
      benchmark::DoNotOptimize(entries[i]->getCode().length());
    }
    for (RTEPairHandle& entry : entries) entry = RTEPairHandle();
  }
}

void BM_DictionaryBuildTrie(benchmark::State& state) {
  const Fixture& f = fixture<false>();
  std::vector<RTEPairHandle> entries;
  const ID_Set& contents = D_ImmutableDictionary::data(f.dict).Contents;
  // New entries made one after another, as the reader makes them: the fixture's own lie
  // scattered by its insertions.
  for (auto it = contents.begin(&ID_Set::DefaultCondition::Instance()); it.more(); it.next()) {
    entries.push_back(RTEPairHandle(tarvo::allocator()->allocate_and_construct<RTEPair>(1, it.datum()->Key, it.datum()->Value)));
    entries.back()->getCode();
  }
  for (auto _ : state) {
    MerkleSetBuilder<ID_Set> builder{ID_Set(tarvo::allocator())};
    for (const RTEPairHandle& entry : entries) builder.add(entry);
    const ID_Set set = builder.take();
    if (set.empty()) state.SkipWithError("nothing built");
  }
}

// The floor under BM_DictionaryWrite: the same bytes written straight to the core from a
// flat list of the entries in key-code order, numbered as the pointer table numbers them:
// no trie walk, pointer table or streamer front-end. Each entry's PtrObject goes through
// push, process and pop (kSteps) or as one page run where the page allows (kRuns); or the
// whole record, head included, replays the core's pattern of it (kPattern).
enum FloorMode { kSteps, kRuns, kPattern };
template <FloorMode Mode>
void BM_DictionaryWriteFloor(benchmark::State& state) {
  constexpr bool Runs = Mode == kRuns;
  const Fixture& f = fixture<false>();
  std::map<std::string, std::pair<int64_t, int64_t>> sorted;
  for (size_t i = 0; i < f.keys.size(); ++i) sorted[f.keyCodes[i]] = {D_Integers::getInt(f.keys[i]), f.values[i]};
  std::vector<std::pair<int64_t, int64_t>> entries;
  for (const auto& [code, entry] : sorted) entries.push_back(entry);
  using State = PointerManager::PtrState;
  auto k = [](kw::Entry e) -> const Keyword& { return kw::get(e); };
  auto write = [&](tarvo::ostream_memory<unsigned char>& out) {
    BinaryWriterCore core(out);
    core.init();
    core.push(k(kw::Top));
    core.process(11, k(kw::Id));
    core.push(k(kw::Contents));
    core.push(k(kw::Root));
    core.process(State::INIT, k(kw::PtrState));
    core.process(1u, k(kw::PtrID));
    core.process(static_cast<unsigned long>(entries.size()), k(kw::Size));
    Keyword member = k(kw::Member);
    member.m_indexed = true;
    for (size_t i = 0; i < entries.size(); ++i) {
      member.m_index = i;
      if constexpr (Mode == kPattern) {
        const uint64_t values[] = {static_cast<uint64_t>(entries[i].first), static_cast<uint64_t>(entries[i].second)};
        const BinaryWriterCore::RunPattern::Key shape{{1, 1}};
        if (core.writeNewRecordInPage(shape, values, 2, member, static_cast<unsigned>(i + 2), true, 200, 9, 3,
                                      [&](BinaryWriterCore::PageRun& run) {
                                        run.push(k(kw::PtrObject));
                                        for (int side = 0; side < 2; ++side) {
                                          run.push(k(side == 0 ? kw::Key : kw::Value));
                                          run.field(k(kw::Id), 4);
                                          run.variable(k(kw::Value), values[side]);
                                          run.pop();
                                        }
                                        run.pop();
                                      }))
          continue;
      }
      core.push(member);
      core.process(State::INIT, k(kw::PtrState));
      core.process(static_cast<unsigned>(i + 2), k(kw::PtrID));
      core.process(0, k(kw::PtrType));
      const int64_t key = entries[i].first, value = entries[i].second;
      auto pair = [&](auto&& push, auto&& field, auto&& pop) {
        push(k(kw::PtrObject));
        push(k(kw::Key));
        field(k(kw::Id), 4);
        field(k(kw::Value), static_cast<uint64_t>(key));
        pop();
        push(k(kw::Value));
        field(k(kw::Id), 4);
        field(k(kw::Value), static_cast<uint64_t>(value));
        pop();
        pop();
      };
      const bool ran = Runs && core.composeInPage(200, 9, 2, [&](BinaryWriterCore::PageRun& run) {
        pair([&](const Keyword& w) { run.push(w); }, [&](const Keyword& w, uint64_t v) { run.field(w, v); },
             [&] { run.pop(); });
      });
      if (!ran)
        pair([&](const Keyword& w) { core.push(w); }, [&](const Keyword& w, uint64_t v) { core.process(v, w); },
             [&] { core.pop(); });
      core.pop();
    }
    core.pop();
    core.pop();
    core.process(false, k(kw::IsArray));
    core.pop();
    core.flush();
  };
  {
    tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
    write(out);
    std::vector<uint8_t> bytes(out.size().v());
    out.dump(bytes.data());
    if (bytes != bytesOf(f.dict)) state.SkipWithError("not the dictionary's bytes");
  }
  for (auto _ : state) {
    tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
    write(out);
    benchmark::DoNotOptimize(out.size());
  }
}

std::vector<uint8_t> copyPrefixed(const Fixture& f) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < f.keyCodes.size(); ++i) {
    const uint32_t n = static_cast<uint32_t>(f.keyCodes[i].size());
    const size_t at = out.size();
    out.resize(at + 4 + n + 8);
    std::memcpy(out.data() + at, &n, 4);
    std::memcpy(out.data() + at + 4, f.keyCodes[i].data(), n);
    std::memcpy(out.data() + at + 4 + n, &f.values[i], 8);
  }
  return out;
}

void BM_VectorCopyOut(benchmark::State& state) {
  const Fixture& f = fixture<false>();
  for (auto _ : state) benchmark::DoNotOptimize(copyPrefixed(f).data());
}

void copyBack(const std::vector<uint8_t>& bytes) {
  std::vector<std::pair<std::string, int64_t>> back;
  for (size_t at = 0; at < bytes.size();) {
    uint32_t n;
    std::memcpy(&n, bytes.data() + at, 4);
    int64_t v;
    std::memcpy(&v, bytes.data() + at + 4 + n, 8);
    back.emplace_back(std::string(reinterpret_cast<const char*>(bytes.data() + at + 4), n), v);
    at += 4 + n + 8;
  }
  benchmark::DoNotOptimize(back.data());
}

template <bool Text>
void BM_VectorCopyBack(benchmark::State& state) {
  const std::vector<uint8_t> bytes = copyPrefixed(fixture<Text>());
  for (auto _ : state) copyBack(bytes);
}

// The dictionary's writing and reading, each beside the copies, timed in turn within the
// same iterations: on a machine whose clock and shared cache change from one minute (or one
// core) to the next, benchmarks run apart can compare states rather than code. The counters
// give each one's milliseconds per iteration and the engine's ratio to each baseline; the
// time reported is the whole iteration's. The reading includes the drop of what it made;
// drop_ms is that part alone, and undropped/out the ratio without it.
template <bool Text>
void BM_DictionaryBesideCopies(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const Fixture& f = fixture<Text>();
  const std::vector<uint8_t> bytes = bytesOf(f.dict);
  tarvo::istream_memory<unsigned char> in(bytes.data(), tarvo::int_e<unsigned int>(unsigned(bytes.size())), tarvo::allocator());
  const std::vector<uint8_t> copied = copyPrefixed(f);
  Clock::duration write{}, read{}, drop{}, out{}, back{};
  // Each copy is timed on its second run, in the cache its first leaves, as it runs when
  // measured alone: the reading before it leaves another's.
  auto second = [](auto&& run) {
    run();
    const Clock::time_point start = Clock::now();
    run();
    return Clock::now() - start;
  };
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    {
      tarvo::ostream_memory<unsigned char> written{tarvo::allocator()};
      writeDictionary(f.dict, written);
      benchmark::DoNotOptimize(written.size());
    }
    const Clock::time_point t1 = Clock::now();
    RTElement made = readDictionary(in, state);
    const Clock::time_point t2 = Clock::now();
    made = RTElement();
    const Clock::time_point t3 = Clock::now();
    write += t1 - t0;
    read += t3 - t1;
    drop += t3 - t2;
    out += second([&] { benchmark::DoNotOptimize(copyPrefixed(f).data()); });
    back += second([&] { copyBack(copied); });
  }
  const double n = double(state.iterations());
  auto ms = [n](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count() / n; };
  state.counters["write_ms"] = ms(write);
  state.counters["read_ms"] = ms(read);
  state.counters["drop_ms"] = ms(drop);
  state.counters["copy_out_ms"] = ms(out);
  state.counters["copy_back_ms"] = ms(back);
  state.counters["write/out"] = ms(write) / ms(out);
  state.counters["read/out"] = ms(read) / ms(out);
  state.counters["read/back"] = ms(read) / ms(back);
  state.counters["undropped/out"] = ms(read - drop) / ms(out);
}

BENCHMARK(BM_DictionaryInsert<false>)->Name("BM_DictionaryInsert/integer");
BENCHMARK(BM_StdMapInsert<false>)->Name("BM_StdMapInsert/integer");
BENCHMARK(BM_DictionaryLookup<false>)->Name("BM_DictionaryLookup/integer");
BENCHMARK(BM_StdMapLookup<false>)->Name("BM_StdMapLookup/integer");
BENCHMARK(BM_DictionaryInsert<true>)->Name("BM_DictionaryInsert/string");
BENCHMARK(BM_StdMapInsert<true>)->Name("BM_StdMapInsert/string");
BENCHMARK(BM_DictionaryLookup<true>)->Name("BM_DictionaryLookup/string");
BENCHMARK(BM_StdMapLookup<true>)->Name("BM_StdMapLookup/string");
BENCHMARK(BM_DictionaryHashAfterInsert);
BENCHMARK(BM_Blake2b160);
BENCHMARK(BM_DictionaryHashBesideBlake2b);
BENCHMARK(BM_DictionaryWrite<false>)->Name("BM_DictionaryWrite")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictionaryWrite<true>)->Name("BM_DictionaryWrite/string")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictionaryWriteFloor<kSteps>)->Name("BM_DictionaryWriteFloor/steps")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictionaryWriteFloor<kRuns>)->Name("BM_DictionaryWriteFloor/runs")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictionaryWriteFloor<kPattern>)->Name("BM_DictionaryWriteFloor/pattern")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictionaryRead<false>)->Name("BM_DictionaryRead")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictionaryRead<true>)->Name("BM_DictionaryRead/string")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictionaryReadCoreOnly<false>)->Name("BM_DictionaryReadCoreOnly/steps")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictionaryReadCoreOnly<true>)->Name("BM_DictionaryReadCoreOnly/runs")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictionaryMakeEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictionaryBuildTrie)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorCopyOut)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorCopyBack<false>)->Name("BM_VectorCopyBack")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorCopyBack<true>)->Name("BM_VectorCopyBack/string")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictionaryBesideCopies<false>)->Name("BM_DictionaryBesideCopies")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictionaryBesideCopies<true>)->Name("BM_DictionaryBesideCopies/string")->Unit(benchmark::kMillisecond);

}  // namespace

#include "steady_heap_main.h"
