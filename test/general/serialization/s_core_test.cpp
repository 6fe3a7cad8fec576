// Pointer records: the worked example's bytes, INIT, REPEAT and null, loops, numbering, the
// reader's checks on crafted streams (unknown, duplicate and recursive numbers, numbers of
// another type, numbers whose object was dropped), the special form, and pointer hashing.
#include "general/serialization/s_core.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <memory>
#include <vector>

#include "general/serialization/s_container_stream.h"
#include "support/streamer_support.h"

namespace {

using namespace stream_test;

const Keyword& K(kw::Entry e) { return kw::get(e); }

// Computes an unkeyed 32-byte BLAKE2b digest straight from libsodium, so the expected hashes in
// these tests do not depend on the Hasher they check.
Bytes blake(const Bytes& m) {
  Bytes out(32);
  crypto_generichash(out.data(), 32, m.data(), m.size(), nullptr, 0);
  return out;
}
// Copies the digest into a byte vector so it can be concatenated with other bytes and hashed again
// by blake().
Bytes digestBytes(const HashCode& c) { return Bytes(c.digest().begin(), c.digest().end()); }

// A shared entry: a number under Key and a flag under Value.
struct Entry : tarvo::RefCountableDecorator<Entry> {
  int key = 0;
  bool value = false;
  template <typename S>
  void doStream(S& s) const {
    describe(*this, s);
  }
  template <typename S>
  void doStream(S& s) {
    describe(*this, s);
  }
  template <typename Self, typename S>
  static void describe(Self& self, S& s) {
    // Opened before the first field, so the barriers and fields below run inside this scope.
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(43);
    s.template process<int>(self.key, K(kw::Key), false);
    TARVO_BARRIER(45);
    s.template process<bool>(self.value, K(kw::Value), false);
  }
};

// The same entry, whose whole record a binary writer may compose in one page run.
struct RunEntry : tarvo::RefCountableDecorator<RunEntry> {
  int key = 0;
  bool value = false;
  template <typename S>
  void doStream(S& s) const {
    // Reuses Entry's field list. describe is a template over Self and touches just key and value,
    // so both types produce the same fields in the same order, and a change there reaches both.
    Entry::describe(*this, s);
  }
  template <typename S>
  void doStream(S& s) {
    Entry::describe(*this, s);
  }
};

// Returns a raw pointer that owns nothing. The caller must put it in a handle at once, which then
// controls the object's lifetime.
template <typename E = Entry>
E* newEntry(int key, bool value) {
  E* e = tarvo::allocator()->allocate_and_construct<E>(1);
  e->key = key;
  e->value = value;
  return e;
}

}  // namespace

// Applies to RunEntry only when the streamer's core is the binary writer. Readers and hashers do
// not match this specialization and go through doStream by the general route.
template <typename S>
struct StreamerTraits<RunEntry, S, std::enable_if_t<std::is_same_v<typename S::TCore, BinaryWriterCore>>> {
  // What the writer needs to compose the body in one go: take() binds the entry and says whether a
  // run is possible, bytes() bounds its size, compose() emits it. The bytes must equal those
  // ProcessStream gives for the same entry, which the page boundary test compares.
  struct InPage {
    // compose() emits one object opening and two fields, three items in all, at one level of
    // nesting. Adding a field there means changing this constant, the bound in bytes() and
    // Entry::describe together.
    static constexpr unsigned kItems = 3;
    static constexpr unsigned kLevels = 1;
    // Refuses when the core has annotations enabled, so the entry is then written field by field
    // through ProcessStream. The pointer is stored even on refusal, but has no use then.
    bool take(S& s, const RunEntry& entry) {
      m_entry = &entry;
      return !s.core().m_annotations.m_enabled;
    }
    // An upper bound, not the exact size: the largest object header for the push plus the largest
    // number field for Key and again for Value.
    unsigned bytes() const {
      return s_core_safebinary_detail::kMaxObjectHeader + 2 * s_core_safebinary_detail::kMaxVarnumField;
    }
    void compose(BinaryWriterCore::PageRun& run, const Keyword& keyword) const {
      run.push(keyword);
      // A negative key is sign-extended to 64 bits, so -5 is passed as 0xFFFFFFFFFFFFFFFB and not
      // as a 32-bit pattern padded with zeros.
      run.field(K(kw::Key), static_cast<uint64_t>(static_cast<int64_t>(m_entry->key)));
      run.field(K(kw::Value), m_entry->value ? 1 : 0);
      run.pop();
    }
    // Borrowed from take(), so the entry must outlive the call to compose().
    const RunEntry* m_entry = nullptr;
  };
  template <typename V>
  static void ProcessStream(S& s, V& entry, const Keyword& keyword, bool flat) {
    PushGuard<S> level(s, keyword, flat);
    // Opening the level can itself raise an error, and the body is then skipped. The guard still
    // closes the level when the function ends.
    if (!FlagStack::instance().m_errorPending) entry.doStream(s);
  }
};

namespace {

// A record with two handle fields, Member 0 and Member 1.
template <typename E>
struct PairOf {
  // Both handles may point at the same object. The second is then written as a REPEAT of the first
  // one's number.
  tarvo::ConstHandle<E> a, b;
  template <typename S>
  void doStream(S& s) const {
    describe(*this, s);
  }
  template <typename S>
  void doStream(S& s) {
    describe(*this, s);
  }
  template <typename Self, typename S>
  static void describe(Self& self, S& s) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(118);
    s.template process<tarvo::ConstHandle<E>>(self.a, indexed(kw::Member, 0), false);
    TARVO_BARRIER(120);
    s.template process<tarvo::ConstHandle<E>>(self.b, indexed(kw::Member, 1), false);
  }
};
using Pair = PairOf<Entry>;

// A node whose body holds a handle to another node.
struct Node : tarvo::RefCountableDecorator<Node> {
  // The value is streamed under Value before the child under Key. RawRecord::doStream copies this
  // layout by hand, so the two must stay in step.
  int value = 0;
  tarvo::Handle<Node> child;
  template <typename S>
  void doStream(S& s) const {
    describe(*this, s);
  }
  template <typename S>
  void doStream(S& s) {
    describe(*this, s);
  }
  template <typename Self, typename S>
  static void describe(Self& self, S& s) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(141);
    s.template process<int>(self.value, K(kw::Value), false);
    TARVO_BARRIER(143);
    s.template process<tarvo::Handle<Node>>(self.child, K(kw::Key), false);
  }
};

// Has the same Value field as Node but is an unrelated type, which lets a stream offer a number
// introduced as a Node to a handle of Other.
struct Other : tarvo::RefCountableDecorator<Other> {
  int value = 0;
  template <typename S>
  void doStream(S& s) const {
    s.template process<int>(value, K(kw::Value), false);
  }
  template <typename S>
  void doStream(S& s) {
    s.template process<int>(value, K(kw::Value), false);
  }
};

// Written through the special form: its value directly inside the record, then a nested
// special record under Key.
struct Buffer : tarvo::RefCountableDecorator<Buffer> {
  int value = 0;
  tarvo::Handle<Buffer> next;
};

// Recurses along next until it meets a null buffer. The function passed in dereferences buffer, so
// this relies on processPtrSpecial writing the null record without calling it.
template <typename S>
void writeBuffer(S& s, const Keyword& keyword, const Buffer* buffer) {
  // The function captures the streamer by reference and the buffer pointer by value. It supplies
  // just the content that follows the record's state and number, with no PtrType or PtrObject
  // around it.
  s.core().m_ptrs.processPtrSpecial(buffer, keyword, s, tarvo::function<void()>([&s, buffer] {
                                      FlagStack::FlagStackGuard scope;
                                      s.process(buffer->value, K(kw::Value), false);
                                      TARVO_BARRIER(172);
                                      writeBuffer(s, K(kw::Key), buffer->next.get());
                                    }));
}

// Mirrors writeBuffer: the create function reads the value, then calls this again for the nested
// record. It returns a raw pointer with no reference held for the caller, so the result must go
// into a handle before anything else is read.
Buffer* readBuffer(DataReader& s, const Keyword& keyword) {
  Buffer* result = nullptr;
  s.core().m_ptrs.processPtrSpecial<Buffer>(result, keyword, s, tarvo::function<Buffer*()>([&s]() -> Buffer* {
                                              FlagStack::FlagStackGuard scope;
                                              // Held in a handle while it is being filled, so
                                              // leaving the function early releases the half-read
                                              // object instead of leaking it.
                                              tarvo::Handle<Buffer> made = tarvo::allocator()->allocate_and_construct<Buffer>(1);
                                              s.process(made->value, K(kw::Value), false);
                                              TARVO_BARRIER(183, nullptr);
                                              made->next = readBuffer(s, K(kw::Key));
                                              TARVO_BARRIER(185, nullptr);
                                              Buffer* out = made.get();
                                              // The order matters. The local handle holds one
                                              // reference, attach makes it two, clearing the
                                              // handle brings it back to one, and detach takes it
                                              // to zero without destroying the object. Clearing
                                              // the handle first would destroy the buffer about to
                                              // be returned.
                                              out->attach();  // survives the local handle
                                              made = nullptr;
                                              out->detach();
                                              return out;
                                            }));
  return result;
}

// A record as a hostile stream may hold it; state and number as plain integers.
struct RawRecord {
  // The values written for PtrState: 0 is a null record, 1 an INIT, 2 a REPEAT. Being a plain
  // integer, it can also hold 3, which is no valid state.
  unsigned int state = 0;
  unsigned int id = 0;
  int value = 0;
  bool special = false;
  std::shared_ptr<RawRecord> child;  // the body's handle; null writes a null record

  template <typename S>
  void doStream(S& s) const {
    FlagStack::FlagStackGuard scope;
    s.process(state, K(kw::PtrState), false);
    // A null record ends after its state. States other than 0 and 1, so REPEAT and the invalid 3,
    // end after the number, and only an INIT goes on to a body.
    if (state == 0) return;
    s.process(id, K(kw::PtrID), false);
    if (state != 1) return;
    // Stands in for a missing child. Its state is 0, so streaming it writes one PtrState field and
    // stops, which ends the recursion.
    const RawRecord none;
    // Follows the layout of writeBuffer: value and nested record sit directly inside the record,
    // without PtrType and PtrObject.
    if (special) {
      s.process(value, K(kw::Value), false);
      s.process(child ? *child : none, K(kw::Key), false);
      return;
    }
    s.process(0, K(kw::PtrType), false);
    // Stays open to the end of the function, so the value and the child below land inside
    // PtrObject, as a Node's body would.
    PushGuard<S> object(s, K(kw::PtrObject), false);
    s.process(value, K(kw::Value), false);
    s.process(child ? *child : none, K(kw::Key), false);
  }
};

// Builds an INIT in the normal form. The braces fill the members by position (state, id, value,
// special, child), so reordering RawRecord's fields would change what this means.
RawRecord init(unsigned id, int value, std::shared_ptr<RawRecord> child = nullptr) {
  return RawRecord{1, id, value, false, std::move(child)};
}
RawRecord repeat(unsigned id) { return RawRecord{2, id, 0, false, nullptr}; }

// Records under Member 0, 1, ... inside Top.
Bytes script(const std::vector<RawRecord>& records) {
  return write<DataWriter>([&](DataWriter& s) {
    PushGuard<DataWriter> top(s, K(kw::Top), false);
    for (size_t i = 0; i < records.size(); ++i) s.process(records[i], indexed(kw::Member, i), false);
  });
}

// How the reader takes the record at each position.
enum class Take { Node, DropNode, Other };

// Holding the handles here keeps the objects alive for later REPEAT records. Dropped nodes are not
// stored, so positions in nodes match record positions only for a plan made up of Take::Node.
struct Read {
  std::vector<tarvo::Handle<Node>> nodes;
  std::vector<tarvo::Handle<Other>> others;
};

// Reads one record for each plan entry, so the plan should be as long as the script. Failures are
// left in the error state and log for the caller to inspect.
Read readScript(const Bytes& bytes, const std::vector<Take>& plan) {
  Read r;
  read<DataReader>(bytes, [&](DataReader& s) {
    FlagStack::FlagStackGuard scope;
    PushGuard<DataReader> top(s, K(kw::Top), false);
    for (size_t i = 0; i < plan.size(); ++i) {
      const Keyword k = indexed(kw::Member, i);
      if (plan[i] == Take::Other) {
        // The empty handle is added before the read, so others gains an element even when the
        // record is refused.
        r.others.emplace_back();
        s.process(r.others.back(), k, false);
      } else {
        // Declared inside the loop so that an unkept handle dies before the next record is read.
        // That makes the following REPEAT refer to an object already gone.
        tarvo::Handle<Node> node;
        s.process(node, k, false);
        if (plan[i] == Take::Node) r.nodes.push_back(node);  // a dropped one goes here
      }
      TARVO_BARRIER(259);
    }
  });
  return r;
}

class PointerRecordTest : public ErrorStateTest {};

TEST_F(PointerRecordTest, WorkedExampleBytesAndSharing) {
  Pair p;
  p.a = newEntry(42, true);
  // Copies the handle, not the entry: both members now share one object, so the second record
  // should be a REPEAT.
  p.b = p.a;
  const Bytes bytes = writeTop<DataWriter>(p);
  ASSERT_FALSE(failed()) << logText();
  // Counts are four bytes, lowest first. Member[0] has 4 items (state, number, type, object),
  // while Member[1] has 2, because a repeat carries no type or body.
  const Bytes expected = cat({
      {0x94, 0x0B, 0x8F, 0x08, 0x03, 0x02, 0x00, 0x00, 0x00},              // Top, 2 items
      {0x01, 0x00, 0x08, 0x03, 0x04, 0x00, 0x00, 0x00},                    // Member[0], 4 items
      {0xC0, 0x43, 0x8F, 0x03, 0x01, 0x00, 0x00, 0x00},                    // PtrState INIT
      {0xC0, 0x44, 0x8F, 0x05, 0x01},                                      // PtrID 1
      {0xC0, 0x42, 0x8F, 0x05, 0x00},                                      // PtrType 0
      {0xC0, 0x45, 0x8F, 0x08, 0x03, 0x02, 0x00, 0x00, 0x00},              // PtrObject, 2 items
      {0x04, 0x8F, 0x05, 0xC0, 0x2A},                                      // Key 42
      {0x05, 0x8F, 0x05, 0x01},                                            // Value true
      {0x01, 0x01, 0x08, 0x03, 0x02, 0x00, 0x00, 0x00},                    // Member[1], 2 items
      {0xC0, 0x43, 0x8F, 0x03, 0x02, 0x00, 0x00, 0x00},                    // PtrState REPEAT
      {0xC0, 0x44, 0x8F, 0x05, 0x01},                                      // PtrID 1
  });
  EXPECT_EQ(hex(body(bytes)), hex(expected));

  Pair back;
  readTop<DataReader>(bytes, back);
  ASSERT_FALSE(failed()) << logText();
  ASSERT_TRUE(back.a);
  EXPECT_EQ(back.a.get(), back.b.get());
  EXPECT_EQ(back.a->key, 42);
  EXPECT_TRUE(back.a->value);

  // Two distinct equal entries: two INITs, and the same digest as one shared entry.
  Pair twins;
  twins.a = newEntry(42, true);
  twins.b = newEntry(42, true);
  const Bytes twinBytes = writeTop<DataWriter>(twins);
  // The bytes differ because the second twin is an INIT with number 2 and a full body where the
  // shared pair has a REPEAT of 1. The hashes agree because a repeated object contributes its
  // digest again, so sharing does not show.
  EXPECT_NE(twinBytes, bytes);
  const HashCode shared = hashTop(p);
  EXPECT_TRUE(shared == hashTop(twins));
  // The entry hashes as its bare values, key 42 in four little-endian bytes and then one byte for
  // true, with no keywords or record numbers. The digest of Top is then taken over the two entry
  // digests.
  const Bytes entryDigest = blake({42, 0, 0, 0, 1});
  EXPECT_EQ(digestBytes(shared), blake(cat({entryDigest, entryDigest})));
}

TEST_F(PointerRecordTest, NullRecords) {
  Pair p;
  p.b = newEntry(1, false);
  const Bytes bytes = writeTop<DataWriter>(p);
  const Bytes content = body(bytes);
  // Skips the 9 bytes of Top's header and takes the next 16: 8 for Member[0]'s header with an item
  // count of 1, and 8 for PtrState 0. No number follows a null state.
  EXPECT_EQ(hex(Bytes(content.begin() + 9, content.begin() + 25)),
            "01 00 08 03 01 00 00 00 C0 43 8F 03 00 00 00 00");
  Pair back;
  back.a = newEntry(9, true);  // replaced by null
  readTop<DataReader>(bytes, back);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_FALSE(back.a);
  EXPECT_TRUE(back.b);
  // A null handle hashes as the null indicator's digest.
  EXPECT_EQ(digestBytes(hashTop(p)), blake(cat({digestBytes(HashCode::NullIndicator0), blake({1, 0, 0, 0, 0})})));
}

TEST_F(PointerRecordTest, NumbersStartAtOneInEveryStream) {
  for (int round = 0; round < 2; ++round) {
    tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
    // A new core in each round. The numbering belongs to the core's pointer table, so the second
    // round must begin at 1 again, and two distinct entries then move the next number to 3.
    WriterCore core(out);
    core.init();
    EXPECT_EQ(core.m_ptrs.nextId(), 1u);
    DataWriter s(core);
    Pair p;
    p.a = newEntry(1, true);
    p.b = newEntry(2, true);
    s.process(p, K(kw::Top), false);
    EXPECT_EQ(core.m_ptrs.nextId(), 3u);
  }
}

// Handles of two types in one stream.
struct Mixed {
  tarvo::Handle<Node> n1, n2;
  tarvo::Handle<Other> o1, o2;
  template <typename Self, typename S>
  static void describe(Self& self, S& s) {
    // The fields go out as n1, o1, n2, o2, not in declaration order. Both objects are thus
    // introduced before either is repeated, and the repeats alternate between the types.
    FlagStack::FlagStackGuard scope;
    s.template process<tarvo::Handle<Node>>(self.n1, indexed(kw::Member, 0), false);
    s.template process<tarvo::Handle<Other>>(self.o1, indexed(kw::Member, 1), false);
    s.template process<tarvo::Handle<Node>>(self.n2, indexed(kw::Member, 2), false);
    s.template process<tarvo::Handle<Other>>(self.o2, indexed(kw::Member, 3), false);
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

TEST_F(PointerRecordTest, NumbersAreSharedAcrossTypes) {
  Mixed m;
  m.n1 = tarvo::allocator()->allocate_and_construct<Node>(1);
  m.n1->value = 1;
  m.o1 = tarvo::allocator()->allocate_and_construct<Other>(1);
  m.o1->value = 2;
  m.n2 = m.n1;
  m.o2 = m.o1;
  tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
  // The core is made here instead of through writeTop, so that its pointer table can still be
  // asked for the next number after the write.
  WriterCore core(out);
  core.init();
  {
    DataWriter s(core);
    s.process(m, K(kw::Top), false);
  }
  EXPECT_EQ(core.m_ptrs.nextId(), 3u);  // the node is 1, the other object 2
  const Bytes bytes = contents(out);
  Mixed back;
  readTop<DataReader>(bytes, back);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(back.n1.get(), back.n2.get());
  EXPECT_EQ(back.o1.get(), back.o2.get());
  EXPECT_EQ(back.n1->value, 1);
  EXPECT_EQ(back.o1->value, 2);
}

TEST_F(PointerRecordTest, LoopsAreRefused) {
  tarvo::Handle<Node> a = tarvo::allocator()->allocate_and_construct<Node>(1);
  tarvo::Handle<Node> b = tarvo::allocator()->allocate_and_construct<Node>(1);
  // Each node holds the other, so writing a reaches b, whose child is a again while a's own record
  // is still unfinished.
  a->child = b;
  b->child = a;
  writeTop<DataWriter>(a);
  EXPECT_TRUE(logHas("ASSERT_FAILED: Detected pointer loop while writing a stream")) << logText();
  // Cleared so that the hash below runs without the writer's error pending, and its message is the
  // one found next.
  clearErrorState();
  hashTop(a);
  EXPECT_TRUE(logHas("EXCEPTION_ERROR: Detected pointer loop while calculating a hash")) << logText();
  b->child = nullptr;  // break the cycle of counts
}

TEST_F(PointerRecordTest, ReaderChecksOnCraftedStreams) {
  // One crafted stream, the way each of its records is read, and the text expected in the log.
  struct Case {
    const char* name;
    std::vector<RawRecord> records;
    std::vector<Take> plan;
    const char* message;  // null: accepted
  };
  // Used as the child of record 5, so the reader meets a REPEAT of 5 while it is still reading the
  // body of 5.
  auto selfRepeat = std::make_shared<RawRecord>(repeat(5));
  // The accepted case shows that numbers need not be dense or rising, and that 0 is a legal
  // number. In the dropped case the reader's table does not keep the object alive, yet it notices
  // that the object is gone and reports it.
  const Case cases[] = {
      {"unknown", {repeat(7)}, {Take::Node}, "REPEAT pointer 7 not found in the internal map"},
      {"duplicate", {init(3, 1), init(3, 2)}, {Take::Node, Take::Node}, "Duplicate pointer id 3 for INIT pointer"},
      {"recursive", {init(5, 1, selfRepeat)}, {Take::Node}, "Recursive protection triggered on pointer 5"},
      {"any order", {init(0, 1), init(9, 2), init(4, 3), repeat(9)}, {Take::Node, Take::Node, Take::Node, Take::Node},
       nullptr},
      {"state 3", {RawRecord{3, 1, 0, false, nullptr}}, {Take::Node},
       "value 3 of field PtrState in stream falls outside of enum's limits [0,2)"},
      {"another type", {init(1, 1), repeat(1)}, {Take::Node, Take::Other},
       "REPEAT pointer 1 refers to an object of another type"},
      {"dropped", {init(1, 1), repeat(1)}, {Take::DropNode, Take::Node},
       "REPEAT pointer 1 refers to an object that was dropped"},
  };
  for (const Case& c : cases) {
    clearErrorState();
    const Bytes bytes = script(c.records);
    // Writing the crafted stream must itself succeed, or a writer error could be mistaken for the
    // reader's verdict.
    ASSERT_FALSE(failed()) << c.name << ": " << logText();
    const Read r = readScript(bytes, c.plan);
    if (c.message == nullptr) {
      EXPECT_FALSE(failed()) << c.name << ": " << logText();
    } else {
      EXPECT_TRUE(logHas(c.message)) << c.name << ": " << logText();
    }
  }
  clearErrorState();
  // Reads the accepted stream again, since the loop looks only at the error state. The REPEAT of 9
  // must give the second node, and number 4, the third record, must carry value 3.
  const Read r = readScript(script({init(0, 1), init(9, 2), init(4, 3), repeat(9)}),
                            {Take::Node, Take::Node, Take::Node, Take::Node});
  ASSERT_EQ(r.nodes.size(), 4u);
  EXPECT_EQ(r.nodes[3].get(), r.nodes[1].get());
  EXPECT_EQ(r.nodes[2]->value, 3);
}

// Hundreds of objects, each met twice: the tables grow many times over while numbers and
// repeats stay right; and tens of thousands, which fill many of the reader's blocks and
// outgrow its first table of them.
TEST_F(PointerRecordTest, ManyObjectsKeepTheirNumbers) {
  for (const unsigned kObjects : {700u, 33000u}) {
    tarvo::vector<tarvo::ConstHandle<Entry>> handles{};
    // The first round creates the objects and the second appends the same handles again, so
    // positions i and kObjects + i share one object.
    for (unsigned round = 0; round < 2; ++round) {
      for (unsigned i = 0; i < kObjects; ++i) {
        if (round == 0)
          handles.push_back(tarvo::ConstHandle<Entry>(newEntry(int(i), i % 2 == 0)));
        else
          handles.push_back(handles.at(tarvo::int_e<unsigned int>(i)));
      }
    }
    tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
    WriterCore core(out);
    core.init();
    {
      DataWriter s(core);
      s.process(handles, K(kw::Top), false);
    }
    core.flush();
    ASSERT_FALSE(failed()) << logText();
    // Repeats take no new number: 700 objects in 1400 handles leave the next number at 701.
    EXPECT_EQ(core.m_ptrs.nextId(), kObjects + 1);

    tarvo::vector<tarvo::ConstHandle<Entry>> back{};
    readTop<DataReader>(contents(out), back);
    ASSERT_FALSE(failed()) << logText();
    ASSERT_EQ(back.size().v(), 2 * kObjects);
    for (unsigned i = 0; i < kObjects; ++i) {
      const Entry* first = back.at(tarvo::int_e<unsigned int>(i)).get();
      ASSERT_EQ(first, back.at(tarvo::int_e<unsigned int>(kObjects + i)).get()) << i;
      EXPECT_EQ(first->key, int(i));
      // Neighbouring objects must differ, so that a reader handing out one object for several
      // numbers would be caught. For i = 0 the comparison is with null.
      ASSERT_NE(first, i > 0 ? back.at(tarvo::int_e<unsigned int>(i - 1)).get() : nullptr);
    }
  }
}

// Numbers far from those read so far, the largest there is among them, mixed with a dense
// run that grows past one of them: each is found again and introduced once, and the huge
// one costs no memory up to it.
TEST_F(PointerRecordTest, ScatteredNumbers) {
  // Record positions matter below: 100 is at 0, the largest number at 1, and numbers 1 to 80 at 2
  // to 81. The three repeats follow at 82, 83 and 84, so the repeat of 80 must match the node at
  // 81.
  std::vector<RawRecord> records = {init(100, 100), init(0xFFFFFFFFu, -1)};
  for (unsigned id = 1; id <= 80; ++id) records.push_back(init(id, int(id)));
  records.push_back(repeat(100));
  records.push_back(repeat(0xFFFFFFFFu));
  records.push_back(repeat(80));
  const std::vector<Take> plan(records.size(), Take::Node);
  const Read r = readScript(script(records), plan);
  ASSERT_FALSE(failed()) << logText();
  ASSERT_EQ(r.nodes.size(), records.size());
  EXPECT_EQ(r.nodes[82].get(), r.nodes[0].get());
  EXPECT_EQ(r.nodes[83].get(), r.nodes[1].get());
  EXPECT_EQ(r.nodes[84].get(), r.nodes[81].get());
  EXPECT_EQ(r.nodes[83]->value, -1);

  for (unsigned id : {100u, 0xFFFFFFFFu, 80u}) {
    clearErrorState();
    // Keeps just the 82 INIT records and adds one more INIT with a number already used. The three
    // numbers tried are the two far ones and the last of the dense run.
    std::vector<RawRecord> again(records.begin(), records.begin() + 82);
    again.push_back(init(id, 0));
    readScript(script(again), std::vector<Take>(again.size(), Take::Node));
    EXPECT_TRUE(logHas("Duplicate pointer id " + std::to_string(id) + " for INIT pointer")) << id << logText();
  }
}

TEST_F(PointerRecordTest, FailedReadKeepsTheHandle) {
  tarvo::Handle<Node> keep = tarvo::allocator()->allocate_and_construct<Node>(1);
  // Kept for comparison only. The handle goes on owning the object, and a refused REPEAT must
  // neither clear nor replace it.
  Node* before = keep.get();
  read<DataReader>(script({repeat(7)}), [&](DataReader& s) {
    PushGuard<DataReader> top(s, K(kw::Top), false);
    s.process(keep, indexed(kw::Member, 0), false);
  });
  EXPECT_TRUE(failed());
  EXPECT_EQ(keep.get(), before);
}

TEST_F(PointerRecordTest, SpecialForm) {
  tarvo::Handle<Buffer> first = tarvo::allocator()->allocate_and_construct<Buffer>(1);
  first->value = 11;
  first->next = tarvo::allocator()->allocate_and_construct<Buffer>(1);
  first->next->value = 12;
  const Bytes bytes = write<DataWriter>([&](DataWriter& s) {
    PushGuard<DataWriter> top(s, K(kw::Top), false);
    writeBuffer(s, indexed(kw::Member, 0), first.get());
    // The same buffer again, so this record is a REPEAT and the nested buffer is not written a
    // second time.
    writeBuffer(s, indexed(kw::Member, 1), first.get());
  });
  ASSERT_FALSE(failed()) << logText();
  tarvo::Handle<Buffer> a, b;
  read<DataReader>(bytes, [&](DataReader& s) {
    PushGuard<DataReader> top(s, K(kw::Top), false);
    // Stored in a handle declared outside the read, so the buffer is still alive when the second
    // record repeats its number.
    a = readBuffer(s, indexed(kw::Member, 0));
    b = readBuffer(s, indexed(kw::Member, 1));
  });
  ASSERT_FALSE(failed()) << logText();
  ASSERT_TRUE(a && a->next);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a->value, 11);
  EXPECT_EQ(a->next->value, 12);

  // A REPEAT of the number being created is not in the table yet.
  auto selfRepeat = std::make_shared<RawRecord>(repeat(5));
  // The same shape gave the recursive protection message in the normal form. Here the object is
  // registered after its create function returns, so the number is simply unknown until then.
  RawRecord special{1, 5, 1, true, selfRepeat};
  read<DataReader>(script({special}), [&](DataReader& s) {
    PushGuard<DataReader> top(s, K(kw::Top), false);
    a = readBuffer(s, indexed(kw::Member, 0));
  });
  EXPECT_TRUE(logHas("REPEAT pointer 5 not found in the internal map")) << logText();
  clearErrorState();

  // Nor can an INIT inside it take the number again.
  auto selfInit = std::make_shared<RawRecord>(RawRecord{1, 5, 2, true, nullptr});
  read<DataReader>(script({RawRecord{1, 5, 1, true, selfInit}}), [&](DataReader& s) {
    PushGuard<DataReader> top(s, K(kw::Top), false);
    a = readBuffer(s, indexed(kw::Member, 0));
  });
  EXPECT_TRUE(logHas("Duplicate pointer id 5 for INIT pointer")) << logText();
  clearErrorState();

  // An empty create function.
  read<DataReader>(script({RawRecord{1, 2, 1, true, nullptr}}), [&](DataReader& s) {
    PushGuard<DataReader> top(s, K(kw::Top), false);
    Buffer* out = nullptr;
    // The record is an INIT, so the reader does call the create function, and an empty one must be
    // reported through the error state.
    s.core().m_ptrs.processPtrSpecial<Buffer>(out, indexed(kw::Member, 0), s, tarvo::function<Buffer*()>());
  });
  EXPECT_TRUE(logHas("Default-constructed tarvo::function is called")) << logText();
}

// Pairs of new, repeated and null records, with special records between them, after a
// leading block of shift bytes; with annotations on, every record goes field by field.
template <typename E>
Bytes writeRecordRun(const std::vector<PairOf<E>>& pairs, const Buffer* buffer, unsigned shift, bool annotated) {
  const bool before = AnnotationHolder::isEnabled();
  // Set before the core is constructed and restored right after. The core keeps its own setting
  // from construction, so the writing below still follows annotated while the global switch is
  // already back.
  AnnotationHolder::enableAnnotations(annotated ? 1 : 0);
  tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
  WriterCore core(out);
  AnnotationHolder::enableAnnotations(before ? 1 : 0);
  core.init();
  {
    DataWriter s(core);
    PushGuard<DataWriter> top(s, K(kw::Top), false);
    const Bytes pad(16, 0xAB);
    // Writes the first shift bytes of the pad, moving what follows along by one byte for each step
    // of shift.
    s.processFixedSizeMemory(pad.data(), shift, K(kw::Data));
    for (size_t i = 0; i < pairs.size(); ++i) {
      s.process(pairs[i], indexed(kw::Member, i), false);
      // Buffer records are mixed in at 0, 7, 14 and so on. The first is an INIT and the later ones
      // repeat it, so special and normal records share one numbering.
      if (i % 7 == 0) writeBuffer(s, indexed(kw::Key, i), buffer);
    }
  }
  core.flush();
  return contents(out);
}

// Shifted so that records straddle the 1024-byte pages, the records composed in the page
// give the bytes written field by field, and they read back with their sharing.
template <typename E>
void expectRecordsAcrossPageBoundaries() {
  constexpr unsigned kPairs = 150;
  std::vector<PairOf<E>> pairs(kPairs);
  for (unsigned i = 0; i < kPairs; ++i) {
    // Gives keys of both signs and different encoded lengths: i = 3 gives -3000 and i = 4 gives
    // 4000.
    pairs[i].a = newEntry<E>(int(i) * (i % 4 == 3 ? -1000 : 1000), i % 2 == 0);
    // The second handle cycles through three cases. Pair 3 leaves it null, pair 4 repeats its own
    // first entry, and pair 5 repeats the first entry of pair 4.
    if (i % 3 == 1) pairs[i].b = pairs[i].a;
    if (i % 3 == 2) pairs[i].b = pairs[i - 1].a;
  }
  tarvo::Handle<Buffer> buffer = tarvo::allocator()->allocate_and_construct<Buffer>(1);
  buffer->value = 7;
  for (unsigned shift = 0; shift < 16; ++shift) {
    SCOPED_TRACE(shift);
    const Bytes fast = writeRecordRun(pairs, buffer.get(), shift, false);
    // With annotations on, the records are written field by field, which makes this the reference
    // for the composed bytes. It also shows that annotations leave the output bytes unchanged.
    const Bytes exact = writeRecordRun(pairs, buffer.get(), shift, true);
    ASSERT_FALSE(failed()) << logText();
    ASSERT_EQ(hex(fast), hex(exact));

    std::vector<PairOf<E>> back(kPairs);
    tarvo::Handle<Buffer> kept;
    read<DataReader>(fast, [&](DataReader& s) {
      PushGuard<DataReader> top(s, K(kw::Top), false);
      Bytes pad(16);
      unsigned long n = 0;
      // Must come first, as the writer put the block ahead of the pairs. Sixteen bytes are enough,
      // because shift is at most 15.
      s.processVariableSizeMemory(pad.data(), 16ul, n, K(kw::Data));
      for (size_t i = 0; i < kPairs; ++i) {
        s.process(back[i], indexed(kw::Member, i), false);
        if (i % 7 == 0) {
          kept = readBuffer(s, indexed(kw::Key, i));  // held, or a repeat of it is refused
          // A failed assertion here leaves just the lambda, not the enclosing function, so the
          // handles are asserted again after the read.
          ASSERT_TRUE(kept) << i;
          EXPECT_EQ(kept->value, 7);
        }
      }
    });
    ASSERT_FALSE(failed()) << logText();
    for (unsigned i = 0; i < kPairs; ++i) {
      ASSERT_TRUE(back[i].a) << i;
      EXPECT_EQ(back[i].a->key, pairs[i].a->key);
      EXPECT_EQ(back[i].a->value, pairs[i].a->value);
      const E* b = back[i].b.get();
      // The previous pair is looked at only when i % 3 is 2, so the index i - 1 is never below 1.
      EXPECT_EQ(b, i % 3 == 0 ? nullptr : i % 3 == 1 ? back[i].a.get() : back[i - 1].a.get()) << i;
    }
  }
}

// A record's head is composed in the page where it fits and nothing else is recorded.
TEST_F(PointerRecordTest, RecordHeadsAcrossPageBoundaries) { expectRecordsAcrossPageBoundaries<Entry>(); }

// A new object whose body offers a run goes as one run with its record; known and null
// ones, and every record while annotations are recorded, go as before.
TEST_F(PointerRecordTest, WholeRecordsAcrossPageBoundaries) {
  expectRecordsAcrossPageBoundaries<RunEntry>();
  const tarvo::ConstHandle<RunEntry> first = newEntry<RunEntry>(1, false), one = newEntry<RunEntry>(-5, true),
                                     late = newEntry<RunEntry>(2, true);
  write<DataWriter>([&](DataWriter& s) {
    PushGuard<DataWriter> top(s, K(kw::Top), false);
    auto& ptrs = s.core().m_ptrs;
    // The first record makes the table, which a run never grows.
    EXPECT_FALSE(ptrs.writeNewInPage(one.get(), indexed(kw::Member, 0), s));
    // Uses Member 0 again, as the refused call wrote nothing. It took no number either: after this
    // entry and the next one, the next number is 3.
    s.process(first, indexed(kw::Member, 0), false);
    EXPECT_TRUE(ptrs.writeNewInPage(one.get(), indexed(kw::Member, 1), s));
    EXPECT_EQ(ptrs.nextId(), 3u);
    // This entry now has a number, so it has to go out as a REPEAT, which a run for new objects
    // cannot express. The null pointer below is refused as well.
    EXPECT_FALSE(ptrs.writeNewInPage(one.get(), indexed(kw::Member, 2), s));
    EXPECT_FALSE(ptrs.writeNewInPage(static_cast<const RunEntry*>(nullptr), indexed(kw::Member, 2), s));
    // With an error pending, even a new entry is refused and no number is used up. The error is
    // cleared inside the lambda so that the check after the write sees a clean state.
    ErrorStack::instance().signalError<CAssertFailed>("x.cpp", 1, "earlier");
    EXPECT_FALSE(ptrs.writeNewInPage(late.get(), indexed(kw::Member, 2), s));
    EXPECT_EQ(ptrs.nextId(), 3u);
    clearErrorState();
  });
  EXPECT_FALSE(failed()) << logText();

  // A filter that judges the body still gets to refuse it, with the table ready for a run.
  const tarvo::ConstHandle<Entry> plain = newEntry(3, true);
  struct RefuseEntries {
    static std::string isAllowedDomain(int) { return {}; }
    static std::string isAllowed(const RunEntry&) { return "no entries"; }
  };
  using Judged = Streamer<Config<BinaryWriterCore, Version1, true, RefuseEntries>>;
  write<Judged>([&](Judged& s) {
    PushGuard<Judged> top(s, K(kw::Top), false);
    s.process(plain, indexed(kw::Member, 0), false);
    s.process(one, indexed(kw::Member, 1), false);
  });
  EXPECT_TRUE(logHas("Serialization failure - blocked by filter with message: no entries")) << logText();
}

TEST_F(PointerRecordTest, HashingSharedAndRepeatedObjects) {
  // A repeat feeds the remembered digest and leaves the core's result alone.
  tarvo::Handle<Node> leaf = tarvo::allocator()->allocate_and_construct<Node>(1);
  leaf->value = 3;
  // The core is held directly so that its result can be read between fields, not just at the end.
  HasherCore core(Version1::V, HashType::BL2B);
  Hasher s(core);
  {
    PushGuard<Hasher> top(s, K(kw::Top), false);
    s.process(leaf, indexed(kw::Member, 0), false);
    const HashCode first = core.result();
    // Goes into the hash of Top, which is still open, so the core's last result stays that of the
    // leaf.
    s.process(5, K(kw::Value), false);
    s.process(leaf, indexed(kw::Member, 1), false);
    EXPECT_TRUE(core.result() == first);
  }
  // The leaf hashes as value 3 in four little-endian bytes followed by the null indicator's digest
  // for its empty child.
  const Bytes leafDigest = blake(cat({{3, 0, 0, 0}, digestBytes(HashCode::NullIndicator0)}));
  // Read after the guard has closed Top, so the result is now Top's digest: the leaf's digest, the
  // 5, and the leaf's digest once more for the repeat.
  EXPECT_EQ(digestBytes(core.result()), blake(cat({leafDigest, {5, 0, 0, 0}, leafDigest})));
}

}  // namespace
