// The value byte form over hostile bytes, in the data, external and code configurations.
// The first input byte picks the configuration and whether a single value or a sequence
// of values is read; the rest is the stream. Nothing may crash, hang or allocate on the
// word of the input. After a clean read: the external configuration never yields a value
// of a domain it does not admit, and what was read hashes, renders, writes, reads back
// equal to itself and writes again to the same bytes (rendering and comparison may refuse
// with an error instead). After a refusal a single value's destination holds what it held.
#include <cstddef>
#include <cstdint>

#include "domains/all.h"
#include "domains/creators.h"
#include "domains/integers.h"
#include "eval/data_element.h"
#include "eval/data_element_stream.h"
#include "eval/stream_configurations.h"
#include "general/containers/tarvo_istream_memory.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "general/helpers.h"
#include "general/serialization/s_container_stream.h"

namespace {

using namespace stream_configurations;

void resetErrors() {
  ErrorStack::instance().reset();
  LogAccumulator::current().clear();
  FlagStack& flags = FlagStack::instance();
  flags.m_length = 0;
  flags.m_overflow = 0;
  flags.m_errorPending = false;
}
bool failed() { return FlagStack::instance().m_errorPending; }

bool admittedExternally(const RTElement& v) { return ExternalMessageTypeFilter::isAllowedDomain(v.domainID()).empty(); }
bool admittedExternally(const RTElementVector& values) {
  for (unsigned i = 0; i < values.size().v(); ++i)
    if (!admittedExternally(values.at(tarvo::int_e<unsigned int>(i)))) return false;
  return true;
}

// valueRefused, when given, tells whether the value's own reader failed; a failure of the
// stream's end after a whole value was read is the stream's, not the value's.
template <typename R, typename T>
bool read(const uint8_t* data, size_t size, T& out, bool* valueRefused = nullptr) {
  tarvo::istream_memory<unsigned char> in(data, tarvo::int_e<unsigned int>(static_cast<unsigned int>(size)),
                                          tarvo::allocator());
  {
    typename R::TCore core(in);
    {
      R streamer(core);
      streamer.process(out, kw::get(kw::Top), false);
    }
    if (valueRefused) *valueRefused = failed();
    if (!failed()) core.finalize();
  }
  return !failed();
}

template <typename W, typename T>
std::vector<uint8_t> write(const T& value) {
  tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
  typename W::TCore core(out);
  core.init();
  {
    W streamer(core);
    streamer.process(value, kw::get(kw::Top), false);
  }
  if (!failed()) core.flush();
  std::vector<uint8_t> bytes(out.size().v());
  if (!bytes.empty()) out.dump(bytes.data());
  return bytes;
}

bool same(const RTElement& a, const RTElement& b) { return a == b; }
bool same(const RTElementVector& a, const RTElementVector& b) {
  if (a.size() != b.size()) return false;
  for (unsigned i = 0; i < a.size().v(); ++i)
    if (!(a.at(tarvo::int_e<unsigned int>(i)) == b.at(tarvo::int_e<unsigned int>(i)))) return false;
  return true;
}

void render(const RTElement& v) { v.Visualize(false); }
void render(const RTElementVector& values) {
  for (unsigned i = 0; i < values.size().v(); ++i) values.at(tarvo::int_e<unsigned int>(i)).Visualize(false);
}

// A single value is read over a destination holding this INTEGER, which a refused read must
// leave there; a sequence appends, so it starts empty.
constexpr long long kSentinel = 0x5EED5EED;
void prefill(RTElement& value) { value = Create::NewInteger(kSentinel); }
void prefill(RTElementVector&) {}
bool kept(const RTElement& value) { return value.domainID() == 4 && D_Integers::getInt(value) == kSentinel; }
bool kept(const RTElementVector&) { return true; }

template <typename W, typename R, typename T>
void run(const uint8_t* data, size_t size, bool external) {
  T value{};
  prefill(value);
  bool valueRefused = false;
  if (!read<R>(data, size, value, &valueRefused)) {
    resetErrors();
    if (valueRefused && !kept(value)) __builtin_trap();
    return;
  }
  if (external && !admittedExternally(value)) __builtin_trap();
  const HashCode hash = getTarvoHash(value, HashCode::Metadata(HashType::BL2B));
  if (failed()) __builtin_trap();
  // Rendering may refuse what reading keeps (a time whose year leaves the calendar): a
  // clear error on the stack is an answer, not a fault.
  render(value);
  if (failed()) resetErrors();
  const std::vector<uint8_t> again = write<W>(value);
  if (failed()) __builtin_trap();
  T back{};
  if (!read<R>(again.data(), again.size(), back)) __builtin_trap();
  // Likewise a comparison may refuse such a value; otherwise the copy must equal it.
  const bool equal = same(value, back);
  if (failed()) resetErrors();
  else if (!equal) __builtin_trap();
  if (!(getTarvoHash(back, HashCode::Metadata(HashType::BL2B)) == hash)) __builtin_trap();
  if (write<W>(back) != again) __builtin_trap();
  if (failed()) __builtin_trap();
}

}  // namespace

// RTElementVector has no default constructor taking nothing; give the template one.
struct Values : RTElementVector {
  Values() : RTElementVector(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u)) {}
};

template <typename S>
struct StreamerTraits<Values, S, void> : StreamerTraits<RTElementVector, S, void> {};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const uint8_t pick = data[0] % 6;
  ++data;
  --size;
  resetErrors();
  switch (pick) {
    case 0: run<DataWriter, DataReader, RTElement>(data, size, false); break;
    case 1: run<ExternalWriter, ExternalReader, RTElement>(data, size, true); break;
    case 2: run<CodeWriter, CodeReader, RTElement>(data, size, false); break;
    case 3: run<DataWriter, DataReader, Values>(data, size, false); break;
    case 4: run<ExternalWriter, ExternalReader, Values>(data, size, true); break;
    case 5: run<CodeWriter, CodeReader, Values>(data, size, false); break;
  }
  resetErrors();
  return 0;
}
