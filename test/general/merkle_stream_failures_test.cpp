// The failure convention of the Merkle stream forms: the notes a reading failure leaves on
// its way out of a dictionary-style set (innermost first), none under evaluation, exception
// and flow-control errors, and one barrier note for a stream entered with an error pending.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "general/merkle_set_standard_stream.h"
#include "general/string_merkle_set_stream.h"
#include "streamed_test_entry.h"
#include "support/streamer_support.h"

namespace {

using namespace stream_test;
using merkle_test::Entry;
using merkle_test::entry;
using Contents = MerkleSetStandard<tarvo::ConstHandle<Entry>, MerkleTraitsRefCounted<Entry>>;

const Keyword& K(kw::Entry e) { return kw::get(e); }

// A set under Contents, as a dictionary's record holds it.
struct Dictionary {
  Contents contents;
  template <typename S>
  void doStream(S& s) const {
    s.template process<Contents>(contents, K(kw::Contents), false);
  }
  template <typename S>
  void doStream(S& s) {
    s.template process<Contents>(contents, K(kw::Contents), false);
  }
};

Dictionary dictionary(const std::vector<std::pair<std::string, int>>& entries) {
  Dictionary d;
  for (const auto& [key, value] : entries) d.contents = d.contents.Insert(entry(key, value));
  return d;
}

// The lines of the log from the first that contains `from`.
std::vector<std::string> linesFrom(const std::string& from) {
  std::vector<std::string> lines;
  const std::string log = logText();
  size_t at = log.find(from);
  if (at == std::string::npos) return lines;
  at = log.rfind('\n', at);
  at = at == std::string::npos ? 0 : at + 1;
  while (at < log.size()) {
    const size_t end = log.find('\n', at);
    lines.push_back(log.substr(at, end - at));
    at = end == std::string::npos ? log.size() : end + 1;
  }
  return lines;
}

bool hasNote(const std::vector<std::string>& lines) {
  for (const std::string& l : lines)
    if (l.find(" note: ") != std::string::npos) return true;
  return false;
}

class MerkleStreamFailuresTest : public ErrorStateTest {};

// Element 2 of a Contents set fails to read: the notes name Member[2], the set's check
// after the element, the root record's check after its contents, and Contents; elements 3
// onward are not read.
TEST_F(MerkleStreamFailuresTest, AnElementFailingInsideContents) {
  const Dictionary d = dictionary({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}});
  Bytes bytes = writeTop<DataWriter>(d);
  ASSERT_FALSE(failed()) << logText();
  // Element 2's Value (3, 05 8F 05 03): its item type becomes a block.
  const std::string text = hex(bytes);
  const size_t at = text.find("05 8F 05 03");
  ASSERT_NE(at, std::string::npos);
  bytes[at / 3 + 2] = 0x07;
  Dictionary back;
  readTop<DataReader>(bytes, back);
  ASSERT_TRUE(failed());
  const std::vector<std::string> expected = {
      "While processing object Member__2",
      "general/merkle_set_standard:31 note: Error barrier was hit",
      "note: Error barrier was hit",
      "While processing object Contents",
  };
  const std::vector<std::string> lines = linesFrom("While processing object Member__2");
  size_t next = 0;
  for (const std::string& note : expected) {
    while (next < lines.size() && lines[next].find(note) == std::string::npos) ++next;
    ASSERT_LT(next, lines.size()) << note << "\n" << logText();
    ++next;
  }
  EXPECT_EQ(logText().find("Member/1[3]"), std::string::npos);
  EXPECT_TRUE(back.contents.empty());
}

TEST_F(MerkleStreamFailuresTest, NoNotesUnderEvaluationExceptionAndFlowControlErrors) {
  // An evaluation error, raised inside element 1.
  Dictionary d = dictionary({{"a", 1}});
  Dictionary back;
  readTop<DataReader>(writeTop<DataWriter>(dictionary({{"a", 1}, {"b", merkle_test::kRefusedValue}})), back);
  EXPECT_EQ(ErrorStack::instance().errorKind(), CError::EvalError) << logText();
  EXPECT_FALSE(linesFrom("EVAL_ERROR: entry refused by its value").empty()) << logText();
  EXPECT_FALSE(hasNote(linesFrom("EVAL_ERROR"))) << logText();

  // An exception: the front-end's exception error, with its one note naming the object.
  clearErrorState();
  const Bytes throwing = writeTop<DataWriter>(dictionary({{"a", 1}, {"b", merkle_test::kThrowingValue}}));
  readTop<DataReader>(throwing, back);
  EXPECT_EQ(ErrorStack::instance().errorKind(), CError::ExceptionError);
  const std::vector<std::string> lines = linesFrom("EXCEPTION_ERROR: entry refused by its reader");
  ASSERT_FALSE(lines.empty()) << logText();
  EXPECT_LE(lines.size(), 2u) << logText();
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_NE(lines[i].find("While processing object"), std::string::npos);

  // Flow control pending: nothing streamed, nothing logged, the flow control left as it was.
  clearErrorState();
  ErrorStack::instance().signalError<FakeBreak>("test", 1);
  const size_t logged = logText().size();
  const Bytes nothing = write<DataWriter>([&](DataWriter& s) {
    s.process(d, K(kw::Top), false);
    EXPECT_EQ(s.core().depth(), 1u);
  });
  EXPECT_TRUE(ErrorStack::instance().isErrorFlowControl());
  EXPECT_EQ(logText().size(), logged);
  (void)nothing;
}

TEST_F(MerkleStreamFailuresTest, EnteredWithAnAssertionPendingAddsOneNote) {
  StringMerkleSet<bool> map = StringMerkleSet<bool>().Insert(tarvo::basic_string<char>("x", tarvo::allocator()), true);
  ErrorStack::instance().signalError<CAssertFailed>("test", 1, "earlier failure");
  HasherCore core(Version1::V, HashType::BL2B);
  {
    Hasher s(core);
    const size_t notes = linesFrom("earlier failure").size();
    s.process(map, K(kw::Globals), false);
    const std::vector<std::string> lines = linesFrom("earlier failure");
    ASSERT_EQ(lines.size(), notes + 1) << logText();
    EXPECT_NE(lines.back().find("note: Error barrier was hit"), std::string::npos);
    EXPECT_NE(lines.back().find("s_streamer"), std::string::npos);
  }
  EXPECT_EQ(core.result(), HashCode::MissingHash0);  // nothing was fed
}

}  // namespace
