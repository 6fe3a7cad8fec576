// The streamer's pointer records over hostile streams. The input is either a script of
// pointer records (state, number, body, nested record), written with well-formed framing
// so that the fuzzing reaches the reader's table with any mix of INIT, REPEAT, null, unknown
// states and numbers, or raw bytes after a valid header. The reader takes the records as
// two classes and drops some of the objects it reads, so REPEATs of dropped objects, of
// numbers of the other class, of numbers being read and of unknown numbers all occur.
// Nothing may crash, leak or touch freed memory; a clean read must hold consistent sharing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "general/containers/tarvo_istream_memory.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "general/serialization/s_core.h"
#include "general/serialization/s_core_safebinary.h"

namespace {

using WriterCore = BinaryWriterCore;
using ReaderCore = BinaryReaderCore;
using Writer = Streamer<Config<WriterCore, Version1, true, FilterNone>>;
using Reader = Streamer<Config<ReaderCore, Version1, true, FilterNone>>;

const Keyword& K(kw::Entry e) { return kw::get(e); }
Keyword member(uint64_t index) {
  Keyword k = kw::get(kw::Member);
  k.m_indexed = true;
  k.m_index = index;
  return k;
}

struct Node : tarvo::RefCountableDecorator<Node> {
  int value = 0;
  tarvo::Handle<Node> child;
  template <typename S>
  void doStream(S& s) {
    FlagStack::FlagStackGuard scope;
    s.process(value, K(kw::Value), false);
    TARVO_BARRIER(40);
    s.process(child, K(kw::Key), false);
  }
};
struct Other : tarvo::RefCountableDecorator<Other> {
  int value = 0;
  template <typename S>
  void doStream(S& s) {
    s.process(value, K(kw::Value), false);
  }
};

// One record as the script gives it.
struct Raw {
  unsigned int state = 0;
  unsigned int id = 0;
  int value = 0;
  std::unique_ptr<Raw> child;

  template <typename S>
  void doStream(S& s) const {
    FlagStack::FlagStackGuard scope;
    s.process(state, K(kw::PtrState), false);
    if (state == 0) return;
    s.process(id, K(kw::PtrID), false);
    if (state != 1) return;
    s.process(0, K(kw::PtrType), false);
    PushGuard<S> object(s, K(kw::PtrObject), false);
    s.process(value, K(kw::Value), false);
    const Raw none;
    s.process(child ? *child : none, K(kw::Key), false);
  }
};

void resetErrors() {
  ErrorStack::instance().reset();
  LogAccumulator::current().clear();
  FlagStack& flags = FlagStack::instance();
  flags.m_length = 0;
  flags.m_overflow = 0;
  flags.m_errorPending = false;
}

// Three bytes a record: state (low 2 bits; bit 2: a nested record follows), number, value.
std::unique_ptr<Raw> parse(const uint8_t*& p, const uint8_t* end, int depth) {
  auto raw = std::make_unique<Raw>();
  if (end - p < 3) return raw;
  raw->state = p[0] & 3;
  const bool nested = (p[0] & 4) != 0;
  raw->id = p[1] & 7;
  raw->value = p[2];
  p += 3;
  if (nested && depth < 6) raw->child = parse(p, end, depth + 1);
  return raw;
}

constexpr int kRecords = 5;

std::vector<uint8_t> writeScript(const uint8_t* data, size_t size) {
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  std::vector<std::unique_ptr<Raw>> records;
  for (int i = 0; i < kRecords; ++i) records.push_back(parse(p, end, 0));
  tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
  {
    WriterCore core(out);
    core.init();
    Writer s(core);
    {
      PushGuard<Writer> top(s, K(kw::Top), false);
      for (int i = 0; i < kRecords; ++i) s.process(*records[i], member(i), false);
    }
    if (!FlagStack::instance().m_errorPending) core.flush();
  }
  std::vector<uint8_t> bytes(out.size().v());
  if (!bytes.empty()) out.dump(bytes.data());
  return bytes;
}

// Member 1 and 3 are dropped as soon as read; Member 2 is read as the other class.
void readScript(const std::vector<uint8_t>& bytes) {
  tarvo::istream_memory<unsigned char> in(bytes.data(), tarvo::int_e<unsigned int>(bytes.size()), tarvo::allocator());
  std::vector<tarvo::Handle<Node>> kept;
  tarvo::Handle<Other> other;
  {
    ReaderCore core(in);
    Reader s(core);
    {
      PushGuard<Reader> top(s, K(kw::Top), false);
      for (int i = 0; i < kRecords && !FlagStack::instance().m_errorPending; ++i) {
        if (i == 2) {
          s.process(other, member(i), false);
          continue;
        }
        tarvo::Handle<Node> node;
        s.process(node, member(i), false);
        if (i != 1 && i != 3) kept.push_back(node);
      }
    }
    if (!FlagStack::instance().m_errorPending) core.finalize();
  }
  // Everything kept is whole after the core (and its table) is gone.
  long sum = 0;
  for (const auto& node : kept)
    for (const Node* n = node.get(); n != nullptr; n = n->child.get()) {
      sum += n->value;
      if (n->child.get() == n) break;  // a loop cannot be read; stop rather than spin
    }
  if (other) sum += other->value;
  (void)sum;
}

// The 96-byte header: root (3 items), Version 1.0, Limits string 0, binary 64, depth 32,
// items 4096, object 64.
std::vector<uint8_t> header() {
  std::vector<uint8_t> h = {0x00, 0x8F, 0x08, 0x03, 0x03, 0x00, 0x00, 0x00, 0x94, 0x01, 0x8F, 0x08, 0x03, 0x02,
                            0x00, 0x00, 0x00, 0x94, 0x02, 0x8F, 0x05, 0x01, 0x94, 0x03, 0x8F, 0x05, 0x00, 0x94,
                            0x0A, 0x8F, 0x08, 0x03, 0x05, 0x00, 0x00, 0x00};
  const uint8_t codes[5] = {0x04, 0x05, 0x07, 0x08, 0x06};
  const uint64_t limits[5] = {0, 64, 32, 4096, 64};
  for (int i = 0; i < 5; ++i) {
    h.insert(h.end(), {0x94, codes[i], 0x8F, 0x04});
    for (int b = 0; b < 8; ++b) h.push_back(uint8_t(limits[i] >> (8 * b)));
  }
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  resetErrors();
  if (size == 0) return 0;
  if ((data[0] & 1) == 0) {
    const std::vector<uint8_t> bytes = writeScript(data + 1, size - 1);
    if (!FlagStack::instance().m_errorPending) readScript(bytes);
  } else {
    // Raw record bytes after a header that declares the root's three items and roomy limits.
    std::vector<uint8_t> bytes = header();
    bytes.insert(bytes.end(), data + 1, data + size);
    readScript(bytes);
  }
  resetErrors();
  return 0;
}
