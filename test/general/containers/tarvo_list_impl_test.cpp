/*
 * Drives a linked list of bytes through tail operations, iterators, splices and copies. An invalid
 * call does not throw: it leaves a message on the shared error stack and returns a usable value,
 * so the tests read the log right after a call and clear it before the next one. Fixture lists
 * share one allocator, which splicing requires; lists on a separate allocator serve to count
 * blocks, to refuse them or to provoke a mismatch. A long random run against std::list then checks
 * that the operations also hold up in combination.
 */
#include "general/containers/tarvo_list_impl.h"

#include <gtest/gtest.h>

#include <list>
#include <random>
#include <string>
#include <vector>

#include "support/allocator_scope.h"
#include "support/error_state.h"
#include "support/failure_elements.h"
#include "support/recording_allocator.h"

namespace {

using Size = tarvo::int_e<unsigned int>;
using ByteList = tarvo::list<unsigned char, Size>;

// Widens each byte to int so that the result compares directly with lists of plain numbers. The
// loop relies on iterator equality alone.
std::vector<int> contents(const ByteList& l) {
  std::vector<int> out;
  for (auto it = l.begin(); !(it == l.end()); ++it) out.push_back(*it);
  return out;
}

void fill(ByteList& l, std::initializer_list<int> values) {
  for (int v : values) l.push_back(static_cast<unsigned char>(v));
}

// Refuses every request after the first `left`.
class RefuseAfter final : public tarvo::IAllocatorBase {
 public:
  explicit RefuseAfter(int left) : m_left(left) {}

 protected:
  void* allocate_impl(uint64_t size) override {
    // The count drops after the comparison: with `left` 2, two requests see 2 and 1 and succeed,
    // and the third sees 0 and is refused. The error is signalled before null is returned, so the
    // caller finds the failure flagged.
    if (m_left-- <= 0) {
      ErrorStack::instance().signalError<CEvalError>("test", 0, "refused");
      return nullptr;
    }
    return std::malloc(size);
  }
  void deallocate_impl(void* block) override { std::free(block); }

 private:
  int m_left;
};

class ListTest : public ErrorStateTest {
 protected:
  // Lists built on this one handle have equal allocators, which lets them be spliced into each
  // other.
  tarvo::allocator m_alloc;
};

TEST_F(ListTest, TailOperationsAndTheirMessages) {
  ByteList l(m_alloc);
  l.push_back(1);
  // Without arguments the new element is zero, hence the 0 between 1 and 3 below.
  l.emplace_back();
  unsigned char three = 3;
  l.push_back(three);
  EXPECT_EQ(contents(l), (std::vector<int>{1, 0, 3}));
  EXPECT_EQ(l.back(), 3);
  l.pop_back();
  l.pop_back();
  l.pop_back();
  EXPECT_TRUE(l.empty());
  EXPECT_EQ(l.size(), Size(0u));
  EXPECT_TRUE(l.begin() == l.end());
  EXPECT_TRUE(logText().empty());

  // On an empty list back() still returns a readable element, with value 0, and reports the misuse
  // through the log.
  EXPECT_EQ(l.back(), 0);
  EXPECT_EQ(logText(), "EVAL_ERROR: back() called on empty list\n");
  clearErrorState();
  l.pop_back();
  EXPECT_EQ(logText(), "EVAL_ERROR: pop_back() called on empty list\n");
}

TEST_F(ListTest, IteratorMessages) {
  ByteList a(m_alloc);
  fill(a, {7});
  ByteList b(m_alloc);
  auto it = a.begin();
  // Stepping off the last element reaches the end silently; only the step after that is an error.
  ++it;
  EXPECT_TRUE(it == a.end());
  EXPECT_TRUE(logText().empty());
  ++it;
  EXPECT_EQ(logText(), "EVAL_ERROR: Attempt to increment nullptr iterator\n");
  clearErrorState();
  // `it` is still at the end here, since the failed increment did not move it to an element.
  EXPECT_EQ(*it, 0);
  EXPECT_EQ(logText(), "EVAL_ERROR: Attempt to dereference nullptr iterator\n");
  clearErrorState();
  // End positions of different lists are not interchangeable: comparing them yields false and a
  // message.
  EXPECT_FALSE(a.end() == b.end());
  EXPECT_EQ(logText(), "EVAL_ERROR: Attempt to compare iterators from different lists\n");
}

struct SpliceCase {
  const char* name;
  std::initializer_list<int> target;
  std::initializer_list<int> other;
  int position;  // index of the node to insert before; -1 for the end position
  std::vector<int> expected;
};

TEST_F(ListTest, SpliceCases) {
  const SpliceCase cases[] = {
      {"append", {1, 2}, {3, 4}, -1, {1, 2, 3, 4}},
      {"prepend", {1, 2}, {3, 4}, 0, {3, 4, 1, 2}},
      {"middle", {1, 2}, {3, 4}, 1, {1, 3, 4, 2}},
      {"into empty", {}, {3, 4}, -1, {3, 4}},
      {"empty other", {1, 2}, {}, 0, {1, 2}},
  };
  for (const SpliceCase& c : cases) {
    SCOPED_TRACE(c.name);
    clearErrorState();
    ByteList target(m_alloc);
    fill(target, c.target);
    ByteList other(m_alloc);
    fill(other, c.other);
    auto pos = target.begin();
    for (int i = 0; i < c.position; ++i) ++pos;
    // For -1 the loop above does not run at all, and the end position replaces begin(). In the
    // "into empty" case the two are the same place.
    if (c.position < 0) pos = target.end();
    target.splice(pos, other);
    EXPECT_TRUE(logText().empty());
    EXPECT_EQ(contents(target), c.expected);
    EXPECT_EQ(target.size(), Size(static_cast<unsigned>(c.expected.size())));
    // Checks that the tail was relinked as well, which walking forward from begin() would not
    // show. It needs `expected` to be non-empty, as it is in each case.
    EXPECT_EQ(target.back(), c.expected.back());
    EXPECT_TRUE(other.empty());
    EXPECT_EQ(other.size(), Size(0u));
    other.push_back(9);  // still usable
    EXPECT_EQ(contents(other), std::vector<int>{9});
  }
}

TEST_F(ListTest, SpliceRefusalsInTheirOrder) {
  // A separate allocator object, so list `c` can never exchange nodes with `a` or `b`.
  tarvo::Handle<tarvo::IAllocatorBase> foreign(new RecordingAllocator());
  ByteList a(m_alloc);
  fill(a, {1});
  ByteList b(m_alloc);
  fill(b, {2});
  ByteList c(foreign);
  fill(c, {3});
  struct Refusal {
    const char* name;
    ByteList* target;
    ByteList::iterator position;
    ByteList* other;
    const char* message;
  };
  // The iterators in the table stay valid from case to case because a refused splice moves no
  // node.
  const Refusal refusals[] = {
      // A position of the other list wins over the same-list test and the allocators.
      {"position of other", &a, b.begin(), &b, "splice() called on invalid iterator"},
      {"position of other, other allocator", &a, c.begin(), &c, "splice() called on invalid iterator"},
      {"different allocators", &a, a.begin(), &c, "splice() called on lists with different allocators"},
      {"same list", &a, a.end(), &a, "splice() called on same list"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    clearErrorState();
    ByteList::iterator pos = r.position;
    auto result = r.target->splice(pos, *r.other);
    EXPECT_EQ(logText(), std::string("EVAL_ERROR: ") + r.message + "\n");
    // A refused splice returns a default-constructed iterator, so the result does not point into
    // either list.
    EXPECT_TRUE(result == ByteList::iterator());
  }
  EXPECT_EQ(contents(a), std::vector<int>{1});
  EXPECT_EQ(contents(b), std::vector<int>{2});
  EXPECT_EQ(contents(c), std::vector<int>{3});
}

TEST_F(ListTest, CopyOntoAnotherAllocator) {
  // The handle keeps the allocator alive; the raw pointer is only for reading its counters.
  auto* rec = new RecordingAllocator();
  tarvo::allocator recHandle(rec);
  ByteList source(m_alloc);
  fill(source, {4, 5, 6});
  {
    ByteList copy(source, recHandle);
    EXPECT_EQ(contents(copy), (std::vector<int>{4, 5, 6}));
    // One block per element and none for the list itself: three elements, three live blocks.
    EXPECT_EQ(rec->liveCount(), 3);
    copy.push_back(7);
    copy.back() = 8;
    EXPECT_EQ(contents(source), (std::vector<int>{4, 5, 6}));
  }
  EXPECT_EQ(rec->liveCount(), 0);
  // Three copied nodes plus the one pushed afterwards came back when `copy` was destroyed.
  EXPECT_EQ(rec->m_returned.size(), 4u);
}

TEST_F(ListTest, RefusedNodeLeavesTheListUnchanged) {
  auto* rec = new RecordingAllocator();
  tarvo::allocator recHandle(rec);
  ByteList l(recHandle);
  fill(l, {1, 2});
  rec->m_refuse = true;
  {
    // The guard opens a flag scope of its own, and top() reports whether something failed inside
    // it.
    FlagStack::FlagStackGuard guard;
    l.push_back(3);
    EXPECT_TRUE(FlagStack::instance().top());
  }
  rec->m_refuse = false;
  EXPECT_EQ(contents(l), (std::vector<int>{1, 2}));
  EXPECT_EQ(l.size(), Size(2u));

  // A copy that runs out keeps what it copied.
  ByteList source(m_alloc);
  fill(source, {1, 2, 3});
  clearErrorState();
  // Two nodes are granted and the third is refused, so copying {1, 2, 3} stops with {1, 2}.
  auto* limited = new RefuseAfter(2);
  tarvo::allocator limitedHandle(limited);
  FlagStack::FlagStackGuard guard;
  ByteList partial(source, limitedHandle);
  EXPECT_TRUE(FlagStack::instance().top());
  EXPECT_EQ(contents(partial), (std::vector<int>{1, 2}));
}

// Random operations against std::list: contents and error outcomes.
TEST_F(ListTest, ModelAgainstStdList) {
  // The fixed seed makes a failing run repeat exactly.
  std::mt19937 rng(5);
  ByteList l(m_alloc);
  std::list<unsigned char> model;
  for (int step = 0; step < 20000; ++step) {
    // Cleared on every step, so that the log checked below belongs to this operation alone.
    clearErrorState();
    int op = rng() % 5;
    unsigned char v = static_cast<unsigned char>(rng());
    switch (op) {
      case 0:
      case 1:
        l.push_back(v);
        model.push_back(v);
        break;
      case 2:
        l.pop_back();
        if (model.empty()) {
          EXPECT_EQ(logText(), "EVAL_ERROR: pop_back() called on empty list\n");
        } else {
          model.pop_back();
        }
        break;
      case 3: {
        unsigned char got = l.back();
        if (model.empty()) {
          EXPECT_EQ(logText(), "EVAL_ERROR: back() called on empty list\n");
        } else {
          EXPECT_EQ(got, model.back());
        }
        break;
      }
      case 4: {
        ByteList other(m_alloc);
        std::list<unsigned char> otherModel;
        // Gives the other list zero to three elements in falling order: a draw of 3 adds 3, 2, 1.
        // The draw happens once, in the loop's initializer.
        for (unsigned k = rng() % 4; k > 0; --k) {
          other.push_back(static_cast<unsigned char>(k));
          otherModel.push_back(static_cast<unsigned char>(k));
        }
        // The range includes size() itself, which stands for the end position: with three
        // elements, `at` is 0 to 3.
        size_t at = model.empty() ? 0 : rng() % (model.size() + 1);
        auto pos = l.begin();
        auto mpos = model.begin();
        for (size_t i = 0; i < at; ++i) {
          ++pos;
          ++mpos;
        }
        l.splice(pos, other);
        model.splice(mpos, otherModel);
        break;
      }
    }
    // Only pop_back() and back() may meet an empty list here; pushes and splices must leave the
    // log empty.
    if (op != 2 && op != 3) {
      EXPECT_TRUE(logText().empty());
    }
    // Stops at the first difference in size, since later steps would only repeat the mismatch.
    // Contents are compared once, after the loop.
    ASSERT_EQ(l.size(), Size(static_cast<unsigned>(model.size())));
  }
  std::vector<int> expected(model.begin(), model.end());
  EXPECT_EQ(contents(l), expected);
}

TEST_F(ListTest, EachFormOfBackHasItsOwnElement) {
  ByteList l(m_alloc);
  const ByteList& cl = l;
  // The three accessors are the mutable back(), the const back() and dereferencing the end. The
  // cast only gives the const form the same return type as the others.
  expectOwnFailureElements<unsigned char>(9, {[&]() -> unsigned char& { return l.back(); },
                                              [&]() -> unsigned char& { return const_cast<unsigned char&>(cl.back()); },
                                              [&]() -> unsigned char& { return *l.end(); }});
}

}  // namespace
