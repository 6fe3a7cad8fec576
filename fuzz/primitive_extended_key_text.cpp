// Extended-key texts into every key-taking BIP32 built-in: the first byte picks the path
// step and depth, the rest is the text.
#include "domains/immutable_dictionary.h"
#include "primitive_call.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzz_support;
  if (size == 0) return 0;
  const RTElement text = textOf(data + 1, size - 1);
  for (int index : {7, 8, 9}) {
    resetErrors();
    callPrimitive(6, index, {text});
  }
  resetErrors();
  RTElement path = Create::NewImmutableDictionary(true);
  path = D_ImmutableDictionary::immutableAdd(path, Create::NewInteger(0),
                                             Create::NewInteger(data[0] & 1 ? 0x80000000LL + data[0] : data[0]));
  for (int index : {10, 11}) {
    resetErrors();
    callPrimitive(6, index, {text, path, Create::NewInteger(data[0])});
  }
  resetErrors();
  return 0;
}
