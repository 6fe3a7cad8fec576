// Reference counting and handles: the counts, the release sequence, the order of attach and
// release, handles inside their own objects, and where the memory goes back.
#include "general/containers/refcounted.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "general/containers/tarvo_allocator.h"
#include "support/error_state.h"
#include "support/recording_allocator.h"

namespace {

using tarvo::ConstHandle;
using tarvo::Handle;
using tarvo::RefCountable;
using tarvo::RefCountableDecorator;

// A counted object that writes its life into a shared event list: every attach with the
// count it leaves, pre_destroy with the count it sees, and its destructor.
class Probe : public RefCountableDecorator<Probe> {
 public:
  Probe(std::vector<std::string>* events, std::string name) : m_events(events), m_name(std::move(name)) {}
  Probe(const Probe& other) = default;
  ~Probe() override { note("~" + m_name); }

  void attach() const override {
    RefCountableDecorator::attach();
    note("attach " + m_name + " " + std::to_string(refCount()));
  }
  void pre_destroy() override { note("pre_destroy " + m_name + " " + std::to_string(refCount())); }

  // A handle to itself made inside a method, as a code node registers itself.
  Handle<Probe> self() { return Handle<Probe>(this); }

  Handle<Probe> m_child;  // e.g. the only owner of a child
  Handle<Probe> m_self;   // a handle that lives inside the object it holds

 private:
  void note(const std::string& event) const {
    if (m_events) m_events->push_back(event);
  }
  std::vector<std::string>* m_events;
  std::string m_name;
};

class ReferenceCountingTest : public ErrorStateTest {
 protected:
  Probe* make(const std::string& name) { return new Probe(&m_events, name); }
  bool happened(const std::string& event) const {
    return std::find(m_events.begin(), m_events.end(), event) != m_events.end();
  }
  std::vector<std::string> m_events;
};

// ---- reference counting ------------------------------------------------------------------

TEST_F(ReferenceCountingTest, FirstHandleCountsOneAndTheLastDestroysThroughPreDestroy) {
  Probe* p = make("p");
  EXPECT_EQ(p->refCount(), 0);
  {
    Handle<Probe> a(p);
    EXPECT_EQ(p->refCount(), 1);
    {
      Handle<Probe> b = a;
      EXPECT_EQ(p->refCount(), 2);
    }
    EXPECT_EQ(p->refCount(), 1);
    EXPECT_FALSE(happened("pre_destroy p 1")) << "a count above 0 sees no pre_destroy";
  }
  // pre_destroy sees the object whole (count 0), then the destructor runs.
  std::vector<std::string> tail(m_events.end() - 2, m_events.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"pre_destroy p 0", "~p"}));
}

TEST_F(ReferenceCountingTest, UnreferencedObjectStaysAliveAndCopiesStartFresh) {
  bool dead = false;
  tarvo::allocator recorder(new RecordingAllocator(&dead));
  Probe* original = recorder->allocate_and_construct<Probe>(1, &m_events, "o");
  Handle<Probe> held(original);
  Handle<Probe> again(original);
  ASSERT_EQ(original->refCount(), 2);

  // A copy is a new object: no references and no allocator, whatever the source has.
  Probe* copy = new Probe(*original);
  EXPECT_EQ(copy->refCount(), 0);
  EXPECT_FALSE(copy->getAllocator());
  EXPECT_EQ(copy->Clone(), nullptr) << "Clone is null unless a class provides it";
  // Nobody put it in a handle, so counting never destroys it.
  EXPECT_EQ(std::count(m_events.begin(), m_events.end(), "~o"), 0);
  delete copy;
}

TEST_F(ReferenceCountingTest, ObjectFromGlobalNewHasNoAllocatorAndGoesToGlobalDelete) {
  // ASan reports a mismatched release if destroy picks the wrong way.
  Handle<Probe> h(make("n"));
  EXPECT_FALSE(h->getAllocator());
  h = nullptr;
  EXPECT_TRUE(happened("~n"));
}

TEST_F(ReferenceCountingTest, SetAllocatorKeepsTheAllocatorCountBalanced) {
  tarvo::allocator a(new RecordingAllocator());
  Handle<Probe> p(make("p"));
  p->setAllocator(a);
  const int32_t withObject = a->refCount();
  EXPECT_EQ(withObject, 2);

  // Its own recorded handle, and another handle to the same allocator: no change.
  Handle<tarvo::IAllocatorBase> recorded = p->getAllocator();
  EXPECT_EQ(a->refCount(), withObject + 1);
  p->setAllocator(recorded);
  EXPECT_EQ(a->refCount(), withObject + 1);
  p->setAllocator(a);
  EXPECT_EQ(a->refCount(), withObject + 1);
  recorded = nullptr;

  p->setAllocator(nullptr);
  EXPECT_EQ(a->refCount(), 1);
}

TEST_F(ReferenceCountingTest, MemoryGoesBackToTheRecordedAllocatorBeforeItDies) {
  bool allocatorDead = false;
  auto* raw = new RecordingAllocator(&allocatorDead);
  Probe* p;
  {
    tarvo::allocator a(raw);
    p = a->allocate_and_construct<Probe>(1, &m_events, "p");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getAllocator().get(), raw);
  }
  // Only the object keeps the allocator now.
  EXPECT_FALSE(allocatorDead);
  Handle<Probe> h(p);

  // Another allocator is current when the object dies: the block still goes to its maker.
  tarvo::allocator other(new RecordingAllocator());
  tarvo::AllocatorStack::instance().push(other);
  h = nullptr;
  tarvo::AllocatorStack::instance().pop();
  EXPECT_TRUE(happened("~p"));
  EXPECT_TRUE(allocatorDead) << "the last object of an unreferenced allocator takes it along";
  EXPECT_EQ(static_cast<RecordingAllocator*>(other.get())->m_returned.size(), 0u);
}

TEST_F(ReferenceCountingTest, ObjectIsReturnedBeforeItsAllocatorIsDestroyed) {
  // The allocator dies inside the release sequence of its last object; by then the
  // object's block must be back in it (destroy holds its own handle through the return).
  std::vector<std::string>& events = m_events;
  class Witness : public tarvo::IAllocatorBase {
   public:
    explicit Witness(std::vector<std::string>* e) : m_e(e) {}
    ~Witness() override { m_e->push_back("allocator destroyed"); }

   protected:
    void* allocate_impl(uint64_t size) override { return std::malloc(size); }
    void deallocate_impl(void* block) override {
      m_e->push_back("block returned");
      std::free(block);
    }

   private:
    std::vector<std::string>* m_e;
  };
  Handle<Probe> h;
  {
    tarvo::allocator a(new Witness(&events));
    h = a->allocate_and_construct<Probe>(1, nullptr, "quiet");
  }
  h = nullptr;
  EXPECT_EQ(events, (std::vector<std::string>{"block returned", "allocator destroyed"}));
}

// A counted class whose counted part is not at the start of the object: destroy must hand
// back the block the allocator gave out, not the address of the base.
struct Payload {
  virtual ~Payload() = default;
  long m_data[3] = {1, 2, 3};
};
class Offset : public Payload, public RefCountableDecorator<Offset> {};

TEST_F(ReferenceCountingTest, DestroyReturnsTheBlockStartWhereverTheBaseSits) {
  auto* raw = new RecordingAllocator();
  tarvo::allocator a(raw);
  Offset* o = a->allocate_and_construct<Offset>(1);
  ASSERT_NE(o, nullptr);
  ASSERT_NE(static_cast<void*>(static_cast<RefCountable*>(o)), static_cast<void*>(o));
  { Handle<Offset> h(o); }
  ASSERT_EQ(raw->m_returned.size(), 1u);
  EXPECT_EQ(raw->m_returned[0], static_cast<void*>(o));
  EXPECT_EQ(raw->liveCount(), 0);
}

TEST_F(ReferenceCountingTest, HandleFromThisAddsAReferenceForItsLifetime) {
  Handle<Probe> h(make("p"));
  {
    Handle<Probe> inner = h->self();
    EXPECT_EQ(h->refCount(), 2);
  }
  EXPECT_EQ(h->refCount(), 1);
  EXPECT_FALSE(happened("~p"));
}

// ---- handles -----------------------------------------------------------------------------

TEST_F(ReferenceCountingTest, ResetToTheHeldObjectAttachesBeforeReleasing) {
  Handle<Probe> h(make("p"));
  m_events.clear();
  h.reset(h.get());
  // 1 -> 2 -> 1: had the release come first, the object would be gone.
  EXPECT_EQ(m_events, (std::vector<std::string>{"attach p 2"}));
  EXPECT_EQ(h->refCount(), 1);
}

TEST_F(ReferenceCountingTest, SelfAssignmentChangesNothing) {
  Handle<Probe> h(make("p"));
  ConstHandle<Probe> c(h);
  m_events.clear();
  Handle<Probe>& alias = h;
  h = alias;
  ConstHandle<Probe>& calias = c;
  c = calias;
  h = std::move(alias);  // self-move too
  EXPECT_TRUE(m_events.empty());
  ASSERT_TRUE(h);
  EXPECT_EQ(h->refCount(), 2);
}

TEST_F(ReferenceCountingTest, ObjectKeptOnlyByTheOldObjectSurvivesTheAssignment) {
  Handle<Probe> h(make("parent"));
  h->m_child = make("child");
  h = h->m_child;  // the source lives inside the object being released
  EXPECT_TRUE(happened("~parent"));
  EXPECT_FALSE(happened("~child"));
  EXPECT_EQ(h->refCount(), 1);
  // The same with reset from the child's raw pointer.
  h->m_child = make("grandchild");
  h.reset(h->m_child.get());
  EXPECT_TRUE(happened("~child"));
  EXPECT_EQ(h->refCount(), 1);
}

TEST_F(ReferenceCountingTest, HandleInsideItsOwnObjectReleasesItOnce) {
  // The object's only reference lives inside it. Null is stored before the release, so
  // the destructor finds the handle empty; ASan reports any write into the freed object.
  for (int viaAssignment = 0; viaAssignment < 2; ++viaAssignment) {
    m_events.clear();
    Probe* p = make("p");
    p->m_self = p;
    ASSERT_EQ(p->refCount(), 1);
    if (viaAssignment)
      p->m_self = nullptr;
    else
      p->m_self.reset(nullptr);
    EXPECT_EQ(std::count(m_events.begin(), m_events.end(), "~p"), 1);
    EXPECT_EQ(std::count(m_events.begin(), m_events.end(), "pre_destroy p 0"), 1);
  }
}

TEST_F(ReferenceCountingTest, ResetWithNullDestroysAndEmptiesTheHandle) {
  Handle<Probe> h(make("p"));
  h.reset(nullptr);
  EXPECT_TRUE(happened("~p"));
  EXPECT_FALSE(h);
  EXPECT_TRUE(h == nullptr);
}

TEST_F(ReferenceCountingTest, EmptyHandlesTouchNothing) {
  Handle<Probe> a;
  Handle<Probe> b(a);
  Handle<Probe> c(std::move(b));
  a.reset(nullptr);
  a = c;
  ConstHandle<Probe> d(a);
  EXPECT_FALSE(a);
  EXPECT_FALSE(c);
  EXPECT_FALSE(d);
  EXPECT_TRUE(m_events.empty());
  EXPECT_EQ(sizeof(Handle<Probe>), sizeof(void*));
  EXPECT_EQ(sizeof(ConstHandle<Probe>), sizeof(void*));
}

TEST_F(ReferenceCountingTest, HandlesMadeIndependentlyFromOnePointerShareTheObject) {
  Probe* p = make("p");
  Handle<Probe> a(p);
  ConstHandle<Probe> b(p);
  EXPECT_EQ(p->refCount(), 2);
  a = nullptr;
  EXPECT_FALSE(happened("~p"));
  // A read-only handle counts alike: the last one destroys.
  b = nullptr;
  EXPECT_TRUE(happened("~p"));
}

TEST_F(ReferenceCountingTest, MovingTransfersTheReferenceWithoutCounting) {
  Handle<Probe> a(make("a"));
  m_events.clear();
  Handle<Probe> b(std::move(a));
  EXPECT_FALSE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->refCount(), 1);

  Handle<Probe> c(make("c"));
  m_events.clear();
  c = std::move(b);  // c's old object goes, nothing is attached
  EXPECT_FALSE(b);
  EXPECT_EQ(m_events, (std::vector<std::string>{"pre_destroy c 0", "~c"}));
  EXPECT_EQ(c->refCount(), 1);

  ConstHandle<Probe> d(std::move(c));
  EXPECT_FALSE(c);
  EXPECT_EQ(d->refCount(), 1);
}

TEST_F(ReferenceCountingTest, HandlesOrderByObjectAddressWithEmptyFirst) {
  std::vector<Probe*> objects = {make("x"), make("y"), make("z")};
  std::vector<Handle<Probe>> handles(objects.begin(), objects.end());
  handles.emplace_back();
  std::sort(handles.begin(), handles.end());
  std::sort(objects.begin(), objects.end(),
            [](Probe* l, Probe* r) { return reinterpret_cast<uintptr_t>(l) < reinterpret_cast<uintptr_t>(r); });
  EXPECT_FALSE(handles[0]);
  for (size_t i = 0; i < objects.size(); ++i) EXPECT_EQ(handles[i + 1].get(), objects[i]);

  ConstHandle<Probe> same(objects[1]);
  EXPECT_TRUE(same == handles[2]);
  EXPECT_TRUE(handles[1] < handles[2]);
  EXPECT_TRUE(handles[0] < handles[1]);
}

// Handles convert towards the base class and towards read-only access.
class Derived : public Probe {
 public:
  using Probe::Probe;
};

TEST_F(ReferenceCountingTest, HandlesConvertToBaseAndToConst) {
  Handle<Derived> d(new Derived(&m_events, "d"));
  Handle<Probe> base = d;
  ConstHandle<Probe> read = d;
  EXPECT_EQ(d->refCount(), 3);
  Handle<Probe> moved = std::move(d);
  EXPECT_FALSE(d);
  EXPECT_EQ(moved->refCount(), 3);
  static_assert(!std::is_convertible_v<ConstHandle<Probe>, Handle<Probe>>, "read-only stays read-only");
  static_assert(!std::is_convertible_v<Handle<Probe>, Handle<Derived>>, "no implicit downcast");
}

}  // namespace
