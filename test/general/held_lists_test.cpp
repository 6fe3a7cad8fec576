// Lists an operation grows inside a run are held before they grow (held_lists.h), and no
// standard container on a run's path escapes that: a lint over src/ lists every standard
// container the engine's sources name and fails on one that is neither held nor listed
// below with the reason it needs no holding.
#include "general/held_lists.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "support/error_state.h"

namespace {

constexpr uint64_t KiB = 1024;

class HeldListsTest : public ErrorStateTest {
 protected:
  void TearDown() override {
    EvaluationLimits::instance().setMemoryBudgetForTesting(tarvo::kEvaluationMemoryBudget);
    ErrorStateTest::TearDown();
  }
};

TEST_F(HeldListsTest, AListIsHeldBeforeItGrowsAndRefusedUnchanged) {
  // Room for a list of 1024 words and the one it left (12 KiB), not for the next doubling.
  EvaluationLimits::instance().setMemoryBudgetForTesting(13 * KiB);
  EvaluationRun run;
  EvaluationLimits& limits = EvaluationLimits::instance();
  std::vector<uint64_t> list;
  {
    run_budget::HeldLists held;
    for (int i = 0; i < 1000; ++i) {
      ASSERT_TRUE(held.reserveFor(list, 1));
      list.push_back(uint64_t(i));
    }
    // The list's one block is held, the blocks it left given back.
    EXPECT_EQ(limits.memoryHeld(), list.capacity() * sizeof(uint64_t));
    // The next doubling does not fit the budget: refused before the list moves.
    const size_t capacity = list.capacity(), size = list.size();
    EXPECT_TRUE(held.reserveFor(list, capacity - size));
    EXPECT_FALSE(held.reserveFor(list, capacity - size + 1));
    EXPECT_EQ(list.capacity(), capacity);
    EXPECT_EQ(list.size(), size);
    EXPECT_NE(logText().find("Evaluation memory limit exceeded"), std::string::npos) << logText();
  }
  EXPECT_EQ(limits.memoryHeld(), 0u);
}

TEST_F(HeldListsTest, ATableIsHeldAtLeastAtItsNodesAndBuckets) {
  EvaluationRun run;
  std::unordered_set<const void*> table;
  {
    run_budget::HeldLists held;
    for (uintptr_t i = 1; i <= 10000; ++i) {
      ASSERT_TRUE(held.roomForOneIn(table));
      table.insert(reinterpret_cast<const void*>(i));
    }
    // A node of the heap's (two words and its header) and a bucket each at the least.
    EXPECT_GE(EvaluationLimits::instance().memoryHeld(), table.size() * 32 + table.bucket_count() * 8);
  }
  EXPECT_EQ(EvaluationLimits::instance().memoryHeld(), 0u);
}

TEST_F(HeldListsTest, NothingIsCountedOutsideARun) {
  std::vector<char> text;
  run_budget::HeldLists held;
  EXPECT_TRUE(held.reserveFor(text, 1 << 20));
  EXPECT_GE(text.capacity(), size_t(1) << 20);
  EXPECT_EQ(EvaluationLimits::instance().memoryHeld(), 0u);
}

// ---- the lint -----------------------------------------------------------------------------

// Why a standard container needs no holding.
enum class Why {
  kHeld,     // held before it grows: `proof`, a hold naming it, is in the file or its twin (.h, .cpp)
  kBounded,  // sized by a constant or a fixed bound, whatever the input
  kMessage,  // the text of a message: the log's 8 KiB, a name cut short, a fixed text
  kHost,     // the host's side only (start-up, the add-on, loading units): outside any run
  kDebug,    // a debugging aid no run reaches (a trace, an assertion build's check)
  kOpen,     // grows with a run's input and is not yet held: named here so that it is seen
};

struct Listed {
  const char* file;    // relative to src/; a directory ends in '/'
  // Text on the line. A needle that names a container ("std::vector<int> parts") lets
  // through only the mentions it holds; a name ("m_stack") the whole line it is on.
  const char* needle;
  Why why;
  const char* reason;
  const char* proof = nullptr;  // kHeld: text the file holds with the container
};

constexpr const char* kMatch = "eval/primitives/regex_match";
constexpr const char* kMatchLists = "the matcher's lists, held through the caller's HeldMemory";
constexpr const char* kSyntax = "eval/primitives/regex_syntax";
constexpr const char* kSyntaxTree = "a pattern's tree, its nodes bounded with the pattern's cost";
constexpr const char* kBech32 = "Bech32 texts of at most 90 characters and their bytes";

// Every standard container in src/, by file and by the text of its line.
const std::vector<Listed>& listed() {
  static const std::vector<Listed> list = {
      // The add-on and the facade run on the host's side of a run: their texts and the lists
      // they hand to the host or take from it are the host's, never a run's.
      {"binding/", "std::string", Why::kHost, "the add-on's texts: arguments, messages, names"},
      {"binding/tarvo_js.cpp", "std::vector<napi_env>", Why::kHost, "the environments the module serves"},
      {"binding/tarvo_js.cpp", "std::vector<Napi::PropertyDescriptor> properties", Why::kHost,
       "a class's methods, at start-up"},
      {"binding/tarvo_js_packet.cpp", "std::vector<TW_Value> args", Why::kHost, "a call's arguments from the host"},
      {"binding/tarvo_js_packet.cpp", "std::vector<std::string> names", Why::kHost, "transaction names for the host"},
      {"binding/tarvo_js_tags.h", "std::vector<uintptr_t> old", Why::kHost, "the tag table's slots while it grows"},
      {"binding/tarvo_js_tags.h", "std::vector<uintptr_t> m_slots", Why::kHost, "the tag table's slots"},
      {"binding/tarvo_js_value.cpp", "std::vector<TW_Value> keys", Why::kHost, "a dictionary's keys for the host"},
      {"eval/tarvo_wrap", "std::string", Why::kHost, "the facade's texts: arguments and messages"},
      {"eval/tarvo_wrap", "std::vector<TW_Value>& out", Why::kHost, "GetKeys's answer, the host's"},
      {"eval/tarvo_wrap", "const std::vector<TW_Value>& args", Why::kHost, "a call's arguments, the host's"},
      {"eval/tarvo_wrap", "std::vector<std::string>& names", Why::kHost, "TransactionsList's answer, the host's"},
      {"eval/tarvo_wrap_calls.cpp", "std::vector<std::string> listed", Why::kHost, "the same names, gathered"},
      {"eval/tarvo_wrap_value.cpp", "std::vector<RTElement> keys", Why::kHost, "GetKeys's keys, gathered"},
      // The pattern matcher's files: the matcher holds its lists through the HeldMemory its
      // caller passes (the references and pointers name those lists); the reader's tree is
      // bounded by the pattern's cost.
      {kMatch, "std::vector<int> parts;", Why::kHeld, kMatchLists, "holdUpTo"},
      {kMatch, "std::vector<State> states", Why::kHeld, kMatchLists, "holdUpTo"},
      {kMatch, "std::vector<ByteSet> sets", Why::kHeld, kMatchLists, "holdUpTo"},
      {kMatch, "std::vector<Instance> instances", Why::kHeld, kMatchLists, "holdUpTo"},
      {kMatch, "std::vector<uint32_t> predStart, preds", Why::kHeld, kMatchLists, "holdUpTo"},
      {kMatch, "std::vector<Node> nodes", Why::kHeld, kMatchLists, "holdUpTo"},
      {kMatch, "std::vector<uint32_t> seen", Why::kHeld, kMatchLists, "holdUpTo"},
      {kMatch, "std::vector<int> mark", Why::kHeld, kMatchLists, "holdUpTo"},
      {kMatch, "std::vector<uint32_t> current, next, stack", Why::kHeld, kMatchLists, "holdUpTo"},
      {kMatch, "std::vector<uint32_t> fill(", Why::kHeld, kMatchLists, "holdUpTo"},
      {kMatch, "std::vector<int> parts, exits", Why::kHeld, kMatchLists, "holdUpTo"},
      {kMatch, "std::vector<Frame> frames", Why::kHeld, kMatchLists, "holdUpTo"},
      {kMatch, "std::vector<bool> m_zeroWidth, m_oneSet", Why::kHeld, kMatchLists, "holdUpTo"},
      {kMatch, "std::vector<uint64_t> m_states, m_instances", Why::kHeld, kMatchLists, "holdUpTo"},
      {kMatch, "std::vector<int> m_setOf", Why::kHeld, kMatchLists, "holdUpTo"},
      {kMatch, "std::vector<Task> tasks", Why::kHeld, kMatchLists, "holdUpTo"},
      {kMatch, "std::vector<uint64_t> finish", Why::kHeld, kMatchLists, "holdUpTo"},
      {kMatch, "std::vector<int> exits", Why::kHeld, kMatchLists, "holdUpTo"},
      {kMatch, "std::vector<Frame>& frames", Why::kHeld, kMatchLists, "holdUpTo"},
      // Emptied with their capacity at a run's end: nothing grows.
      {kMatch, "std::vector<Task>().swap(tasks)", Why::kHeld, kMatchLists, "holdUpTo"},
      {kMatch, "std::vector<uint64_t>().swap(finish)", Why::kHeld, kMatchLists, "holdUpTo"},
      {kMatch, "std::vector<int>().swap(exits)", Why::kHeld, kMatchLists, "holdUpTo"},
      {kMatch, "std::vector<uint32_t>* ", Why::kHeld, kMatchLists, "holdUpTo"},
      {kMatch, "std::vector<uint32_t>& ", Why::kHeld, kMatchLists, "holdUpTo"},
      {kMatch, "const std::vector<int>& ", Why::kHeld, kMatchLists, "holdUpTo"},
      {kMatch, "std::vector<int>& m_", Why::kHeld, kMatchLists, "holdUpTo"},
      {kMatch, "std::vector<Task>& m_tasks", Why::kHeld, kMatchLists, "holdUpTo"},
      {kMatch, "std::vector<uint64_t>& m_finish", Why::kHeld, kMatchLists, "holdUpTo"},
      {kMatch, "std::vector<T>& list", Why::kHeld, kMatchLists, "holdUpTo"},
      {kMatch, "std::vector<std::pair<long, long>>& ", Why::kHeld, "a match's group offsets, two per group",
       "holdUpTo"},
      {kSyntax, "std::vector<int> children", Why::kBounded, kSyntaxTree},
      {kSyntax, "std::vector<Node> nodes", Why::kBounded, kSyntaxTree},
      {kSyntax, "std::vector<Node> m_nodes", Why::kBounded, kSyntaxTree},
      {kSyntax, "std::vector<Node>& nodes", Why::kBounded, kSyntaxTree},
      {kSyntax, "std::vector<int> branches, items", Why::kBounded, kSyntaxTree},
      {kSyntax, "std::vector<int>& parts", Why::kBounded, kSyntaxTree},
      {kSyntax, "std::vector<uint64_t> m_cost", Why::kBounded, kSyntaxTree},
      {kSyntax, "std::vector<Frame> frames(1)", Why::kBounded, kSyntaxTree},
      {kSyntax, "std::vector<int> index(", Why::kBounded, kSyntaxTree},
      {kSyntax, "std::string& name", Why::kBounded, "a class name in brackets, at most its longest name"},
      {kSyntax, "std::string startName, endName", Why::kBounded, "the same names"},

      {"general/json_reader.h", "std::vector<uint32_t> slots", Why::kHeld, "a large object's key table",
       "m_held.add(size * sizeof(uint32_t))"},
      {"general/json_reader.cpp", "std::vector<uint32_t>& slots", Why::kHeld, "the same table",
       "m_held.add(size * sizeof(uint32_t))"},
      {"general/json_reader.h", "m_chunk", Why::kBounded, "kChunk (64 KiB), and only for a stream the host reads"},
      {"general/json_reader.h", "m_text", Why::kHeld, "a text gathered over chunks or escapes", "reserveFor(m_text"},
      {"general/json_reader.h", "m_levels", Why::kHeld, "the open levels", "reserveFor(m_levels"},
      {"general/json_reader.h", "m_keys", Why::kHeld, "the keys of the open objects", "reserveFor(m_keys"},
      {"eval/vorn_json.cpp", "pending", Why::kHeld, "an object's entries until it closes", "reserveFor(frame.pending"},
      {"eval/vorn_json.cpp", "m_small", Why::kHeld, "the small integers made", "reserveFor(m_small"},
      {"eval/vorn_json.cpp", "m_coded", Why::kHeld, "an object's key codes while sorted", "reserveFor(m_coded"},
      {"eval/vorn_json.cpp", "m_frames", Why::kBounded, "one frame per open container: at most kMaxValueDepth"},
      {"eval/vorn_json.cpp", "m_open", Why::kHeld, "the open dictionaries of an export", "reserveFor(m_open"},
      {"eval/vorn_json.cpp", "m_entries", Why::kHeld, "the entries gathered", "reserveFor(m_entries"},
      {"eval/vorn_json.cpp", "m_units", Why::kHeld, "the units of a gathering walk", "reserveFor(m_units"},
      {"general/json_writer.h", "std::vector<bool>", Why::kBounded, "a bit per open level: at most kMaxNesting"},

      {"domains/value_walk.h", "m_stack", Why::kHeld, "the walk's stack", "reserveFor(m_stack"},
      {"domains/value_walk.h", "m_seen", Why::kHeld, "the units met that can be met twice", "roomForOneIn(m_seen"},
      {"domains/print_admission.cpp", "m_frames", Why::kHeld, "the measurement's open parts", "reserveFor(m_frames"},
      {"domains/print_admission.cpp", "m_lists", Why::kHeld, "the open piece lists", "reserveFor(m_lists"},
      {"domains/print_admission.cpp", "m_known", Why::kHeld, "the parts measured", "roomForOneIn(m_known"},
      {"domains/domain_reference.cpp", "pairs", Why::kHeld, "bodies found alike in one comparison",
       "roomForOneIn(known.pairs"},
      {"general/rlp.cpp", "done", Why::kHeld, "the lists converted", "roomForOneIn(done"},
      {"general/rlp.cpp", "open", Why::kBounded, "one frame per open list: at most kRLPMaxDepth"},
      {"eval/tree/transactions.cpp", "terminated", Why::kHeld, "a series text ended for the hex reader",
       "held.add(uint64_t{series.length().v()} + 1)"},
      {"eval/tree/transactions.cpp", "std::string", Why::kMessage, "a nested run's failure: the log's text"},
      {"eval/primitives/basic_collection.cpp", "remainingTexts", Why::kHeld, "the texts of an abort",
       "reserveFor(text, part.length().v())"},
      {"eval/primitives/basic_collection.cpp", "std::string text;", Why::kHeld, "the same text",
       "reserveFor(text, part.length().v())"},
      {"eval/primitives/basic_collection.cpp", "const std::string& text", Why::kHeld, "the texts above, passed on",
       "held.add(texts.size() + kLine)"},
      {"eval/primitives/basic_collection.cpp", "std::string(text.raw_data()", Why::kHeld, "an abort's text copied",
       "held.add(uint64_t{text.length().v()} + 1)"},
      {"eval/primitives/basic_collection.cpp", "nullptr ? std::string() :", Why::kBounded, "the empty text"},
      {"eval/primitives/binary_access.cpp", "terminated", Why::kHeld, "a hex text ended for the reader",
       "held.holdUpTo(uint64_t{characters} + 1 + characters / 2)"},
      {"eval/primitives/binary_access.cpp", "std::basic_string<unsigned char> bytes", Why::kHeld,
       "the bytes read from it", "held.holdUpTo(uint64_t{characters} + 1 + characters / 2)"},
      {"eval/primitives/binary_access.cpp", "m_indent", Why::kBounded, "two blanks per open level of a byte form"},
      {"eval/primitives/binary_access.cpp", "m_line", Why::kHeld, "one line of the examination", "reserveFor(m_line"},
      {"eval/primitives/packet_identity.cpp", "terminated", Why::kHeld, "an identifier's text ended for the reader",
       "held.add(length + 1)"},
      {"eval/primitives/primitives_crypto_ed25519.cpp", "copy", Why::kHeld, "a seed text ended for the reader",
       "held.add(length + 1)"},
      {"eval/primitives/inspection.cpp", "m_entries", Why::kHeld, "compiled patterns by pattern, each held with its entry",
       "entry->held.add(entry->bytes)"},
      {"eval/primitives/inspection.cpp", "matches", Why::kBounded, "two offsets per group of the pattern"},

      {"domains/dictionary_visualization.cpp", "open", Why::kBounded, "one per open group: at most kMaxRenderNesting"},
      {"domains/dictionary_visualization.cpp", "m_groups", Why::kBounded, "the open groups: at most kMaxRenderNesting"},
      {"domains/dictionary_visualization.cpp", "m_tasks", Why::kBounded, "a few tasks per open group"},
      {"eval/transaction_boundary.cpp", "named", Why::kBounded, "each refused domain once: the domain table's size"},
      {"eval/transaction_boundary", "refused", Why::kBounded, "the names of those domains"},
      {"general/bech32.", "std::string", Why::kBounded, "texts of at most 90 characters, checked before any is made"},
      {"general/captured_text.", "std::string", Why::kHost,
       "the host's capture of printed text: a run pays for what it prints where it prints it"},
      {"domains/primitives.", "std::string", Why::kHost,
       "a built-in's name: the table's at start-up, a grab's from the code the host loaded"},
      {"domains/primitives.", "m_functions", Why::kHost, "the built-in function table, filled at start-up"},
      {"domains/primitives.", "m_fixedSteps", Why::kHost, "the built-ins' fixed charges, filled at start-up"},
      {"domains/primitives.", "m_names", Why::kHost, "the built-ins by name, filled at start-up"},
      {"eval/eval_unit.cpp", "std::string", Why::kHost,
       "loading and saving units by the host; a unit's name in a message is the loaded code's"},
      {"eval/eval_unit.cpp", "std::vector<unsigned char> bytes", Why::kHost, "a unit's bytes saved by the host"},
      {"eval/unit_check.cpp", "std::string", Why::kHost, "the check of a unit the host loads"},
      {"eval/external_filter.", "std::string", Why::kMessage, "a domain's name in a refusal"},
      {"general/serialization/s_streamer.h", "isAllowedDomain", Why::kMessage, "no refusal: an empty text"},
      {"general/serialization/s_core.h", "m_soleSeen", Why::kDebug, "an assertion build's check of sole objects"},
      {"general/native_stack.", "refusal", Why::kMessage, "a fixed text"},
      {"general/shown_value.", "std::string", Why::kHost, "escapedText: file paths and unit names, the host's"},
      {"general/containers/tarvo_string_impl.h", "const std::string& s", Why::kHost, "a constructor from the host's text"},
      {"eval/tree_evaluator.cpp", "std::string", Why::kMessage, "a failed run's message: the log's text"},
      {"eval/transaction.cpp", "refused", Why::kMessage, "the names of refused domains"},
      {"eval/call_context.cpp", "std::string", Why::kDebug, "debugPrint, a debugging aid"},
      {"eval/packet_bytes.cpp", "std::string", Why::kMessage, "the writer's limit message: the log's text"},
      {"eval/primitives/value_bytes.cpp", "log", Why::kMessage, "the log's text"},
      {"general/merkle_set_impl.h", "std::string", Why::kDebug, "the trie's debugging print"},
      {"general/merkle_set_impl.h", "std::vector<Item> stack", Why::kDebug, "the trie's debugging print"},
      {"general/tidbit_vector.cpp", "std::string", Why::kDebug, "a digit vector's debugging print"},

      {"general/merkle_set_impl.h", "m_spill", Why::kHeld,
       "a walk's path past its inline frames (a release's unheld: it cannot stop halfway)", "reserveFor(m_spill"},
      {"general/merkle_set_impl.h", "sound", Why::kHeld, "a validation's sound nodes", "reserveFor(sound"},
      {"eval/packet_bytes.cpp", "compared", Why::kHeld, "the dictionaries a write's admission compared",
       "roomForOneIn(change.compared"},
      {"eval/primitives/blinded_construction.cpp", "std::map<std::string, RevealMap> m_maps", Why::kHeld,
       "a reveal map per prefix, held as it is made", "m_heldMaps.add(kNode)"},
      {"eval/primitives/blinded_construction.cpp", "std::string", Why::kBounded, "prefix names: a 32-byte hash each"},
      {"eval/primitives/crypto_encoding_primitives.cpp", "converted", Why::kHeld,
       "_rlp_encode's dictionaries converted, one entry per distinct dictionary", "held.roomForOneIn(converted)"},
      {"eval/primitives/crypto_encoding_primitives.cpp", "std::deque<Level>", Why::kBounded,
       "_rlp_encode's open levels: at most kRLPMaxDepth"},
      {"eval/primitives/crypto_encoding_primitives.cpp", "std::basic_string<unsigned char> out", Why::kHeld,
       "a Base58Check payload with its checksum", "held.add(length + 4)"},
      {"eval/primitives/crypto_encoding_primitives.cpp", "stringOf(const std::string& text)", Why::kBounded, kBech32},
      {"eval/primitives/crypto_encoding_primitives.cpp", "binaryOf(const std::string& bytes)", Why::kBounded, kBech32},
      {"eval/primitives/crypto_encoding_primitives.cpp", "std::string text;", Why::kBounded, kBech32},
      {"eval/primitives/crypto_encoding_primitives.cpp", "std::string part, bytes;", Why::kBounded, kBech32},
  };
  return list;
}

std::filesystem::path sourceRoot() { return std::filesystem::path(TARVO_TEST_FIXTURES) / ".." / ".." / "src"; }

std::string contentsOf(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The standard containers that allocate as they grow (std::string_view and the like do not).
const std::regex& containerMention() {
  static const std::regex container(
      R"(\bstd::(vector|deque|list|forward_list|map|multimap|set|multiset|unordered_map|unordered_set|)"
      R"(unordered_multimap|unordered_multiset|basic_string|string|wstring|ostringstream|istringstream|)"
      R"(stringstream|basic_ostringstream|basic_stringstream|queue|priority_queue|stack)\b)");
  return container;
}

bool namesContainer(const std::string& text) { return std::regex_search(text, containerMention()); }

// The entry that lets through the mention of a container at offset at of a line of file (a
// path relative to src/, the line without its comment): the first entry of the file whose
// needle is on the line and, when the needle names a container, holds that mention.
const Listed* entryFor(const std::string& file, const std::string& code, size_t at) {
  for (const Listed& l : listed()) {
    if (!startsWith(file, l.file)) continue;
    const std::string needle = l.needle;
    const size_t first = code.find(needle);
    if (first == std::string::npos) continue;
    if (!namesContainer(needle)) return &l;
    for (size_t p = first; p != std::string::npos && p <= at; p = code.find(needle, p + 1))
      if (at < p + needle.size()) return &l;
  }
  return nullptr;
}

// The offsets of the container mentions on a line that no entry lets through.
std::vector<size_t> unlistedMentions(const std::string& file, const std::string& code) {
  std::vector<size_t> out;
  for (auto m = std::sregex_iterator(code.begin(), code.end(), containerMention()); m != std::sregex_iterator(); ++m)
    if (entryFor(file, code, size_t(m->position())) == nullptr) out.push_back(size_t(m->position()));
  return out;
}

// Every entry names the containers it lets through: a declaration or a container's kind, or
// a name that is on the line; never a whole file, nor every mention of "std::".
TEST(StandardContainersLint, EveryEntryNamesWhatItLetsThrough) {
  for (const Listed& l : listed()) {
    const std::string needle = l.needle;
    EXPECT_TRUE(namesContainer(needle) || (!needle.empty() && needle.find("std::") == std::string::npos))
        << l.file << " / \"" << needle << "\"";
  }
  // A new container beside listed ones, in a file whose other containers are listed, is
  // seen; the listed ones still pass.
  const struct {
    const char* file;
    const char* line;
    size_t unlisted;
  } cases[] = {
      {"eval/tarvo_wrap_value.cpp", "  std::string message;", 0},
      {"eval/tarvo_wrap_value.cpp", "  std::vector<RTElement> values;", 1},
      {"eval/tarvo_wrap_value.cpp", "  std::vector<std::string> texts;", 1},
      {"eval/tarvo_wrap.h", "  std::string Keys(std::vector<TW_Value>& out, std::set<int>& seen) const;", 1},
      {"binding/tarvo_js.cpp", "  std::map<std::string, napi_env> byName;", 1},
      {"eval/primitives/crypto_encoding_primitives.cpp", "  std::string text;", 0},
      {"eval/primitives/crypto_encoding_primitives.cpp", "  std::string hrp;", 1},
      {"eval/primitives/crypto_encoding_primitives.cpp", "  std::vector<uint8_t> words;", 1},
      {"eval/primitives/regex_match.cpp", "  std::vector<uint32_t> current, next, stack;", 0},
      {"eval/primitives/regex_match.cpp", "  std::vector<uint32_t> later;", 1},
      {"eval/primitives/regex_syntax.cpp", "  std::vector<Node> m_nodes;", 0},
      {"eval/primitives/regex_syntax.cpp", "  std::deque<int> pending;", 1},
      {"eval/primitives/blinded_construction.cpp", "  std::string prefix;", 0},
      {"eval/primitives/blinded_construction.cpp", "  std::vector<std::string> prefixes;", 1},
      {"general/captured_text.h", "  std::deque<std::string> m_parts;", 1},
      {"domains/primitives.h", "  std::vector<uint32_t> m_fixedSteps;", 0},
      {"domains/primitives.h", "  std::vector<uint32_t> m_other;", 1},
      {"eval/eval_unit.cpp", "  std::vector<unsigned char> bytes(out.size().v());", 0},
      {"eval/eval_unit.cpp", "  std::vector<char> spare(n);", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(unlistedMentions(c.file, c.line).size(), c.unlisted) << c.file << ": " << c.line;
}

TEST(StandardContainersLint, EveryContainerOnARunsPathIsHeldOrListed) {
  const std::filesystem::path root = sourceRoot();
  ASSERT_TRUE(std::filesystem::is_directory(root)) << root;
  std::set<const Listed*> used;
  std::vector<std::string> unlisted, unproven, open;
  size_t seen = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    const std::string file = std::filesystem::relative(entry.path(), root).generic_string();
    const std::string contents = contentsOf(entry.path());
    // A header's containers are often held in its source, and the other way round.
    std::filesystem::path twin = entry.path();
    twin.replace_extension(ext == ".h" ? ".cpp" : ".h");
    const std::string held = contents + (std::filesystem::exists(twin) ? contentsOf(twin) : std::string());
    std::istringstream lines(contents);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
      const std::string code = line.substr(0, line.find("//"));
      if (code.find("std::") == std::string::npos) continue;
      // Each mention on its own: an entry for one container on a line lets no other through.
      for (auto m = std::sregex_iterator(code.begin(), code.end(), containerMention()); m != std::sregex_iterator();
           ++m) {
        ++seen;
        const Listed* match = entryFor(file, code, size_t(m->position()));
        const std::string where = file + ":" + std::to_string(number) + ": " + code;
        if (match == nullptr) {
          unlisted.push_back(where + "  -- " + m->str());
          continue;
        }
        used.insert(match);
        if (match->why == Why::kHeld && held.find(match->proof) == std::string::npos) unproven.push_back(where);
        if (match->why == Why::kOpen) open.push_back(where + "  -- " + match->reason);
      }
    }
  }
  EXPECT_GT(seen, 100u) << "the lint reads " << root;
  for (const std::string& where : unlisted)
    ADD_FAILURE() << "a standard container neither held nor listed (hold it before it grows, see held_lists.h, "
                     "or list it here with its reason):\n  "
                  << where;
  for (const std::string& where : unproven) ADD_FAILURE() << "listed as held, but the hold is gone:\n  " << where;
  for (const Listed& l : listed())
    if (used.count(&l) == 0) ADD_FAILURE() << "listed, but names no container: " << l.file << " / " << l.needle;
  for (const std::string& where : open) std::printf("not yet held: %s\n", where.c_str());
}

}  // namespace
