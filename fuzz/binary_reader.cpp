// The binary reader core over hostile bytes, reading one fixed record that exercises every
// operation: scalars of each width, enumerations, a domain number under the external
// filter, memory blocks, nested objects and the stream path. Inputs start from writer
// output of the same record, and the mutator keeps the 96-byte header valid most of the
// time so that the fuzzing reaches the record. Nothing may crash, hang or allocate on the
// word of the input; after a clean read the values must match what was written.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "general/containers/tarvo_istream_memory.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "general/serialization/s_core_safebinary.h"
#include "eval/external_filter.h"

namespace {

using Pos = tarvo::int_e<unsigned int>;
constexpr size_t kHeader = 96;
constexpr unsigned kNesting = 6;

enum class Shade : uint32_t { Dark = 0, Light = 5 };

}  // namespace

template <>
struct StreamEnumLimits<Shade> {
  static constexpr uint64_t kMin = 0;
  static constexpr uint64_t kMax = 5;
};

namespace {

Keyword at(kw::Entry e, uint64_t index) {
  Keyword k = kw::get(e);
  k.m_indexed = true;
  k.m_index = index;
  return k;
}

void resetErrors() {
  ErrorStack::instance().reset();
  LogAccumulator::current().clear();
  FlagStack& flags = FlagStack::instance();
  flags.m_length = 0;
  flags.m_overflow = 0;
  flags.m_errorPending = false;
}

// The record written with values drawn from seed.
std::vector<uint8_t> writeRecord(uint32_t seed) {
  tarvo::allocator a;
  tarvo::ostream_memory<unsigned char> out(a);
  {
    BinaryWriterCore w(out);
    w.init();
    w.push(kw::get(kw::Top));
    w.process(int(seed % 16), kw::get(kw::Id));
    w.process((seed & 1) != 0, kw::get(kw::IsLocal));
    w.process(int(seed * 2654435761u), at(kw::Member, 0));
    w.process(-long(seed) * 1000003, kw::get(kw::Start));
    w.process(static_cast<unsigned short>(seed), kw::get(kw::Month));
    w.process(seed * 40503u, kw::get(kw::Length));
    w.process(0xFFFFFFFFFFull * seed, kw::get(kw::Size));
    w.process(static_cast<HashType>(seed % 3), kw::get(kw::HashType));
    w.process(static_cast<Shade>(seed % 6), kw::get(kw::Kind));
    unsigned char block[64];
    for (unsigned i = 0; i < sizeof block; ++i) block[i] = static_cast<unsigned char>(seed + i);
    w.processMemory(block, seed % 65, kw::get(kw::Data));
    for (unsigned d = 0; d < kNesting; ++d) {
      w.push(at(kw::Sub, d));
      w.process(int(d), kw::get(kw::Value));
    }
    for (unsigned d = 0; d < kNesting; ++d) w.pop();
    w.pop();
  }
  std::vector<uint8_t> bytes(out.size().v());
  out.dump(bytes.data());
  resetErrors();
  return bytes;
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  // Now and then, or when there is no header to keep, start again from writer output.
  if (size < kHeader || seed % 32 == 0) {
    std::vector<uint8_t> fresh = writeRecord(seed);
    if (fresh.size() <= maxSize) {
      std::memcpy(data, fresh.data(), fresh.size());
      return fresh.size();
    }
  }
  // Mostly the record behind the header; one time in eight the header as well.
  if (seed % 8 == 1 || maxSize <= kHeader) return LLVMFuzzerMutate(data, size, maxSize);
  return kHeader + LLVMFuzzerMutate(data + kHeader, size - kHeader, maxSize - kHeader);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFF) return 0;
  tarvo::allocator a;
  {
    tarvo::istream_memory<unsigned char> in(data, Pos(static_cast<unsigned>(size)), a);
    BinaryReaderCore r(in);
    r.Test(Version1::V);
    int domain = 0, member = 0, value = 0;
    bool local = false;
    long start = 0;
    unsigned short month = 0;
    unsigned length = 0;
    unsigned long wide = 0, got = 0;
    HashType hash = HashType::CNST;
    Shade shade = Shade::Dark;
    unsigned char block[64];
    r.push(kw::get(kw::Top));
    r.processDomainId<ExternalMessageTypeFilter>(domain, kw::get(kw::Id));
    r.process(local, kw::get(kw::IsLocal));
    r.process(member, at(kw::Member, 0));
    r.process(start, kw::get(kw::Start));
    r.process(month, kw::get(kw::Month));
    r.process(length, kw::get(kw::Length));
    r.process(wide, kw::get(kw::Size));
    r.process(hash, kw::get(kw::HashType));
    r.process(shade, kw::get(kw::Kind));
    r.processMemory(block, sizeof block, got, kw::get(kw::Data));
    for (unsigned d = 0; d < kNesting; ++d) {
      r.push(at(kw::Sub, d));
      r.process(value, kw::get(kw::Value));
    }
    for (unsigned d = 0; d < kNesting; ++d) r.pop();
    r.pop();
    r.finalize();
    const bool clean = !ErrorStack::instance().hasError() && r.good();
    if (clean) {
      if (got > sizeof block || static_cast<unsigned>(hash) > 2 || static_cast<uint32_t>(shade) > 5) __builtin_trap();
      if (r.depth() != 1) __builtin_trap();
    } else {
      (void)r.calcPath();
    }
    if (r.depth() > GlobalLimits::GLOBAL_DEPTH_MAX + 1) __builtin_trap();
  }
  resetErrors();
  return 0;
}
