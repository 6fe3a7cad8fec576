// Nothing a run leaves in the process changes another run's answer, charge or memory: a
// battery of programs over every family of built-ins, run in a fresh process and again after
// several histories, must end the same (result text, byte form, steps used, memory peak) at
// every budget: a wide one, and the exact steps and peak of the fresh run and one under each,
// so that a history that lowers a count turns a fresh failure into a success and shows.
//
// Caches are process-wide, so the fresh runs are made in a process of their own: this test
// program started again (it serves requests when kServeVariable names its pipes), each
// request in a child forked from it before it ran anything. Each history runs in a child of
// this process, which then runs the battery's requests one after the other (each one's
// history is then the history and the requests before it). The values the programs share
// (a unit's constants, a packet's globals) are made once per process, before any run, so
// that what one run leaves on them reaches the next as it would in a host.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "eval/tree/sets.h"
#include "eval/tree_evaluator.h"
#include "general/hex.h"
#include "general/run_budget.h"
#include "support/error_state.h"
#include "support/hostile_crypto.h"
#include "support/hostile_swallow.h"
#include "support/hostile_walks.h"
#include "support/hostile_writer.h"
#include "support/unit_builder.h"

extern char** environ;

namespace {

using hostile::bytes;
using hostile::c;
using hostile::callOf;
using hostile::callOfNodes;
using hostile::text;
using H = tarvo::Handle<EvalNode>;

constexpr const char* kServeVariable = "TARVO_RUN_HISTORY_SERVE";
constexpr uint64_t kWideMemory = uint64_t(64) << 20;

RTElement str(const std::string& s) { return Create::NewString(tree::text(s)); }
RTElement integer(long long i) { return Create::NewInteger(i); }

RTElement array(const std::vector<RTElement>& items) {
  RTElement d = Create::NewImmutableDictionary(true);
  long long i = 0;
  for (const RTElement& item : items) d = D_ImmutableDictionary::immutableAdd(d, integer(i++), item);
  return d;
}

RTElement record(const std::vector<std::pair<const char*, RTElement>>& fields) {
  RTElement d = Create::NewImmutableDictionary(false);
  for (const auto& [key, value] : fields) d = D_ImmutableDictionary::immutableAdd(d, str(key), value);
  return d;
}

RTElement setOf(const std::vector<RTElement>& keys) {
  RTElement d = Create::NewImmutableDictionary(false);
  for (const RTElement& key : keys) d = D_ImmutableDictionary::immutableAdd(d, key, RTElement::True());
  return d;
}

RTElement s256() { return record({{"hash_type", str("S256")}}); }

// Nested records and lists, about 100 entries over four levels, with binary bytes or not.
RTElement treeValue(bool withBytes = true) {
  std::vector<RTElement> rows;
  for (long long i = 0; i < 12; ++i)
    rows.push_back(record({{"id", integer(i)}, {"name", str("row " + std::to_string(i))}, {"tags", array({integer(i), str("t")})}}));
  const RTElement meta = record({{"kind", str("table")}, {"size", integer(12)}});
  if (!withBytes) return record({{"rows", array(rows)}, {"meta", meta}});
  return record({{"rows", array(rows)}, {"meta", meta}, {"blob", bytes(100, 7)}});
}

// What every run of a process shares: constants of the programs (as a unit holds them) and
// a packet's globals. Each pair of equal values is made twice, so that equality meets two
// copies rather than one value.
struct World {
  static constexpr const char* kGlobals[] = {"g_pair", "g_tree", "g_many"};
  RTElement pair = array({array({integer(1), integer(2)}), array({integer(3), integer(4)})});
  RTElement pairCopy = array({array({integer(1), integer(2)}), array({integer(3), integer(4)})});
  RTElement tree = treeValue();
  RTElement treeCopy = treeValue();
  RTElement many = hostile::wideDictionary(2000, 8);
  RTElement manyCopy = hostile::wideDictionary(2000, 8);
  RTElement chain = hostile::sharedChain(40, integer(1));
  RTElement smallChain = hostile::sharedChain(10, integer(1));
  RTElement deep = hostile::deepAround(250, integer(1));
  RTElement deepCopy = hostile::deepAround(250, integer(1));
  RTElement blob = bytes(16 << 10, 0x5A);
  RTElement letters = text(4 << 10, 'a');
  RTElement treeBytes = hostile::byteForm(treeValue());
  RTElement globals[3] = {array({array({str("a"), str("b")}), array({str("c")})}), treeValue(),
                          hostile::wideDictionary(1000, 16)};

  World() {
    // Nested packets: the ledger's code registered.
    Packet unused;
    hostile::prepareNesting(unused);
    // Constants hashed as a unit's load hashes them, globals as the seal that stored them
    // did: every process holds them so, whatever it ran.
    for (const RTElement* v : {&pair, &pairCopy, &tree, &treeCopy, &many, &manyCopy, &chain, &smallChain, &deep,
                               &deepCopy, &blob, &letters, &treeBytes, &globals[0], &globals[1], &globals[2]})
      units::make("run-history-world", c(*v));
  }

  // A packet holding the globals, its time set, as each transaction finds it.
  void fill(Packet& packet) const {
    for (size_t i = 0; i < std::size(kGlobals); ++i) packet.updateGlobal(tree::text(kGlobals[i]), globals[i]);
    CarryTime time;
    time.set(1700000000, 0);
    packet.initTransactionTime(time);
  }
};

World& world() {
  static World* made = new World();
  return *made;
}

H global(const char* name) { return hostile::global(name); }
H at(H value, long long i) { return hostile::reduce(value, {c(integer(i))}); }
H binary(H left, H right, TBinaryOpKind op) { return tree::node<EN_BinaryOp>(left, right, op); }

struct Program {
  const char* family;
  const char* name;
  std::function<H(World&)> make;
};

// The battery: each family of built-ins over the shared values and over values of its own.
std::vector<Program> programs() {
  const RTElement blindPaths = setOf({array({integer(5)}), array({integer(17)})});
  const RTElement treePaths = setOf({array({str("rows"), integer(3), str("name")}), array({str("meta")})});
  return {
      // Hashing, over the unit's constants and the packet's globals.
      {"hashing", "_value_id of a 2-deep list constant", [](World& w) { return callOf("_value_id", {w.pair}); }},
      {"hashing", "_value_id_custom S256 of a 2-deep list constant",
       [](World& w) { return callOf("_value_id_custom", {w.pair, s256()}); }},
      {"hashing", "_value_hash_tree of a 2-deep list constant", [](World& w) { return callOf("_value_hash_tree", {w.pair}); }},
      {"hashing", "_value_id of a tree constant", [](World& w) { return callOf("_value_id", {w.tree}); }},
      {"hashing", "_value_id_custom S256 of a tree constant",
       [](World& w) { return callOf("_value_id_custom", {w.tree, s256()}); }},
      {"hashing", "_value_hash_tree of a tree constant", [](World& w) { return callOf("_value_hash_tree", {w.tree}); }},
      {"hashing", "_value_id of a 2,000-entry constant", [](World& w) { return callOf("_value_id", {w.many}); }},
      {"hashing", "_value_id_custom S256 of a 2,000-entry constant",
       [](World& w) { return callOf("_value_id_custom", {w.many, s256()}); }},
      {"hashing", "_value_id of a chain of 40 [x, x]", [](World& w) { return callOf("_value_id", {w.chain}); }},
      {"hashing", "_value_id_custom S256 of a chain of 40 [x, x]",
       [](World& w) { return callOf("_value_id_custom", {w.chain, s256()}); }},
      {"hashing", "_value_hash_tree of a chain of 10 [x, x]",
       [](World& w) { return callOf("_value_hash_tree", {w.smallChain}); }},
      {"hashing", "_value_id of a global list", [](World&) { return callOfNodes("_value_id", {global("g_pair")}); }},
      {"hashing", "_value_id_custom S256 of a global list",
       [](World&) { return callOfNodes("_value_id_custom", {global("g_pair"), c(s256())}); }},
      {"hashing", "_value_hash_tree of a global tree", [](World&) { return callOfNodes("_value_hash_tree", {global("g_tree")}); }},
      {"hashing", "_value_id_custom S256 of a global 1,000-entry dictionary",
       [](World&) { return callOfNodes("_value_id_custom", {global("g_many"), c(s256())}); }},
      {"hashing", "_value_id of a value made in the run",
       [](World& w) { return callOfNodes("_value_id", {tree::node<EN_AppendOne>(c(w.tree), c(str("new")), c(w.pair))}); }},
      {"hashing", "_crypto_sha256 of 16 KiB", [](World& w) { return callOf("_crypto_sha256", {w.blob}); }},
      {"hashing", "_crypto_keccak256 of 16 KiB", [](World& w) { return callOf("_crypto_keccak256", {w.blob}); }},
      {"hashing", "_crypto_hash160 of 16 KiB", [](World& w) { return callOf("_crypto_hash160", {w.blob}); }},
      {"hashing", "_crypto_hmac_sha512", [](World& w) { return callOf("_crypto_hmac_sha512", {bytes(64, 1), w.blob}); }},
      // Equality and order of copies.
      {"equality", "a 2-deep list == its copy", [](World& w) { return binary(c(w.pair), c(w.pairCopy), OP_EQ); }},
      {"equality", "a tree == its copy", [](World& w) { return binary(c(w.tree), c(w.treeCopy), OP_EQ); }},
      {"equality", "2,000 entries == their copy", [](World& w) { return binary(c(w.many), c(w.manyCopy), OP_EQ); }},
      {"equality", "250 levels == their copy", [](World& w) { return binary(c(w.deep), c(w.deepCopy), OP_EQ); }},
      {"equality", "a tree < its copy", [](World& w) { return binary(c(w.tree), c(w.treeCopy), OP_LT); }},
      {"equality", "a global tree == a tree constant", [](World& w) { return binary(global("g_tree"), c(w.tree), OP_EQ); }},
      // Signatures and keys.
      {"signatures", "_eth_public_from_private", [](World&) { return callOf("_eth_public_from_private", {bytes(32, 2)}); }},
      {"signatures", "_eth_sign of a transaction",
       [](World&) { return callOf("_eth_sign", {bytes(32, 2), hostile::transaction(100), RTElement()}); }},
      {"signatures", "_ecc_c25519_sign by a made key (Base64)",
       [](World&) {
         return callOfNodes("_ecc_c25519_sign", {c(str("message")), at(callOf("_ecc_c25519_create_key", {text(64, '1')}), 1)});
       }},
      {"signatures", "_crypto_construct_encryption_keypair_from_seed",
       [](World&) { return callOf("_crypto_construct_encryption_keypair_from_seed", {integer(1), bytes(32, 3)}); }},
      {"signatures", "_shamir_generate_shares",
       [](World&) { return callOf("_shamir_generate_shares", {bytes(32, 1), integer(3), integer(5), bytes(32, 2)}); }},
      // Ethereum, BIP32, BIP39, RLP.
      {"ethereum", "_eth_seed_from_mnemonic_with_passphrase",
       [](World&) { return callOf("_eth_seed_from_mnemonic_with_passphrase", {hostile::mnemonic(), str("TREZOR")}); }},
      {"ethereum", "_eth_derive_private_key along a path of 3",
       [](World&) {
         H root = callOf("_eth_extended_root_key_from_seed", {bytes(64, 9), RTElement()});
         return callOfNodes("_eth_derive_private_key", {root, c(hostile::path(3)), c(integer(0))});
       }},
      {"ethereum", "_eth_generate_mnemonic_from_entropy",
       [](World&) { return callOf("_eth_generate_mnemonic_from_entropy", {bytes(16, 3)}); }},
      {"ethereum", "_rlp_encode of a list of binaries",
       [](World&) { return callOf("_rlp_encode", {array({bytes(3, 1), array({bytes(60, 2), bytes(1, 0x81)})})}); }},
      {"ethereum", "_rlp_decode of a signed transaction", [](World&) { return callOf("_rlp_decode", {hostile::signedTransaction(200)}); }},
      {"ethereum", "_rlp_encode of a chain of 30 [x, x] (refused)",
       [](World&) { return callOf("_rlp_encode", {hostile::sharedChain(30, bytes(1, 0x81))}); }},
      // Encodings.
      {"encodings", "_hex_string_from_binary of 16 KiB", [](World& w) { return callOf("_hex_string_from_binary", {w.blob}); }},
      {"encodings", "_hex_string_to_binary", [](World&) { return callOf("_hex_string_to_binary", {text(4000, '3')}); }},
      {"encodings", "_base58_encode of 300 bytes", [](World&) { return callOf("_base58_encode", {bytes(300, 0x33)}); }},
      {"encodings", "_binary_from_base58", [](World&) { return callOf("_binary_from_base58", {text(300, 'z')}); }},
      {"encodings", "_base58check_encode", [](World&) { return callOf("_base58check_encode", {bytes(40, 9)}); }},
      {"encodings", "_bech32_encode", [](World&) { return callOf("_bech32_encode", {str("bc"), bytes(20, 4)}); }},
      // Text and UTF-8.
      {"text", "_str_split", [](World&) { return callOf("_str_split", {str(","), text(3000, ',')}); }},
      {"text", "_str_to_lower", [](World&) { return callOf("_str_to_lower", {text(5000, 'Q')}); }},
      {"text", "_str_find", [](World& w) { return callOf("_str_find", {w.letters, str("ab"), integer(0)}); }},
      {"text", "_substr and _str_trim", [](World& w) {
         return callOfNodes("_str_trim", {callOf("_substr", {w.letters, integer(10), integer(100)})});
       }},
      {"text", "_str_to_number", [](World&) { return callOf("_str_to_number", {str("-9223372036854775808")}); }},
      {"utf8", "_utf8_normalize", [](World&) {
         std::string s;
         for (int i = 0; i < 300; ++i) s += "e\xCC\x81\xC3\xA9";
         return callOf("_utf8_normalize", {Create::NewUTF8(tarvo::utf8_string(tree::text(s)))});
       }},
      {"utf8", "_utf8_to_upper of _utf8_from_str", [](World& w) {
         return callOfNodes("_utf8_to_upper", {callOf("_utf8_from_str", {w.letters})});
       }},
      {"utf8", "_utf8_substring", [](World&) {
         return callOf("_utf8_substring", {Create::NewUTF8(tarvo::utf8_string(tree::text("\xC3\xA9t\xC3\xA9 ici"))), integer(1), integer(4)});
       }},
      // Binary.
      {"binary", "_binary_slice of 16 KiB", [](World& w) { return callOf("_binary_slice", {w.blob, integer(100), integer(1000)}); }},
      {"binary", "_examine_binary of a tree's byte form",
       [](World& w) { return callOf("_examine_binary", {hostile::hexOf(w.treeBytes)}); }},
      {"binary", "_number_to_binary", [](World&) { return callOf("_number_to_binary", {integer(123456789)}); }},
      {"binary", "_read of a tree's byte form", [](World& w) { return callOf("_read", {w.treeBytes}); }},
      {"binary", "_write of a tree constant", [](World& w) { return callOf("_write", {w.tree}); }},
      // JSON.
      {"json", "_to_json of a tree", [](World&) { return callOf("_to_json", {treeValue(false)}); }},
      {"json", "_to_json of a 2-deep list constant", [](World& w) { return callOf("_to_json", {w.pair}); }},
      {"json", "_from_json", [](World&) {
         std::string json = "{\"a\":[";
         for (int i = 0; i < 500; ++i) json += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
         return callOf("_from_json", {str(json + "],\"b\":{\"c\":15}}")});
       }},
      {"json", "_to_json of 250 levels", [](World& w) { return callOf("_to_json", {w.deep}); }},
      // Time.
      {"time", "_parse_time", [](World&) { return callOf("_parse_time", {str("2024-01-02 03:04:05 (UTC)")}); }},
      {"time", "_get_day_of_year of a time", [](World&) {
         return callOfNodes("_get_day_of_year", {callOf("_time_from_seconds_and_nanoseconds_since_epoch", {integer(1700000000), integer(5)})});
       }},
      // Regular expressions with groups.
      {"regex", "_reg_match (a*){10} over 4 KiB", [](World& w) { return callOf("_reg_match", {str("(a*){10}"), w.letters}); }},
      {"regex", "_reg_match with groups", [](World&) {
         return callOf("_reg_match", {str("([a-z]+)@([a-z]+)\\.(com|org)"), str("write to someone@example.org")});
       }},
      {"regex", "_reg_match (.).* over 4 KiB", [](World& w) { return callOf("_reg_match", {str("(.).*"), w.letters}); }},
      {"regex", "_reg_match ((a)|b)+", [](World&) { return callOf("_reg_match", {str("((a)|b)+"), str("abab")}); }},
      // Blinded construction.
      {"blinded", "_construct_blinded_dictionary of a 2,000-entry constant",
       [blindPaths](World& w) { return callOf("_construct_blinded_dictionary", {w.many, blindPaths}); }},
      {"blinded", "_construct_blinded_dictionary of a tree constant",
       [treePaths](World& w) { return callOf("_construct_blinded_dictionary", {w.tree, treePaths}); }},
      // Dictionaries.
      {"dictionaries", "_count of 2,000 entries", [](World& w) { return callOf("_count", {w.many}); }},
      {"dictionaries", "_has of a tree constant", [](World& w) { return callOf("_has", {w.tree, str("meta")}); }},
      {"dictionaries", "union of a global and a constant",
       [](World& w) { return tree::node<EN_SetCombinator>(global("g_many"), c(w.many)); }},
      {"dictionaries", "insert into 2,000 entries",
       [](World& w) { return tree::node<EN_AppendOne>(c(w.many), c(integer(-1)), c(w.tree)); }},
      // Printing.
      {"printing", "_str of an integer", [](World&) { return callOf("_str", {integer(42)}); }},
      {"printing", "_str of a 2-deep list constant", [](World& w) { return callOf("_str", {w.pair}); }},
      {"printing", "_str of a tree constant", [](World& w) { return callOf("_str", {w.tree}); }},
      {"printing", "_str of a global list", [](World&) { return callOfNodes("_str", {global("g_pair")}); }},
      {"printing", "_str of 250 levels", [](World& w) { return callOf("_str", {w.deep}); }},
      {"printing", "_print of a 2-deep list constant", [](World& w) { return callOf("_print", {w.pair}); }},
      {"printing", "_print of a text", [](World&) { return callOf("_print", {str("hello")}); }},
      // The walkers over a value shared along 2^40 paths, and over deep values.
      {"walkers", "_write of a chain of 40 [x, x]", [](World& w) { return callOf("_write", {w.chain}); }},
      {"walkers", "_typeof and _count of a chain of 40 [x, x]",
       [](World& w) { return binary(callOf("_typeof", {w.chain}), callOfNodes("_str", {callOf("_count", {w.chain})}), OP_ADD); }},
      {"walkers", "_to_json of a chain of 40 [x, x] (refused)", [](World& w) { return callOf("_to_json", {w.chain}); }},
      {"walkers", "_str of a chain of 10 [x, x]", [](World& w) { return callOf("_str", {w.smallChain}); }},
      {"walkers", "chain of 40 [x, x] == a chain of 40 [x, x]",
       [](World& w) { return binary(c(w.chain), c(hostile::sharedChain(40, integer(1))), OP_EQ); }},
      {"walkers", "_value_id of 250 levels", [](World& w) { return callOf("_value_id", {w.deep}); }},
      {"walkers", "_write of 250 levels", [](World& w) { return callOf("_write", {w.deep}); }},
      // Nested packets.
      {"packets", "a nested ledger's request",
       [](World&) { return hostile::requestWith(hostile::newLedger(), "add", integer(3)); }},
  };
}

// The battery, made once per process.
const std::vector<Program>& battery() {
  static const std::vector<Program>* made = new std::vector<Program>(programs());
  return *made;
}

// A budget of steps and of memory.
struct Budget {
  uint64_t steps = tarvo::kEvaluationStepBudget;
  uint64_t memory = kWideMemory;
};

struct Request {
  uint32_t program = 0;
  Budget budget;
};

// How a run ended: its result shown (or the log of its failure) and the result's byte form,
// each kept whole up to a bound and otherwise as its length and a checksum.
struct Outcome {
  bool ran = false;
  std::string shown;
  std::string form;
  uint64_t steps = 0;
  uint64_t peak = 0;
};

std::string digestOf(const std::string& s) {
  constexpr size_t kKept = 600;
  if (s.size() <= kKept) return s;
  uint64_t h = 1469598103934665603ull;
  for (unsigned char ch : s) h = (h ^ ch) * 1099511628211ull;
  char tail[64];
  std::snprintf(tail, sizeof tail, "... (%zu bytes, checksum %016llx)", s.size(), static_cast<unsigned long long>(h));
  return s.substr(0, kKept) + tail;
}

// The value's byte form in hexadecimal, made outside any run.
std::string byteFormOf(const RTElement& value) {
  const tarvo::basic_string<unsigned char> bytes = hostile::byteForm(value).getBinary();
  const tarvo::basic_string<char> hex = HexPrint(bytes.raw_data(), bytes.length().v());
  return std::string(hex.raw_data() == nullptr ? "" : hex.raw_data(), hex.length().v());
}

// The request run on a packet holding the world's globals.
Outcome run(const Request& request) {
  World& w = world();
  clearErrorState();
  EvaluationLimits& limits = EvaluationLimits::instance();
  limits.setForTesting(tarvo::kMaxEvaluationDepth, request.budget.steps);
  limits.setMemoryBudgetForTesting(request.budget.memory);
  Outcome o;
  {
    Packet packet;
    w.fill(packet);
    // Loaded as a unit: its own constants hashed before the run, as in every process.
    const H root = battery().at(request.program).make(w);
    units::make("run-history", root);
    clearErrorState();
    EvalContext context(packet, true);
    FlagStack::FlagStackGuard scope;
    RTElement out;
    o.ran = TreeEvaluator::evaluate(context, root, out) && !FlagStack::instance().m_errorPending;
    o.steps = limits.budget() - limits.remaining();
    o.peak = limits.memoryPeak();
    if (o.ran) {
      const tarvo::basic_string<char> shown = out.Visualize(false);
      o.shown = digestOf(std::string(shown.raw_data() == nullptr ? "" : shown.raw_data(), shown.length().v()));
      o.form = digestOf(byteFormOf(out));
    } else {
      o.shown = digestOf(logText());
    }
  }
  clearErrorState();
  return o;
}

// ---- the serving process and its children ---------------------------------------------

// All n bytes through transfer (read or write), false when it ends or fails first.
template <typename Transfer, typename Byte>
bool whole(Transfer transfer, int fd, Byte* p, size_t n) {
  while (n > 0) {
    const ssize_t k = transfer(fd, p, n);
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

bool writeAll(int fd, const void* data, size_t n) { return whole(::write, fd, static_cast<const char*>(data), n); }
bool readAll(int fd, void* data, size_t n) { return whole(::read, fd, static_cast<char*>(data), n); }

bool writeText(int fd, const std::string& s) {
  const uint64_t n = s.size();
  return writeAll(fd, &n, sizeof n) && writeAll(fd, s.data(), n);
}

bool readText(int fd, std::string& s) {
  uint64_t n = 0;
  if (!readAll(fd, &n, sizeof n) || n > (uint64_t(1) << 20)) return false;
  s.resize(n);
  return readAll(fd, s.data(), n);
}

bool writeOutcome(int fd, const Outcome& o) {
  const uint64_t numbers[3] = {o.ran, o.steps, o.peak};
  return writeAll(fd, numbers, sizeof numbers) && writeText(fd, o.shown) && writeText(fd, o.form);
}

bool readOutcome(int fd, Outcome& o) {
  uint64_t numbers[3];
  if (!readAll(fd, numbers, sizeof numbers)) return false;
  o.ran = numbers[0] != 0;
  o.steps = numbers[1];
  o.peak = numbers[2];
  return readText(fd, o.shown) && readText(fd, o.form);
}

// Answers each request read from in with its outcome on out until in ends: each in a child
// of its own when fresh, else one after the other here.
[[noreturn]] void serve(int in, int out, bool fresh) {
  world();
  battery();
  Request request;
  while (readAll(in, &request, sizeof request)) {
    if (!fresh) {
      if (!writeOutcome(out, run(request))) break;
      continue;
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      const Outcome o = run(request);
      _exit(writeOutcome(out, o) ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      Outcome died;
      died.shown = "the run's process died, wait status " + std::to_string(status);
      if (!writeOutcome(out, died)) break;
    }
  }
  _exit(0);
}

// A serving process and its pipes.
struct Server {
  pid_t pid = -1;
  int in = -1;   // requests to it
  int out = -1;  // outcomes from it

  // The outcomes of requests, in order.
  std::vector<Outcome> ask(const std::vector<Request>& requests) {
    std::vector<Outcome> outcomes;
    for (const Request& r : requests) {
      // One at a time: outcomes may outgrow a pipe's buffer.
      Outcome o;
      if (!writeAll(in, &r, sizeof r) || !readOutcome(out, o)) {
        o = Outcome();
        o.shown = "the serving process stopped answering";
      }
      outcomes.push_back(o);
    }
    return outcomes;
  }

  ~Server() {
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    if (pid > 0) {
      int status = 0;
      waitpid(pid, &status, 0);
    }
  }
};

// A server in a child of this process, which runs body(requests, outcomes) on the far ends
// of the two pipes, its output to nothing.
void start(Server& server, const std::function<void(int, int)>& body) {
  int requests[2], outcomes[2];
  ASSERT_EQ(pipe(requests), 0);
  ASSERT_EQ(pipe(outcomes), 0);
  std::fflush(nullptr);
  server.pid = fork();
  ASSERT_GE(server.pid, 0);
  if (server.pid == 0) {
    close(requests[1]);
    close(outcomes[0]);
    if (FILE* sink = std::freopen("/dev/null", "w", stdout)) (void)sink;
    body(requests[0], outcomes[1]);
    _exit(127);
  }
  close(requests[0]);
  close(outcomes[1]);
  server.in = requests[1];
  server.out = outcomes[0];
}

// A server that first runs history.
void startAfter(Server& server, const std::function<void()>& history) {
  start(server, [&](int in, int out) {
    world();
    history();
    serve(in, out, false);
  });
}

// A server in a new process of this program, which has run nothing.
void startFresh(Server& server) {
  const ::testing::TestInfo& test = *::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + test.test_suite_name() + "." + test.name();
  start(server, [&](int in, int out) {
    setenv(kServeVariable, (std::to_string(in) + "," + std::to_string(out)).c_str(), 1);
    char* const argv[] = {const_cast<char*>("run_history"), const_cast<char*>(filter.c_str()), nullptr};
    execve("/proc/self/exe", argv, environ);
  });
}

// ---- histories ------------------------------------------------------------------------

void runAll(const std::vector<Request>& requests) {
  for (const Request& r : requests) run(r);
}

std::vector<Request> everyProgramAt(Budget budget, bool reversed = false) {
  std::vector<Request> all;
  const uint32_t n = uint32_t(battery().size());
  for (uint32_t i = 0; i < n; ++i) all.push_back({reversed ? n - 1 - i : i, budget});
  return all;
}

std::vector<Request> programsNamed(const std::vector<std::string>& names, Budget budget) {
  std::vector<Request> chosen;
  for (uint32_t i = 0; i < battery().size(); ++i)
    for (const std::string& name : names)
      if (name == battery()[i].name) chosen.push_back({i, budget});
  return chosen;
}

struct History {
  const char* name;
  std::function<void()> run;
};

std::vector<History> histories() {
  return {
      {"one _str of an integer", [] { runAll(programsNamed({"_str of an integer"}, Budget())); }},
      {"every program first, in reverse order", [] { runAll(everyProgramAt(Budget(), true)); }},
      {"every program at 128 MiB", [] { runAll(everyProgramAt({tarvo::kEvaluationStepBudget, uint64_t(128) << 20})); }},
      {"caches filled (S256 ids, hash trees, long regex runs, blinded construction at 128 MiB)",
       [] {
         runAll(programsNamed({"_value_id_custom S256 of a 2-deep list constant", "_value_id_custom S256 of a tree constant",
                               "_value_id_custom S256 of a 2,000-entry constant", "_value_id_custom S256 of a chain of 40 [x, x]",
                               "_value_id_custom S256 of a global list", "_value_id_custom S256 of a global 1,000-entry dictionary",
                               "_value_hash_tree of a tree constant", "_reg_match (a*){10} over 4 KiB",
                               "_reg_match (.).* over 4 KiB", "_construct_blinded_dictionary of a 2,000-entry constant",
                               "_construct_blinded_dictionary of a tree constant"},
                              {tarvo::kEvaluationStepBudget, uint64_t(128) << 20}));
       }},
      {"every program refused by memory (8 KiB)", [] { runAll(everyProgramAt({tarvo::kEvaluationStepBudget, 8 << 10})); }},
      {"every program refused by steps (40)", [] { runAll(everyProgramAt({40, kWideMemory})); }},
  };
}

std::string describe(const Budget& b) {
  return std::to_string(b.steps) + " steps, " + std::to_string(b.memory) + " bytes";
}

std::string differences(const Outcome& fresh, const Outcome& here) {
  std::string d;
  if (fresh.ran != here.ran) d += std::string("\n  ended: fresh ") + (fresh.ran ? "ok" : "failed") + ", here " + (here.ran ? "ok" : "failed");
  if (fresh.steps != here.steps) d += "\n  steps: fresh " + std::to_string(fresh.steps) + ", here " + std::to_string(here.steps);
  if (fresh.peak != here.peak) d += "\n  memory peak: fresh " + std::to_string(fresh.peak) + ", here " + std::to_string(here.peak);
  if (fresh.shown != here.shown) d += "\n  result: fresh \"" + fresh.shown + "\"\n          here \"" + here.shown + "\"";
  if (fresh.form != here.form) d += "\n  byte form: fresh " + fresh.form + "\n             here " + here.form;
  return d;
}

TEST(RunHistory, EveryRequestEndsAsInAFreshProcessAfterEveryHistory) {
  if (const char* fds = std::getenv(kServeVariable)) {
    int in = -1, out = -1;
    if (std::sscanf(fds, "%d,%d", &in, &out) != 2) _exit(2);
    serve(in, out, true);
  }
  const std::vector<Program>& programs = battery();
  world();
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
  Server fresh;
  startFresh(fresh);
  ASSERT_GT(fresh.pid, 0);

  // Each program at a wide budget, then at the steps and the peak its fresh run used and
  // one under each.
  std::vector<Request> requests = everyProgramAt(Budget());
  const std::vector<Outcome> wide = fresh.ask(requests);
  for (uint32_t i = 0; i < programs.size(); ++i) {
    ASSERT_FALSE(wide[i].shown.starts_with("the ")) << programs[i].name << ": " << wide[i].shown;
    const Outcome& o = wide[i];
    if (o.steps > 1) requests.push_back({i, {o.steps - 1, kWideMemory}});
    if (o.peak > 1) requests.push_back({i, {tarvo::kEvaluationStepBudget, o.peak - 1}});
  }
  std::vector<Outcome> baseline = wide;
  const std::vector<Request> tight(requests.begin() + long(programs.size()), requests.end());
  for (const Outcome& o : fresh.ask(tight)) baseline.push_back(o);

  size_t differing = 0, pairs = 0;
  for (const History& history : histories()) {
    Server after;
    startAfter(after, history.run);
    ASSERT_GT(after.pid, 0);
    const std::vector<Outcome> outcomes = after.ask(requests);
    for (size_t i = 0; i < requests.size(); ++i) {
      ++pairs;
      const std::string d = differences(baseline[i], outcomes[i]);
      if (d.empty()) continue;
      ++differing;
      const Program& p = programs[requests[i].program];
      ADD_FAILURE() << p.family << ": " << p.name << " at " << describe(requests[i].budget) << ", after " << history.name
                    << " (then the requests before it)" << d;
    }
  }
  std::printf("%zu programs, %zu requests, %zu histories: %zu of %zu pairs differ\n", programs.size(), requests.size(),
              histories().size(), differing, pairs);
}

}  // namespace
