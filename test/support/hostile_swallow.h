/*
 * Builds programs that hand the built-ins huge, deeply nested or heavily shared arguments, and
 * programs whose kept values grow step by step. The helpers make argument values in plain C++ and
 * compose: a wide dictionary can be nested, turned into its byte form and then into hexadecimal
 * digits. The table pairs a name with a function that takes a Packet and returns a tree; many
 * trees repeat their call in an open scan, while a few make it once. Shapes that grow plant a
 * starting global in the Packet before returning the tree, because the tree's first step already
 * reads it.
 */
#pragma once
// Test support: hostile shapes for the core built-ins (failure and flow control, output and
// diagnostics, packet identity, inspection, byte forms, binary access, blinded
// construction) and the memory-budget shapes: each argument at its extremes.

#include <string>
#include <vector>

#include "domains/binary.h"
#include "eval/stream_configurations.h"
#include "eval/tree/binding.h"
#include "eval/tree/sequence.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "support/hostile_basics.h"

namespace hostile {

// The value's byte form, as _write makes it (made before any run).
inline RTElement byteForm(const RTElement& value) {
  // Declared outside the inner block so that it outlives the writer and its core, which both work
  // on it.
  tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
  {
    // The order matters: the core is initialised before the streamer is built on it, and flushed
    // after the value is processed, so that the whole form has reached out by the time its bytes
    // are taken below.
    stream_configurations::DataWriter::TCore core(out);
    core.init();
    stream_configurations::DataWriter streamer(core);
    streamer.process(value, kw::get(kw::Top), false);
    core.flush();
  }
  return Create::NewBinary(out.str(tarvo::allocator()));
}

// The bytes' hexadecimal digits as a STRING.
inline RTElement hexOf(const RTElement& binary) {
  static const char kDigits[] = "0123456789abcdef";
  // The named copy keeps the bytes in place for as long as the loop reads them through raw_data().
  const tarvo::basic_string<unsigned char> b = binary.getBinary();
  std::string s;
  s.reserve(2 * b.length().v());
  for (unsigned i = 0; i < b.length().v(); ++i) {
    // High half first, then low: the byte 0xA7 gives index 10, 'a', then index 7, '7'. The
    // elements are unsigned char, so the shift yields 0 to 15 and never a negative index.
    s += kDigits[b.raw_data()[i] >> 4];
    s += kDigits[b.raw_data()[i] & 15];
  }
  return Create::NewString(tree::text(s));
}

// A dictionary of n integer keys, each to a text of m bytes.
inline RTElement wideDictionary(long long n, size_t m) {
  RTElement d = Create::NewImmutableDictionary(false);
  // immutableAdd hands back the extended dictionary, so the result must be assigned to d or the
  // entry is lost. Keys run from 0 to n - 1; with n at 0 the dictionary stays empty.
  for (long long i = 0; i < n; ++i) d = D_ImmutableDictionary::immutableAdd(d, Create::NewInteger(i), text(m));
  return d;
}

// levels dictionaries {0: ...} around inner.
inline RTElement deepAround(int levels, RTElement inner) {
  // Built from the inside out, so the last dictionary made is the outermost: two levels around x
  // give {0: {0: x}}, and zero levels give inner itself.
  for (int i = 0; i < levels; ++i)
    inner = D_ImmutableDictionary::immutableAdd(Create::NewImmutableDictionary(false), Create::NewInteger(0LL), inner);
  return inner;
}

// Put round a call that is expected to fail, inside the scan's body, so that the error is dropped
// at that step and the scan can go on to repeat the failure.
inline H caught(H body) { return tree::node<EN_ErrIgnore>(body); }

// "a/../" repeated to n bytes: two path components every five bytes.
inline RTElement components(size_t n) {
  // Only whole pieces are added, so the path may pass n by up to four bytes: 64 KiB (65,536)
  // becomes 13,108 pieces, 65,540 bytes.
  std::string path;
  while (path.size() < n) path += "a/../";
  return Create::NewString(tree::text(path));
}

// The functions capture nothing and make their large values only when called, so listing the
// programs stays cheap.
inline std::vector<Program> swallowPrograms() {
  return {
      // Failure and flow control, output and diagnostics.
      {"_abort_transaction_provisional caught in a scan",
       [](Packet&) {
         // The catching node sits inside the scan's body, so each step raises and catches an abort
         // of its own.
         return openScan(tree::node<EN_CatchProvisionalAbort>(callOf("_abort_transaction_provisional", {Create::NewString("x")})));
       }},
      {"_abort_transaction_provisional of 16 MiB caught in a scan",
       [](Packet&) {
         return openScan(tree::node<EN_CatchProvisionalAbort>(callOf("_abort_transaction_provisional", {text(16 << 20)})));
       }},
      {"_abort_transaction of 16 MiB ignored in a scan",
       [](Packet&) { return openScan(caught(callOf("_abort_transaction", {text(16 << 20)}))); }},
      {"_meta_stage_error of 16 MiB ignored in a scan",
       [](Packet&) { return openScan(caught(callOf("_meta_stage_error", {text(16 << 20), text(16 << 20)}))); }},
      // Measured for printing and refused before anything is written.
      {"_abort_transaction of a chain of 30 [x, x] ignored in a scan",
       [](Packet&) { return openScan(caught(callOf("_abort_transaction", {sharedChain(30, Create::NewInteger(1LL))}))); },
       true},
      {"_code_str of 16 MiB", [](Packet&) { return scanOfCall("_code_str", {text(16 << 20, '"')}); }},
      {"_typeof of a chain of 30 [x, x]", [](Packet&) { return scanOfCall("_typeof", {sharedChain(30, text(1))}); }},
      // More components than the whole budget pays for: counted, then refused.
      {"_resolve_file_path of 16 MiB of a/../",
       [](Packet&) { return openScan(caught(callOf("_resolve_file_path", {components(16 << 20), Create::NewString("/r")}))); },
       true},
      {"_resolve_file_path of 64 KiB of a/../",
       [](Packet&) { return openScan(caught(callOf("_resolve_file_path", {components(64 << 10), Create::NewString("/r")}))); }},
      {"_last_error after a failed JSON read",
       [](Packet&) {
         // The failing read must come first in the sequence, so that each step asks for the error
         // right after one was caused. The text "[1," breaks off inside the array.
         return openScan(tree::node<EN_Sequence>(tree::list({callOf("_from_json", {Create::NewString("[1,")}),
                                                              callOf("_last_error", {Create::NewString("json")})})));
       }},
      // Packet identity and randomness.
      {"_new_id of 16 MiB", [](Packet&) { return scanOfCall("_new_id", {text(16 << 20)}); }},
      {"_new_id of a chain of 30 [x, x]",
       [](Packet&) { return openScan(caught(callOf("_new_id", {sharedChain(30, Create::NewInteger(1LL))}))); }, true},
      {"_new_safe_ref", [](Packet&) { return scanOfCall("_new_safe_ref", {RTElement()}); }},
      {"_random_integer", [](Packet&) { return scanOfCall("_random_integer", {Create::NewInteger(1LL << 62)}); }},
      {"_validate_global_id_string of 16 MiB",
       [](Packet&) { return openScan(caught(callOf("_validate_global_id_string", {text(16 << 20)}))); }},
      {"_get_container_id", [](Packet&) { return scanOfCall("_get_container_id", {RTElement()}); }},
      // Inspection.
      {"_count of a chain of 30 [x, x]", [](Packet&) { return scanOfCall("_count", {sharedChain(30, text(1))}); }},
      {"_has by a chain of 30 [x, x]",
       [](Packet&) { return scanOfCall("_has", {wideDictionary(1000, 1), sharedChain(30, Create::NewInteger(1LL))}); }},
      {"_has by a 16 MiB key", [](Packet&) { return scanOfCall("_has", {wideDictionary(1000, 1), text(16 << 20)}); }},
      {"_reg_match with a 1 MiB pattern",
       [](Packet&) { return openScan(caught(callOf("_reg_match", {text(1 << 20), Create::NewString("a")}))); }},
      {"_reg_match over 16 MiB",
       [](Packet&) { return openScan(caught(callOf("_reg_match", {Create::NewString("a*"), text(16 << 20)}))); }},
      // Byte forms.
      {"_write of a chain of 30 [x, x]", [](Packet&) { return scanOfCall("_write", {sharedChain(30, text(64))}); }},
      {"_write of 16 MiB", [](Packet&) { return scanOfCall("_write", {bytes(16 << 20)}); }},
      {"_write of a 100,000-entry dictionary", [](Packet&) { return scanOfCall("_write", {wideDictionary(100000, 8)}); }},
      {"_read of 16 MiB that is no value", [](Packet&) { return scanOfCall("_read", {bytes(16 << 20, 0xFF)}); }},
      {"_read of a 100,000-entry dictionary",
       [](Packet&) { return scanOfCall("_read", {byteForm(wideDictionary(100000, 8))}); }},
      {"_read of a chain of 30 [x, x]", [](Packet&) { return scanOfCall("_read", {byteForm(sharedChain(30, text(64)))}); }},
      {"_read of 250 levels around 50,000 entries",
       [](Packet&) { return scanOfCall("_read", {byteForm(deepAround(250, wideDictionary(50000, 1)))}); }},
      {"_read_or_abort of 16 MiB", [](Packet&) { return openScan(caught(callOf("_read_or_abort", {bytes(16 << 20, 0x01)}))); }},
      {"_examine_binary of 250 levels around 50,000 entries",
       [](Packet&) { return scanOfCall("_examine_binary", {hexOf(byteForm(deepAround(250, wideDictionary(50000, 1))))}); }},
      {"_examine_binary of a 100,000-entry dictionary",
       [](Packet&) { return scanOfCall("_examine_binary", {hexOf(byteForm(wideDictionary(100000, 8)))}); }},
      {"_examine_binary of 16 MiB that is no form",
       [](Packet&) { return openScan(caught(callOf("_examine_binary", {text(16 << 20, 'f')}))); }},
      // Binary access.
      {"_binary_slice of 16 MiB",
       [](Packet&) { return scanOfCall("_binary_slice", {bytes(16 << 20), Create::NewInteger(0LL), Create::NewInteger(1LL << 40)}); }},
      {"_binlen of 16 MiB", [](Packet&) { return scanOfCall("_binlen", {bytes(16 << 20)}); }},
      // Blinded construction.
      {"_construct_blinded_dictionary of a 100,000-entry dictionary",
       [](Packet&) {
         // A list of one path, [[5]]: the single step 5 is one of the keys 0 to 99,999 of the
         // dictionary passed below.
         RTElement paths = D_ImmutableDictionary::immutableAdd(Create::NewImmutableDictionary(true), Create::NewInteger(0LL),
                                                               D_ImmutableDictionary::immutableAdd(Create::NewImmutableDictionary(true),
                                                                                                   Create::NewInteger(0LL),
                                                                                                   Create::NewInteger(5LL)));
         return openScan(caught(callOf("_construct_blinded_dictionary", {wideDictionary(100000, 8), paths})));
       }},
      {"_construct_blinded_dictionary of a chain of 30 [x, x]",
       [](Packet&) {
         RTElement path = Create::NewImmutableDictionary(true);
         // i is the position in the path and 0 is the step taken there, so the path is thirty
         // zeros: the first x of each pair, one step per level of the chain.
         for (long long i = 0; i < 30; ++i) path = D_ImmutableDictionary::immutableAdd(path, Create::NewInteger(i), Create::NewInteger(0LL));
         // Wrapped once more, since the argument is a list of paths, here with one entry.
         RTElement paths = D_ImmutableDictionary::immutableAdd(Create::NewImmutableDictionary(true), Create::NewInteger(0LL), path);
         return openScan(caught(callOf("_construct_blinded_dictionary", {sharedChain(30, text(1)), paths})));
       }},
      // The memory budget's shapes: what a run keeps grows until the memory count ends it.
      {"doubling binary",
       [](Packet& p) {
         p.updateGlobal(tree::text("s"), bytes(1, 7));
         // Both operands read the same global, so its length doubles at each step: from one byte
         // to 1 MiB after 20 steps and 1 GiB after 30.
         return openScan(assign("s", tree::node<EN_BinaryOp>(global("s"), global("s"), OP_ADD)));
       }},
      {"growing dictionary by the scan's key",
       [](Packet& p) {
         p.updateGlobal(tree::text("d"), Create::NewImmutableDictionary(false));
         H k = tree::node<EN_GlobalName>(tree::text("k"));
         // The same name node serves as key and value, so each step adds the entry k: k and the
         // dictionary grows by small entries only.
         return openScan(assign("d", tree::node<EN_AppendOne>(global("d"), k, k)));
       }},
      // Keys past the inline key code: each entry's code is a copy of its key's bytes.
      {"dictionary of 4 KiB keys",
       [](Packet& p) {
         p.updateGlobal(tree::text("d"), Create::NewImmutableDictionary(false));
         H k = tree::node<EN_GlobalName>(tree::text("k"));
         tarvo::vector<H> items(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
         // The function goes first in the items and its argument after it; the second vector given
         // to the node below stays empty.
         items.push_back(c(builtin("_str")));
         items.push_back(k);
         H number = tree::node<EN_Reduction>(std::move(items), tarvo::vector<H>(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u)));
         // All keys share the 4,096-byte prefix and differ only in the number's text at the end.
         // Without that ending every step would write the same key and the dictionary would stop
         // growing.
         H key = tree::node<EN_BinaryOp>(c(text(4096, 's')), number, OP_ADD);
         return openScan(assign("d", tree::node<EN_AppendOne>(global("d"), key, k)));
       }},
      {"1 MiB key in 1-entry dictionaries",
       [](Packet& p) {
         p.updateGlobal(tree::text("d"), Create::NewImmutableDictionary(false));
         // The inner dictionary is an expression, not a constant, so it is built again at every
         // step. The 1 MiB text is one shared constant; what adds up is the key code copied into
         // each new dictionary.
         H one = tree::node<EN_AppendOne>(tree::node<EN_EmptySet>(false), c(text(1 << 20, 'k')), c(RTElement::True()));
         return openScan(assign("d", tree::node<EN_AppendOne>(global("d"), tree::node<EN_GlobalName>(tree::text("k")), one)));
       }},
      {"appending to a text",
       [](Packet& p) {
         p.updateGlobal(tree::text("s"), Create::NewString("a"));
         // Grows by a fixed eight bytes a step, unlike the doubling shape: 8,001 bytes after 1,000
         // steps.
         return openScan(assign("s", tree::node<EN_BinaryOp>(global("s"), c(Create::NewString("12345678")), OP_ADD)));
       }},
      {"_str_cut(t, 1) of 64 MiB", [](Packet&) { return callOf("_str_cut", {text(64 << 20), Create::NewInteger(1LL)}); },
       true},
      {"_rlp_encode of a chain of 30 [x, x], once", [](Packet&) { return callOf("_rlp_encode", {sharedChain(30, bytes(1, 0x81))}); },
       true},
      {"_to_json_with_limits of a chain of 30 [x, x], once",
       [](Packet&) { return callOf("_to_json_with_limits", {rawLimits(), sharedChain(30, text(1))}); }},
      {"_from_json_with_limits of an 8 MiB array, once",
       [](Packet&) {
         std::string json = "[1";
         // Starts at 1 because the first element is already written: 4,000,000 elements in
         // 8,000,001 bytes, two for each element and one for the closing bracket.
         for (int i = 1; i < 4000000; ++i) json += ",1";
         json += "]";
         return callOf("_from_json_with_limits", {rawLimits(), Create::NewString(tree::text(json))});
       }},
  };
}

}  // namespace hostile
