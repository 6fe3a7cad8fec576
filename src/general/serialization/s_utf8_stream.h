#pragma once
// The stream form of tarvo::utf8_string, inside the caller's level (keyword and flat flag):
// Data (the bytes in the byte string form, a level of its own), Length (the code-point
// count) and Normalized (the NFC mark). The hasher feeds the same three in order.
//
// Reading validates what it reads: the bytes must be valid UTF-8 without U+0000 and hold
// exactly Length code points, and text marked Normalized must be in NFC, or the read fails
// through the core's streamingFailed and the target keeps its old value. A text shared from
// many places is checked once per window. The mark is kept as stored (and is hashed). Every
// step follows the barrier form of error_stack.h.

#include <cstdint>
#include <type_traits>

#include "general/containers/tarvo_integer_impl.h"
#include "general/containers/tarvo_utf8string.h"
#include "general/error_stack.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_streamer.h"
#include "general/serialization/s_string_stream.h"
#include "general/unicode_normalization.h"

namespace s_utf8_stream_detail {

template <typename Core>
[[gnu::cold, gnu::noinline]] void refuseEncoding(const Core& core) {
  core.streamingFailed("Invalid UTF-8 encoding in stream");
}
template <typename Core>
[[gnu::cold, gnu::noinline]] void refuseNotNFC(const Core& core) {
  core.streamingFailed("UTF8 text marked normalised is not in NFC");
}
template <typename Core>
[[gnu::cold, gnu::noinline]] void refuseCount(const Core& core, unsigned int stored, unsigned int counted) {
  core.streamingFailed("UTF-8 length ", stored, " in stream does not match the ", counted,
                       " code points of its text");
}

}  // namespace s_utf8_stream_detail

template <typename S>
struct StreamerTraits<tarvo::utf8_string, S, void> {
  using SizeT = tarvo::utf8_string::SizeT;

  template <typename V>
  static void ProcessStream(S& streamer, V& value, const Keyword& keyword, bool flat) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(48);
    PushGuard<S> guard(streamer, keyword, flat);
    TARVO_BARRIER(50);
    if constexpr (S::kReading)
      read(streamer, value);
    else
      write(streamer, value);
  }

 private:
  static void write(S& streamer, const tarvo::utf8_string& value) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(60);
    streamer.template process<tarvo::utf8_string::text_type>(value.m_str, kw::get(kw::Data), false);
    TARVO_BARRIER(62);
    streamer.template process<SizeT>(value.m_length, kw::get(kw::Length), false);
    TARVO_BARRIER(64);
    streamer.template process<bool>(value.m_normalized, kw::get(kw::Normalized), false);
    TARVO_BARRIER(66);
  }

  // countValid of text, once per window of a shared buffer in a read whose core remembers
  // the texts it found valid (m_checkedTexts).
  template <typename Core>
  static bool countValid(Core& core, const tarvo::utf8_string::text_type& text, SizeT& counted) {
    if constexpr (requires { core.m_checkedTexts; }) {
      const uint32_t length = text.length().v();
      if (length > s_string_stream_detail::kLocalLimit) {
        using Memo = std::remove_cvref_t<decltype(core.m_checkedTexts)>;
        const typename Memo::Window window{text.bufferObject(), text.windowStart().v(), length, 0};
        if (const uint32_t* known = core.m_checkedTexts.find(window)) {
          counted = SizeT(*known);
          return true;
        }
        if (!tarvo::utf8_string::countValid(text, counted)) return false;
        // A memo that cannot grow leaves its allocator's error pending.
        core.m_checkedTexts.remember(window, counted.v());
        return true;
      }
    }
    return tarvo::utf8_string::countValid(text, counted);
  }

  // inNFC of a marked text, likewise once per window (tag 1 beside the counts' tag 0).
  template <typename Core>
  static bool inNFC(Core& core, const tarvo::utf8_string::text_type& text) {
    if constexpr (requires { core.m_checkedTexts; }) {
      const uint32_t length = text.length().v();
      if (length > s_string_stream_detail::kLocalLimit) {
        using Memo = std::remove_cvref_t<decltype(core.m_checkedTexts)>;
        const typename Memo::Window window{text.bufferObject(), text.windowStart().v(), length, 1};
        if (core.m_checkedTexts.find(window)) return true;
        if (!tarvo::inNFC(text.raw_data(), length)) return false;
        core.m_checkedTexts.remember(window, 1);
        return true;
      }
    }
    return tarvo::inNFC(text.raw_data(), text.length().v());
  }

  static void read(S& streamer, tarvo::utf8_string& value) {
    namespace d = s_utf8_stream_detail;
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(111);
    tarvo::utf8_string::text_type text;
    streamer.template process<tarvo::utf8_string::text_type>(text, kw::get(kw::Data), false);
    TARVO_BARRIER(114);
    SizeT stored(0u);
    streamer.template process<SizeT>(stored, kw::get(kw::Length), false);
    TARVO_BARRIER(117);
    bool normalized = false;
    streamer.template process<bool>(normalized, kw::get(kw::Normalized), false);
    TARVO_BARRIER(120);
    SizeT counted(0u);
    if (!countValid(streamer.core(), text, counted)) [[unlikely]]
      return d::refuseEncoding(streamer.core());
    TARVO_BARRIER(124);
    if (counted != stored) [[unlikely]]
      return d::refuseCount(streamer.core(), stored.v(), counted.v());
    // Comparisons take a marked text as its own NFC form.
    if (normalized && !inNFC(streamer.core(), text)) [[unlikely]] {
      TARVO_BARRIER(129);
      return d::refuseNotNFC(streamer.core());
    }
    TARVO_BARRIER(132);
    value.m_str = std::move(text);
    value.m_length = stored;
    value.m_normalized = normalized;
  }
};
