#pragma once
// FromJsonReader: a bounded, event-driven reader of a small JSON subset. The root is an
// object or an array; values are objects, arrays, strings of printable ASCII (escapes \" \/
// \\ \n \r \t; keys only the first three), signed 64-bit integers, true and false. No null,
// fraction, exponent or \u escape. The reader builds nothing: it reports each step to a
// FromJsonConstructor. See docs/json.md.
//
// Every limit is checked as text is consumed, nesting never exceeds
// JsonBase::kMaxNesting, and nothing recurses: the open levels are an explicit stack. A
// failure leaves one message in JsonBase::m_err_out():
//   Json path: "<path>"; Error: "<text>"
// <path> is "/" for the root level, then one "<index>/" or "<key>/" per deeper level
// (empty before the root is accepted); or, for text after the document,
//   Json error: "unexpected symbols after json block"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "general/containers/tarvo_istream.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "general/containers/tarvo_string_impl.h"
#include "general/held_lists.h"
#include "general/json_base.h"

// The reader's client. Each operation returns true to go on; false stops the read at once
// (the reader then writes no message: the client reports its own reason).
class FromJsonConstructor {
 public:
  virtual ~FromJsonConstructor() = default;
  // An object begins: the root, the value of the last key, or the next array element.
  virtual bool pushObject() = 0;
  // The innermost object ends.
  virtual bool popObject() = 0;
  virtual bool pushArray() = 0;
  virtual bool popArray() = 0;
  // The next value is the member key (escapes resolved). The empty key comes once before
  // the root and names nothing.
  virtual bool setKey(const tarvo::basic_string<char>& key) = 0;
  // Scalars: a string (escapes resolved), an integer, a boolean.
  virtual bool createValue(const tarvo::basic_string<char>& text) = 0;
  virtual bool createValue(int64_t value) = 0;
  virtual bool createValue(bool flag) = 0;
};

// Lexer outcomes: an error code below 0x100 (an index into the message table) or one
// token-kind bit.
enum JsonLex : uint32_t {
  JSON_LEX_OBJECT_BEGIN = 0x100,
  JSON_LEX_OBJECT_END = 0x200,
  JSON_LEX_ARRAY_BEGIN = 0x400,
  JSON_LEX_ARRAY_END = 0x800,
  JSON_LEX_COLON = 0x1000,
  JSON_LEX_COMMA = 0x2000,
  JSON_LEX_INTEGER = 0x4000,
  JSON_LEX_KEY = 0x8000,
  JSON_LEX_STRING = 0x10000,
  JSON_LEX_BOOLEAN = 0x20000,
  // The tokens that start a value.
  JSON_LEX_VALUE = JSON_LEX_OBJECT_BEGIN | JSON_LEX_ARRAY_BEGIN | JSON_LEX_INTEGER | JSON_LEX_STRING | JSON_LEX_BOOLEAN,
};

// The lexer's and the reader's error texts, code and text.
#define TARVO_JSON_READ_ERRORS(X)                               \
  X(JSON_ERR_INVALID_CHARACTER, "Invalid character")            \
  X(JSON_ERR_END_OF_STREAM, "Unexpected end of stream")         \
  X(JSON_ERR_UNDERFLOW, "Integer underflow")                    \
  X(JSON_ERR_OVERFLOW, "Integer overflow")                      \
  X(JSON_ERR_EXPECTED_SYMBOL, "Expected symbol not found")      \
  X(JSON_ERR_INVALID_INTEGER, "Invalid integer")                \
  X(JSON_ERR_INVALID_KEY, "Invalid key")                        \
  X(JSON_ERR_INVALID_STRING, "Invalid string")                  \
  X(JSON_ERR_WHITESPACE_LIMIT, "Whitespace limit reached")      \
  X(JSON_ERR_STRING_LIMIT, "String length limit reached")       \
  X(JSON_ERR_KEY_LIMIT, "Key length limit reached")             \
  X(JSON_ERR_INVALID_ESCAPE, "Invalid escape sequence")         \
  X(JSON_ERR_ITEMS_LIMIT, "Items limit reached")                \
  X(JSON_ERR_DEPTH_LIMIT, "Depth limit reached")                \
  X(JSON_ERR_KEY_DUPLICATE, "Key duplicate found")

enum JsonReadError : uint32_t {
#define TARVO_JSON_ERROR_CODE(code, text) code,
  TARVO_JSON_READ_ERRORS(TARVO_JSON_ERROR_CODE)
#undef TARVO_JSON_ERROR_CODE
  JSON_ERR_COUNT
};
static_assert(uint32_t(JSON_ERR_COUNT) < uint32_t(JSON_LEX_OBJECT_BEGIN), "error codes stay below the token bits");

extern const char* const JSON_ERROR_MSG[JSON_ERR_COUNT];

class FromJsonReader : public JsonBase {
 public:
  // A reader over in (which must outlive it) with the given limits, or with none (the
  // nesting bound still holds).
  FromJsonReader(tarvo::basic_istream<char, tarvo::int_e<unsigned int>>& in, const JsonLimits& limits);
  explicit FromJsonReader(tarvo::basic_istream<char, tarvo::int_e<unsigned int>>& in);
  // A reader over length bytes at bytes (which must outlive it), read where they lie.
  FromJsonReader(const char* bytes, size_t length, const JsonLimits& limits);

  // Reads one document from the stream's position, driving constructor; true when the whole
  // input was one accepted document (trailing whitespace allowed). On false the reason is
  // in JsonBase::m_err_out(), or the constructor's own when one of its steps said stop.
  // An allocation failure leaves its error pending and returns false. Inside a run, the
  // reader's own lists (open levels, the keys of open objects and their tables, a text
  // gathered) are held against the run's memory before they grow.
  bool read(FromJsonConstructor& constructor);
  // The bytes a reader over bytes has looked at so far, up to where read() stopped (0 for
  // a reader over a stream).
  size_t consumed() const { return m_in != nullptr || m_cur == nullptr ? 0 : static_cast<size_t>(m_cur - m_bytes); }

 private:
  struct NodeInfo {
    bool by_index;                  // entered as an array element
    bool object;                    // an object level (else an array)
    int64_t index;                  // entered under this index; -1 for the root
    tarvo::basic_string<char> key;  // entered under this key
    uint64_t next = 0;              // members or elements read so far
    size_t keys_begin = 0;          // an object's keys in m_keys from here
    std::vector<uint32_t> slots;    // a large object's keys by hash: positions in m_keys + 1
  };
  // A key met in an open object, with its hash.
  struct KeySeen {
    uint64_t hash;
    tarvo::basic_string<char> key;
  };

  bool process_main();
  bool process_levels();
  // Opens a level entered under index (or the root, -1) or under m_key.
  bool push(bool object, int64_t index, bool byIndex);
  bool pop();
  bool add_key();
  bool check_errors(uint32_t result, uint32_t expected);
  // A message with the path for the error code; false.
  bool fail(uint32_t code);
  void write_path();
  uint32_t next_lexeme(uint32_t expected);
  // Consumes whitespace up to the limit; false when the run is longer.
  bool skip_whitespace();
  uint32_t lex_integer();
  uint32_t lex_text(bool key);
  uint32_t lex_boolean();
  bool scalar(uint32_t kind);
  // The text read into out, made once: from the window where it lay whole, else from m_text.
  // A short text met lately shares the string made then. A key's seeded hash goes to
  // m_key_hash; any other text is hashed only for its slot, and only when short.
  bool make_text(const char* p, size_t n, bool key, tarvo::basic_string<char>& out);

  // The input is read through a window [m_cur, m_end): the caller's bytes, or chunks of the
  // stream copied into m_chunk. Tokens are scanned in the window a run at a time.
  int peek() { return m_cur < m_end ? static_cast<unsigned char>(*m_cur) : peek_next_chunk(); }
  int peek_next_chunk();
  // The next chunk of the stream into the window; false at its end.
  bool refill();

  int64_t m_value = 0;
  uint64_t m_depth = 0;
  uint64_t m_item_count = 0;
  uint64_t m_seed = 0;
  FromJsonConstructor* m_constructor = nullptr;
  tarvo::basic_istream<char, tarvo::int_e<unsigned int>>* m_in = nullptr;
  const char* m_bytes = nullptr;
  size_t m_length = 0;
  const char* m_cur = nullptr;
  const char* m_end = nullptr;
  std::vector<char> m_chunk;  // kChunk bytes once a stream is read
  std::vector<char> m_text;  // a text decoded or split over chunks
  tarvo::basic_string<char> m_key;
  tarvo::basic_string<char> m_string;
  std::vector<NodeInfo> m_levels;  // the open levels are the first m_depth
  std::vector<KeySeen> m_keys;
  // What the lists above (m_chunk aside) and the levels' tables hold.
  run_budget::HeldLists m_held;
  // Short texts made lately, by hash: keys repeat from object to object.
  struct Made {
    uint64_t hash = 0;    // without the seed
    uint64_t seeded = 0;  // the seeded hash once the text was a key, else 0
    tarvo::basic_string<char> text;
  };
  static constexpr size_t kMade = 64;
  static constexpr size_t kShortest = 32;
  Made m_made[kMade];
  uint64_t m_key_hash = 0;
};
