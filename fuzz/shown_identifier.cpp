// A name as a message shows it: printable ASCII only, in quotes, and unescaped it gives back
// the name's first 64 bytes exactly, with "..." after the quote only when there was more.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "general/shown_value.h"

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* name = reinterpret_cast<const char*>(data);
  const ShownValue made = ShownValue::identifier(name, size);
  const std::string_view shown = made.text();
  for (char c : shown)
    if (c < 0x20 || c > 0x7E) __builtin_trap();
  const bool cut = size > ShownValue::kMaxShown;
  const std::string_view tail = cut ? "\"..." : "\"";
  if (shown.size() < 1 + tail.size() || shown.front() != '"' || !shown.ends_with(tail)) __builtin_trap();
  const std::string_view body = shown.substr(1, shown.size() - 1 - tail.size());
  std::string back;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '"') __builtin_trap();
    if (body[i] != '\\') {
      back += body[i];
      continue;
    }
    if (i + 1 >= body.size()) __builtin_trap();
    const char next = body[++i];
    if (next == '"' || next == '\\') {
      back += next;
    } else if (next == 'x' && i + 2 < body.size() && hexValue(body[i + 1]) >= 0 && hexValue(body[i + 2]) >= 0) {
      back += static_cast<char>(hexValue(body[i + 1]) * 16 + hexValue(body[i + 2]));
      i += 2;
    } else {
      __builtin_trap();
    }
  }
  if (back != std::string_view(name, cut ? ShownValue::kMaxShown : size)) __builtin_trap();
  return 0;
}
