/*
 * Checks a deque that keeps its elements in chunks of 16 and adds or drops a chunk as the size
 * crosses a multiple of 16. Single tests cover the error messages, stable element addresses,
 * resizing, copying and a refused allocation. A long random run then compares the deque with
 * std::deque, including whether a step should fail. Failing calls signal through the shared error
 * state, so that state is cleared before the next outcome is judged.
 */
#include "general/containers/tarvo_deque_impl.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>

#include "support/error_state.h"
#include "support/failure_elements.h"
#include "support/recording_allocator.h"

namespace {

using Size = tarvo::int_e<unsigned int>;
using StringDeque = tarvo::deque<std::string>;

class DequeTest : public ErrorStateTest {
 protected:
  // A fixture member, so it outlives the deques that the test bodies build from it.
  tarvo::allocator m_alloc;
};

TEST_F(DequeTest, EmptyDequeMessages) {
  StringDeque d(m_alloc);
  EXPECT_EQ(d.size(), Size(0u));
  EXPECT_EQ(d.__debug_chunk_count(), Size(0u));
  // A failing access still returns a usable reference, here to an empty string, and reports
  // through the log.
  EXPECT_EQ(d.back(), "");
  EXPECT_EQ(logText(), "EVAL_ERROR: deque is empty\n");
  clearErrorState();
  d.pop_back();
  EXPECT_EQ(logText(), "EVAL_ERROR: deque is empty\n");
  clearErrorState();
  EXPECT_EQ(d.at(Size(0u)), "");
  EXPECT_EQ(logText(), "EVAL_ERROR: deque index out of range\n");
}

TEST_F(DequeTest, ChunkBoundariesAt16And17) {
  StringDeque d(m_alloc);
  for (int i = 0; i < 16; ++i) d.push_back(std::to_string(i));
  EXPECT_EQ(d.__debug_chunk_count(), Size(1u));
  // Taken before the second chunk exists, to show that adding a chunk leaves the address of
  // element 15 alone.
  const std::string* last16 = &d.at(Size(15u));
  d.push_back("16");
  EXPECT_EQ(d.__debug_chunk_count(), Size(2u));
  EXPECT_EQ(d.at(Size(16u)), "16");
  EXPECT_EQ(&d.at(Size(15u)), last16);  // nothing moved
  EXPECT_EQ(d.back(), "16");
  EXPECT_EQ(static_cast<const StringDeque&>(d).at(Size(16u)), "16");
  (void)d.at(Size(17u));
  EXPECT_EQ(logText(), "EVAL_ERROR: deque index out of range\n");
  clearErrorState();

  d.pop_back();  // drops the second chunk
  EXPECT_EQ(d.__debug_chunk_count(), Size(1u));
  EXPECT_EQ(d.back(), "15");
  for (int i = 0; i < 16; ++i) d.pop_back();
  EXPECT_EQ(d.__debug_chunk_count(), Size(0u));
  EXPECT_EQ(d.size(), Size(0u));
  EXPECT_TRUE(logText().empty());
}

TEST_F(DequeTest, ResizeGrowsShrinksAndKeeps) {
  StringDeque d(m_alloc);
  d.resize(Size(20u), "x");
  EXPECT_EQ(d.size(), Size(20u));
  EXPECT_EQ(d.at(Size(19u)), "x");
  d.push_back("y");
  d.resize(Size(21u), "z");  // the current size: nothing happens
  EXPECT_EQ(d.back(), "y");
  d.resize(Size(3u), "z");
  EXPECT_EQ(d.size(), Size(3u));
  // Three elements fit in one chunk, so the shrink from 21 has to drop the second.
  EXPECT_EQ(d.__debug_chunk_count(), Size(1u));
  d.resize(Size(5u), d.at(Size(0u)));  // the fill value may be an element
  EXPECT_EQ(d.at(Size(4u)), "x");
  EXPECT_TRUE(logText().empty());
}

TEST_F(DequeTest, CopiesAreIndependent) {
  StringDeque d(m_alloc);
  for (int i = 0; i < 20; ++i) d.push_back(std::to_string(i));
  StringDeque copy(d);
  EXPECT_EQ(copy.size(), Size(20u));
  copy.at(Size(3u)) = "changed";
  copy.pop_back();
  EXPECT_EQ(d.at(Size(3u)), "3");
  EXPECT_EQ(d.size(), Size(20u));
  EXPECT_EQ(copy.at(Size(18u)), "18");
  d.at(Size(0u)) = "other";
  EXPECT_EQ(copy.at(Size(0u)), "0");
}

TEST_F(DequeTest, RefusedChunkLeavesTheDequeUnchanged) {
  auto* rec = new RecordingAllocator();
  tarvo::allocator handle(rec);
  StringDeque d(handle);
  for (int i = 0; i < 16; ++i) d.push_back("a");
  // Sixteen elements fill the first chunk, so the next push_back has to ask for a new one and
  // meets the refusal.
  rec->m_refuse = true;
  {
    FlagStack::FlagStackGuard guard;
    d.push_back("b");
    EXPECT_TRUE(FlagStack::instance().top());
  }
  rec->m_refuse = false;
  EXPECT_EQ(d.size(), Size(16u));
  EXPECT_EQ(d.__debug_chunk_count(), Size(1u));
  clearErrorState();
  d.push_back("b");
  EXPECT_EQ(d.back(), "b");
}

// Random operations against std::deque: contents and error outcomes.
TEST_F(DequeTest, ModelAgainstStdDeque) {
  std::mt19937 rng(3);
  StringDeque d(m_alloc);
  std::deque<std::string> model;
  for (int step = 0; step < 20000; ++step) {
    // The flag is compared after each step, so an error left from an earlier step would be taken
    // for this one's.
    clearErrorState();
    unsigned op = rng() % 6;
    std::string value = std::to_string(rng() % 100);
    bool failed = false;
    switch (op) {
      case 0:
      case 1:
        d.push_back(value);
        model.push_back(value);
        break;
      case 2:
        d.pop_back();
        if (model.empty()) {
          failed = true;
        } else {
          model.pop_back();
        }
        break;
      case 3: {
        // The range 0 to size + 1 includes two invalid indices, and adding 2 keeps the divisor
        // above zero when the model is empty.
        unsigned i = rng() % (model.size() + 2);
        const std::string& got = d.at(Size(i));
        if (i < model.size()) {
          EXPECT_EQ(got, model[i]);
        } else {
          failed = true;
        }
        break;
      }
      case 4: {
        const std::string& got = d.back();
        if (model.empty()) {
          failed = true;
        } else {
          EXPECT_EQ(got, model.back());
        }
        break;
      }
      case 5: {
        unsigned n = rng() % 60;
        d.resize(Size(n), value);
        model.resize(n, value);
        break;
      }
    }
    EXPECT_EQ(FlagStack::instance().m_errorPending, failed) << "step " << step;
    ASSERT_EQ(d.size(), Size(static_cast<unsigned>(model.size())));
    // Rounds up to whole chunks: 0 elements give 0, 16 give 31 / 16 = 1, and 17 give 32 / 16 = 2.
    ASSERT_EQ(d.__debug_chunk_count(), Size(static_cast<unsigned>((model.size() + 15) / 16)));
  }
  StringDeque copy(d);
  for (unsigned i = 0; i < model.size(); ++i) ASSERT_EQ(copy.at(Size(i)), model[i]);
}

TEST_F(DequeTest, EachFailingAccessHasItsOwnElement) {
  StringDeque d(m_alloc);
  const StringDeque& cd = d;
  // Three failing paths are compared: at, its const form and back. The const form returns a const
  // reference, so the cast is needed to put it in the same list.
  expectOwnFailureElements<std::string>("written", {[&]() -> std::string& { return d.at(Size(0u)); },
                                                    [&]() -> std::string& { return const_cast<std::string&>(cd.at(Size(0u))); },
                                                    [&]() -> std::string& { return d.back(); }});
}

}  // namespace
