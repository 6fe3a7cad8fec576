// Value hashing: content hashes and their metadata, root hashes, the default hash type.
#include <string_view>

#include "domains/blinded_dictionary.h"
#include "domains/creators.h"
#include "domains/hash_code.h"
#include "domains/strings.h"
#include "eval/primitives/primitives.h"
#include "general/crypto_hash.h"
#include "general/run_budget.h"

namespace Primitives {
namespace {

HashCode::Metadata defaultMetadata() { return HashCode::Metadata(DefaultHashType::instance(), VersionNumber{1, 0}); }

// Each hash starts a core and its first level, and reads the digests its values keep: the
// work of a few nodes whatever the value (measured, release build: a call on a dictionary
// whose entries keep their digests takes as long as the scan step around it). The bytes it
// hashes beyond that are charged where they are fed.
bool chargeHashStart() { return run_budget::chargeSteps(4); }

}  // namespace

RTElement _value_id::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  const RTElement value = call.popArgument();
  if (pending()) return RTElement();
  if (!chargeHashStart()) return RTElement();
  const HashCode code = value.getHash(defaultMetadata());
  if (pending()) return RTElement();
  return Create::NewHashCode(code);
}

RTElement _value_id_custom::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  call.assertArgumentCount(2);
  if (pending()) return RTElement();
  const RTElement value = call.popArgument();
  const RTElement metadataValue = call.popArgument();
  if (pending()) return RTElement();
  const HashCode::Metadata metadata = HashCode::Metadata::constuctFromRTElement(call, metadataValue);
  if (pending()) return RTElement();
  if (!chargeHashStart()) return RTElement();
  const HashCode code = value.getHash(metadata);
  if (pending()) return RTElement();
  return Create::NewHashCode(code);
}

RTElement _value_hash_tree::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  const RTElement value = call.popArgument();
  if (pending()) return RTElement();
  if (!chargeHashStart()) return RTElement();
  const tarvo::basic_string<char> tree = value.getHashTree(defaultMetadata());
  if (pending()) return RTElement();
  if (!run_budget::chargeBytes(tree.length().v())) return RTElement();
  return Create::NewString(tree);
}

// Under the dictionary's own hash metadata, not the process default.
RTElement _root_hash::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  const RTElement dictionary = call.popArgumentAssert(D_BlindedDictionary::instance());
  if (pending()) return RTElement();
  if (!chargeHashStart()) return RTElement();
  const HashCode code = dictionary.getRootHash();
  if (pending()) return RTElement();
  return Create::NewHashCode(code);
}

RTElement _get_hash_code_metadata::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  const RTElement code = call.popArgumentAssert(D_HashCode::instance());
  if (pending()) return RTElement();
  return D_HashCode::instance().getMetaData(code);
}

// Test mode only (dispatch refuses it otherwise). CNST would make every later hash and
// seal fail, so it is never the default.
RTElement _set_default_hash_type::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  const tarvo::basic_string<char> name = call.popStringArgument();
  if (pending()) return RTElement();
  const HashType type = hashTypeFromString(std::string_view(name.raw_data() == nullptr ? "" : name.raw_data(),
                                                            name.length().v()));
  if (pending()) return RTElement();
  if (type == HashType::CNST) {
    ErrorStack::instance().signalError<CEvalError>("value_hashing", 0, call.context().location,
                                                   "Hash type CNST cannot be the default");
    return RTElement();
  }
  DefaultHashType::instance() = type;
  return RTElement();
}

}  // namespace Primitives
