// TOTP keys and codes (collection 10, indices 3 and 4). The key comes from the packet's
// entropy; the code from the TOTP routine, which refuses what the key function refuses, so
// every stored parameter dictionary keeps giving codes.
#include <sodium.h>

#include <iterator>
#include <string_view>

#include "cryptography/totp.h"
#include "domains/creators.h"
#include "domains/integers.h"
#include "domains/strings.h"
#include "domains/binary.h"
#include "domains/time.h"
#include "eval/packet.h"
#include "eval/primitives/primitives_crypto.h"
#include "eval/primitives/primitives_crypto_frame.h"
#include "eval/value_in_message.h"
#include "general/run_budget.h"

namespace Primitives {
namespace {

using namespace crypto_frame;
using Text = tarvo::basic_string<char>;

// Keys beyond this many bits add nothing to an HMAC and would let a program draw
// half a gigabyte of entropy in one call.
constexpr uint32_t kMaxKeyBits = 4096;

constexpr std::string_view kOptionNames[] = {"digits", "period", "key_length", "algorithm"};

std::string_view view(const Text& text) { return {text.raw_data() == nullptr ? "" : text.raw_data(), text.length().v()}; }

const char* domainName(const RTElement& value) { return value.getDomain()->Name(); }

// Every key of the options is one of the four names, as a STRING.
bool checkOptionKeys(CallContext& call, const RTElement& options) {
  D_Strings& strings = D_Strings::instance();
  return forEachEntry(call, options, [&](const RTElement& key, const RTElement&) {
    if (!key.matchDomain(strings)) {
      fail("Invalid key domain in the TOTP parameters dictionary. Expected STRING, but obtained: ", domainName(key));
      return false;
    }
    const Text text = key.getString();
    for (std::string_view name : kOptionNames)
      if (view(text) == name) return true;
    fail("Invalid key value in the TOTP parameters dictionary. Expected either one of [\"digits\", \"period\", "
         "\"key_length\", \"algorithm\"], but obtained: ",
         shownInMessage(key));
    return false;
  });
}

// The low 32 bits of an INTEGER option; NIL keeps value as it is.
void readNumber(const RTElement& option, const char* name, uint32_t& value) {
  if (option.isNil()) return;
  if (!option.matchDomain(D_Integers::instance())) {
    fail("Invalid value domain of the ", name, " parameter. Expected INTEGER, but obtained: ", domainName(option));
    return;
  }
  value = static_cast<uint32_t>(option.getInteger());
}

struct TotpOptions {
  uint32_t digits = 6;
  uint32_t period = 30;
  uint32_t keyLength = 256;
  Text algorithm{"SHA1", tarvo::allocator()};
};

// The options' entries over the defaults, then their checks in order.
void readOptions(CallContext& call, const RTElement& options, TotpOptions& out) {
  EvalContext& context = call.context();
  // A lookup for each name, an entry walked each.
  if (!run_budget::chargeEntries(std::size(kOptionNames))) return;
  const RTElement digits = options.element(context, Text("digits", tarvo::allocator()));
  const RTElement period = options.element(context, Text("period", tarvo::allocator()));
  const RTElement algorithm = options.element(context, Text("algorithm", tarvo::allocator()));
  const RTElement keyLength = options.element(context, Text("key_length", tarvo::allocator()));
  if (pending()) return;
  readNumber(digits, "digits", out.digits);
  if (pending()) return;
  readNumber(period, "period", out.period);
  if (pending()) return;
  readNumber(keyLength, "key_length", out.keyLength);
  if (pending()) return;
  if (!algorithm.isNil()) {
    if (!algorithm.matchDomain(D_Strings::instance())) {
      fail("Invalid value domain of the algorithm parameter. Expected STRING, but obtained: ", domainName(algorithm));
      return;
    }
    // Shared, not copied; compared by its length first, and shown cut short: nothing is paid
    // by its length.
    out.algorithm = algorithm.getString();
  }
}

void validateOptions(const TotpOptions& o) {
  if (o.digits - 1u > totp::kMaxDigits - 1u)
    fail("Length of TOTP code should be within the range [1-16]. Obtained length: ", o.digits);
  else if (o.period == 0)
    fail("Time period can't be zero.");
  else if (o.keyLength % 8 != 0)
    fail("Invalid length of TOTP key. ", o.keyLength, " is not divisible by 8.");
  else if (o.keyLength > kMaxKeyBits)
    fail("Invalid length of TOTP key. ", o.keyLength, " is above 4096.");
  else if (totp::algorithm_from_name(o.algorithm) == totp::TOTP_UNKNOWN)
    fail("Invalid hash algorithm. Expected one of [SHA1, SHA256, SHA512], but obtained: ",
         ShownValue::cut(o.algorithm.raw_data(), o.algorithm.length().v()));
}

// The code's four parameters in the order they are checked.
constexpr const char* kParameterNames[] = {"seckey", "digits", "period", "algorithm"};

// The values under the STRING keys of kParameterNames, NIL where absent: the dictionary's
// reduction by each key is its lookup.
void readParameters(const RTElement& parameters, RTElement (&out)[4]) {
  for (int i = 0; i < 4; ++i) {
    const RTElement key = D_Strings::create(kParameterNames[i]);
    if (pending()) return;
    out[i] = D_ImmutableDictionary::lookup(parameters, key);
    if (pending()) return;
  }
}

// Whether a time whose second count is 0 lies before the epoch (the count truncates toward
// zero, so -0.5 s counts 0).
[[gnu::cold, gnu::noinline]] bool beforeEpoch(const RTElement& time) {
  const VornTime epoch(0, 0);
  return D_Time::time(time) < epoch;
}

}  // namespace

RTElement _generate_totp_key::evaluate(CallContext& call) {
  TARVO_CRYPTO_ENTER(1);
  const RTElement options = call.popArgument();
  TARVO_CRYPTO_BAIL();
  TotpOptions o;
  if (!options.isNil()) {
    if (!options.matchDomain(D_ImmutableDictionary::instance())) {
      fail("Invalid argument domain. Expected IMMUTABLE DICTIONARY or NIL, but obtained: ", domainName(options));
      return RTElement();
    }
    checkOptionKeys(call, options);
    TARVO_CRYPTO_BAIL();
    readOptions(call, options, o);
    TARVO_CRYPTO_BAIL();
    validateOptions(o);
    TARVO_CRYPTO_BAIL();
  }
  const uint32_t keyBytes = o.keyLength / 8;
  unsigned char key[kMaxKeyBits / 8];
  call.context().packet().useEntropy(key, keyBytes);
  TARVO_CRYPTO_BAIL();
  const RTElement seckey = Create::NewBinary(
      tarvo::basic_string<unsigned char>(key, tarvo::int_e<unsigned int>(keyBytes), tarvo::allocator()));
  sodium_memzero(key, keyBytes);
  RTElement result = Create::NewImmutableDictionary(false);
  result = result.set(Text("digits", tarvo::allocator()), Create::NewInteger(static_cast<long long>(o.digits)));
  result = result.set(Text("period", tarvo::allocator()), Create::NewInteger(static_cast<long long>(o.period)));
  result = result.set(Text("seckey", tarvo::allocator()), seckey);
  result = result.set(Text("algorithm", tarvo::allocator()), Create::NewString(o.algorithm));
  TARVO_CRYPTO_BAIL();
  return result;
}

RTElement _generate_totp_code::evaluate(CallContext& call) {
  TARVO_CRYPTO_ENTER(2);
  const RTElement parameters = call.popArgumentAssert(D_ImmutableDictionary::instance());
  TARVO_CRYPTO_BAIL();
  const RTElement time = call.popArgumentAssert(D_Time::instance());
  TARVO_CRYPTO_BAIL();
  const int64_t seconds = D_Time::SecondsSinceEpoch(time);
  // Counters are unsigned: a negative second count would wrap to a far future.
  if (seconds <= 0) [[unlikely]] {
    const bool before = seconds < 0 || beforeEpoch(time);
    TARVO_CRYPTO_BAIL();
    if (before) {
      fail("TOTP time before 1970-01-01 is not supported");
      return RTElement();
    }
  }
  const uint64_t count = D_ImmutableDictionary::size(parameters);
  if (count != 4) {
    fail("Invalid number of field in the TOTP parameters dictionary. Expected: 4, actual: ", count);
    return RTElement();
  }
  RTElement values[4];
  readParameters(parameters, values);
  TARVO_CRYPTO_BAIL();
  Domain* const domains[] = {&D_Binary::instance(), &D_Integers::instance(), &D_Integers::instance(),
                             &D_Strings::instance()};
  for (int i = 0; i < 4; ++i) {
    if (!values[i].matchDomain(*domains[i])) [[unlikely]] {
      fail("Invalid value domain for the \"", kParameterNames[i], "\" TOTP parameter");
      return RTElement();
    }
  }
  const RTElement& seckey = values[0];
  const RTElement& digits = values[1];
  const RTElement& period = values[2];
  const RTElement& algorithm = values[3];
  // A key longer than the hash's block is hashed first.
  if (!run_budget::chargeBytes(seckey.getBinary().length().v())) return RTElement();
  const Text code = totp::generate_totp_code(totp::algorithm_from_name(algorithm.getString()), seckey.getBinary(),
                                             static_cast<uint64_t>(seconds), static_cast<uint32_t>(digits.getInteger()),
                                             static_cast<uint32_t>(period.getInteger()));
  TARVO_CRYPTO_BAIL();
  return Create::NewString(code);
}

}  // namespace Primitives
