// The per-walk memo of windows: entries survive growth, windows differing in any part are
// apart, buffers stay alive while remembered and go when the memo does, and a refused
// allocation leaves what was remembered.
#include "general/containers/window_memo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "general/containers/tarvo_string_impl.h"
#include "support/allocator_scope.h"
#include "support/error_state.h"
#include "support/recording_allocator.h"

namespace {

using Text = tarvo::basic_string<char>;
using U = tarvo::int_e<unsigned int>;
using Memo = tarvo::WindowMemo<uint32_t>;
using WindowMemoTest = ErrorStateTest;
bool failed() { return FlagStack::instance().m_errorPending; }

Text text(const std::string& s) { return Text(s, tarvo::allocator()); }

TEST_F(WindowMemoTest, EveryPartOfAWindowCountsAndGrowthKeepsEntries) {
  std::vector<Text> buffers;
  for (int i = 0; i < 40; ++i) buffers.push_back(text(std::string(100, char('a' + i % 26))));
  Memo memo;
  uint32_t value = 0;
  // 40 buffers x 5 starts x 5 lengths x 2 tags: well past the first table of 64 slots.
  for (const Text& b : buffers)
    for (uint32_t start = 0; start < 5; ++start)
      for (uint32_t length = 1; length <= 5; ++length)
        for (uint32_t tag = 0; tag < 2; ++tag) ASSERT_TRUE(memo.remember({b.bufferObject(), start, length, tag}, value++));
  EXPECT_EQ(memo.size(), 2000u);
  value = 0;
  for (const Text& b : buffers)
    for (uint32_t start = 0; start < 5; ++start)
      for (uint32_t length = 1; length <= 5; ++length)
        for (uint32_t tag = 0; tag < 2; ++tag) {
          const uint32_t* found = memo.find({b.bufferObject(), start, length, tag});
          ASSERT_NE(found, nullptr);
          EXPECT_EQ(*found, value++);
        }
  EXPECT_EQ(memo.find({buffers[0].bufferObject(), 5, 1, 0}), nullptr);
  EXPECT_EQ(memo.find({buffers[0].bufferObject(), 0, 6, 0}), nullptr);
  EXPECT_EQ(memo.find({buffers[0].bufferObject(), 0, 1, 2}), nullptr);
  // The first value stays.
  EXPECT_TRUE(memo.remember({buffers[0].bufferObject(), 0, 1, 0}, 77));
  EXPECT_EQ(*memo.find({buffers[0].bufferObject(), 0, 1, 0}), 0u);
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(WindowMemoTest, ABufferLivesWhileRememberedAndNoLonger) {
  const Text s = text(std::string(80, 'x'));
  const tarvo::RefCountable* buffer = s.bufferObject();
  {
    Memo memo;
    ASSERT_TRUE(memo.remember({buffer, 0, 80, 0}, 1));
    ASSERT_TRUE(memo.remember({buffer, 1, 79, 0}, 2));
    ASSERT_TRUE(memo.remember({buffer, 1, 79, 0}, 3));
    // One reference per entry: its address cannot name a newer buffer meanwhile.
    EXPECT_EQ(buffer->refCount(), 3);
  }
  EXPECT_EQ(buffer->refCount(), 1);
}

TEST_F(WindowMemoTest, ARefusedGrowthKeepsWhatWasRemembered) {
  RecordingAllocator* refusing = new RecordingAllocator();
  tarvo::allocator hold(refusing);
  const Text keep = text(std::string(70, 'k'));
  Memo memo;
  {
    AllocatorScope scope(refusing);
    ASSERT_TRUE(memo.remember({keep.bufferObject(), 0, 70, 0}, 5));
  }
  std::vector<Text> more;
  for (int i = 0; i < 32; ++i) more.push_back(text(std::string(70, 'm')));
  refusing->m_refuse = true;
  bool refused = false;
  for (const Text& t : more) {
    if (!memo.remember({t.bufferObject(), 0, 70, 0}, 6)) {
      refused = true;
      break;
    }
  }
  EXPECT_TRUE(refused);
  EXPECT_TRUE(failed());
  EXPECT_NE(logText().find("Recording allocator refused"), std::string::npos) << logText();
  ASSERT_NE(memo.find({keep.bufferObject(), 0, 70, 0}), nullptr);
  EXPECT_EQ(*memo.find({keep.bufferObject(), 0, 70, 0}), 5u);
}

}  // namespace
