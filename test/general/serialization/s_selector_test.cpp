// Proxy selection with a small polymorphic family standing in for the real ones: the key in
// PtrType, the class made on reading, unknown keys, a stored kind that disagrees with the
// class made, the tables, and hashing through the proxies.
#include "general/serialization/s_selector.h"

#include <gtest/gtest.h>

#include "support/streamer_support.h"

namespace {

using namespace stream_test;

const Keyword& K(kw::Entry e) { return kw::get(e); }

// The base streams its kind under Kind, then the class's own fields flat under Contents.
struct Shape : tarvo::RefCountableDecorator<Shape> {
  int kind = 0;
  explicit Shape(int k) : kind(k) {}
  template <typename S>
  void doStream(S& s) const;
  template <typename S>
  void doStream(S& s);
};
struct Circle final : Shape {
  int radius = 0;
  Circle() : Shape(1) {}
  template <typename S>
  void doStream(S& s) const {
    s.template process<int>(radius, K(kw::Value), false);
  }
  template <typename S>
  void doStream(S& s) {
    s.template process<int>(radius, K(kw::Value), false);
  }
};
struct Square final : Shape {
  long side = 0;
  bool filled = false;
  Square() : Shape(2) {}
  // Self deduces to const Square for writing and hashing and to Square for reading, so a single
  // list fixes the field order for both directions.
  template <typename Self, typename S>
  static void describe(Self& self, S& s) {
    FlagStack::FlagStackGuard scope;
    s.template process<long>(self.side, K(kw::Length), false);
    TARVO_BARRIER(45);
    s.template process<bool>(self.filled, K(kw::Indicator), false);
  }
  template <typename S>
  void doStream(S& s) const {
    describe(*this, s);
  }
  template <typename S>
  void doStream(S& s) {
    describe(*this, s);
  }
};

// Joins the handle code to the kind: argOf takes the argument from an object, keyOf turns it into
// a table key, and classKey gives the key a listed class is filed under.
struct ShapeFamily {
  using Base = Shape;
  using Arg = int;
  using Key = int;
  static Key keyOf(const Arg& a) { return a; }
  static Arg argOf(const Base& b) { return b.kind; }
  template <typename X>
  static Key classKey() {
    // Builds a temporary to read its kind, so a listed class needs a default constructor that sets
    // it: Circle gives 1 and Square gives 2. Two classes with the same kind would claim the same
    // key.
    return X().kind;
  }
};

template <typename S>
using ShapeSelector = SerializationProxySelector<S, ShapeFamily, Circle, Square>;

// Defined here, after the family, because the selector alias needs Circle and Square complete, and
// they in turn need Shape complete.
template <typename S>
void Shape::doStream(S& s) const {
  FlagStack::FlagStackGuard scope;
  s.template process<int>(kind, K(kw::Kind), false);
  TARVO_BARRIER(77);
  ShapeSelector<S>::process(kind, s, *this, K(kw::Contents), true);
}
template <typename S>
void Shape::doStream(S& s) {
  FlagStack::FlagStackGuard scope;
  s.template process<int>(kind, K(kw::Kind), false);
  TARVO_BARRIER(84);
  // The kind just read picks the class whose fields follow, which is why Kind must come first in
  // the stream. The final true keeps those fields in the current level, with no Contents level
  // around them.
  ShapeSelector<S>::process(kind, s, *this, K(kw::Contents), true);
}

}  // namespace

// Must be declared before anything streams a Handle<Shape>, since a specialization is not allowed
// after the template has been used for that type.
template <>
struct PtrTypeTraits<Shape> : PtrTypeThroughSelector<ShapeFamily, ShapeSelector> {};

namespace {

struct Drawing {
  tarvo::Handle<Shape> a, b;
  template <typename Self, typename S>
  static void describe(Self& self, S& s) {
    FlagStack::FlagStackGuard scope;
    s.template process<tarvo::Handle<Shape>>(self.a, indexed(kw::Member, 0), false);
    TARVO_BARRIER(101);
    s.template process<tarvo::Handle<Shape>>(self.b, indexed(kw::Member, 1), false);
  }
  template <typename S>
  void doStream(S& s) const {
    describe(*this, s);
  }
  template <typename S>
  void doStream(S& s) {
    describe(*this, s);
  }
};

// A shape record with a chosen PtrType and a chosen stored kind.
struct RawShape {
  // Goes to PtrType and so decides which class the reader makes; storedKind below is what that
  // object then reads into its own kind.
  int type = 0;
  int storedKind = 0;
  template <typename S>
  void doStream(S& s) const {
    s.process(1u, K(kw::PtrState), false);
    s.process(1u, K(kw::PtrID), false);
    s.process(type, K(kw::PtrType), false);
    PushGuard<S> object(s, K(kw::PtrObject), false);
    s.process(storedKind, K(kw::Kind), false);
    s.process(5, K(kw::Value), false);
  }
};

class SelectorTest : public ErrorStateTest {};

TEST_F(SelectorTest, KeyTravelsInPtrTypeAndChoosesTheClass) {
  Drawing d;
  Circle* c = tarvo::allocator()->allocate_and_construct<Circle>(1);
  c->radius = 9;
  d.a = c;
  Square* q = tarvo::allocator()->allocate_and_construct<Square>(1);
  q->side = -4;
  q->filled = true;
  d.b = q;
  const Bytes bytes = writeTop<CodeWriter>(d);
  ASSERT_FALSE(failed()) << logText();
  const Bytes content = body(bytes);
  // Member[0] record: PtrState 1, PtrID 1, PtrType 1; PtrObject holds Kind and radius only.
  EXPECT_EQ(hex(Bytes(content.begin() + 9, content.begin() + 53)),
            "01 00 08 03 04 00 00 00 C0 43 8F 03 01 00 00 00 C0 44 8F 05 01 C0 42 8F 05 01 "
            "C0 45 8F 08 03 02 00 00 00 C0 1A 8F 05 01 05 8F 05 09");

  Drawing back;
  readTop<CodeReader>(bytes, back);
  ASSERT_FALSE(failed()) << logText();
  // The casts prove that the key picked the class: the handles only know Shape, and a wrong choice
  // would give null here.
  const Circle* rc = dynamic_cast<const Circle*>(back.a.get());
  const Square* rq = dynamic_cast<const Square*>(back.b.get());
  ASSERT_TRUE(rc && rq);
  EXPECT_EQ(rc->radius, 9);
  EXPECT_EQ(rq->side, -4);
  EXPECT_TRUE(rq->filled);

  // Hashing: the kind and the class's fields in the object's own level, no PtrType.
  EXPECT_FALSE(hashTop(d) == HashCode::MissingHash0);
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(SelectorTest, UnknownKeysAndMismatchedKindsAreRefused) {
  struct Case {
    int type, storedKind;
    const char* message;
  };
  // PtrType 5 finds no class, so no object is made and no field is named. With 1/7 a Circle is
  // made, then its Kind reads as 7, which has no entry. With 1/2 the entry exists but belongs to
  // Square while the object is a Circle; 2/1 is the reverse.
  const Case cases[] = {
      {5, 5, "Dynamic object type 5 is not valid"},
      {1, 7, "Dynamic object type 7 is not valid for field Contents"},
      {1, 2, "Dynamic object type 2 does not match the class of the object for field Contents"},
      {2, 1, "Dynamic object type 1 does not match the class of the object for field Contents"},
  };
  for (const Case& c : cases) {
    // Errors stay pending between cases and would stop the next write before it began.
    clearErrorState();
    const Bytes bytes = writeTop<CodeWriter>(RawShape{c.type, c.storedKind});
    ASSERT_FALSE(failed());
    tarvo::Handle<Shape> back;
    readTop<CodeReader>(bytes, back);
    EXPECT_TRUE(logHas(c.message)) << c.type << "/" << c.storedKind << ": " << logText();
    EXPECT_FALSE(back);
  }
  clearErrorState();

  // Writing an object whose kind names no class.
  Circle* c = tarvo::allocator()->allocate_and_construct<Circle>(1);
  // The class is still Circle; only the number is wrong. Kind 5 has no table entry, so the
  // selector fails at Contents both when writing and when hashing.
  c->kind = 5;
  tarvo::Handle<Shape> odd = c;
  writeTop<CodeWriter>(odd);
  EXPECT_TRUE(logHas("Dynamic object type 5 is not valid for field Contents")) << logText();
  clearErrorState();
  hashTop(odd);
  EXPECT_TRUE(logHas("EXCEPTION_ERROR: Dynamic object type 5 is not valid for field Contents")) << logText();
}

TEST_F(SelectorTest, TablesAreFilledOnceInListOrder) {
  auto& first = ShapeSelector<CodeWriter>::elements();
  auto& second = ShapeSelector<CodeWriter>::elements();
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(first.size(), 2u);
  // The keys come from classKey, so these lookups also tie each default constructor's kind to its
  // class.
  EXPECT_EQ(first.find(1)->value->streamedClass(), typeid(Circle));
  EXPECT_EQ(first.find(2)->value->streamedClass(), typeid(Square));
  // One table per configuration.
  EXPECT_NE(static_cast<const void*>(&ShapeSelector<CodeReader>::elements()), static_cast<const void*>(&first));
  EXPECT_EQ(ShapeSelector<Hasher>::elements().size(), 2u);
}

}  // namespace
