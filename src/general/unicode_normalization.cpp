#include "general/unicode_normalization.h"

#include <sodium/utils.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstring>

#include "general/containers/tarvo_allocator.h"
#include "general/error_stack.h"
#include "general/held_memory.h"

namespace tarvo {

namespace {

using SizeT = int_e<unsigned int>;

// utf8proc's longest decomposition is 18 code points (U+FDFA, compatibility).
constexpr utf8proc_ssize_t kMaxDecomposition = 32;
// Runs of marks up to this length are put in order by insertion, whose cost is then at
// most this many steps per mark; longer runs by a counting sort over the 256 classes.
constexpr uint64_t kShortRun = 64;

// A code point made by a decomposition, in bytes of plain work: four bytes copied, looked
// up, ordered and encoded, each about four times.
constexpr uint64_t kWorkPerExtraCodePoint = 16;

utf8proc_option_t optionsFor(UnicodeForm form) {
  return static_cast<utf8proc_option_t>(form == UnicodeForm::C ? UTF8PROC_STABLE | UTF8PROC_COMPOSE
                                                               : UTF8PROC_STABLE | UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT);
}

inline unsigned combiningClass(int32_t cp) { return utf8proc_get_property(cp)->combining_class; }

// Code points go back wiped: NFKD is how seeds are made from mnemonics and passphrases.
void release(const allocator& alloc, int32_t* cps, uint64_t count) {
  sodium_memzero(cps, count * sizeof(int32_t));
  alloc->deallocate_super(cps);
}

inline uint32_t encodedLength(int32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// Walks the code points of the input and hands each one's full decomposition to emit;
// returns 0, or utf8proc's error code for the first code point that fails.
template <typename Emit>
utf8proc_ssize_t decomposeEach(const char* bytes, uint32_t size, utf8proc_option_t options, Emit&& emit) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(bytes);
  utf8proc_int32_t parts[kMaxDecomposition];
  // The text may be a mnemonic or a passphrase: no piece of it stays on the stack.
  struct Wiped {
    utf8proc_int32_t* parts;
    ~Wiped() { sodium_memzero(parts, sizeof(utf8proc_int32_t) * kMaxDecomposition); }
  } wipe{parts};
  for (uint32_t i = 0; i < size;) {
    utf8proc_int32_t cp;
    if (p[i] < 0x80) {
      cp = p[i++];
      emit(&cp, 1);
      continue;
    }
    utf8proc_ssize_t l = utf8proc_iterate(p + i, size - i, &cp);
    if (l <= 0) return l < 0 ? l : UTF8PROC_ERROR_INVALIDUTF8;
    i += static_cast<uint32_t>(l);
    int boundclass = 0;
    utf8proc_ssize_t k = utf8proc_decompose_char(cp, parts, kMaxDecomposition, options, &boundclass);
    if (k < 0) return k;
    if (k > kMaxDecomposition) return UTF8PROC_ERROR_OVERFLOW;
    emit(parts, k);
  }
  return 0;
}

// Puts every maximal run of code points of non-zero combining class in order of class,
// keeping the order of equal classes: the canonical ordering. False after an allocation
// failure (signalled). The scratch run is wiped before it goes back.
bool orderMarks(int32_t* cps, uint64_t n) {
  allocator alloc;
  int32_t* scratch = nullptr;
  uint64_t scratchSize = 0;
  bool ok = true;
  for (uint64_t i = 0; i < n && ok;) {
    if (combiningClass(cps[i]) == 0) {
      ++i;
      continue;
    }
    uint64_t start = i;
    while (i < n && combiningClass(cps[i]) != 0) ++i;
    const uint64_t length = i - start;
    int32_t* run = cps + start;
    if (length <= kShortRun) {
      for (uint64_t k = 1; k < length; ++k) {
        int32_t cp = run[k];
        unsigned c = combiningClass(cp);
        uint64_t j = k;
        for (; j > 0 && combiningClass(run[j - 1]) > c; --j) run[j] = run[j - 1];
        run[j] = cp;
      }
      continue;
    }
    if (scratchSize < length) {
      if (scratch != nullptr) release(alloc, scratch, scratchSize);
      scratch = alloc->allocate<int32_t>(length);
      scratchSize = scratch == nullptr ? 0 : length;
      if (scratch == nullptr) {
        ok = false;
        break;
      }
    }
    uint64_t starts[257] = {};
    for (uint64_t k = 0; k < length; ++k) ++starts[combiningClass(run[k]) + 1];
    for (unsigned c = 1; c <= 256; ++c) starts[c] += starts[c - 1];
    for (uint64_t k = 0; k < length; ++k) scratch[starts[combiningClass(run[k])]++] = run[k];
    std::memcpy(run, scratch, length * sizeof(int32_t));
  }
  if (scratch != nullptr) release(alloc, scratch, scratchSize);
  return ok;
}

}  // namespace

NormalizedText normalizeUnicode(const char* bytes, uint32_t size, UnicodeForm form) {
  NormalizedText result;
  if (size == 0) {
    result.ok = true;
    return result;
  }
  const utf8proc_option_t options = optionsFor(form);
  uint64_t needed = 0;
  result.reason = decomposeEach(bytes, size, options, [&](const int32_t*, utf8proc_ssize_t k) { needed += k; });
  if (result.reason != 0) return result;

  FlagStack::FlagStackGuard scope;
  // Callers pay for the input's bytes; a decomposition can make many code points of one
  // (18 of U+FDFA), each then copied, ordered, composed and encoded: those past one per
  // input byte are paid here, and the code points are held while the call runs, both
  // before the buffer is made.
  run_budget::HeldMemory held;
  if (!run_budget::chargeBytes(kWorkPerExtraCodePoint * (needed > size ? needed - size : 0)) ||
      !held.holdUpTo(needed * sizeof(int32_t)))
    return result;
  allocator alloc;
  int32_t* cps = alloc->allocate<int32_t>(needed);
  TARVO_CHECK(131, result);
  if (cps == nullptr) return result;
  uint64_t filled = 0;
  decomposeEach(bytes, size, options, [&](const int32_t* parts, utf8proc_ssize_t k) {
    std::memcpy(cps + filled, parts, static_cast<size_t>(k) * sizeof(int32_t));
    filled += k;
  });
  uint64_t count = needed;
  bool ordered = orderMarks(cps, count);
  if (ordered && form == UnicodeForm::C) {
    // utf8proc's composition is one linear pass over text already in canonical order.
    utf8proc_ssize_t composed = utf8proc_normalize_utf32(cps, static_cast<utf8proc_ssize_t>(count), options);
    if (composed < 0) {
      release(alloc, cps, needed);
      result.reason = composed;
      return result;
    }
    count = static_cast<uint64_t>(composed);
  }
  if (!ordered) {
    release(alloc, cps, needed);
    TARVO_CHECK(152, result);
    return result;
  }

  uint64_t total = 0;
  for (uint64_t i = 0; i < count; ++i) total += encodedLength(cps[i]);
  SizeT length(total);
  SizeT codePoints(count);
  char* out = length == SizeT(0u) ? nullptr : result.text.reserve_for_length(length, alloc);
  if (FlagStack::instance().top() || (out == nullptr && length != SizeT(0u))) {
    release(alloc, cps, needed);
    result.text = basic_string<char>();
    TARVO_CHECK(164, result);
    return result;
  }
  for (uint64_t i = 0; i < count; ++i) out += utf8proc_encode_char(cps[i], reinterpret_cast<utf8proc_uint8_t*>(out));
  release(alloc, cps, needed);
  result.codePoints = codePoints.v();
  result.ok = true;
  return result;
}

bool inNFC(const char* bytes, uint32_t size) {
  // Lead bytes up to 0xCB start code points below U+0300, continuation bytes are below it.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
  if (std::all_of(p, p + size, [](unsigned char b) { return b < 0xCC; })) return true;
  // The scratch from the heap: a read's region would keep it as long as the value read.
  AllocatorStack& stack = AllocatorStack::instance();
  const bool fromHeap = stack.current()->laysOutInOrder();
  if (fromHeap) stack.push(allocator(AllocatorStack::processWide()));
  bool same = false;
  {
    const NormalizedText nfc = normalizeUnicode(bytes, size, UnicodeForm::C);
    same = nfc.ok && nfc.text.length().v() == size && std::memcmp(nfc.text.raw_data(), bytes, size) == 0;
  }
  if (fromHeap) stack.pop();
  return same;
}

namespace {

template <typename CharT>
basic_string<CharT> nfkdOf(const basic_string<CharT>& in) {
  FlagStack::FlagStackGuard scope;
  NormalizedText out =
      normalizeUnicode(reinterpret_cast<const char*>(in.raw_data()), static_cast<uint32_t>(in.length().v()), UnicodeForm::KD);
  if (!out.ok) {
    if (out.reason != 0) ErrorStack::instance().signalError<CEvalError>("unicode_normalization", 0, "Invalid UTF-8 encoding.");
    return basic_string<CharT>();
  }
  if constexpr (std::is_same_v<CharT, char>) {
    return out.text;
  } else if (out.text.isEmpty()) {
    return basic_string<CharT>();
  } else {
    basic_string<CharT> bytes(reinterpret_cast<const CharT*>(out.text.raw_data()), out.text.length(), allocator());
    // Text buffers are not wiped on release; this one, made here and held by nothing else,
    // carries what the binary copy carries (a mnemonic, a passphrase).
    sodium_memzero(const_cast<char*>(out.text.raw_data()), out.text.length().v());
    out.text = basic_string<char>();
    TARVO_CHECK(212, basic_string<CharT>());
    return bytes;
  }
}

}  // namespace

basic_string<char> toNFKD(const basic_string<char>& text) { return nfkdOf(text); }
basic_string<unsigned char> toNFKD(const basic_string<unsigned char>& bytes) { return nfkdOf(bytes); }

}  // namespace tarvo
