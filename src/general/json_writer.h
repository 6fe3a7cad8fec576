#pragma once
// ToJsonWriter: writes compact JSON (no whitespace at all) through a push interface, under
// the same kind of limits as the reader, never nesting deeper than JsonBase::kMaxNesting.
// Strings escape tab, line feed, carriage return, '"', '/' and '\'; keys escape only the
// last three; every other byte outside 0x20-0x7E is refused. See docs/json.md.
//
// The first failure writes "Json error: <text>" to JsonBase::m_err_out(), latches the
// writer and makes every later call return false without writing; what it wrote before
// stays in the output for the caller to discard. Nothing is signalled on the error stack.

#include <cstdint>
#include <string_view>
#include <vector>

#include "general/containers/tarvo_ostream.h"
#include "general/containers/tarvo_string_impl.h"
#include "general/json_base.h"

#define TARVO_JSON_WRITE_ERRORS(X)                           \
  X(JSON_WRITE_ITEMS_LIMIT, "Item limit reached")            \
  X(JSON_WRITE_DEPTH_LIMIT, "Depth limit reached")           \
  X(JSON_WRITE_INVALID_KEY, "Invalid key")                   \
  X(JSON_WRITE_KEY_LIMIT, "Key length limit reached")        \
  X(JSON_WRITE_INVALID_STRING, "Invalid string value")       \
  X(JSON_WRITE_STRING_LIMIT, "String lenght limit reached")

enum JsonWriteError : uint32_t {
#define TARVO_JSON_WRITE_CODE(code, text) code,
  TARVO_JSON_WRITE_ERRORS(TARVO_JSON_WRITE_CODE)
#undef TARVO_JSON_WRITE_CODE
};

class ToJsonWriter : public JsonBase {
 public:
  using Stream = tarvo::basic_ostream<char, tarvo::int_e<unsigned int>>;

  // A writer onto out (which must outlive it), with the given limits or with none (the
  // nesting bound still holds).
  ToJsonWriter(Stream& out, const JsonLimits& limits);
  explicit ToJsonWriter(Stream& out);

  // A new document: the latch released, out emptied, no level open, the error stream
  // emptied.
  void clear();

  // Each returns false once the writer has failed. A document is one pushObject or
  // pushArray, then in an object pairs of setKey and one value, in an array values only,
  // then the closing pop (or finalize). pop with no level open is refused without a message;
  // a scalar with no level open is written bare (the exporter never writes one).
  bool pushObject() { return open(false); }
  bool pushArray() { return open(true); }
  bool pop();
  bool finalize();
  // The key of the next member: every byte of text, a zero byte refused like any other
  // unprintable one.
  bool setKey(std::string_view key);
  bool setKey(const tarvo::basic_string<char>& key) { return setKey(view(key)); }
  bool writeValue(std::string_view text);
  bool writeValue(const tarvo::basic_string<char>& text) { return writeValue(view(text)); }
  // Without it a literal would convert to bool.
  bool writeValue(const char* text) { return writeValue(std::string_view(text)); }
  bool writeValue(int64_t value);
  bool writeValue(bool flag);

  bool failed() const { return m_failed; }

 private:
  static std::string_view view(const tarvo::basic_string<char>& s) {
    const unsigned n = s.length().v();
    return n == 0 ? std::string_view() : std::string_view(s.raw_data(), n);
  }
  bool open(bool array);
  // Counts one item and writes the separator an array element needs.
  bool beginScalar();
  void next_item();
  bool convert_key(std::string_view key);
  bool convert_value(std::string_view text);
  bool convert(std::string_view text, const char* escapes, uint64_t limit, uint32_t invalid, uint32_t tooLong);
  void write(const char* p, size_t n);
  [[gnu::cold]] bool fail(uint32_t code);

  bool m_failed = false;
  uint64_t m_item_count = 0;
  Stream* m_out;
  std::vector<bool> m_has_item;
  std::vector<bool> m_is_array;
};
