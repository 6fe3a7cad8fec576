#pragma once
// Test support for the streamer: the seven stream configurations over the real cores, and
// helpers that write a value under Top, read it back and hash it.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "general/containers/tarvo_istream_memory.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "general/serialization/s_core.h"
#include "general/serialization/s_core_hashing.h"
#include "general/serialization/s_core_safebinary.h"
#include "eval/stream_configurations.h"
#include "general/serialization/s_streamer.h"
#include "support/error_state.h"

namespace stream_test {

using Bytes = std::vector<uint8_t>;

using WriterCore = BinaryWriterCore;
using ReaderCore = BinaryReaderCore;

using namespace stream_configurations;

// The fixed header every stream starts with: root object, Version, Limits.
inline constexpr size_t kHeaderSize = 96;

inline Bytes contents(const tarvo::ostream_memory<unsigned char>& out) {
  Bytes bytes(out.size().v());
  if (!bytes.empty()) out.dump(bytes.data());
  return bytes;
}

// Runs body(streamer) over a fresh writer after its header, then completes the stream.
template <typename S, typename Body>
Bytes write(Body&& body) {
  tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
  typename S::TCore core(out);
  core.init();
  {
    S streamer(core);
    body(streamer);
  }
  if (!FlagStack::instance().m_errorPending) core.flush();
  return contents(out);
}

// value under Top.
template <typename S, typename T>
Bytes writeTop(const T& value) {
  return write<S>([&](S& s) { s.process(value, kw::get(kw::Top), false); });
}

// The annotation trail on for a scope, which sends every value through its description
// instead of any one-step path; the switch is process-wide, so it is put back after.
class AnnotationsOn {
 public:
  AnnotationsOn() : m_before(AnnotationHolder::isEnabled()) { AnnotationHolder::enableAnnotations(1); }
  ~AnnotationsOn() { AnnotationHolder::enableAnnotations(m_before ? 1 : 0); }
  AnnotationsOn(const AnnotationsOn&) = delete;
  AnnotationsOn& operator=(const AnnotationsOn&) = delete;

 private:
  bool m_before;
};

// value under Top, written as it is and again with the annotation trail on: the bytes must
// be the same either way.
template <typename S, typename T>
Bytes writeTopBothWays(const T& value) {
  const Bytes direct = writeTop<S>(value);
  Bytes described;
  {
    AnnotationsOn on;
    described = writeTop<S>(value);
  }
  EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
  EXPECT_EQ(direct, described);
  return direct;
}

// Runs body(streamer) over a reader of bytes, then closes the root.
template <typename S, typename Body>
void read(const Bytes& bytes, Body&& body) {
  tarvo::istream_memory<unsigned char> in(bytes.data(), tarvo::int_e<unsigned int>(bytes.size()), tarvo::allocator());
  typename S::TCore core(in);
  {
    S streamer(core);
    body(streamer);
  }
  if (!FlagStack::instance().m_errorPending) core.finalize();
}

template <typename S, typename T>
void readTop(const Bytes& bytes, T& value) {
  read<S>(bytes, [&](S& s) { s.process(value, kw::get(kw::Top), false); });
}

// The content hash of value under Top (BL2B); the missing hash after a failure.
template <typename T>
HashCode hashTop(const T& value, HashType type = HashType::BL2B) {
  HasherCore core(Version1::V, type);
  Hasher streamer(core);
  streamer.process(value, kw::get(kw::Top), false);
  return FlagStack::instance().m_errorPending ? HashCode::MissingHash0 : core.result();
}

// The bytes after the header.
inline Bytes body(const Bytes& stream) {
  return stream.size() < kHeaderSize ? Bytes{} : Bytes(stream.begin() + kHeaderSize, stream.end());
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

inline std::string hex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

inline Keyword indexed(kw::Entry entry, uint64_t index) {
  Keyword k = kw::get(entry);
  k.m_indexed = true;
  k.m_index = index;
  return k;
}

inline bool failed() { return FlagStack::instance().m_errorPending; }

inline bool logHas(const std::string& text) { return logText().find(text) != std::string::npos; }

}  // namespace stream_test
