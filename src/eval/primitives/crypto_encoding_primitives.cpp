// The encodings (collection 16): Base58 and Base58Check through the codec's caps, RLP
// encoding of values, and Bech32/Bech32m over arbitrary bytes.
#include "eval/primitives/crypto_encoding_primitives.h"

#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>

#include "domains/binary.h"
#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "domains/strings.h"
#include "eval/primitives/crypto_hash_primitives.h"
#include "general/base58.h"
#include "general/bech32.h"
#include "general/held_lists.h"
#include "general/held_lists.h"
#include "general/run_budget.h"

namespace Primitives {
namespace {

using Bytes = EncodingPrimitiveHelpers::Bytes;

constexpr const char* kFile = "crypto_encoding_primitives";
constexpr _codecmapping kBase58{AlphaMap, Base58Map};

// Returns nothing, unlike a helper that yields NIL, because its callers return different types and
// choose their own empty value.
template <typename... P>
[[gnu::cold, gnu::noinline]] void fail(const P&... parts) {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, parts...);
}

// The length is passed explicitly, so the text is not cut at a zero byte.
RTElement stringOf(const std::string& text) {
  return Create::NewString(
      tarvo::basic_string<char>(text.data(), tarvo::int_e<unsigned int>(static_cast<unsigned int>(text.size())), tarvo::allocator()));
}

RTElement binaryOf(const std::string& bytes) {
  return Create::NewBinary(Bytes(reinterpret_cast<const unsigned char*>(bytes.data()),
                                 tarvo::int_e<unsigned int>(static_cast<unsigned int>(bytes.size())), tarvo::allocator()));
}

// The bytes of a STRING up to its first zero byte, where that is at most most: past it
// only the first most + 1 bytes are searched (the whole length is then returned), so a
// long text costs no more than one of the longest accepted.
size_t untilZero(const tarvo::basic_string<char>& text, size_t most) {
  const size_t length = text.length().v();
  if (length == 0) return 0;
  // One byte past the limit is searched because a zero there still leaves an acceptable text. With
  // most = 83, a zero at index 83 gives 83; a 1000-byte text with its first zero at 500 gives
  // 1000, which is over the limit.
  const void* zero = std::memchr(text.raw_data(), 0, length <= most ? length : most + 1);
  return zero == nullptr ? length : static_cast<size_t>(static_cast<const char*>(zero) - text.raw_data());
}

// Pops the human-readable part first and the data second, checks both sizes, regroups the data
// into five-bit values and lets the codec write the text with the checksum of variant V. Failures
// give NIL without a barrier note.
template <bech32::Variant V>
RTElement bech32Encode(CallContext& call, const char* tooLarge) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  call.assertArgumentCount(2);
  if (pending()) return RTElement();
  const tarvo::basic_string<char> part = call.popStringArgument();
  if (pending()) return RTElement();
  const Bytes data = call.popBinaryArgument();
  if (pending()) return RTElement();
  constexpr size_t kMaxData = 128;
  // This bound must hold before toFiveBit runs, because the array it fills is sized for kMaxData
  // bytes.
  if (data.length().v() > kMaxData) {
    fail(tooLarge);
    return RTElement();
  }
  // The part ends at its first zero byte, so one that starts with a zero counts as empty and is
  // refused.
  const size_t partLength = untilZero(part, bech32::kMaxPart);
  if (partLength == 0 || partLength > bech32::kMaxPart) {
    fail("bech32_encode: HRP length must be 1..83, got: ", static_cast<unsigned long>(partLength));
    return RTElement();
  }
  // Room for the largest data, rounded up to whole groups: 128 bytes are 1024 bits, and (1024 + 4)
  // / 5 gives 205 values.
  unsigned char values[(kMaxData * 8 + 4) / 5];
  const size_t count = bech32::toFiveBit(data.raw_data(), data.length().v(), values);
  std::string text;
  bech32::encode(part.raw_data(), partLength, values, count, V, text);
  return stringOf(text);
}

// Answers with a dictionary holding the readable part under "hrp" and the decoded bytes under
// "data". V is passed on to the codec, so a text carrying the other variant's checksum does not
// pass.
template <bech32::Variant V>
RTElement bech32Decode(CallContext& call, const char* invalid) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  call.assertArgumentCount(1);
  if (pending()) return RTElement();
  const tarvo::basic_string<char> text = call.popStringArgument();
  if (pending()) return RTElement();
  std::string part, bytes;
  // The decoder reports a bad text through its return value, and the error is signalled here with
  // the calling function's own message.
  if (!bech32::decode(text.raw_data(), untilZero(text, bech32::kMaxText), V, part, bytes)) {
    fail(invalid);
    return RTElement();
  }
  RTElement result = Create::NewImmutableDictionary(false);
  if (pending()) return RTElement();
  // The add hands back the extended dictionary, so its result must be assigned; the entry would
  // otherwise be lost.
  result = D_ImmutableDictionary::immutableAdd(result, Create::NewString("hrp"), stringOf(part));
  if (pending()) return RTElement();
  result = D_ImmutableDictionary::immutableAdd(result, Create::NewString("data"), binaryOf(bytes));
  if (pending()) return RTElement();
  return result;
}

// Only signals: leaf still answers true after calling this, so its callers have to test pending()
// before using the item.
[[gnu::cold, gnu::noinline]] void unsupported() {
  fail("_rlp_encode: unsupported value type \xE2\x80\x94 only bin and array are supported");
}

}  // namespace

// Hashes the payload twice and puts the first 4 bytes of the second digest behind it: a 21-byte
// payload gives 25 bytes, an empty one gives 4. Success is therefore never empty.
Bytes EncodingPrimitiveHelpers::append_base58check_checksum(const unsigned char* data, uint64_t length) {
  if (pending()) return Bytes();
  const Bytes first = HashPrimitiveHelpers::sha256(data, length);
  if (pending()) return Bytes();
  const Bytes second = HashPrimitiveHelpers::sha256(first.raw_data(), 32);
  if (pending()) return Bytes();
  // An empty payload may come without a buffer: nothing is copied from it then. The copy
  // is held while it lives.
  run_budget::HeldLists held;
  if (!held.add(length + 4)) return Bytes();
  std::basic_string<unsigned char> out;
  if (length != 0) out.assign(data, length);
  out.append(second.raw_data(), 4);
  return Bytes(out.data(), tarvo::int_e<unsigned int>(static_cast<unsigned int>(out.size())), tarvo::allocator());
}

// Hashes everything but the last 4 bytes twice and compares the result with those 4. Exactly 4
// bytes with a matching checksum give an empty payload, so callers tell failure apart by
// pending(), not by emptiness.
Bytes EncodingPrimitiveHelpers::strip_base58check_checksum(const Bytes& decoded) {
  if (pending()) return Bytes();
  const unsigned long length = decoded.length().v();
  // Must come before the subtractions below: the length is unsigned, and length - 4 would wrap to
  // a huge value.
  if (length < 4) {
    fail("Base58Check payload too short (need >=4 bytes for checksum), got: ", length);
    return Bytes();
  }
  const Bytes first = HashPrimitiveHelpers::sha256(decoded.raw_data(), length - 4);
  if (pending()) return Bytes();
  const Bytes second = HashPrimitiveHelpers::sha256(first.raw_data(), 32);
  if (pending()) return Bytes();
  if (std::memcmp(second.raw_data(), decoded.raw_data() + length - 4, 4) != 0) {
    fail("Base58Check checksum mismatch");
    return Bytes();
  }
  return Bytes(decoded.raw_data(), tarvo::int_e<unsigned int>(static_cast<unsigned int>(length - 4)), tarvo::allocator());
}

// Walks depth first. leaf settles values that need no walk, open pushes a level for a new
// dictionary, and the loop feeds the top level's list until its iterator ends, then hands that
// list to the level beneath. A dictionary holding b1 and a dictionary of b2 becomes the list [b1,
// [b2]].
tarvo::Handle<RLP_ItemI> EncodingPrimitiveHelpers::rt_to_rlp_item(CallContext& call, const RTElement& value) {
  using Item = tarvo::Handle<RLP_ItemI>;
  if (pending()) return Item();
  D_Binary& binary = D_Binary::instance();
  D_ImmutableDictionary& dictionary = D_ImmutableDictionary::instance();

  // A value's item when it needs no walk; false for a dictionary not converted yet. The
  // table grows with the value's distinct dictionaries: held before each one goes in.
  run_budget::HeldLists held;
  // Keyed by the address of a dictionary's contents and filled when its list is finished, so later
  // meetings push the same item again without another walk.
  std::unordered_map<const void*, Item> converted;
  // True means the value is settled, which includes the unsupported case: item is then empty and
  // an error is pending.
  auto leaf = [&](const RTElement& v, Item& item) -> bool {
    if (v.matchDomain(binary)) {
      item = makeRLPString(v.getBinary());
      return true;
    }
    if (!v.matchDomain(dictionary)) {
      unsupported();
      return true;
    }
    const auto found = converted.find(D_ImmutableDictionary::data(v).Contents.ptr());
    if (found == converted.end()) return false;
    item = found->second;
    return true;
  };

  // One level of the walk: the dictionary, its iterator and the list being filled.
  struct Level {
    Level(EvalContext& context, const RTElement& dict) : call(context, dict), list(makeRLPList()) {}
    CallContext call;
    // Stays null until IBegin returns, so that Release can skip a level that failed while being
    // opened.
    void* iterator = nullptr;
    tarvo::Handle<RLP_ItemList> list;
  };
  // Adding at the end of a deque leaves references to the existing levels valid.
  std::deque<Level> stack;  // at most kRLPMaxDepth levels
  // Iterators are released on every way out.
  struct Release {
    // release is declared after stack and so destroyed before it, which means the levels and their
    // call contexts still exist when the iterators are given back.
    std::deque<Level>& stack;
    Domain& domain;
    ~Release() {
      for (Level& level : stack)
        if (level.iterator != nullptr) domain.IDestroy(level.call, level.iterator);
    }
  } release{stack, dictionary};

  auto open = [&](const RTElement& dict) -> bool {
    // Tested before the push, so the stack never grows past the limit, and nesting is bounded here
    // and not by the native call stack.
    if (stack.size() >= static_cast<size_t>(kRLPMaxDepth)) {
      fail("RLP encode: lists nested deeper than ", kRLPMaxDepth, " levels");
      return false;
    }
    Level& level = stack.emplace_back(call.context(), dict);
    if (pending()) return false;
    level.iterator = dictionary.IBegin(level.call, false, false, RTElement());
    return !pending();
  };

  Item root;
  // A BINARY as the whole value ends here without a walk. An unsupported value also ends here,
  // with its error pending and an empty handle returned.
  if (leaf(value, root)) return pending() ? Item() : root;
  if (!open(value)) return Item();
  // The stack is not empty at the start of a pass. One pass either takes one entry from the top
  // level or closes that level.
  for (;;) {
    Level& top = stack.back();
    if (dictionary.IMore(top.call, top.call.producer(), top.iterator)) {
      const RTElement child = dictionary.IProduct(top.call, top.call.producer(), top.iterator);
      // The iterator moves on before the child is opened, so when the child's level closes, this
      // one resumes at the entry after it.
      dictionary.INext(top.call, top.call.producer(), top.iterator);
      // The pending test covers both iterator calls above. The charge is made per entry, also for
      // a dictionary answered from the table, so repeated references still cost.
      if (pending() || !run_budget::chargeEntries(1)) return Item();
      Item item;
      if (leaf(child, item)) {
        if (pending()) return Item();
        top.list->push(item);
      } else if (!open(child)) {
        return Item();
      }
      continue;
    }
    // IMore also stops the loop when it fails, so a half-read dictionary must not be taken for a
    // finished list.
    if (pending()) return Item();
    // Keeps the list alive past pop_back, which destroys the level that holds it.
    Item done = top.list;
    if (!held.roomForOneIn(converted)) return Item();
    converted.emplace(D_ImmutableDictionary::data(top.call.producer()).Contents.ptr(), done);
    // The level is removed right after its iterator is given back, so Release cannot give it back
    // a second time.
    dictionary.IDestroy(top.call, top.iterator);
    stack.pop_back();
    if (stack.empty()) return done;
    // The parent has pushed nothing since it opened this child, so the list lands in the child's
    // place in the order.
    stack.back().list->push(done);
  }
}

namespace {

// The frame of the one-argument Base58 functions: the argument popped by Pop, turned into
// the result by Work.
template <typename In, In (CallContext::*Pop)(), typename Out, Out (*Work)(const In&), RTElement (*Make)(const Out&)>
RTElement base58Call(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  call.assertArgumentCount(1);
  if (pending()) return RTElement();
  const In in = (call.*Pop)();
  if (pending()) return RTElement();
  // An empty result may be valid, so failure is told by the pending test and not by looking at
  // out.
  const Out out = Work(in);
  if (pending()) return RTElement();
  return Make(out);
}

tarvo::basic_string<char> encode(const Bytes& data) { return Base58Encode(data, kBase58); }
Bytes decode(const tarvo::basic_string<char>& text) { return Base58Decode(text, kBase58); }
// The size tested includes the 4 checksum bytes, so it is the size that Base58Encode will be
// given.
tarvo::basic_string<char> encodeChecked(const Bytes& payload) {
  // Refused before the checksum hashes and copies what could never be encoded.
  if (!Base58EncodeAdmits(uint64_t{payload.length().v()} + 4)) return tarvo::basic_string<char>();
  const Bytes checked = EncodingPrimitiveHelpers::append_base58check_checksum(payload.raw_data(), payload.length().v());
  if (pending()) return tarvo::basic_string<char>();
  return Base58Encode(checked, kBase58);
}
// The checksum is examined on the decoded bytes, so a decoding failure must end this first and
// keep its own error.
Bytes decodeChecked(const tarvo::basic_string<char>& text) {
  const Bytes decoded = Base58Decode(text, kBase58);
  if (pending()) return Bytes();
  return EncodingPrimitiveHelpers::strip_base58check_checksum(decoded);
}

using Text = tarvo::basic_string<char>;
constexpr auto kPopBinary = &CallContext::popBinaryArgument;
constexpr auto kPopString = &CallContext::popStringArgument;

}  // namespace

RTElement _base58_encode::evaluate(CallContext& call) {
  return base58Call<Bytes, kPopBinary, Text, encode, Create::NewString>(call);
}
RTElement _base58_decode::evaluate(CallContext& call) {
  return base58Call<Text, kPopString, Bytes, decode, Create::NewBinary>(call);
}
RTElement _base58check_encode::evaluate(CallContext& call) {
  return base58Call<Bytes, kPopBinary, Text, encodeChecked, Create::NewString>(call);
}
RTElement _base58check_decode::evaluate(CallContext& call) {
  return base58Call<Text, kPopString, Bytes, decodeChecked, Create::NewBinary>(call);
}

// The argument is popped without a type because both BINARY and dictionaries are accepted; the
// conversion to a tree does the check. Encoding starts once the whole tree exists, so an
// unsupported value deep inside yields no partial output.
RTElement _rlp_encode::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  call.assertArgumentCount(1);
  if (pending()) return RTElement();
  const RTElement value = call.popArgument();
  if (pending()) return RTElement();
  const tarvo::Handle<RLP_ItemI> item = EncodingPrimitiveHelpers::rt_to_rlp_item(call, value);
  if (pending()) return RTElement();
  const Bytes encoded = item->encode();
  if (pending()) return RTElement();
  return Create::NewBinary(encoded);
}

// The size message is passed in because it names the function; the message about the part's length
// is shared by both variants.
RTElement _bech32_encode::evaluate(CallContext& call) {
  return bech32Encode<bech32::Variant::Bech32>(call, "_bech32_encode: data too large (max 128 bytes)");
}
RTElement _bech32_decode::evaluate(CallContext& call) {
  return bech32Decode<bech32::Variant::Bech32>(call, "_bech32_decode: invalid bech32 string");
}
RTElement _bech32m_encode::evaluate(CallContext& call) {
  return bech32Encode<bech32::Variant::Bech32m>(call, "_bech32m_encode: data too large (max 128 bytes)");
}
RTElement _bech32m_decode::evaluate(CallContext& call) {
  return bech32Decode<bech32::Variant::Bech32m>(call, "_bech32m_decode: invalid bech32m string");
}

}  // namespace Primitives
