// The registry: the numbering of every built-in function, slot flags, the merge and
// duplicate-name rules, symbol-table entry, the grab check and dispatch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "domains/creators.h"
#include "domains/primitives.h"
#include "eval/call_context.h"
#include "eval/global_compiler_state.h"
#include "eval/packet.h"
#include "eval/tree/grab.h"
#include "general/crypto_hash.h"
#include "general/evaluation_regime.h"
#include "support/error_state.h"
#include "support/tree_builder.h"

namespace {

// Checks the process-wide primitive registry against a hand-typed table of names and number pairs,
// then exercises its rules through small local registries, a recording symbol table and direct
// calls. A name leads to a collection and index, that pair leads to a function, and a value
// holding the pair is resolved when it is called or rendered. Errors surface as a pending flag
// plus log text, so tests that compare the log clear it between cases. Test mode can be set once
// per process, so tests that set it, or need it unset, run their checks in child processes.
struct Row {
  const char* name;
  // Collection numbers run from 0 to 17 with a gap at 8, so a row's collection cannot be derived
  // from its place in the table.
  int collection;
  int index;
};

// Typed from the published numbering, apart from the code's own lists.
const Row kGolden[] = {
    {"_abort", 0, 0},
    {"_assert", 0, 1},
    {"_get_container_id", 0, 2},
    {"_get_state_id", 0, 3},
    {"_location", 0, 4},
    {"_exit", 0, 5},
    {"_write", 0, 6},
    {"_new_safe_ref", 0, 7},
    {"_root_hash", 0, 8},
    {"_value_hash_tree", 0, 9},
    {"_reg_match", 0, 10},
    {"_get_bit", 0, 11},
    {"_last_error", 0, 12},
    {"_stream_annotations", 0, 13},
    {"_has", 0, 14},
    {"_is_test_mode", 0, 15},
    {"_validate_global_id_string", 0, 16},
    {"_get_code_id", 0, 17},
    {"_get_platform_type_id", 0, 18},
    {"_get_nitro_platform_type_id", 0, 19},
    {"_get_wasm_platform_type_id", 0, 20},
    {"_get_native_platform_type_id", 0, 21},
    {"_resolve_file_path", 0, 22},
    {"_get_hash_code_metadata", 0, 23},
    {"_value_id_custom", 0, 24},
    {"_value_id", 0, 25},
    {"_e_print", 0, 26},
    {"_print", 0, 27},
    {"_abort_transaction", 0, 28},
    {"_abort_transaction_provisional", 0, 29},
    {"_meta_stage_error", 0, 30},
    {"_typeof", 0, 31},
    {"_code_str", 0, 32},
    {"_count", 0, 33},
    {"_new_id", 0, 34},
    {"_random_integer", 0, 35},
    {"_return", 1, 0},
    {"_parse_time", 2, 0},
    {"_time_from_seconds_and_nanoseconds_since_epoch", 2, 1},
    {"_substract_seconds", 2, 2},
    {"_substract_additional_nanoseconds", 2, 3},
    {"_get_year", 2, 4},
    {"_get_month", 2, 5},
    {"_get_day_of_year", 2, 6},
    {"_get_day_of_month", 2, 7},
    {"_get_day_of_week", 2, 8},
    {"_get_hours", 2, 9},
    {"_get_minutes", 2, 10},
    {"_get_seconds", 2, 11},
    {"_get_nanoseconds", 2, 12},
    {"_get_seconds_since_epoch", 2, 13},
    {"_byte_to_hex", 3, 0},
    {"_hex_string_to_binary", 3, 1},
    {"_hex_string_from_binary", 3, 2},
    {"_string_to_binary", 3, 3},
    {"_binary_as_ascii_string", 3, 4},
    {"_hash_code_to_binary", 3, 5},
    {"_binary_to_hash_code", 3, 6},
    {"_number_to_binary", 3, 7},
    {"_binary_to_number", 3, 8},
    {"_binary_to_base58", 3, 9},
    {"_binary_from_base58", 3, 10},
    {"_is_base58", 3, 11},
    {"_safe_binary_from_base58", 3, 12},
    {"_binary_slice", 4, 0},
    {"_binlen", 4, 1},
    {"_examine_binary", 4, 2},
    {"_str", 5, 0},
    {"_str_is_number", 5, 1},
    {"_str_to_number", 5, 2},
    {"_str_from_number", 5, 3},
    {"_substr", 5, 4},
    {"_str_find", 5, 5},
    {"_str_left", 5, 6},
    {"_str_right", 5, 7},
    {"_str_trim_left", 5, 8},
    {"_str_trim_right", 5, 9},
    {"_str_trim", 5, 10},
    {"_str_to_lower", 5, 11},
    {"_str_split", 5, 12},
    {"_str_cut", 5, 13},
    {"_strlen", 5, 14},
    {"_eth_public_from_private", 6, 0},
    {"_eth_address_from_public", 6, 1},
    {"_eth_seed_from_mnemonic", 6, 2},
    {"_eth_seed_from_mnemonic_with_passphrase", 6, 3},
    {"_eth_generate_mnemonic", 6, 4},
    {"_eth_generate_mnemonic_from_entropy", 6, 5},
    {"_eth_extended_root_key_from_seed", 6, 6},
    {"_eth_extract_private_from_extended", 6, 7},
    {"_eth_extract_public_from_extended", 6, 8},
    {"_eth_extended_public_from_extended_private", 6, 9},
    {"_eth_derive_private_key", 6, 10},
    {"_eth_derive_public_key", 6, 11},
    {"_eth_hardened", 6, 12},
    {"_eth_sign", 6, 13},
    {"_eth_parse_signature", 6, 14},
    {"_eth_validate_and_parse_signature", 6, 15},
    {"_rlp_decode", 6, 16},
    {"_eth_compress_public", 6, 17},
    {"_eth_decompress_public", 6, 18},
    {"_read_or_abort", 7, 0},
    {"_read", 7, 1},
    {"_to_json", 9, 0},
    {"_to_json_with_limits", 9, 1},
    {"_to_json_or_abort", 9, 2},
    {"_from_json", 9, 3},
    {"_from_json_with_limits", 9, 4},
    {"_from_json_or_abort", 9, 5},
    {"_ecc_c25519_sign", 10, 0},
    {"_ecc_c25519_verify", 10, 1},
    {"_ecc_c25519_create_key", 10, 2},
    {"_generate_totp_key", 10, 3},
    {"_generate_totp_code", 10, 4},
    {"_rsa_generate_cipher_params", 10, 5},
    {"_rsa_create_key_by_params", 10, 6},
    {"_rsa_encrypt", 10, 7},
    {"_rsa_decrypt", 10, 8},
    {"_rsa_create_key", 10, 9},
    {"_rsa1024_generate_cipher_params", 10, 10},
    {"_rsa1024_create_key_by_params", 10, 11},
    {"_rsa1024_encrypt", 10, 12},
    {"_rsa1024_decrypt", 10, 13},
    {"_rsa1024_create_key", 10, 14},
    {"_rsa2048_generate_cipher_params", 10, 15},
    {"_rsa2048_create_key_by_params", 10, 16},
    {"_rsa2048_encrypt", 10, 17},
    {"_rsa2048_decrypt", 10, 18},
    {"_rsa2048_create_key", 10, 19},
    {"_rsa4096_generate_cipher_params", 10, 20},
    {"_rsa4096_create_key_by_params", 10, 21},
    {"_rsa4096_encrypt", 10, 22},
    {"_rsa4096_decrypt", 10, 23},
    {"_rsa4096_create_key", 10, 24},
    {"_shamir_generate_shares", 10, 25},
    {"_shamir_reconstruct_secret", 10, 26},
    {"_construct_blinded_dictionary", 11, 0},
    {"_construct_blinded_dictionary_custom", 11, 1},
    {"_crypto_get_scheme_id", 12, 0},
    {"_crypto_construct_signing_keypair", 12, 1},
    {"_crypto_construct_encryption_keypair", 12, 2},
    {"_crypto_construct_encryption_keypair_from_seed", 12, 3},
    {"_crypto_default_scheme_id", 12, 4},
    {"_crypto_scheme_id_valid_range", 12, 5},
    {"_crypto_sign_hash", 12, 6},
    {"_crypto_verify_hash_signature", 12, 7},
    {"_crypto_encrypt_message", 12, 8},
    {"_crypto_decrypt_message", 12, 9},
    {"_crypto_get_key_id", 12, 10},
    {"_crypto_get_key_id_target", 12, 11},
    {"_crypto_element_validate", 12, 12},
    {"_crypto_validate_kind", 12, 13},
    {"_crypto_get_element_kind", 12, 14},
    {"_set_default_hash_type", 13, 0},
    {"_crypto_keccak256", 14, 0},
    {"_crypto_sha256", 14, 1},
    {"_crypto_sha256d", 14, 2},
    {"_crypto_ripemd160", 14, 3},
    {"_crypto_hash160", 14, 4},
    {"_crypto_hmac_sha256", 14, 5},
    {"_crypto_hmac_sha512", 14, 6},
    {"_utf8_from_str", 15, 0},
    {"_utf8_to_str", 15, 1},
    {"_utf8_from_binary", 15, 2},
    {"_utf8_to_binary", 15, 3},
    {"_utf8_find", 15, 4},
    {"_utf8_normalize", 15, 5},
    {"_utf8_to_lower", 15, 6},
    {"_utf8_to_upper", 15, 7},
    {"_utf8_length", 15, 8},
    {"_utf8_substring", 15, 9},
    {"_base58_encode", 16, 0},
    {"_base58_decode", 16, 1},
    {"_base58check_encode", 16, 2},
    {"_base58check_decode", 16, 3},
    {"_rlp_encode", 16, 4},
    {"_bech32_encode", 16, 5},
    {"_bech32_decode", 16, 6},
    {"_bech32m_encode", 16, 7},
    {"_bech32m_decode", 16, 8},
    {"_crypto_secp256k1_sign_recoverable", 17, 0},
    {"_crypto_secp256k1_ecrecover", 17, 1},
    {"_crypto_secp256k1_verify", 17, 2},
};

// The length is passed explicitly, so the result does not depend on a terminating zero in the
// source text.
tarvo::basic_string<char> text(const std::string& s) {
  return tarvo::basic_string<char>(s.data(), tarvo::int_e<unsigned int>(static_cast<unsigned int>(s.size())),
                                   tarvo::allocator());
}

using Registry = ErrorStateTest;

// Equal totals and row-by-row matches work together here. The rows hold 183 different pairs, so
// once each is found and both totals are 183, an additional function in any slot would break a
// count.
TEST_F(Registry, EveryFunctionHasItsPublishedPairAndNothingElseIsRegistered) {
  D_Primitives& registry = D_Primitives::instance();
  // Pins the table itself first: a row lost in an edit fails here instead of quietly narrowing the
  // loop below.
  ASSERT_EQ(std::size(kGolden), 183u);
  EXPECT_EQ(registry.nameCount(), 183u);
  size_t slotted = 0;
  // Functions are summed separately from names because one name can belong to several functions,
  // as the merge test further down shows with three functions called _first.
  for (int n = 0; n < D_Primitives::kSlots; ++n) slotted += registry.slot(n).size();
  EXPECT_EQ(slotted, 183u);
  for (const Row& row : kGolden) {
    SCOPED_TRACE(row.name);
    D_Primitives::PrimitiveInfo info;
    ASSERT_TRUE(registry.find(text(row.name), info));
    EXPECT_EQ(info.collection, row.collection);
    EXPECT_EQ(info.index, row.index);
    // This goes the opposite way, from pair to function, so a name mapped to the right numbers but
    // a wrong object in the slot would still be caught.
    const D_Primitives::Function* function = registry.lookup(row.collection, row.index);
    ASSERT_NE(function, nullptr);
    EXPECT_STREQ(function->simpleNameText(), row.name);
  }
  // Unregistered numbers can still be asked for and give an empty collection: 8 is the gap in the
  // table, 18 is the first number after its highest, and 255 lies far beyond it.
  for (int n : {8, 18, 255}) EXPECT_EQ(registry.slot(n).size(), 0u) << n;
}

// The loop covers the unregistered slots too, so an empty slot must report both flags as false.
TEST_F(Registry, OnlyCollectionSevenIsDangerousAndOnlyThirteenTestOnly) {
  D_Primitives& registry = D_Primitives::instance();
  for (int n = 0; n < D_Primitives::kSlots; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(registry.slot(n).properties().dangerous, n == 7);
    EXPECT_EQ(registry.slot(n).properties().testOnly, n == 13);
  }
}

TEST_F(Registry, FunctionTextsFollowTheSimpleName) {
  const D_Primitives::Function* print = D_Primitives::instance().lookup(0, 27);
  ASSERT_NE(print, nullptr);
  // Converts by stored length; the wrapped length type has to be opened with v() before
  // std::string can take it.
  auto str = [](const tarvo::basic_string<char>& s) { return std::string(s.raw_data(), s.length().v()); };
  EXPECT_EQ(str(print->name()), "::_print");
  EXPECT_EQ(str(print->simpleName()), "_print");
  EXPECT_EQ(str(print->toString()), "%%_print()");
  // The clone must be a separate object that still answers to the same name, since registering
  // into an occupied number relies on cloning.
  tarvo::Handle<D_Primitives::Function> copy(print->clone());
  EXPECT_STREQ(copy->simpleNameText(), "_print");
  EXPECT_NE(copy.get(), print);
}

// Two classes for the rules of registering a number or a name twice.
class First final : public D_Primitives::Function {
 public:
  // First yields 1 and Second yields 2, but these results are not evaluated here; the tests tell
  // the objects apart by position and address.
  RTElement evaluate(CallContext&) override { return Create::NewInteger(1LL); }
  const char* simpleNameText() const override { return "_first"; }
  Function* clone() const override { return tarvo::allocator()->allocate_and_construct<First>(1); }
};
// A different class that reports the same simple name as First, so registering both creates a name
// clash between unrelated functions.
class Second final : public D_Primitives::Function {
 public:
  RTElement evaluate(CallContext&) override { return Create::NewInteger(2LL); }
  const char* simpleNameText() const override { return "_first"; }
  Function* clone() const override { return tarvo::allocator()->allocate_and_construct<Second>(1); }
};

// Traces one merge. Slot 5 starts with First at index 0; the second registration appends Second at
// 1 and First at 2, giving three functions that share the name _first.
TEST_F(Registry, ANumberInUseGetsClonesAppendedAndKeepsItsFlags) {
  // The Empty tag gives a registry without the built-ins, so slot 5 starts vacant and the shared
  // instance is left untouched.
  D_Primitives registry{D_Primitives::Empty{}};
  D_Primitives::Collection one(5, D_Primitives::Properties{true, false});
  one.add<First>();
  registry.registerCollection(std::move(one));
  // The flags are the exact opposite of the first collection's. Combining them would turn testOnly
  // on and overwriting them would turn dangerous off, so either mistake shows in the checks below.
  D_Primitives::Collection two(5, D_Primitives::Properties{false, true});
  two.add<Second>();
  two.add<First>();
  // Taken before the move, because the collection gives up its contents there. The pointer is
  // later compared but not dereferenced, so it does not matter whether the object still exists.
  const D_Primitives::Function* secondObject = two.at(0);
  registry.registerCollection(std::move(two));

  const D_Primitives::Collection& slot = registry.slot(5);
  // Must be an ASSERT: the checks below index into the slot and would be meaningless with fewer
  // entries.
  ASSERT_EQ(slot.size(), 3u);
  EXPECT_TRUE(slot.properties().dangerous);
  EXPECT_FALSE(slot.properties().testOnly);
  EXPECT_NE(slot.at(1), secondObject);  // a clone, not the caller's object
  EXPECT_STREQ(slot.at(1)->simpleNameText(), "_first");
  // The later registration of a name wins; the earlier function keeps its numbers.
  D_Primitives::PrimitiveInfo info;
  ASSERT_TRUE(registry.find(text("_first"), info));
  EXPECT_EQ(info.collection, 5);
  // Index 2 is the last of the three functions named _first, so the rule also holds for a repeat
  // inside one registered collection, not just across two.
  EXPECT_EQ(info.index, 2);
  EXPECT_NE(registry.lookup(5, 0), nullptr);
}

// Records every entry; fails on the call numbered failAt (from 1) when set.
class RecordingTable final : public ISymbolTableInterface {
 public:
  // A copy of what was entered, in plain types, so the checks can run after the walk has finished.
  // The collection and index stay -1 when the value is not a primitive.
  struct Entry {
    std::string name;
    std::string file;
    int flag;
    int collection;
    int index;
    bool isPrimitive;
  };
  std::vector<Entry> entries;
  int failAt = 0;

  // The entry is stored before the error is signalled, so the refused symbol is counted too:
  // failAt = 3 leaves three entries, not two.
  void enterSymbol(const tarvo::basic_string<char>& name, const SourceLocation& location, int flag,
                   const RTElement& value) override {
    Entry e{std::string(name.raw_data(), name.length().v()), "", flag, -1, -1,
            value.domainID() == D_Primitives::instance().id()};
    // The location may carry no file; the name then stays empty and fails the later comparison
    // with "<primitives>".
    if (location.m_file) e.file = std::string(location.m_file->path().raw_data(), location.m_file->path().length().v());
    // The pair is unpacked after the domain check, since another domain's value would not hold a
    // primitive's numbers.
    if (e.isPrimitive) D_Primitives::getInternals(value, e.collection, e.index);
    // Built-ins have no place in a source text, so their line and column fields are expected to
    // add up to zero.
    EXPECT_EQ(location.m_beginLine + location.m_beginColumn + location.m_endLine + location.m_endColumn, 0);
    entries.push_back(e);
    if (failAt != 0 && static_cast<int>(entries.size()) == failAt)
      ErrorStack::instance().signalError<CEvalError>("test", 0, "table refused");
  }
};

// The symbols a fresh process enters with the given test mode and admission flag, checked
// in a child (the test mode is fixed once per process).
void expectSymbols(int testMode, bool admit, size_t count, const char* before, const char* entered,
                   const char* after) {
  // The child reports back through its exit code, so the checks are gathered in one boolean
  // instead of separate expectations. Test mode and the admission flag are set before
  // SetupSymbolTable because they decide which collections it enters. The size comparison comes
  // first and, as the callers pass nonzero counts, keeps front() and back() from being reached on
  // an empty vector.
  EXPECT_EXIT(
      {
        EvaluationRegime::TestMode(testMode);
        GlobalCompilerState::instance().allowDangerousCollections = admit;
        RecordingTable table;
        D_Primitives::instance().SetupSymbolTable(table);
        bool ok = table.entries.size() == count && table.entries.front().name == "_abort" &&
                  table.entries.back().name == "_crypto_secp256k1_verify" && !FlagStack::instance().m_errorPending;
        for (size_t i = 0; ok && i < table.entries.size(); ++i) {
          const auto& e = table.entries[i];
          ok = e.flag == 1 && e.file == "<primitives>" && e.isPrimitive;
          // In the numbering's order: by collection, then index.
          if (i > 0) {
            // The comparison is strict, so a repeated pair fails as well as a misplaced one. For
            // example, (6, 18) followed by (7, 0) passes on the collection, and (7, 0) followed by
            // (7, 1) on the index.
            const auto& p = table.entries[i - 1];
            ok = ok && (p.collection < e.collection || (p.collection == e.collection && p.index < e.index));
          }
          // Checks both neighbours of the named symbol, with bounds tests so that a symbol at
          // either end fails instead of reading outside the vector. If the symbol were absent this
          // branch would simply not run, which is why its presence is checked separately below.
          if (entered != nullptr && e.name == entered)
            ok = ok && i > 0 && i + 1 < table.entries.size() && table.entries[i - 1].name == before &&
                 table.entries[i + 1].name == after;
        }
        bool found = entered == nullptr;
        for (const auto& e : table.entries) found = found || e.name == entered;
        _exit(ok && found ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The counts follow from the 183 built-ins: leaving out two in collection 7 and one in collection
// 13 gives 180, test mode restores one for 181, and admission restores the other two for 183.
TEST(SymbolTable, VisibilityFollowsTestModeAndAdmission) {
  // The threadsafe style runs the test binary again for each child, so each of the three calls
  // starts with test mode unset and can choose its own value.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Outside test mode collections 7 and 13 stay out.
  expectSymbols(0, false, 180, nullptr, nullptr, nullptr);
  // Test mode adds _set_default_hash_type between collections 12 and 14.
  expectSymbols(1, false, 181, "_crypto_get_element_kind", "_set_default_hash_type", "_crypto_keccak256");
  // Admission adds the reading functions between collections 6 and 9.
  expectSymbols(1, true, 183, "_eth_decompress_public", "_read_or_abort", "_read");
}

// Nothing sets the mode in this child. The walk must stop with a fatal message when it has to
// decide on collection 13, rather than assume either answer.
TEST(SymbolTable, AnUnsetTestModeAbortsAtTheTestOnlyCollection) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        RecordingTable table;
        D_Primitives::instance().SetupSymbolTable(table);
      },
      "Config value of test_mode is as yet not specified");
}

// The walk has to look at the pending flag between entries, because enterSymbol returns nothing.
// Stopping at the third symbol also ends it inside collection 0, well before collection 13, where
// an unset test mode would abort.
TEST_F(Registry, EnteringStopsAtTheFirstErrorOfTheTable) {
  RecordingTable table;
  table.failAt = 3;
  D_Primitives::instance().SetupSymbolTable(table);
  EXPECT_EQ(table.entries.size(), 3u);
  // The error is left pending, so the caller of SetupSymbolTable can tell that the table is
  // incomplete.
  EXPECT_TRUE(FlagStack::instance().m_errorPending);
}

// Permission follows the collection's dangerous flag: both names of collection 7 pass, while
// _print from collection 0 is refused. An unknown name gets a message of its own, so the two
// refusals can be told apart.
TEST_F(Registry, GrabIsAllowedForDangerousFunctionsOnly) {
  D_Primitives& registry = D_Primitives::instance();
  EXPECT_TRUE(registry.checkGrabAllowed(text("_read")));
  EXPECT_TRUE(registry.checkGrabAllowed(text("_read_or_abort")));
  // A permitted grab must write nothing; this also shows that the exact comparison below starts
  // from an empty log.
  EXPECT_EQ(logText(), "");
  EXPECT_FALSE(registry.checkGrabAllowed(text("_print")));
  EXPECT_EQ(logText(),
            "COMPILE_ERROR: Failed to grab a primitive. Only dangerous primitives may be grabbed. Primitive "
            "\"_print\" is not marked as dangerous.\n");
  // Without this the first refusal would still be in the log and the next exact comparison would
  // fail.
  clearErrorState();
  EXPECT_FALSE(registry.checkGrabAllowed(text("_no_such")));
  EXPECT_EQ(logText(), "COMPILE_ERROR: Primitive with given name not found: _no_such\n");
}

// ---- values and dispatch -------------------------------------------------------------------

class Dispatch : public ErrorStateTest {
 protected:
  // Declared before the context, which is constructed from it; members are initialized in
  // declaration order, so swapping the two would hand over an unconstructed packet.
  Packet packet;
  EvalContext context{packet, true};
};

// The index counts only when the collections are equal: (2, 13) sorts before (3, 0) despite its
// larger index.
TEST_F(Dispatch, ValuesCompareByCollectionThenIndex) {
  D_Primitives& domain = D_Primitives::instance();
  const RTElement a = Create::Primitive(2, 13);
  const RTElement b = Create::Primitive(3, 0);
  const RTElement c = Create::Primitive(3, 1);
  // Numbers are compared as signed values. Treated as unsigned, -1 would become the largest
  // collection and sort after (0, 0) instead of before it.
  const RTElement d = Create::Primitive(-1, 5);
  EXPECT_TRUE(domain.Equals(a, Create::Primitive(2, 13)));
  EXPECT_FALSE(domain.Equals(b, c));
  EXPECT_TRUE(domain.Less(a, b));
  EXPECT_TRUE(domain.Less(b, c));
  EXPECT_TRUE(domain.Less(d, Create::Primitive(0, 0)));
  EXPECT_FALSE(domain.Less(c, b));
}

// Creating a value does not check its pair, so the failure has to come at use. The pairs cover an
// empty collection, the index just past the last one in collection 0 (35), a negative index, a
// collection far above the highest registered, and a negative collection.
TEST_F(Dispatch, APairNamingNoFunctionFailsWhenCalledOrRendered) {
  const std::pair<int, int> absent[] = {{8, 0}, {0, 36}, {0, -1}, {300, 0}, {-1, 0}};
  for (auto [c, i] : absent) {
    SCOPED_TRACE(c);
    // The previous pair leaves its call error behind, and the log is compared exactly.
    clearErrorState();
    const RTElement value = Create::Primitive(c, i);
    const std::string message =
        "primitive function in collection number " + std::to_string(c) + " number " + std::to_string(i) + " does not exist";
    {
      FlagStack::FlagStackGuard scope;
      EXPECT_EQ(value.Visualize(false).length().v(), 0u);
    }
    EXPECT_EQ(logText(), "EVAL_ERROR: " + message + "\n");
    clearErrorState();
    CallContext call(context, value);
    // The argument is there to show that a failed lookup consumes nothing: the count must still be
    // 1 afterwards and the producer must still be the original value.
    call.pushArgument(Create::NewInteger(1LL));
    {
      FlagStack::FlagStackGuard scope;
      D_Primitives::instance().evaluateReduction(call);
    }
    // A failed call carries a location prefix, here the one for an unknown place, while the same
    // failure during rendering has none.
    EXPECT_EQ(logText(), "<NO LOCATION> EVAL_ERROR: " + message + "\n");
    EXPECT_EQ(call.count(), 1u);
    EXPECT_TRUE(D_Primitives::instance().Equals(call.producer(), value));
  }
}

TEST_F(Dispatch, RenderingNamesTheFunction) {
  // The value stores numbers, not a name, so rendering must look up (0, 27) to arrive at _print.
  const tarvo::basic_string<char> shown = Create::Primitive(0, 27).Visualize(false);
  EXPECT_EQ(std::string(shown.raw_data(), shown.length().v()), "%%_print()");
}

// Two arguments are pushed for a function that takes one. After _assert uses the first,
// solveReduction carries on with TRUE as the thing being called and 5 as its argument, which that
// domain rejects, so the final result is nil.
TEST_F(Dispatch, LeftoverArgumentsAreAppliedToTheResult) {
  // _assert takes TRUE and yields TRUE, which is then applied to the next argument.
  CallContext call(context, Create::Primitive(0, 1));
  call.pushArgument(RTElement::True());
  call.pushArgument(Create::NewInteger(5LL));
  FlagStack::FlagStackGuard scope;
  const RTElement result = call.solveReduction();
  EXPECT_TRUE(result.isNil());
  EXPECT_NE(logText().find("Reduction not supported by domain TRUE"), std::string::npos) << logText();
}

// With an error already pending, evaluateReduction must return before dispatching. Had _assert
// run, it would have consumed TRUE, and the count and producer checked below would have changed.
TEST_F(Dispatch, APendingErrorLeavesTheCallAlone) {
  CallContext call(context, Create::Primitive(0, 1));
  call.pushArgument(RTElement::True());
  FlagStack::FlagStackGuard scope;
  ErrorStack::instance().signalError<CEvalError>("test", 0, "earlier");
  D_Primitives::instance().evaluateReduction(call);
  EXPECT_EQ(call.count(), 1u);
  EXPECT_EQ(call.producer().domainID(), D_Primitives::instance().id());
}

// In a child outside test mode: the test-only function is refused at the call, whether its
// pair was written in the unit or grabbed by a crafted one, and the default stays.
[[noreturn]] void callTestOnlyOutsideTestMode() {
  // Comes before any evaluation, because the mode is fixed once per process and the refusal
  // depends on it.
  EvaluationRegime::TestMode(0);
  Packet packet;
  EvalContext context(packet, true);
  const std::string refused = "<NO LOCATION> EVAL_ERROR: Primitive _set_default_hash_type is available in test mode only\n";
  bool ok = true;
  auto grab = tree::make<EN_Grab>(tree::text("_set_default_hash_type"));
  // The function is reached in two ways, by its number pair and by evaluating a grab node with its
  // name. Neither goes through the symbol table, so hiding the name there is not enough and the
  // call itself has to refuse.
  for (const RTElement& function : {Create::Primitive(13, 0), grab->Evaluate(context)}) {
    CallContext call(context, function);
    // Names a hash type other than the default, so a call that slipped through would change
    // DefaultHashType and be noticed.
    call.pushArgument(Create::NewString("S256"));
    {
      FlagStack::FlagStackGuard scope;
      call.solveReduction();
    }
    // Both halves matter: the log must hold exactly the refusal, and the default must still be
    // BL2B, which rules out a call that reports an error after making the change.
    ok = ok && std::string(LogAccumulator::current().text()) == refused && DefaultHashType::instance() == HashType::BL2B;
    // Empties the log so that the second way of reaching the function is compared with a single
    // message too.
    clearErrorState();
  }
  // Ends the child at once with the combined result, without returning into the test or running
  // exit handlers.
  _exit(ok ? 0 : 1);
}

TEST(DispatchGating, ATestOnlyFunctionIsRefusedOutsideTestMode) {
  // A newly started child is needed because another test in this process may already have fixed
  // the test mode.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(callTestOnlyOutsideTestMode(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
