#include "general/json_reader.h"

#include <cinttypes>
#include <cstdio>

const char* const JSON_ERROR_MSG[JSON_ERR_COUNT] = {
#define TARVO_JSON_ERROR_TEXT(code, text) text,
    TARVO_JSON_READ_ERRORS(TARVO_JSON_ERROR_TEXT)
#undef TARVO_JSON_ERROR_TEXT
};

namespace {

using SizeT = tarvo::int_e<unsigned int>;

constexpr int kEnd = -1;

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

}  // namespace

FromJsonReader::FromJsonReader(tarvo::basic_istream<char, SizeT>& in, const JsonLimits& limits)
    : JsonBase(limits), m_in(in), m_lexeme(tarvo::allocator()) {}

FromJsonReader::FromJsonReader(tarvo::basic_istream<char, SizeT>& in)
    : JsonBase(), m_in(in), m_lexeme(tarvo::allocator()) {}

bool FromJsonReader::read(FromJsonConstructor& constructor) {
  m_depth = 0;
  m_item_count = 0;
  clearErrors();
  m_levels.clear();
  m_lexeme.truncate(SizeT(0u));
  m_key = tarvo::basic_string<char>();
  m_constructor = &constructor;
  if (!process_main()) return false;
  if (!skip_whitespace() || m_in.peek() != kEnd) {
    m_err_out() << "Json error: \"unexpected symbols after json block\"";
    return false;
  }
  return true;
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
  while (!m_levels.empty()) {
    NodeInfo& level = m_levels.back();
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
      m_key = m_lexeme.str(tarvo::allocator());
      if (FlagStack::instance().m_errorPending) return false;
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
    default: {
      const tarvo::basic_string<char> text = m_lexeme.str(tarvo::allocator());
      if (FlagStack::instance().m_errorPending) return false;
      return m_constructor->createValue(text);
    }
  }
}

bool FromJsonReader::push(bool object, int64_t index, bool byIndex) {
  NodeInfo& level = m_levels.emplace_back();
  level.by_index = byIndex;
  level.object = object;
  level.index = index;
  if (!byIndex) level.key = m_key;
  ++m_depth;
  if (m_depth > m_max_depth) return fail(JSON_ERR_DEPTH_LIMIT);
  return true;
}

bool FromJsonReader::pop() {
  m_levels.pop_back();
  --m_depth;
  return true;
}

bool FromJsonReader::add_key() {
  FlagStack::FlagStackGuard scope;
  if (m_levels.back().keys.insert(m_key)) return true;
  if (FlagStack::instance().top()) return false;  // no room for the key: the error is pending
  return fail(JSON_ERR_KEY_DUPLICATE);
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
  if (m_levels.empty()) return;
  tarvo::ostream_memory<char>& out = m_err_out();
  out.put('/');
  for (size_t i = 1; i < m_levels.size(); ++i) {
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
  while (isWhitespace(m_in.peek())) {
    m_in.get();
    if (++run > m_max_whitespace) return false;
  }
  return true;
}

uint32_t FromJsonReader::next_lexeme(uint32_t expected) {
  m_lexeme.truncate(SizeT(0u));
  if (!skip_whitespace()) return JSON_ERR_WHITESPACE_LIMIT;
  const int c = m_in.peek();
  if ((expected & kPunctuation) != 0) {
    const uint32_t kind = punctuation(c);
    if ((kind & expected) != 0) {
      m_in.get();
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
  int c = m_in.peek();
  if (c == '-') {
    negative = true;
    m_in.get();
    c = m_in.peek();
    if (!isDigit(c)) return c == kEnd ? JSON_ERR_END_OF_STREAM : JSON_ERR_INVALID_INTEGER;
  }
  if (c == '0') {
    m_in.get();
    if (isDigit(m_in.peek())) return JSON_ERR_INVALID_INTEGER;
    m_value = 0;
    return JSON_LEX_INTEGER;
  }
  // The magnitude, kept below 10^20 while it fits 64 bits unsigned; beyond, only the
  // count of digits matters.
  constexpr unsigned kMaxCharacters = 21;
  unsigned taken = negative ? 1 : 0;
  uint64_t magnitude = 0;
  bool tooLarge = false;
  while (taken < kMaxCharacters && isDigit(m_in.peek())) {
    const unsigned digit = static_cast<unsigned>(m_in.get() - '0');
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

uint32_t FromJsonReader::lex_text(bool key) {
  const uint64_t limit = key ? m_max_key_length : m_max_string_length;
  const uint32_t invalid = key ? JSON_ERR_INVALID_KEY : JSON_ERR_INVALID_STRING;
  const uint32_t tooLong = key ? JSON_ERR_KEY_LIMIT : JSON_ERR_STRING_LIMIT;
  m_in.get();  // the opening quote
  uint64_t length = 0;
  for (;;) {
    int c = m_in.get();
    if (c == '"') return key ? JSON_LEX_KEY : JSON_LEX_STRING;
    if (c == kEnd) return JSON_ERR_END_OF_STREAM;
    if (!isPrintable(c)) return invalid;
    if (c == '\\') {
      c = m_in.get();
      switch (c) {
        case '"': case '/': case '\\': break;
        case 'n': if (key) return JSON_ERR_INVALID_ESCAPE; c = '\n'; break;
        case 'r': if (key) return JSON_ERR_INVALID_ESCAPE; c = '\r'; break;
        case 't': if (key) return JSON_ERR_INVALID_ESCAPE; c = '\t'; break;
        case kEnd: return JSON_ERR_END_OF_STREAM;
        default: return JSON_ERR_INVALID_ESCAPE;
      }
    }
    m_lexeme.put(static_cast<char>(c));
    if (++length > limit) return tooLong;
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      return JSON_ERR_END_OF_STREAM;  // no room for the text; the error is pending
  }
}

uint32_t FromJsonReader::lex_boolean() {
  const bool truth = m_in.peek() == 't';
  const char* word = truth ? "true" : "false";
  for (const char* p = word; *p != 0; ++p) {
    if (m_in.peek() != *p) return JSON_ERR_INVALID_CHARACTER;
    m_in.get();
  }
  m_value = truth ? 1 : 0;
  return JSON_LEX_BOOLEAN;
}
