#include "general/json_reader.h"

#include <cinttypes>
#include <chrono>
#include <cstdio>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

const char* const JSON_ERROR_MSG[JSON_ERR_COUNT] = {
#define TARVO_JSON_ERROR_TEXT(code, text) text,
    TARVO_JSON_READ_ERRORS(TARVO_JSON_ERROR_TEXT)
#undef TARVO_JSON_ERROR_TEXT
};

namespace {

using SizeT = tarvo::int_e<unsigned int>;

constexpr int kEnd = -1;
// Bytes taken from a stream at a time.
constexpr size_t kChunk = 64 * 1024;
// Objects up to this many keys are checked for a duplicate by scanning their hashes; larger
// ones keep a table.
constexpr size_t kScanKeys = 24;
constexpr size_t kFirstSlots = 128;
static_assert((kFirstSlots & (kFirstSlots - 1)) == 0 && kFirstSlots >= 4 * kScanKeys);

bool isPrintable(int c) { return c >= 0x20 && c <= 0x7E; }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
bool isWhitespace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// What one punctuation character stands for, or 0.
uint32_t punctuation(int c) {
  switch (c) {
    case '{': return JSON_LEX_OBJECT_BEGIN;
    case '}': return JSON_LEX_OBJECT_END;
    case '[': return JSON_LEX_ARRAY_BEGIN;
    case ']': return JSON_LEX_ARRAY_END;
    case ':': return JSON_LEX_COLON;
    case ',': return JSON_LEX_COMMA;
    default: return 0;
  }
}

constexpr uint32_t kPunctuation = JSON_LEX_OBJECT_BEGIN | JSON_LEX_OBJECT_END | JSON_LEX_ARRAY_BEGIN |
                                  JSON_LEX_ARRAY_END | JSON_LEX_COLON | JSON_LEX_COMMA;

// Bytes a text holds as they are: printable, neither the quote nor the backslash.
bool isPlain(unsigned char c) { return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\'; }

// The end of the run of plain bytes from p, at most e.
const char* plainRun(const char* p, const char* e) {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i del = _mm_set1_epi8(0x7F);
  while (e - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed: below the space are the control bytes and every byte from 0x80.
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                      _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, del)));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (p < e && isPlain(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// Inlined: a call each way costs about what hashing a short text does.
[[gnu::always_inline]] inline uint64_t mix(uint64_t x) {
  x ^= x >> 32;
  x *= 0xD6E8FEB86659FD93ull;
  x ^= x >> 32;
  x *= 0xD6E8FEB86659FD93ull;
  return x ^ (x >> 32);
}

// A text's hash under seed. Keys take the reader's seed, so that a table keyed by it cannot
// be filled with colliding keys by a document written in advance; slots take none.
[[gnu::always_inline]] inline uint64_t keyHash(const char* p, size_t n, uint64_t seed) {
  uint64_t h = mix(seed ^ n);
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = mix(h ^ w);
  }
  uint64_t w = 0;
  if (n != 0) std::memcpy(&w, p, n);
  return mix(h ^ w ^ 0x9E3779B97F4A7C15ull);
}

bool sameText(const tarvo::basic_string<char>& a, const tarvo::basic_string<char>& b) {
  const unsigned n = a.length().v();
  return n == b.length().v() && (n == 0 || std::memcmp(a.raw_data(), b.raw_data(), n) == 0);
}

uint64_t processSeed() {
  static const uint64_t seed = [] {
    const uint64_t now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return mix(now ^ reinterpret_cast<uintptr_t>(&now));
  }();
  return seed;
}

}  // namespace

FromJsonReader::FromJsonReader(tarvo::basic_istream<char, SizeT>& in, const JsonLimits& limits)
    : JsonBase(limits), m_in(&in) {}

FromJsonReader::FromJsonReader(tarvo::basic_istream<char, SizeT>& in) : JsonBase(), m_in(&in) {}

FromJsonReader::FromJsonReader(const char* bytes, size_t length, const JsonLimits& limits)
    : JsonBase(limits), m_bytes(bytes), m_length(length) {}

bool FromJsonReader::read(FromJsonConstructor& constructor) {
  m_depth = 0;
  m_item_count = 0;
  m_seed = processSeed();
  clearErrors();
  m_keys.clear();
  m_key = tarvo::basic_string<char>();
  m_constructor = &constructor;
  if (m_in == nullptr) {
    m_cur = m_bytes;
    m_end = m_bytes + m_length;
  } else {
    m_cur = m_end = nullptr;
  }
  if (!process_main()) return false;
  if (!skip_whitespace() || peek() != kEnd) {
    m_err_out() << "Json error: \"unexpected symbols after json block\"";
    return false;
  }
  return true;
}

int FromJsonReader::peek_next_chunk() { return refill() ? static_cast<unsigned char>(*m_cur) : kEnd; }

bool FromJsonReader::refill() {
  if (m_in == nullptr) return false;
  if (m_chunk.empty()) m_chunk.resize(kChunk);
  const unsigned before = m_in->tellg().v();
  m_in->read(m_chunk.data(), SizeT(static_cast<unsigned>(kChunk)));
  const unsigned got = m_in->tellg().v() - before;
  m_cur = m_chunk.data();
  m_end = m_cur + got;
  return got != 0;
}

bool FromJsonReader::process_main() {
  constexpr uint32_t kRoot = JSON_LEX_OBJECT_BEGIN | JSON_LEX_ARRAY_BEGIN;
  const uint32_t r = next_lexeme(kRoot);
  if (!check_errors(r, kRoot)) return false;
  if (!m_constructor->setKey(m_key)) return false;
  const bool object = r == JSON_LEX_OBJECT_BEGIN;
  if (!push(object, -1, true)) return false;
  if (!(object ? m_constructor->pushObject() : m_constructor->pushArray())) return false;
  return process_levels();
}

// One loop over the innermost open level: a member or element, or the level's end.
bool FromJsonReader::process_levels() {
  while (m_depth != 0) {
    NodeInfo& level = m_levels[m_depth - 1];
    const bool object = level.object;
    const uint32_t close = object ? JSON_LEX_OBJECT_END : JSON_LEX_ARRAY_END;
    uint32_t r;
    bool closing;
    if (level.next == 0) {
      r = next_lexeme(close);
      closing = r == close;
      // Anything printable may start the first member or element.
      if (!closing && r != JSON_ERR_EXPECTED_SYMBOL) return check_errors(r, 0);
    } else {
      r = next_lexeme(close | JSON_LEX_COMMA);
      if (!check_errors(r, close | JSON_LEX_COMMA)) return false;
      closing = r == close;
    }
    if (closing) {
      if (!(object ? m_constructor->popObject() : m_constructor->popArray())) return false;
      if (!pop()) return false;
      continue;
    }
    const int64_t index = static_cast<int64_t>(level.next++);
    if (object) {
      r = next_lexeme(JSON_LEX_KEY);
      if (!check_errors(r, JSON_LEX_KEY)) return false;
      r = next_lexeme(JSON_LEX_COLON);
      if (!check_errors(r, JSON_LEX_COLON)) return false;
    }
    r = next_lexeme(JSON_LEX_VALUE);
    if (!check_errors(r, JSON_LEX_VALUE)) return false;
    if (object) {
      if (!add_key()) return false;
      if (!m_constructor->setKey(m_key)) return false;
    }
    if (r == JSON_LEX_OBJECT_BEGIN || r == JSON_LEX_ARRAY_BEGIN) {
      const bool inner = r == JSON_LEX_OBJECT_BEGIN;
      // `level` may move with the stack: nothing below reads it.
      if (!push(inner, index, !object)) return false;
      if (!(inner ? m_constructor->pushObject() : m_constructor->pushArray())) return false;
    } else if (!scalar(r)) {
      return false;
    }
  }
  return true;
}

bool FromJsonReader::scalar(uint32_t kind) {
  switch (kind) {
    case JSON_LEX_INTEGER: return m_constructor->createValue(m_value);
    case JSON_LEX_BOOLEAN: return m_constructor->createValue(m_value == 1);
    default: return m_constructor->createValue(m_string);
  }
}

bool FromJsonReader::push(bool object, int64_t index, bool byIndex) {
  // Levels stay made for the next container at their depth.
  if (m_depth == m_levels.size()) {
    if (!m_held.reserveFor(m_levels, 1)) return false;
    m_levels.emplace_back();
  }
  NodeInfo& level = m_levels[m_depth];
  level.by_index = byIndex;
  level.object = object;
  level.index = index;
  level.next = 0;
  level.keys_begin = m_keys.size();
  level.slots.clear();
  if (!byIndex) level.key = m_key;
  ++m_depth;
  if (m_depth > m_max_depth) return fail(JSON_ERR_DEPTH_LIMIT);
  return true;
}

bool FromJsonReader::pop() {
  m_keys.resize(m_levels[m_depth - 1].keys_begin);
  --m_depth;
  return true;
}

// m_key among the keys of the innermost object so far: a scan of their hashes while the
// object is small, a table by hash (open addressing, at most half full) once it is not.
bool FromJsonReader::add_key() {
  NodeInfo& level = m_levels[m_depth - 1];
  const uint64_t hash = m_key_hash;
  const size_t begin = level.keys_begin, count = m_keys.size() - begin;
  if (count < kScanKeys) {
    for (size_t i = begin; i < m_keys.size(); ++i)
      if (m_keys[i].hash == hash && sameText(m_keys[i].key, m_key)) return fail(JSON_ERR_KEY_DUPLICATE);
  } else {
    std::vector<uint32_t>& slots = level.slots;
    if (slots.size() < 2 * (count + 1)) {
      // A power of two, so that the mask reaches every slot.
      const size_t size = slots.empty() ? kFirstSlots : 2 * slots.size(), before = slots.capacity();
      if (size > before && !m_held.add(size * sizeof(uint32_t))) return false;
      slots.assign(size, 0);
      if (size > before) m_held.giveBack(before * sizeof(uint32_t));
      const size_t mask = slots.size() - 1;
      for (size_t i = begin; i < m_keys.size(); ++i) {
        size_t at = m_keys[i].hash & mask;
        while (slots[at] != 0) at = (at + 1) & mask;
        slots[at] = static_cast<uint32_t>(i - begin + 1);
      }
    }
    const size_t mask = slots.size() - 1;
    size_t at = hash & mask;
    for (; slots[at] != 0; at = (at + 1) & mask) {
      const KeySeen& seen = m_keys[begin + slots[at] - 1];
      if (seen.hash == hash && sameText(seen.key, m_key)) return fail(JSON_ERR_KEY_DUPLICATE);
    }
    slots[at] = static_cast<uint32_t>(count + 1);
  }
  if (!m_held.reserveFor(m_keys, 1)) return false;
  m_keys.push_back(KeySeen{hash, m_key});
  return true;
}

bool FromJsonReader::check_errors(uint32_t result, uint32_t expected) {
  if ((result & expected) != 0) {
    if ((result & JSON_LEX_VALUE) != 0 && ++m_item_count > m_max_items) return fail(JSON_ERR_ITEMS_LIMIT);
    return true;
  }
  return fail(result < JSON_ERR_COUNT ? result : JSON_ERR_EXPECTED_SYMBOL);
}

[[gnu::cold]] bool FromJsonReader::fail(uint32_t code) {
  tarvo::ostream_memory<char>& out = m_err_out();
  out << "Json path: \"";
  write_path();
  out << "\"; Error: \"" << JSON_ERROR_MSG[code] << "\"";
  return false;
}

void FromJsonReader::write_path() {
  if (m_depth == 0) return;
  tarvo::ostream_memory<char>& out = m_err_out();
  out.put('/');
  for (size_t i = 1; i < m_depth; ++i) {
    const NodeInfo& level = m_levels[i];
    if (level.by_index) {
      char digits[24];
      const int n = std::snprintf(digits, sizeof digits, "%" PRId64, level.index);
      out.write(digits, SizeT(static_cast<unsigned>(n)));
    } else if (level.key.length() != SizeT(0u)) {
      out.write(level.key.raw_data(), level.key.length());
    }
    out.put('/');
  }
}

bool FromJsonReader::skip_whitespace() {
  uint64_t run = 0;
  for (;;) {
    const char* p = m_cur;
    while (p < m_end && isWhitespace(static_cast<unsigned char>(*p))) ++p;
    run += static_cast<uint64_t>(p - m_cur);
    m_cur = p;
    if (run > m_max_whitespace) return false;
    if (p < m_end || !refill()) return true;
  }
}

uint32_t FromJsonReader::next_lexeme(uint32_t expected) {
  if (m_cur == m_end || isWhitespace(static_cast<unsigned char>(*m_cur))) {
    if (!skip_whitespace()) return JSON_ERR_WHITESPACE_LIMIT;
  }
  const int c = peek();
  if ((expected & kPunctuation) != 0) {
    const uint32_t kind = punctuation(c);
    if ((kind & expected) != 0) {
      ++m_cur;
      return kind;
    }
  }
  if ((expected & JSON_LEX_INTEGER) != 0 && (c == '-' || isDigit(c))) return lex_integer();
  if ((expected & (JSON_LEX_KEY | JSON_LEX_STRING)) != 0 && c == '"') return lex_text((expected & JSON_LEX_KEY) != 0);
  if ((expected & JSON_LEX_BOOLEAN) != 0 && (c == 't' || c == 'f')) return lex_boolean();
  if (c == kEnd) return JSON_ERR_END_OF_STREAM;
  return isPrintable(c) ? JSON_ERR_EXPECTED_SYMBOL : JSON_ERR_INVALID_CHARACTER;
}

// At most 21 characters, sign included, are taken: any longer digit run is out of range
// anyway, and the conversion works on a short, bounded text.
uint32_t FromJsonReader::lex_integer() {
  bool negative = false;
  int c = peek();
  if (c == '-') {
    negative = true;
    ++m_cur;
    c = peek();
    if (!isDigit(c)) return c == kEnd ? JSON_ERR_END_OF_STREAM : JSON_ERR_INVALID_INTEGER;
  }
  if (c == '0') {
    ++m_cur;
    if (isDigit(peek())) return JSON_ERR_INVALID_INTEGER;
    m_value = 0;
    return JSON_LEX_INTEGER;
  }
  // The magnitude, kept below 10^20 while it fits 64 bits unsigned; beyond, only the
  // count of digits matters.
  constexpr unsigned kMaxCharacters = 21;
  unsigned taken = negative ? 1 : 0;
  uint64_t magnitude = 0;
  bool tooLarge = false;
  while (taken < kMaxCharacters) {
    // The digits in the window, then the next chunk's.
    if (m_cur == m_end && !refill()) break;
    const unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(*m_cur)) - '0';
    if (digit > 9) break;
    ++m_cur;
    ++taken;
    if (magnitude > (UINT64_MAX - digit) / 10)
      tooLarge = true;
    else
      magnitude = magnitude * 10 + digit;
  }
  constexpr uint64_t kMaxPositive = uint64_t(INT64_MAX);
  if (negative) {
    if (tooLarge || magnitude > kMaxPositive + 1) return JSON_ERR_UNDERFLOW;
    m_value = magnitude == kMaxPositive + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  } else {
    if (tooLarge || magnitude > kMaxPositive) return JSON_ERR_OVERFLOW;
    m_value = static_cast<int64_t>(magnitude);
  }
  return JSON_LEX_INTEGER;
}

bool FromJsonReader::make_text(const char* p, size_t n, bool key, tarvo::basic_string<char>& out) {
  out = tarvo::basic_string<char>();
  Made* made = nullptr;
  uint64_t slotHash = 0;
  if (n != 0 && n <= kShortest) {
    // Slots by a hash without the process's seed: which texts share one object, and so the
    // run's memory count, is the same in every process.
    slotHash = keyHash(p, n, 0);
    made = &m_made[slotHash % kMade];
    if (made->hash == slotHash && made->text.length().v() == n && std::memcmp(made->text.raw_data(), p, n) == 0) {
      out = made->text;
      // A key met again reuses its seeded hash: only keys need one.
      if (key) {
        if (made->seeded == 0) made->seeded = keyHash(p, n, m_seed);
        m_key_hash = made->seeded;
      }
      return true;
    }
  }
  if (key) m_key_hash = keyHash(p, n, m_seed);
  if (n == 0) return true;
  FlagStack::FlagStackGuard scope;
  out.assign_packed(p, SizeT(static_cast<unsigned>(n)), tarvo::allocator());
  if (FlagStack::instance().m_errorPending) return false;
  if (made != nullptr) *made = Made{slotHash, key ? m_key_hash : 0, out};
  return true;
}

// Runs of plain bytes are taken whole; a text that lies in one run of the window is made
// from it directly, any other is gathered in m_text first. Every limit and refusal falls
// where a byte-by-byte reading meets it: a run's length is checked before what ends it.
uint32_t FromJsonReader::lex_text(bool key) {
  const uint64_t limit = key ? m_max_key_length : m_max_string_length;
  const uint32_t invalid = key ? JSON_ERR_INVALID_KEY : JSON_ERR_INVALID_STRING;
  const uint32_t tooLong = key ? JSON_ERR_KEY_LIMIT : JSON_ERR_STRING_LIMIT;
  const uint32_t done = key ? JSON_LEX_KEY : JSON_LEX_STRING;
  tarvo::basic_string<char>& out = key ? m_key : m_string;
  ++m_cur;  // the opening quote
  uint64_t length = 0;
  bool gathered = false;
  for (;;) {
    const char* start = m_cur;
    // One byte past the limit is enough to refuse the text.
    const uint64_t room = limit - length;
    const char* p = plainRun(start, static_cast<uint64_t>(m_end - start) > room ? start + room + 1 : m_end);
    const size_t run = static_cast<size_t>(p - start);
    m_cur = p;
    if (length + run > limit) return tooLong;
    if (p < m_end && *p == '"' && !gathered) {
      ++m_cur;
      if (!make_text(start, run, key, out)) return JSON_ERR_END_OF_STREAM;
      return done;
    }
    if (!gathered) {
      m_text.clear();
      gathered = true;
    }
    if (!m_held.reserveFor(m_text, run)) return JSON_ERR_END_OF_STREAM;
    m_text.insert(m_text.end(), start, p);
    length += run;
    int c = peek();
    if (c == kEnd) return JSON_ERR_END_OF_STREAM;
    ++m_cur;
    if (c == '"') {
      if (!make_text(m_text.data(), m_text.size(), key, out)) return JSON_ERR_END_OF_STREAM;
      return done;
    }
    if (c != '\\') {
      if (isPlain(static_cast<unsigned char>(c))) {
        // A run cut by the window's end goes on in the next chunk.
        --m_cur;
        continue;
      }
      return invalid;
    }
    c = peek();
    if (c != kEnd) ++m_cur;
    switch (c) {
      case '"': case '/': case '\\': break;
      case 'n': if (key) return JSON_ERR_INVALID_ESCAPE; c = '\n'; break;
      case 'r': if (key) return JSON_ERR_INVALID_ESCAPE; c = '\r'; break;
      case 't': if (key) return JSON_ERR_INVALID_ESCAPE; c = '\t'; break;
      case kEnd: return JSON_ERR_END_OF_STREAM;
      default: return JSON_ERR_INVALID_ESCAPE;
    }
    if (!m_held.reserveFor(m_text, 1)) return JSON_ERR_END_OF_STREAM;
    m_text.push_back(static_cast<char>(c));
    if (++length > limit) return tooLong;
  }
}

uint32_t FromJsonReader::lex_boolean() {
  const bool truth = peek() == 't';
  const char* word = truth ? "true" : "false";
  for (const char* p = word; *p != 0; ++p) {
    if (peek() != *p) return JSON_ERR_INVALID_CHARACTER;
    ++m_cur;
  }
  m_value = truth ? 1 : 0;
  return JSON_LEX_BOOLEAN;
}
