/*
 * Turns push, key and value calls into JSON text on a stream, holding no document, just two
 * parallel stacks with one entry per open level: whether it is an array and whether it already has
 * an item. Commas come from setKey inside objects, and from open or beginScalar inside arrays.
 * Keys and strings share one escaping loop driven by a byte table. The caller must alternate keys
 * and values in an object, as that order is not checked here.
 */
#include "general/json_writer.h"

#include <charconv>

namespace {

// Indexed by JsonWriteError; both expand from the same list, so a code and its text cannot drift
// apart.
const char* const kWriteErrors[] = {
#define TARVO_JSON_WRITE_TEXT(code, text) text,
    TARVO_JSON_WRITE_ERRORS(TARVO_JSON_WRITE_TEXT)
#undef TARVO_JSON_WRITE_TEXT
};

using SizeT = tarvo::int_e<unsigned int>;

// How a byte is written: 0 refused, 1 itself, otherwise the character after a backslash.
struct EscapeTable {
  char value[256];
  char key[256];
  constexpr EscapeTable() : value{}, key{} {
    // Bytes left at 0 are refused, so a tab passes in a value but not in a key.
    for (int c = 0x20; c <= 0x7E; ++c) value[c] = key[c] = 1;
    value[int{'\t'}] = 't';
    value[int{'\n'}] = 'n';
    value[int{'\r'}] = 'r';
    value[int{'"'}] = key[int{'"'}] = '"';
    value[int{'/'}] = key[int{'/'}] = '/';
    value[int{'\\'}] = key[int{'\\'}] = '\\';
  }
};
constexpr EscapeTable kEscapes;

}  // namespace

ToJsonWriter::ToJsonWriter(Stream& out, const JsonLimits& limits) : JsonBase(limits), m_out(&out) {}

ToJsonWriter::ToJsonWriter(Stream& out) : JsonBase(), m_out(&out) {}

void ToJsonWriter::clear() {
  m_failed = false;
  m_item_count = 0;
  if (m_out->size() != SizeT(0u)) m_out->truncate(SizeT(0u));
  m_has_item.clear();
  m_is_array.clear();
  clearErrors();
}

void ToJsonWriter::write(const char* p, size_t n) {
  if (n == 1)
    m_out->put(*p);
  else if (n > 0)
    m_out->write(p, SizeT(n));
}

void ToJsonWriter::next_item() {
  if (m_has_item.empty()) return;
  if (m_has_item.back())
    m_out->put(',');
  else
    m_has_item.back() = true;
}

bool ToJsonWriter::open(bool array) {
  if (m_failed) return false;
  if (++m_item_count > m_max_items) return fail(JSON_WRITE_ITEMS_LIMIT);
  // Must run before the new level is pushed, since it reads and marks the parent's entry. In an
  // object setKey has already written the comma.
  if (!m_is_array.empty() && m_is_array.back()) next_item();
  m_is_array.push_back(array);
  m_has_item.push_back(false);
  if (m_is_array.size() > m_max_depth) return fail(JSON_WRITE_DEPTH_LIMIT);
  m_out->put(array ? '[' : '{');
  return true;
}

bool ToJsonWriter::pop() {
  if (m_failed || m_is_array.empty()) return false;
  m_out->put(m_is_array.back() ? ']' : '}');
  m_is_array.pop_back();
  m_has_item.pop_back();
  return true;
}

bool ToJsonWriter::finalize() {
  // With the latch ruled out here, pop fails only on an empty stack, so the loop ends.
  if (m_failed) return false;
  while (!m_is_array.empty()) pop();
  return true;
}

bool ToJsonWriter::setKey(std::string_view key) {
  if (m_failed) return false;
  next_item();
  return convert_key(key);
}

bool ToJsonWriter::beginScalar() {
  if (m_failed) return false;
  if (++m_item_count > m_max_items) return fail(JSON_WRITE_ITEMS_LIMIT);
  if (!m_is_array.empty() && m_is_array.back()) next_item();
  return true;
}

bool ToJsonWriter::writeValue(std::string_view text) { return beginScalar() && convert_value(text); }

bool ToJsonWriter::writeValue(int64_t value) {
  if (!beginScalar()) return false;
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room.
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  write(digits, static_cast<size_t>(end - digits));
  return true;
}

bool ToJsonWriter::writeValue(bool flag) {
  if (!beginScalar()) return false;
  if (flag)
    write("true", 4);
  else
    write("false", 5);
  return true;
}

bool ToJsonWriter::convert_key(std::string_view key) {
  if (!convert(key, kEscapes.key, m_max_key_length, JSON_WRITE_INVALID_KEY, JSON_WRITE_KEY_LIMIT)) return false;
  write("\":", 2);
  return true;
}

bool ToJsonWriter::convert_value(std::string_view text) {
  if (!convert(text, kEscapes.value, m_max_string_length, JSON_WRITE_INVALID_STRING, JSON_WRITE_STRING_LIMIT))
    return false;
  m_out->put('"');
  return true;
}

// The opening quote and the escaped bytes. Runs of bytes written as they are go out in one
// write; the escaped length is checked where it grows.
bool ToJsonWriter::convert(std::string_view text, const char* escapes, uint64_t limit, uint32_t invalid,
                           uint32_t tooLong) {
  m_out->put('"');
  uint64_t count = 0;
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
    const char how = escapes[static_cast<unsigned char>(text[i])];
    if (how == 0) return fail(invalid);
    // The limit applies to the escaped length: a/b counts 1, 3, 4, so a limit of 3 fails at b.
    count += how == 1 ? 1 : 2;
    if (count > limit) return fail(tooLong);
    if (how == 1) continue;
    write(text.data() + run, i - run);
    const char escaped[2] = {'\\', how};
    write(escaped, 2);
    // For a/b, "a" and then the escaped slash are written at i = 1, and run moves to 2, leaving
    // "b" for the write after the loop.
    run = i + 1;
  }
  write(text.data() + run, text.size() - run);
  return true;
}

bool ToJsonWriter::fail(uint32_t code) {
  m_err_out() << "Json error: " << kWriteErrors[code];
  m_failed = true;
  return false;
}
