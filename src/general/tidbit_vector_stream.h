#pragma once
// The stream form of key codes (TidbitVector), inside the level the caller opens (a blinded
// trie unit's Mask), for the writer and reader configurations; key codes are never hashed:
//
//   Vector     the pointer record of the digit buffer: PtrState, PtrID and, on its first
//              meeting in the stream, PtrType 0 and PtrObject { Size (bytes), Data }
//   PrefixLen  the window's start, in digits
//   Length     the window's length, in digits
//
// A buffer is tracked by its address: the windows of a trie over one key's bytes write the
// bytes once and read back sharing one buffer again. The reader's pointer table owns each
// buffer it reads (a KeyCodeBuffer row) until the stream is done; a key code takes its own
// reference only once its whole window has been read and checked.
//
// Reading refuses, through the core's streamingFailed, what no writer makes: a buffer of 0
// bytes, a Size above the declared binary limit or beyond the bytes left in the input
// (before anything is allocated), and a window whose end (start + length, without
// overflow) lies past the buffer's 4 x Size digits, so a null buffer allows only the window
// (0, 0). After a failure the key code being read keeps its old value. Every step follows
// the barrier form of error_stack.h, its notes located in tidbit_vector.

#include <cstdint>

#include "general/containers/refcounted.h"
#include "general/containers/tarvo_allocator_impl.h"
#include "general/error_stack.h"
#include "general/merkle_stream_checks.h"
#include "general/serialization/s_core.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_streamer.h"
#include "general/serialization/s_string_stream.h"
#include "general/tidbit_vector.h"

// The reader's table row of a key-code buffer: the buffer read, as a key code covering it.
struct KeyCodeBuffer : tarvo::RefCountableDecorator<KeyCodeBuffer> {
  TidbitVector m_whole;
};

// The buffer, not its row, is what key codes share: a REPEAT is refused as dropped only when
// no key code holds the buffer any more.
template <>
struct PtrTableSharing<KeyCodeBuffer> {
  static int32_t othersHolding(const KeyCodeBuffer& row) {
    const TidbitVector_IMPL* buffer = row.m_whole.impl();
    return buffer == nullptr ? 0 : buffer->m_refCount - 1;
  }
};

namespace tidbit_vector_stream_detail {

inline constexpr const char* kFile = "tidbit_vector";
enum Line : int {
  kLineCodeWriteEntry = 401,
  kLineCodeWriteBuffer = 403,
  kLineCodeWriteStart = 404,
  kLineCodeWriteLength = 405,
  kLineCodeReadEntry = 411,
  kLineCodeReadBuffer = 413,
  kLineCodeReadStart = 414,
  kLineCodeReadLength = 415,
  kLineBufferWriteEntry = 431,
  kLineBufferWriteSize = 433,
  kLineBufferWriteData = 434,
  kLineBufferReadEntry = 441,
  kLineBufferReadSize = 443,
  kLineBufferReadAllocate = 444,
  kLineBufferReadData = 445,
};

// "Key-code buffer of 0 bytes in the stream".
template <typename Core>
[[gnu::cold, gnu::noinline]] void refuseEmptyBuffer(const Core& core) {
  core.streamingFailed("Key-code buffer of 0 bytes in the stream");
}
// "Key-code window (start S, length L) lies outside its buffer of N digits".
template <typename Core>
[[gnu::cold, gnu::noinline]] void refuseWindow(const Core& core, uint64_t start, uint64_t length, uint64_t digits) {
  core.streamingFailed("Key-code window (start ", static_cast<unsigned long>(start), ", length ",
                       static_cast<unsigned long>(length), ") lies outside its buffer of ",
                       static_cast<unsigned long>(digits), " digits");
}

// Takes a block back to the allocator that gave it, on every exit.
struct TemporaryBytes {
  tarvo::IAllocatorBase* m_allocator = nullptr;
  uint8_t* m_bytes = nullptr;
  ~TemporaryBytes() {
    if (m_bytes != nullptr) m_allocator->deallocate_super(m_bytes);
  }
};

}  // namespace tidbit_vector_stream_detail

// The buffer's own fields, writer: Size and all of its bytes.
template <typename S>
struct StreamerTraits<TidbitVector_IMPL, S, void> {
  static void ProcessStream(S& streamer, const TidbitVector_IMPL& buffer, const Keyword& keyword, bool flat) {
    static_assert(!S::kReading && !S::kHashing, "a buffer is read as a KeyCodeBuffer and never hashed");
    merkle_stream::inLevel(streamer, keyword, flat, [&] {
      namespace d = tidbit_vector_stream_detail;
      using merkle_stream::stopped;
      FlagStack::FlagStackGuard scope;
      if (stopped(d::kFile, d::kLineBufferWriteEntry)) return;
      const unsigned long size = buffer.m_length;
      streamer.template process<unsigned long>(size, kw::get(kw::Size), false);
      if (stopped(d::kFile, d::kLineBufferWriteSize)) return;
      const unsigned char* bytes = buffer.m_data != nullptr ? buffer.m_data : s_string_stream_detail::g_noBytes;
      streamer.processFixedSizeMemory(bytes, size, kw::get(kw::Data));
      if (stopped(d::kFile, d::kLineBufferWriteData)) return;
    });
  }
};

// The buffer's own fields, reader: a new buffer of exactly Size bytes, owned by the row.
template <typename S>
struct StreamerTraits<KeyCodeBuffer, S, void> {
  static void ProcessStream(S& streamer, KeyCodeBuffer& row, const Keyword& keyword, bool flat) {
    static_assert(S::kReading, "only a reader makes buffer rows");
    merkle_stream::inLevel(streamer, keyword, flat, [&] { read(streamer, row); });
  }

 private:
  static void read(S& streamer, KeyCodeBuffer& row) {
    namespace d = tidbit_vector_stream_detail;
    using merkle_stream::stopped;
    FlagStack::FlagStackGuard scope;
    if (stopped(d::kFile, d::kLineBufferReadEntry)) return;
    unsigned long size = 0;
    streamer.template process<unsigned long>(size, kw::get(kw::Size), false);
    if (stopped(d::kFile, d::kLineBufferReadSize)) return;
    if (size == 0) [[unlikely]]
      return d::refuseEmptyBuffer(streamer.core());
    if (!s_string_stream_detail::blockLengthAllowed(streamer.core(), kw::get(kw::Data), size)) return;
    d::TemporaryBytes bytes;
    bytes.m_allocator = tarvo::AllocatorStack::instance().current();
    bytes.m_bytes = bytes.m_allocator->template allocate<uint8_t>(size);
    if (stopped(d::kFile, d::kLineBufferReadAllocate)) return;
    streamer.processFixedSizeMemory(bytes.m_bytes, size, kw::get(kw::Data));
    if (stopped(d::kFile, d::kLineBufferReadData)) return;
    // The row keeps an owned copy; the key codes read later share it.
    row.m_whole = TidbitVector(bytes.m_bytes, size).getOriginal();
  }
};

// The buffer's pointer record, writer: the pointer form of the front-end's handle step.
template <typename S>
struct StreamerTraits<const TidbitVector_IMPL*, S, void> {
  static void ProcessStream(S& streamer, const TidbitVector_IMPL* const& buffer, const Keyword& keyword,
                            bool /*flat*/) {
    FlagStack::FlagStackGuard scope;
    if (merkle_stream::stopped(s_streamer_detail::kFile, s_streamer_detail::kLineTraitsEntry)) return;
    streamer.core().m_ptrs.processPtr(buffer, keyword, streamer);
  }
};

// A key code: Vector, PrefixLen, Length.
template <typename S>
struct StreamerTraits<TidbitVector, S, void> {
  template <typename V>
  static void ProcessStream(S& streamer, V& code, const Keyword& keyword, bool flat) {
    static_assert(!S::kHashing, "key codes are never hashed");
    merkle_stream::inLevel(streamer, keyword, flat, [&] {
      if constexpr (S::kReading)
        read(streamer, code);
      else
        write(streamer, code);
    });
  }

 private:
  static void write(S& streamer, const TidbitVector& code) {
    namespace d = tidbit_vector_stream_detail;
    using merkle_stream::stopped;
    FlagStack::FlagStackGuard scope;
    if (stopped(d::kFile, d::kLineCodeWriteEntry)) return;
    const TidbitVector_IMPL* buffer = code.impl();
    streamer.template process<const TidbitVector_IMPL*>(buffer, kw::get(kw::Vector), false);
    if (stopped(d::kFile, d::kLineCodeWriteBuffer)) return;
    const unsigned long start = code.start();
    streamer.template process<unsigned long>(start, kw::get(kw::PrefixLen), false);
    if (stopped(d::kFile, d::kLineCodeWriteStart)) return;
    const unsigned long length = code.length();
    streamer.template process<unsigned long>(length, kw::get(kw::Length), false);
    if (stopped(d::kFile, d::kLineCodeWriteLength)) return;
  }

  static void read(S& streamer, TidbitVector& code) {
    namespace d = tidbit_vector_stream_detail;
    using merkle_stream::stopped;
    FlagStack::FlagStackGuard scope;
    if (stopped(d::kFile, d::kLineCodeReadEntry)) return;
    tarvo::ConstHandle<KeyCodeBuffer> buffer;
    streamer.template process<tarvo::ConstHandle<KeyCodeBuffer>>(buffer, kw::get(kw::Vector), false);
    if (stopped(d::kFile, d::kLineCodeReadBuffer)) return;
    unsigned long start = 0;
    streamer.template process<unsigned long>(start, kw::get(kw::PrefixLen), false);
    if (stopped(d::kFile, d::kLineCodeReadStart)) return;
    unsigned long length = 0;
    streamer.template process<unsigned long>(length, kw::get(kw::Length), false);
    if (stopped(d::kFile, d::kLineCodeReadLength)) return;
    const uint64_t digits = buffer ? 4 * buffer->m_whole.bufferBytes() : 0;
    uint64_t end = 0;
    if (__builtin_add_overflow(uint64_t(start), uint64_t(length), &end) || end > digits) [[unlikely]]
      return d::refuseWindow(streamer.core(), start, length, digits);
    code = buffer ? buffer->m_whole.window(start, length) : TidbitVector();
  }
};
