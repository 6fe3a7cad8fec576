// The time text parser over any text (a NUL inside included), then rendering. Nothing may
// crash or overflow; a text that parses renders, in UTC and in a zone and offset the input
// picks, to texts that parse to the same instant whenever they parse at all (a rendering
// may leave the written range: before year 0 or after the 2038 limit).
#include <cstddef>
#include <cstdint>
#include <string>

#include "domains/vorn_time.h"
#include "fuzz_support.h"

namespace {

const char* const kZones[] = {"UTC", "EST", "IST", "NST", "MIT", "CNT", "ACT", "XYZ"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const VornTime parsed = VornTime::Parse(tarvo::basic_string<char>(input, tarvo::allocator()));
    if (!fuzz_support::failed()) {
      const tarvo::basic_string<char> utc = parsed.Visualize();
      if (fuzz_support::failed()) __builtin_trap();
      const VornTime again = VornTime::Parse(utc);
      if (!fuzz_support::failed() && !(again == parsed)) __builtin_trap();
      fuzz_support::resetErrors();
      // A zone and an offset (any multiple of 30 minutes up to +-99.5 hours) from the input.
      const uint8_t pick = size > 0 ? data[size - 1] : 0;
      const int32_t offset = (int32_t(pick % 128) - 64) * 30 * (pick & 1 ? 3 : 1);
      const tarvo::basic_string<char> zone{std::string(kZones[pick % 8]), tarvo::allocator()};
      const tarvo::basic_string<char> shown = parsed.Visualize(zone, offset);
      if (!fuzz_support::failed()) {
        const VornTime back = VornTime::Parse(shown);
        if (!fuzz_support::failed() && !(back == parsed)) __builtin_trap();
      }
    }
  }
  fuzz_support::resetErrors();
  return 0;
}
