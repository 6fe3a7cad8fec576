#pragma once
// The stream form of tarvo::basic_string<char> and tarvo::basic_string<unsigned char>,
// inside the string's own level (the caller's keyword and flat flag):
//
//   local, length n <= 63:   IsLocal true, Length n, Data (n bytes)
//   shared, length n >= 64:  IsLocal false, Length n, Start, StringData: the buffer's
//                            pointer record, special form: Size and Data (all its bytes)
//   hashing:                 Signed (true for char), Size (the constant 4), StringData
//                            (the n bytes the string shows, no level of their own)
//
// A shared string that covers its whole buffer (text: all but the NUL slot) is tracked by
// the buffer's address, so strings sharing it share one buffer again after reading. A
// string that shows only a window of its buffer is written as start 0 and a record of just
// the window's bytes (text: and a NUL), so no byte the string does not show reaches a byte
// form; the table names that record by the window, so the same window met again is a
// REPEAT, and a value held in many places is written once. On a buffer grown by appends
// every string is named by its window and its version (which text made by an append it
// belongs to): each text so made writes as the exact buffer it stood for before appends
// came to share one, and two texts made apart never repeat each other.
//
// Reading refuses what the writer never makes, through the core's streamingFailed: a
// window outside its buffer (text: outside all but the NUL slot), a length above 0 without
// a buffer, a block longer than the declared binary limit (checked before allocating). A
// text buffer's last byte is its NUL slot and is cleared after reading. A core that keeps a
// budget of string bytes (chargeText) is charged each buffer record's size once and, at
// every use, the length of a shared string that shows less than its whole buffer. Every
// step follows the barrier form of error_stack.h.
//
// Inside a KeptBytes scope (kept_bytes.h) the writer first gives a small window its own
// bytes; the bytes written are the same.
//
// Hashing: a string long enough to be shared is one level, whose digest depends on its
// bytes alone; the hasher remembers it by the window (HasherCore::m_windows), so a buffer
// named from many places is hashed once per distinct window in a run.

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "general/containers/tarvo_allocator.h"
#include "general/containers/tarvo_integer_impl.h"
#include "general/containers/kept_bytes.h"
#include "general/containers/tarvo_string_impl.h"
#include "general/containers/window_memo.h"
#include "general/error_stack.h"
#include "general/function.h"
#include "general/serialization/s_core.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_streamer.h"

namespace s_string_stream_detail {

// The longest string written with its bytes inline.
inline constexpr uint32_t kLocalLimit = 63;

// "String window (start S, length L) lies outside its buffer of N usable bytes".
template <typename Core>
[[gnu::cold, gnu::noinline]] void refuseWindow(const Core& core, uint64_t start, uint64_t length, uint64_t usable) {
  core.streamingFailed("String window (start ", static_cast<unsigned long>(start), ", length ",
                       static_cast<unsigned long>(length), ") lies outside its buffer of ",
                       static_cast<unsigned long>(usable), " usable bytes");
}
// "String of length L has no buffer".
template <typename Core>
[[gnu::cold, gnu::noinline]] void refuseMissingBuffer(const Core& core, uint64_t length) {
  core.streamingFailed("String of length ", static_cast<unsigned long>(length), " has no buffer");
}
// The reader core's own limit report, given before the block's memory is taken.
template <typename Core>
[[gnu::cold, gnu::noinline]] void refuseBlockLength(const Core& core, const Keyword& keyword, uint64_t length) {
  core.streamingFailed("BinaryReaderCore: binary ", keyword, " exceeds declared length limit of ",
                       static_cast<unsigned long>(core.declaredLimits().m_binary_max), ". Observed length: ",
                       static_cast<unsigned long>(length));
}

// A block longer than what is left of the input: refused before its memory is taken.
template <typename Core>
[[gnu::cold, gnu::noinline]] void refuseBeyondInput(const Core& core, const Keyword& keyword, uint64_t length,
                                                   uint64_t left) {
  core.streamingFailed("BinaryReaderCore: binary ", keyword, " of length ", static_cast<unsigned long>(length),
                       " exceeds the ", static_cast<unsigned long>(left), " bytes left in the input");
}

// Whether a block of length bytes may be read at all; refused (false) otherwise.
template <typename Core>
bool blockLengthAllowed(const Core& core, const Keyword& keyword, uint64_t length) {
  if (length > core.declaredLimits().m_binary_max) [[unlikely]] {
    refuseBlockLength(core, keyword, length);
    return false;
  }
  if (const uint64_t left = core.remainingInput(length); length > left) [[unlikely]] {
    refuseBeyondInput(core, keyword, length, left);
    return false;
  }
  return true;
}

// Charges bytes to a core that keeps a budget of string bytes; false after its refusal.
template <typename Core>
bool charge(Core& core, uint64_t bytes) {
  if constexpr (requires { core.chargeText(bytes); })
    return core.chargeText(bytes);
  else
    return true;
}

// Stands in for the data of an empty block.
inline unsigned char g_noBytes[1] = {0};

}  // namespace s_string_stream_detail

namespace tarvo::__string {

template <typename S>
struct StreamForm {
  template <typename CharT>
  using String = basic_string<CharT, int_e<unsigned int>>;
  template <typename CharT>
  using Buffer = typename String<CharT>::RefCountedBuffer;

  // Writer and hasher.
  template <typename CharT>
  static void write(S& streamer, const String<CharT>& s) {
    if constexpr (S::kHashing)
      hash(streamer, s);
    else
      writeBinary(streamer, s);
  }

  // Reader: replaces s by the string in the stream; s is left as it was after a failure.
  template <typename CharT>
  static void read(S& streamer, String<CharT>& s) {
    static_assert(S::kReading, "only a reader fills a string");
    namespace d = s_string_stream_detail;
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(128);
    bool local = false;
    streamer.template process<bool>(local, kw::get(kw::IsLocal), false);
    TARVO_BARRIER(131);
    unsigned int length = 0;
    streamer.template process<unsigned int>(length, kw::get(kw::Length), false);
    TARVO_BARRIER(134);
    Handle<Buffer<CharT>> buffer;
    unsigned int start = 0;
    if (local) {
      buffer = readLocal<CharT>(streamer, length);
      TARVO_BARRIER(139);
    } else {
      streamer.template process<unsigned int>(start, kw::get(kw::Start), false);
      TARVO_BARRIER(142);
      buffer = readShared<CharT>(streamer);
      TARVO_BARRIER(144);
      if (!buffer) {
        if (length != 0) [[unlikely]]
          return d::refuseMissingBuffer(streamer.core(), length);
      } else {
        // Text keeps its last byte as the NUL slot, outside every window.
        const uint64_t usable = uint64_t(buffer->size().v()) - (String<CharT>::kText ? 1 : 0);
        if (uint64_t(start) + uint64_t(length) > usable) [[unlikely]]
          return d::refuseWindow(streamer.core(), start, length, usable);
        // A window is paid at every use: a form may name one buffer's windows many times.
        if (length != usable && !d::charge(streamer.core(), length)) return;
      }
    }
    s.release();
    if (length == 0) return;  // an empty window holds no buffer
    s.m_buffer = std::move(buffer);
    s.m_start = int_e<unsigned int>(start);
    s.m_length = int_e<unsigned int>(length);
  }

 private:
  template <typename CharT>
  static const unsigned char* bytesOf(const CharT* p) {
    return p == nullptr ? s_string_stream_detail::g_noBytes : reinterpret_cast<const unsigned char*>(p);
  }

  template <typename CharT>
  static void hash(S& streamer, const String<CharT>& s) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(173);
    const bool isSigned = std::is_same_v<CharT, char>;
    streamer.template process<bool>(isSigned, kw::get(kw::Signed), false);
    TARVO_BARRIER(176);
    const unsigned int size = 4;
    streamer.template process<unsigned int>(size, kw::get(kw::Size), false);
    TARVO_BARRIER(179);
    streamer.processFixedSizeMemory(bytesOf(s.raw_data()), s.length().v(), kw::get(kw::StringData));
    TARVO_BARRIER(181);
  }

  template <typename CharT>
  static void writeBinary(S& streamer, const String<CharT>& s) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(187);
    // Where what is written is being kept, a small window takes its own bytes first.
    if (KeptBytes* kept = KeptBytes::open()) [[unlikely]]
      if (!kept->keep(s)) return;
    const unsigned int length = s.length().v();
    const bool local = length <= s_string_stream_detail::kLocalLimit;
    streamer.template process<bool>(local, kw::get(kw::IsLocal), false);
    TARVO_BARRIER(191);
    streamer.template process<unsigned int>(length, kw::get(kw::Length), false);
    TARVO_BARRIER(193);
    if (local) {
      streamer.processFixedSizeMemory(bytesOf(s.raw_data()), length, kw::get(kw::Data));
      TARVO_BARRIER(196);
      return;
    }
    if (s.m_buffer->grown() || !coversWholeBuffer(s)) {
      writeWindow(streamer, s);
      TARVO_BARRIER(201);
      return;
    }
    const unsigned int start = s.m_start.v();
    streamer.template process<unsigned int>(start, kw::get(kw::Start), false);
    TARVO_BARRIER(206);
    const Buffer<CharT>* buffer = s.m_buffer.get();
    streamer.core().m_ptrs.processPtrSpecial(buffer, kw::get(kw::StringData), streamer,
                                             function<void()>([&streamer, buffer] {
                                               writeBufferBody<CharT>(streamer, buffer);
                                             }));
    TARVO_BARRIER(212);
  }

  // The string shows every byte of its buffer (text: all but the NUL slot).
  template <typename CharT>
  static bool coversWholeBuffer(const String<CharT>& s) {
    return s.m_start.v() == 0 &&
           uint64_t(s.m_length.v()) + (String<CharT>::kText ? 1 : 0) == uint64_t(s.m_buffer->size().v());
  }

  // Start 0 and a record of the window's bytes as a buffer of its own (text: with the NUL
  // slot; bytes as they are, a text read from a stream may hold NUL), named in the pointer
  // table by the window: buffer, start, length and, on a grown buffer, the version, so that
  // the texts made by appends into one buffer stay apart as the exact buffers they stood for.
  template <typename CharT>
  [[gnu::noinline]] static void writeWindow(S& streamer, const String<CharT>& s) {
    FlagStack::FlagStackGuard scope;
    const unsigned int start = 0;
    streamer.template process<unsigned int>(start, kw::get(kw::Start), false);
    TARVO_BARRIER(235);
    const typename std::remove_cvref_t<decltype(streamer.core().m_ptrs)>::Window window{
        s.m_buffer.get(), s.m_start.v(), s.m_length.v(), s.m_buffer->grown() ? s.m_version : 0};
    streamer.core().m_ptrs.processWindowSpecial(window, kw::get(kw::StringData), streamer,
                                                function<void()>([&streamer, &s] { writeWindowBody(streamer, s); }));
    TARVO_BARRIER(241);
  }

  // The Size and Data of a window's record. From the buffer itself where its bytes are all
  // there (binary; text followed by its NUL); a text window followed by other bytes goes
  // through a private copy on the string's allocator, which ends in the NUL.
  template <typename CharT>
  static void writeWindowBody(S& streamer, const String<CharT>& s) {
    FlagStack::FlagStackGuard scope;
    const unsigned int length = s.m_length.v();
    const unsigned int size = length + (String<CharT>::kText ? 1 : 0);
    const CharT* bytes = s.raw_data();
    String<CharT> own;
    if constexpr (String<CharT>::kText) {
      if (bytes[length] != CharT(0)) {
        CharT* p = own.reserveSlots(s.m_length, s.getAllocator(), false);
        TARVO_BARRIER(258);
        std::memcpy(p, bytes, static_cast<size_t>(length));
        bytes = p;
      }
    }
    streamer.template process<unsigned int>(size, kw::get(kw::Size), false);
    TARVO_BARRIER(263);
    streamer.processFixedSizeMemory(bytesOf(bytes), size, kw::get(kw::Data));
  }

  // A buffer record's Size and Data: all of its bytes.
  template <typename CharT>
  static void writeBufferBody(S& streamer, const Buffer<CharT>* buffer) {
    FlagStack::FlagStackGuard inner;
    const unsigned int size = buffer->size().v();
    streamer.template process<unsigned int>(size, kw::get(kw::Size), false);
    TARVO_BARRIER(250);
    streamer.processFixedSizeMemory(bytesOf(buffer->get_raw_full_buffer()), size, kw::get(kw::Data));
  }

  // The local form's bytes in a new zeroed buffer of length + 1; null for length 0.
  template <typename CharT>
  static Handle<Buffer<CharT>> readLocal(S& streamer, unsigned int length) {
    namespace d = s_string_stream_detail;
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(259, {});
    if (length == 0) {
      streamer.processFixedSizeMemory(d::g_noBytes, 0, kw::get(kw::Data));
      TARVO_BARRIER(262, {});
      return {};
    }
    const int_e<unsigned int> capacity = int_e<unsigned int>(length) + int_e<unsigned int>(1u);
    TARVO_BARRIER(266, {});
    if (!d::blockLengthAllowed(streamer.core(), kw::get(kw::Data), length)) return {};
    Handle<Buffer<CharT>> buffer = Buffer<CharT>::reserve(streamer.getAllocator(), capacity, true);
    TARVO_BARRIER(269, {});
    streamer.processFixedSizeMemory(reinterpret_cast<unsigned char*>(buffer->get_raw_full_buffer()), length,
                                    kw::get(kw::Data));
    TARVO_BARRIER(272, {});
    return buffer;
  }

  // The buffer of a shared form's record: new (INIT), met before (REPEAT) or none.
  template <typename CharT>
  static Handle<Buffer<CharT>> readShared(S& streamer) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(280, {});
    // Holds the new buffer while the table takes its own reference.
    Handle<Buffer<CharT>> made;
    Buffer<CharT>* found = nullptr;
    streamer.core().m_ptrs.processPtrSpecial(
        found, kw::get(kw::StringData), streamer,
        function<Buffer<CharT>*()>([&streamer, &made]() -> Buffer<CharT>* {
          made = readBuffer<CharT>(streamer);
          return made.get();
        }));
    TARVO_BARRIER(290, {});
    return Handle<Buffer<CharT>>(found);
  }

  // A buffer record's Size and Data: a new buffer of exactly Size bytes.
  template <typename CharT>
  static Handle<Buffer<CharT>> readBuffer(S& streamer) {
    namespace d = s_string_stream_detail;
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(299, {});
    unsigned int size = 0;
    streamer.template process<unsigned int>(size, kw::get(kw::Size), false);
    TARVO_BARRIER(302, {});
    (void)(int_e<unsigned int>(size) - int_e<unsigned int>(1u));  // a Size of 0 fails here
    TARVO_BARRIER(304, {});
    if (!d::blockLengthAllowed(streamer.core(), kw::get(kw::Data), size)) return {};
    Handle<Buffer<CharT>> buffer = Buffer<CharT>::reserve(streamer.getAllocator(), int_e<unsigned int>(size), true);
    TARVO_BARRIER(307, {});
    unsigned char* data = reinterpret_cast<unsigned char*>(buffer->get_raw_full_buffer());
    streamer.processFixedSizeMemory(data, size, kw::get(kw::Data));
    TARVO_BARRIER(310, {});
    // Charged once its bytes are read: the input holds them.
    if (!d::charge(streamer.core(), size)) return {};
    if constexpr (String<CharT>::kText) data[size - 1] = 0;
    return buffer;
  }
};

}  // namespace tarvo::__string

// The hasher's form of a string: shared strings are looked up by window first.
template <typename CharT, typename Traits, typename S>
struct StreamerTraits<tarvo::basic_string<CharT, tarvo::int_e<unsigned int>, Traits>, S,
                      std::enable_if_t<S::kHashing>> {
  template <typename V>
  static void ProcessStream(S& streamer, V& value, const Keyword& keyword, bool flat) {
    auto& core = streamer.core();
    const uint32_t length = value.length().v();
    // Short strings cost less than a lookup; a trail shows every level it hashes.
    if (flat || length <= s_string_stream_detail::kLocalLimit || core.m_annotations.m_enabled ||
        core.openLevels() == 0 || FlagStack::instance().m_errorPending)
      return hashLevel(streamer, value, keyword, flat);
    using Memo = std::remove_cvref_t<decltype(core.m_windows)>;
    const typename Memo::Window window{value.bufferObject(), value.windowStart().v(), length, 0};
    if (const auto* known = core.m_windows.find(window)) return core.feedKnownLevel(*known);
    hashLevel(streamer, value, keyword, flat);
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      return;
    // A memo that cannot grow leaves its allocator's error pending.
    core.m_windows.remember(window, core.result());
  }

 private:
  template <typename V>
  static void hashLevel(S& streamer, V& value, const Keyword& keyword, bool flat) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(346);
    PushGuard<S> guard(streamer, keyword, flat);
    TARVO_BARRIER(348);
    value.doStream(streamer);
  }
};
