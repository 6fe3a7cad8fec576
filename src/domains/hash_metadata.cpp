// Hash metadata given by a program value: the dictionary {"hash_type": text,
// "hash_shape_version": major, or {"maj": major, "min": minor}}.
#include <string_view>

#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "domains/integers.h"
#include "domains/hash_code.h"
#include "domains/strings.h"
#include "eval/call_context.h"
#include "general/crypto_hash.h"

namespace {

constexpr const char* kFile = "crypto_hash";

// Evaluation errors without a source location.
template <typename... P>
[[gnu::cold, gnu::noinline]] void refuse(const P&... parts) {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, parts...);
}

// The value under key in m (its domain's reduction), NIL when absent; false after a failure.
bool lookUp(CallContext& call, const RTElement& m, const char* key, RTElement& out) {
  // The key text is allocated before the reduction runs, so a failure to make it ends the lookup
  // with out untouched. An absent key is no failure: the result is true with out NIL, and callers
  // must test isNil themselves.
  const RTElement name = Create::NewString(key);
  if (FlagStack::instance().m_errorPending) return false;
  out = RTElement();
  Domain::SimpleReduction(out, call.context(), m, name);
  return !FlagStack::instance().m_errorPending;
}

// A version field: an INTEGER in 0 to 65535; anything else refused.
bool versionField(const RTElement& v, uint16_t& field) {
  if (!v.matchDomain(D_Integers::instance())) {
    refuse("Invalid value domain. Expected INTEGER, but observed ", domainNameOf(v));
    return false;
  }
  // The range is tested on the 64-bit number, before narrowing: 65535 passes, while 65536 cast
  // first would wrap to 0 and be accepted. On refusal field keeps its former value.
  const int64_t n = D_Integers::getInt(v);
  if (n < 0 || n > 65535) {
    refuse("Hash shape version number out of range (0 to 65535): ", n);
    return false;
  }
  field = static_cast<uint16_t>(n);
  return true;
}

}  // namespace

// Starts from the default hash type and version 1.0 and overwrites what m provides, so absent keys
// keep their defaults. A failure at any step returns the whole fallback, never a half-filled
// result; only the pending error tells that apart from a dictionary with neither key. For example,
// {"hash_shape_version": 3} gives the default type with 3.0.
HashCode::Metadata HashCode::Metadata::constuctFromRTElement(CallContext& call, const RTElement& m) {
  const Metadata fallback(DefaultHashType::instance(), VersionNumber{1, 0});
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(52, fallback);
  Metadata result = fallback;

  RTElement type;
  if (!lookUp(call, m, "hash_type", type)) return fallback;
  if (!type.isNil()) {
    if (!type.matchDomain(D_Strings::instance())) {
      refuse("Invalid domain for 'hash_type'. Expected string, but observed ", domainNameOf(type));
      return fallback;
    }
    const tarvo::basic_string<char>& text = D_Strings::a_str(type);
    // The length is passed explicitly, so the view does not depend on a terminator, and a null
    // buffer is replaced by a valid pointer.
    const HashType parsed =
        hashTypeFromString(std::string_view(text.raw_data() ? text.raw_data() : "", text.length().v()));
    if (FlagStack::instance().m_errorPending) return fallback;
    result.m_hashType = parsed;
  }

  RTElement version;
  if (!lookUp(call, m, "hash_shape_version", version)) return fallback;
  // Returns result, not fallback, because a hash type read above must survive a missing version.
  if (version.isNil()) return result;
  if (version.matchDomain(D_Integers::instance())) {
    if (!versionField(version, result.m_hashShapeVersion.m_major)) return fallback;
    result.m_hashShapeVersion.m_minor = 0;
    return result;
  }
  if (!version.matchDomain(D_ImmutableDictionary::instance())) {
    refuse("Invalid domain for 'hash_shape_version'. Expected either INTEGER or IMMUTABLE_DICTIONARY, but observed ",
           domainNameOf(version));
    return fallback;
  }
  RTElement major, minor;
  if (!lookUp(call, version, "maj", major)) return fallback;
  // The major number is required once a dictionary is given, the minor is not: {"maj": 2} reads as
  // 2.0, {"min": 5} is refused.
  if (major.isNil()) {
    refuse("Major version not provided.");
    return fallback;
  }
  if (!versionField(major, result.m_hashShapeVersion.m_major)) return fallback;
  if (!lookUp(call, version, "min", minor)) return fallback;
  result.m_hashShapeVersion.m_minor = 0;
  if (!minor.isNil() && !versionField(minor, result.m_hashShapeVersion.m_minor)) return fallback;
  return result;
}

namespace {

enum MetaLine : int { kLineMetaEntry = 72, kLineMetaInner = 84, kLineMetaType = 89, kLineMetaVersion = 94 };

// True when an error is pending, after noting the line with ErrorStack; the caller must then
// return NIL at once.
bool metaBarrier(int line) {
  if (!FlagStack::instance().m_errorPending) return false;
  ErrorStack::barrierHit("hash_code", line);
  return true;
}

}  // namespace

RTElement D_HashCode::getMetaData(const RTElement& value) const {
  FlagStack::FlagStackGuard scope;
  if (metaBarrier(kLineMetaEntry)) return RTElement();
  const HashCode hash = c_hc(value);
  if (FlagStack::instance().m_errorPending) return RTElement();
  const VersionNumber& v = hash.metadata().m_hashShapeVersion;
  // One barrier after the chain is enough, since RTElement::set returns NIL when entered with an
  // error pending. The order of the two calls does not matter, as entries are kept in key-code
  // order.
  RTElement inner = Create::NewImmutableDictionary(false)
                        .set(Create::NewString("min"), Create::NewInteger(static_cast<long long>(v.m_minor)))
                        .set(Create::NewString("maj"), Create::NewInteger(static_cast<long long>(v.m_major)));
  if (metaBarrier(kLineMetaInner)) return RTElement();
  const char* type = hashTypeToString(hash.getHashType());
  if (metaBarrier(kLineMetaType)) return RTElement();
  RTElement outer = Create::NewImmutableDictionary(false).set(Create::NewString("hash_type"), Create::NewString(type));
  if (metaBarrier(kLineMetaType)) return RTElement();
  // The assignment is needed: set leaves its dictionary unchanged and returns a new one.
  outer = outer.set(Create::NewString("hash_shape_version"), inner);
  if (metaBarrier(kLineMetaVersion)) return RTElement();
  return outer;
}
