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
  const char* needle;  // text on the line; "" for every line of the file
  Why why;
  const char* reason;
  const char* proof = nullptr;  // kHeld: text the file holds with the container
};

// Every standard container in src/, by file and by the text of its line.
const std::vector<Listed>& listed() {
  static const std::vector<Listed> list = {
      // The add-on and the facade run on the host's side of a run: what they hold is the
      // host's (messages, the values and packets it keeps), never a run's.
      {"binding/", "", Why::kHost, "the add-on: the host's calls, outside any run"},
      {"eval/tarvo_wrap", "", Why::kHost, "the facade: the host's calls, outside any run"},
      // The pattern matcher's files (another branch's): the matcher holds its lists through
      // the HeldMemory its caller passes; the reader's tree is bounded by the pattern's cost.
      {"eval/primitives/regex_match", "", Why::kHeld, "the matcher's lists, held through the caller's HeldMemory",
       "holdUpTo"},
      {"eval/primitives/regex_syntax", "", Why::kBounded, "a pattern's tree, its nodes bounded with the pattern's cost"},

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
      {"general/bech32.", "", Why::kBounded, "texts of at most 90 characters, checked before any is made"},
      {"general/captured_text.", "", Why::kHost,
       "the host's capture of printed text: a run pays for what it prints where it prints it"},
      {"domains/primitives.", "", Why::kHost, "the built-in function table, filled at start-up; a grab's name "
                                              "comes from the code the host loaded"},
      {"eval/eval_unit.cpp", "", Why::kHost,
       "loading and saving units by the host; a unit's name in a message is the loaded code's"},
      {"eval/unit_check.cpp", "", Why::kHost, "the check of a unit the host loads"},
      {"eval/external_filter.", "", Why::kMessage, "a domain's name in a refusal"},
      {"general/serialization/s_streamer.h", "isAllowedDomain", Why::kMessage, "no refusal: an empty text"},
      {"general/serialization/s_core.h", "m_soleSeen", Why::kDebug, "an assertion build's check of sole objects"},
      {"general/native_stack.", "refusal", Why::kMessage, "a fixed text"},
      {"general/shown_value.", "", Why::kHost, "escapedText: file paths and unit names, the host's"},
      {"general/containers/tarvo_string_impl.h", "const std::string& s", Why::kHost, "a constructor from the host's text"},
      {"eval/tree_evaluator.cpp", "", Why::kMessage, "a failed run's message: the log's text"},
      {"eval/transaction.cpp", "refused", Why::kMessage, "the names of refused domains"},
      {"eval/call_context.cpp", "", Why::kDebug, "debugPrint, a debugging aid"},
      {"eval/packet_bytes.cpp", "std::string", Why::kMessage, "the writer's limit message: the log's text"},
      {"eval/primitives/value_bytes.cpp", "log", Why::kMessage, "the log's text"},
      {"general/merkle_set_impl.h", "std::string", Why::kDebug, "the trie's debugging print"},
      {"general/merkle_set_impl.h", "std::vector<Item> stack", Why::kDebug, "the trie's debugging print"},
      {"general/tidbit_vector.cpp", "", Why::kDebug, "a digit vector's debugging print"},

      {"general/merkle_set_impl.h", "m_spill", Why::kHeld,
       "a walk's path past its inline frames (a release's unheld: it cannot stop halfway)", "reserveFor(m_spill"},
      {"general/merkle_set_impl.h", "sound", Why::kHeld, "a validation's sound nodes", "reserveFor(sound"},
      {"eval/packet_bytes.cpp", "compared", Why::kHeld, "the dictionaries a write's admission compared",
       "roomForOneIn(change.compared"},
      {"eval/primitives/blinded_construction.cpp", "", Why::kHeld,
       "prefix names of 32 bytes, and a reveal map per prefix held as it is made", "m_heldMaps.add(kNode)"},
      {"eval/primitives/crypto_encoding_primitives.cpp", "converted", Why::kHeld,
       "_rlp_encode's dictionaries converted, one entry per distinct dictionary", "held.roomForOneIn(converted)"},
      {"eval/primitives/crypto_encoding_primitives.cpp", "std::deque<Level>", Why::kBounded,
       "_rlp_encode's open levels: at most kRLPMaxDepth"},
      {"eval/primitives/crypto_encoding_primitives.cpp", "std::basic_string<unsigned char> out", Why::kHeld,
       "a Base58Check payload with its checksum", "held.add(length + 4)"},
      {"eval/primitives/crypto_encoding_primitives.cpp", "std::", Why::kBounded,
       "Bech32 texts of at most 90 characters and their bytes"},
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

TEST(StandardContainersLint, EveryContainerOnARunsPathIsHeldOrListed) {
  // The standard containers that allocate as they grow (std::string_view and the like do not).
  const std::regex container(
      R"(\bstd::(vector|deque|list|forward_list|map|multimap|set|multiset|unordered_map|unordered_set|)"
      R"(unordered_multimap|unordered_multiset|basic_string|string|wstring|ostringstream|istringstream|)"
      R"(stringstream|basic_ostringstream|basic_stringstream|queue|priority_queue|stack)\b)");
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
      if (code.find("std::") == std::string::npos || !std::regex_search(code, container)) continue;
      ++seen;
      const Listed* match = nullptr;
      for (const Listed& l : listed()) {
        if (startsWith(file, l.file) && code.find(l.needle) != std::string::npos) {
          match = &l;
          break;
        }
      }
      const std::string where = file + ":" + std::to_string(number) + ": " + code;
      if (match == nullptr) {
        unlisted.push_back(where);
        continue;
      }
      used.insert(match);
      if (match->why == Why::kHeld && held.find(match->proof) == std::string::npos) unproven.push_back(where);
      if (match->why == Why::kOpen) open.push_back(where + "  -- " + match->reason);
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
