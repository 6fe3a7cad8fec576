// Trie units in streams: the layouts of a leaf and of a node with empty slots, round trips in
// the six writer and reader configurations with shared subtrees shared again, and the
// reader's refusals of hostile unit records. Blinded sets: their record, reveal-made tries
// with hidden terminals read back to the same root hash, and the set reader's failures.
#include "general/merkle_unit_stream.h"

#include "general/merkle_set_blinded_stream.h"
#include "general/merkle_set_standard.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "streamed_test_entry.h"
#include "support/merkle_reveal.h"
#include "support/raw_stream.h"
#include "support/stream_trace.h"
#include "support/streamer_support.h"

namespace {

using namespace stream_test;
using merkle_test::Entry;
using merkle_test::entry;
using Trie = MerkleSet<tarvo::ConstHandle<Entry>, MerkleTraitsRefCounted<Entry>, SizeMem, HashMem>;
using UnitHandle = Trie::UnitHandle;

const Keyword& K(kw::Entry e) { return kw::get(e); }

Trie trieOf(const std::vector<std::string>& keys) {
  Trie t;
  int value = 1;
  for (const std::string& k : keys) t = t.Insert(entry(k, value++));
  return t;
}

// Unit handles under Member[0], Member[1], ...
using Roots = Members<UnitHandle>;

// The shape of a subtree as text: windows, slots and entries.
std::string shape(const Trie::Unit* u) {
  if (u == nullptr) return "-";
  std::string text = std::to_string(u->m_window.start()) + "+" + std::to_string(u->m_window.length());
  if (u->isLeaf()) {
    const Entry& e = *static_cast<const Trie::Leaf*>(u)->m_datum;
    return "L" + text + "(" + std::string(e.key.raw_data(), e.key.length().v()) + "=" + std::to_string(e.value) + ")";
  }
  const auto* n = static_cast<const Trie::Node*>(u);
  text = "N" + text + "[" + shape(n->m_terminal.get());
  for (const UnitHandle& b : n->m_branches) text += " " + shape(b.get());
  return text + "]";
}

class MerkleUnitStreamTest : public ErrorStateTest {};

TEST_F(MerkleUnitStreamTest, LeafAndNodeLayouts) {
  const Trie one = trieOf({"x"});
  const Bytes leaf = writeTop<DataWriter>(one.root());
  EXPECT_EQ(topTrace(leaf),
            "Top{PtrState=1 PtrID=1 PtrType=1 PtrObject{"
            "Mask{Vector{PtrState=1 PtrID=2 PtrType=0 PtrObject{Size=1 Data[1]}} PrefixLen=0 Length=4} "
            "Leaf{PtrState=1 PtrID=3 PtrType=0 PtrObject{Key{IsLocal=1 Length=1 Data[1]} Value=1 IsBlinded=0}}}}");
  // Byte for byte: the root leaf over the whole key 78, the entry after the flat Sub.
  EXPECT_EQ(hex(body(leaf)),
            "94 0B 8F 08 03 04 00 00 00 C0 43 8F 03 01 00 00 00 C0 44 8F 05 01 C0 42 8F 05 01 "
            "C0 45 8F 08 03 02 00 00 00 "                                    // PtrObject: Mask, Leaf
            "C0 4A 8F 08 03 03 00 00 00 C0 40 8F 08 03 04 00 00 00 C0 43 8F 03 01 00 00 00 "
            "C0 44 8F 05 02 C0 42 8F 05 00 C0 45 8F 08 03 02 00 00 00 02 8F 05 01 07 8F 07 01 78 "
            "C0 4B 8F 05 00 09 8F 05 04 "                                    // PrefixLen 0, Length 4
            "C0 24 8F 08 03 04 00 00 00 C0 43 8F 03 01 00 00 00 C0 44 8F 05 03 C0 42 8F 05 00 "
            "C0 45 8F 08 03 03 00 00 00 04 8F 08 03 03 00 00 00 0E 8F 05 01 09 8F 05 01 07 8F 07 01 78 "
            "05 8F 05 01 C0 4D 8F 05 00");

  // "a" and "b" part at their fourth digit (1 and 2): a node with an empty terminal and
  // two empty branches still writes all five slots.
  const Trie two = trieOf({"a", "b"});
  const std::string trace = topTrace(writeTop<DataWriter>(two.root()));
  ASSERT_FALSE(failed()) << logText();
  EXPECT_NE(trace.find("Top{PtrState=1 PtrID=1 PtrType=0 PtrObject{Mask{"), std::string::npos) << trace;
  EXPECT_NE(trace.find("TerminalLeaf{PtrState=0} Branch#0{PtrState=0} Branch#1{PtrState=1"), std::string::npos)
      << trace;
  EXPECT_NE(trace.find("Branch#3{PtrState=0}}}"), std::string::npos) << trace;
  EXPECT_EQ(shape(two.ptr()), "N0+3[- - L3+0(a=1) L3+0(b=2) -]");
  // Byte for byte: six items in the node's PtrObject, empty slots as PtrState 0 alone, the
  // leaf of "a" repeating the node's buffer (both lie over the key of "a").
  EXPECT_EQ(hex(body(writeTop<DataWriter>(two.root()))),
            "94 0B 8F 08 03 04 00 00 00 C0 43 8F 03 01 00 00 00 C0 44 8F 05 01 C0 42 8F 05 00 "
            "C0 45 8F 08 03 06 00 00 00 "
            "C0 4A 8F 08 03 03 00 00 00 C0 40 8F 08 03 04 00 00 00 C0 43 8F 03 01 00 00 00 "
            "C0 44 8F 05 02 C0 42 8F 05 00 C0 45 8F 08 03 02 00 00 00 02 8F 05 01 07 8F 07 01 61 "
            "C0 4B 8F 05 00 09 8F 05 03 "
            "C0 48 8F 08 03 01 00 00 00 C0 43 8F 03 00 00 00 00 "           // TerminalLeaf: empty
            "C0 49 00 08 03 01 00 00 00 C0 43 8F 03 00 00 00 00 "           // Branch[0]: empty
            "C0 49 01 08 03 04 00 00 00 C0 43 8F 03 01 00 00 00 C0 44 8F 05 03 C0 42 8F 05 01 "
            "C0 45 8F 08 03 02 00 00 00 C0 4A 8F 08 03 03 00 00 00 "
            "C0 40 8F 08 03 02 00 00 00 C0 43 8F 03 02 00 00 00 C0 44 8F 05 02 "  // Vector: REPEAT 2
            "C0 4B 8F 05 03 09 8F 05 00 "
            "C0 24 8F 08 03 04 00 00 00 C0 43 8F 03 01 00 00 00 C0 44 8F 05 04 C0 42 8F 05 00 "
            "C0 45 8F 08 03 03 00 00 00 04 8F 08 03 03 00 00 00 0E 8F 05 01 09 8F 05 01 07 8F 07 01 61 "
            "05 8F 05 01 C0 4D 8F 05 00 "
            "C0 49 02 08 03 04 00 00 00 C0 43 8F 03 01 00 00 00 C0 44 8F 05 05 C0 42 8F 05 01 "
            "C0 45 8F 08 03 02 00 00 00 C0 4A 8F 08 03 03 00 00 00 C0 40 8F 08 03 04 00 00 00 "
            "C0 43 8F 03 01 00 00 00 C0 44 8F 05 06 C0 42 8F 05 00 C0 45 8F 08 03 02 00 00 00 "
            "02 8F 05 01 07 8F 07 01 62 C0 4B 8F 05 03 09 8F 05 00 "
            "C0 24 8F 08 03 04 00 00 00 C0 43 8F 03 01 00 00 00 C0 44 8F 05 07 C0 42 8F 05 00 "
            "C0 45 8F 08 03 03 00 00 00 04 8F 08 03 03 00 00 00 0E 8F 05 01 09 8F 05 01 07 8F 07 01 62 "
            "05 8F 05 02 C0 4D 8F 05 00 "
            "C0 49 03 08 03 01 00 00 00 C0 43 8F 03 00 00 00 00");          // Branch[3]: empty
}

// An entry of the empty key has no key code: inserting it fails, whatever the trie holds.
TEST_F(MerkleUnitStreamTest, TheEmptyKeyIsRefused) {
  for (const Trie& trie : {Trie(), trieOf({"a"}), trieOf({"a", "b"})}) {
    clearErrorState();
    const Trie after = trie.Insert(entry(""));
    EXPECT_TRUE(failed());
    EXPECT_TRUE(logHas("Attempted to create zero-length array of blocks")) << logText();
    EXPECT_TRUE(after.empty());
  }
}

// Pairs the key-code buffers of two tries of one shape, unit by unit: false when a buffer
// of one stands for two of the other (sharing gained or lost).
bool sameBufferSharing(const Trie::Unit* a, const Trie::Unit* b,
                       std::map<const TidbitVector_IMPL*, const TidbitVector_IMPL*>& forward,
                       std::map<const TidbitVector_IMPL*, const TidbitVector_IMPL*>& backward) {
  if (a == nullptr || b == nullptr) return a == b;
  const TidbitVector_IMPL* x = a->m_window.impl();
  const TidbitVector_IMPL* y = b->m_window.impl();
  if (forward.emplace(x, y).first->second != y) return false;
  if (backward.emplace(y, x).first->second != x) return false;
  if (a->isLeaf()) return b->isLeaf();
  const auto* n = static_cast<const Trie::Node*>(a);
  const auto* m = static_cast<const Trie::Node*>(b);
  for (int s = 0; s < 5; ++s)
    if (!sameBufferSharing(n->slot(s).get(), m->slot(s).get(), forward, backward)) return false;
  return true;
}

template <typename Writer, typename Reader>
void roundTrip(const Roots& original, const Bytes& expected) {
  const Bytes bytes = writeTop<Writer>(original);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(bytes, expected);
  Roots back;
  back.items.resize(original.items.size());
  readTop<Reader>(bytes, back);
  ASSERT_FALSE(failed()) << logText();
  for (size_t i = 0; i < original.items.size(); ++i) {
    EXPECT_EQ(shape(back.items[i].get()), shape(original.items[i].get())) << i;
    ASSERT_TRUE(back.items[i]->Validate(nullptr)) << logText();
    // Read units start with dirty caches.
    EXPECT_TRUE(back.items[i]->template mem<HashMem>().m_dirty);
  }
  // The second trie shares every unit off the path to its new key with the first.
  const auto* a = static_cast<const Trie::Node*>(back.items[0].get());
  const auto* b = static_cast<const Trie::Node*>(back.items[1].get());
  EXPECT_EQ(a->m_branches[2].get(), b->m_branches[2].get());
  EXPECT_NE(a->m_branches[1].get(), b->m_branches[1].get());
  // Held by both roots alone once the stream is done.
  EXPECT_EQ(a->m_branches[2]->refCount(), 2);
  // Windows that shared a key's buffer share one buffer again, and no others do.
  std::map<const TidbitVector_IMPL*, const TidbitVector_IMPL*> forward, backward;
  for (size_t i = 0; i < original.items.size(); ++i)
    EXPECT_TRUE(sameBufferSharing(original.items[i].get(), back.items[i].get(), forward, backward)) << i;
}

TEST_F(MerkleUnitStreamTest, RoundTripsKeepShapeAndSharing) {
  const Trie first = trieOf({"a", "ab", "abc", "b", "bc", "\x80"});
  const Trie second = first.Insert(entry("abd", 9));
  Roots original;
  original.items = {first.root(), second.root()};
  const Bytes data = writeTop<DataWriter>(original);
  ASSERT_FALSE(failed()) << logText();
  roundTrip<DataWriter, DataReader>(original, data);
  roundTrip<ExternalWriter, ExternalReader>(original, data);
  roundTrip<CodeWriter, CodeReader>(original, data);
}

// A unit handle record from raw items.
RawItem unitRecord(const Keyword& k, uint64_t state, uint64_t id, uint64_t type, std::vector<RawItem> object) {
  std::vector<RawItem> items = {num(kw::PtrState, state), num(kw::PtrID, id), num(kw::PtrType, type)};
  items.push_back(obj(kw::PtrObject, std::move(object)));
  return obj(k, std::move(items));
}
RawItem nullSlot(const Keyword& k) { return obj(k, {num(kw::PtrState, 0)}); }
RawItem repeatSlot(const Keyword& k, uint64_t id) { return obj(k, {num(kw::PtrState, 2), num(kw::PtrID, id)}); }
RawItem mask(uint64_t id, std::vector<uint8_t> bytes, uint64_t start, uint64_t length) {
  const uint64_t size = bytes.size();
  return obj(kw::Mask, {obj(kw::Vector, {num(kw::PtrState, 1), num(kw::PtrID, id), num(kw::PtrType, 0),
                                         obj(kw::PtrObject, {num(kw::Size, size), blk(kw::Data, std::move(bytes))})}),
                        num(kw::PrefixLen, start), num(kw::Length, length)});
}
RawItem entryRecord(uint64_t id, const std::string& key) {
  return obj(kw::Leaf, {num(kw::PtrState, 1), num(kw::PtrID, id), num(kw::PtrType, 0),
                        obj(kw::PtrObject, {obj(kw::Key, {num(kw::IsLocal, 1), num(kw::Length, key.size()),
                                                          blk(kw::Data, std::vector<uint8_t>(key.begin(), key.end()))}),
                                            num(kw::Value, 1), num(kw::IsBlinded, 0)})});
}
RawItem leafRecord(const Keyword& k, uint64_t id, uint64_t start, const std::string& key) {
  return unitRecord(k, 1, id, 1,
                    {mask(id + 100, std::vector<uint8_t>(key.begin(), key.end()), start, 0), entryRecord(id + 200, key)});
}
Keyword branch(uint64_t b) { return key(kw::Branch, b); }
// A node over "a"/"b" with the given five slots.
RawItem nodeRecord(const Keyword& k, uint64_t id, uint64_t start, std::vector<RawItem> slots) {
  std::vector<RawItem> object = {mask(id + 100, {0x61}, start, 3)};
  for (RawItem& s : slots) object.push_back(std::move(s));
  return unitRecord(k, 1, id, 0, std::move(object));
}

Bytes topOf(RawItem root) {
  return write<DataWriter>([&](DataWriter& s) { s.process(root, root.m_keyword, false); });
}

TEST_F(MerkleUnitStreamTest, HostileUnitRecordsAreRefused) {
  const Keyword top = key(kw::Top);
  auto goodSlots = [] {
    return std::vector<RawItem>{nullSlot(key(kw::TerminalLeaf)), nullSlot(branch(0)), leafRecord(branch(1), 2, 3, "a"),
                                leafRecord(branch(2), 3, 3, "b"), nullSlot(branch(3))};
  };
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;  // read failure; null: read, then validation fails with `validation`
    const char* validation;
  };
  std::vector<RawItem> nodeInTerminal = goodSlots();
  nodeInTerminal[0] = nodeRecord(key(kw::TerminalLeaf), 4, 0, {nullSlot(key(kw::TerminalLeaf)), nullSlot(branch(0)),
                                                               nullSlot(branch(1)), nullSlot(branch(2)),
                                                               nullSlot(branch(3))});
  std::vector<RawItem> selfRepeat = goodSlots();
  selfRepeat[4] = repeatSlot(branch(3), 1);
  std::vector<RawItem> unknownRepeat = goodSlots();
  unknownRepeat[4] = repeatSlot(branch(3), 77);
  std::vector<RawItem> duplicateInit = goodSlots();
  duplicateInit[3] = leafRecord(branch(2), 2, 3, "b");
  std::vector<RawItem> crossRow = goodSlots();
  crossRow[4] = repeatSlot(branch(3), 102);  // the number of leaf 2's key-code buffer
  const Case cases[] = {
      {"PtrState 3", topOf(obj(kw::Top, {num(kw::PtrState, 3), num(kw::PtrID, 1)})),
       "value 3 of field PtrState in stream falls outside of enum's limits [0,2)", nullptr},
      {"PtrType 2", topOf(unitRecord(top, 1, 1, 2, {})), "Dynamic object type 2 is not valid", nullptr},
      {"node in a terminal slot", topOf(nodeRecord(top, 1, 0, nodeInTerminal)),
       "Terminal slot of a trie node holds a node", nullptr},
      {"Leaf with PtrState 0",
       topOf(unitRecord(top, 1, 1, 1, {mask(5, {0x61}, 0, 4), obj(kw::Leaf, {num(kw::PtrState, 0)})})),
       "Trie leaf holds no entry", nullptr},
      {"REPEAT of the unit's own number", topOf(nodeRecord(top, 1, 0, selfRepeat)),
       "Recursive protection triggered on pointer 1", nullptr},
      {"unknown REPEAT", topOf(nodeRecord(top, 1, 0, unknownRepeat)), "REPEAT pointer 77 not found in the internal map",
       nullptr},
      {"duplicate INIT", topOf(nodeRecord(top, 1, 0, duplicateInit)), "Duplicate pointer id 2 for INIT pointer",
       nullptr},
      {"REPEAT of another row", topOf(nodeRecord(top, 1, 0, crossRow)),
       "REPEAT pointer 102 refers to an object of another type", nullptr},
      {"node not starting at 0", topOf(nodeRecord(top, 1, 1, goodSlots())), nullptr,
       "Dictionary validation failed -- condition 1"},
      {"leaf not starting at 0", topOf(leafRecord(top, 1, 1, "a")), nullptr,
       "Dictionary validation failed -- condition leaf 1"},
      {"well formed", topOf(nodeRecord(top, 1, 0, goodSlots())), nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearErrorState();
    ASSERT_FALSE(c.bytes.empty());
    UnitHandle root;
    readTop<DataReader>(c.bytes, root);
    if (c.message != nullptr) {
      EXPECT_TRUE(failed());
      EXPECT_TRUE(logHas(c.message)) << logText();
      EXPECT_FALSE(root);
      continue;
    }
    ASSERT_FALSE(failed()) << logText();
    ASSERT_TRUE(root);
    const bool valid = root->Validate(nullptr);
    if (c.validation == nullptr) {
      EXPECT_TRUE(valid) << logText();
      EXPECT_EQ(shape(root.get()), "N0+3[- - L3+0(a=1) L3+0(b=1) -]");
    } else {
      EXPECT_FALSE(valid);
      EXPECT_TRUE(logHas(c.validation)) << logText();
    }
  }
}

TEST_F(MerkleUnitStreamTest, ARepeatedNodeInATerminalSlotIsRefused) {
  // Member[0] reads a node; Member[1]'s root names it in its terminal slot.
  const Bytes bytes = write<DataWriter>([&](DataWriter& s) {
    std::vector<RawItem> slots = {repeatSlot(key(kw::TerminalLeaf), 1), nullSlot(branch(0)),
                                  leafRecord(branch(1), 12, 3, "a"), leafRecord(branch(2), 13, 3, "b"),
                                  nullSlot(branch(3))};
    s.process(obj(kw::Top, {nodeRecord(key(kw::Member, 0), 1, 0,
                                       {nullSlot(key(kw::TerminalLeaf)), nullSlot(branch(0)),
                                        leafRecord(branch(1), 2, 3, "a"), leafRecord(branch(2), 3, 3, "b"),
                                        nullSlot(branch(3))}),
                            nodeRecord(key(kw::Member, 1), 11, 0, std::move(slots))}),
              K(kw::Top), false);
  });
  Roots back;
  back.items.resize(2);
  readTop<DataReader>(bytes, back);
  EXPECT_TRUE(logHas("Terminal slot of a trie node holds a node")) << logText();
}

// Bytes that share every subtree between two parents (130 units, 2^64 paths from the root)
// read back as written, and the owner's validation refuses them at the first shared node.
TEST_F(MerkleUnitStreamTest, SharedSubtreesReadBackAndAreRefusedAtOnce) {
  auto window = [](char first) {
    const std::string key(1, first);
    return TidbitVector(key.data(), 1).getOriginal().window(0, 0);
  };
  // First digits 0 ("0" is 0x30) and 1 ("@" is 0x40).
  UnitHandle a(Trie::make<Trie::Leaf>(tarvo::allocator().get(), window('0'), entry("0")));
  UnitHandle b(Trie::make<Trie::Leaf>(tarvo::allocator().get(), window('@'), entry("@")));
  for (int level = 0; level <= 64; ++level) {
    Trie::Node* na = Trie::make<Trie::Node>(tarvo::allocator().get(), window('0'));
    Trie::Node* nb = Trie::make<Trie::Node>(tarvo::allocator().get(), window('@'));
    na->m_branches[0] = nb->m_branches[0] = a;
    na->m_branches[1] = nb->m_branches[1] = b;
    a = UnitHandle(na);
    b = UnitHandle(nb);
  }
  const Bytes bytes = writeTop<DataWriter>(a);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_LT(bytes.size(), 40000u);
  UnitHandle back;
  readTop<DataReader>(bytes, back);
  ASSERT_FALSE(failed()) << logText();
  const auto* top = static_cast<const Trie::Node*>(back.get());
  const auto* left = static_cast<const Trie::Node*>(top->m_branches[0].get());
  EXPECT_EQ(left->m_branches[0].get(), static_cast<const Trie::Node*>(top->m_branches[1].get())->m_branches[0].get());
  EXPECT_FALSE(back->Validate(nullptr));
  EXPECT_EQ(logText(), "EVAL_ERROR: Dictionary validation failed -- condition 7\n");
}

// A unit whose key buffer is cut short: after the key code's notes come the unit's, out to
// the slot that holds it.
TEST_F(MerkleUnitStreamTest, AMaskCutShortNamesTheUnitToo) {
  const RawItem shortMask =
      obj(kw::Mask, {obj(kw::Vector, {num(kw::PtrState, 1), num(kw::PtrID, 2), num(kw::PtrType, 0),
                                      obj(kw::PtrObject, {num(kw::Size, 2), blk(kw::Data, {0x61})})}),
                     num(kw::PrefixLen, 0), num(kw::Length, 4)});
  // A trailing block of 2 bytes lets the declared binary limit admit Size 2.
  const Bytes bytes = write<DataWriter>([&](DataWriter& s) {
    s.process(obj(kw::Top, {unitRecord(key(kw::Member, 0), 1, 1, 1, {shortMask, entryRecord(3, "a")}),
                            blk(kw::Data, {0, 0})}),
              K(kw::Top), false);
  });
  UnitHandle root;
  read<DataReader>(bytes, [&](DataReader& s) {
    PushGuard<DataReader> top(s, K(kw::Top), false);
    s.process(root, indexed(kw::Member, 0), false);
  });
  ASSERT_TRUE(failed());
  EXPECT_FALSE(root);
  const std::string log = logText();
  const std::vector<std::string> expected = {
      "encountered value of invalid length",
      "tidbit_vector:445 note: Error barrier was hit",
      "note: While processing object PtrObject",
      "s_core:",  // the buffer's pointer record, after its object
      "note: While processing object Vector",
      "tidbit_vector:413 note: Error barrier was hit",
      "note: While processing object Mask",
      "general/merkle_set:568 note: Error barrier was hit",  // the unit, after its mask
      "note: While processing object PtrObject",
      "s_core:",  // the unit's pointer record
      "note: While processing object Member__0",
  };
  size_t at = 0;
  for (const std::string& note : expected) {
    const size_t next = log.find(note, at);
    ASSERT_NE(next, std::string::npos) << note << "\n" << log;
    at = next + note.size();
  }
  EXPECT_EQ(log.find("Leaf"), std::string::npos) << log;  // the entry was not read
}

// Blinded sets of the test entry, revealed from standard sets of it.
using Source = MerkleSetStandard<tarvo::ConstHandle<Entry>, MerkleTraitsRefCounted<Entry>>;
using Blinded = MerkleSetBlinded<tarvo::ConstHandle<Entry>, MerkleTraitsRefCounted<Entry>>;
static_assert(std::is_same_v<Blinded::Unit, Trie::Unit>);

TidbitVector codeOf(const std::string& k) { return TidbitVector(k.data(), k.size()).getOriginal(); }

tarvo::ConstHandle<Entry> copyOf(const tarvo::ConstHandle<Entry>& e) {
  return entry(std::string(e->key.raw_data(), e->key.length().v()), e->value);
}

Source sourceOf(const std::vector<std::string>& keys) {
  Source s;
  int value = 1;
  for (const std::string& k : keys) s = s.Insert(entry(k, value++));
  return s;
}

// The set with the given keys shown, every other entry hidden under type.
Blinded revealOf(const Source& set, const std::vector<std::string>& keys, HashType type) {
  std::vector<TidbitVector> codes;
  for (const std::string& k : keys) codes.push_back(codeOf(k));
  return revealCodes<Source, Blinded>(set, codes, type,
                                      tarvo::function<tarvo::ConstHandle<Entry>(const HashCode&)>(merkle_test::hiddenEntry),
                                      tarvo::function<tarvo::ConstHandle<Entry>(const tarvo::ConstHandle<Entry>&)>(copyOf));
}

// Terminal slots holding hidden leaves.
int hiddenTerminals(const Trie::Unit* u) {
  if (u == nullptr || u->isLeaf()) return 0;
  const auto* n = static_cast<const Trie::Node*>(u);
  int count = n->m_terminal && static_cast<const Trie::Leaf*>(n->m_terminal.get())->m_datum->hidden ? 1 : 0;
  for (const UnitHandle& b : n->m_branches) count += hiddenTerminals(b.get());
  return count;
}

class BlindedSetStreamTest : public ErrorStateTest {
 protected:
  void SetUp() override {
    ErrorStateTest::SetUp();
    saved = DefaultHashType::instance();
  }
  void TearDown() override {
    DefaultHashType::instance() = saved;
    ErrorStateTest::TearDown();
  }
  HashType saved = HashType::BL2B;
};

TEST_F(BlindedSetStreamTest, EmptyAndOneLeafLayouts) {
  const Blinded empty{HashCode::Metadata(HashType::S256)};
  const Bytes bytes = writeTop<DataWriter>(empty);
  EXPECT_EQ(topTrace(bytes), "Top{Metadata{HashShapeVmin=0 HashShapeVmaj=1 HashType=1} Top{PtrState=0}}");
  EXPECT_EQ(hex(body(bytes)),  // the docs' example
            "94 0B 8F 08 03 02 00 00 00 C0 53 8F 08 03 03 00 00 00 C0 4F 8F 05 00 C0 50 8F 05 01 C0 51 8F 01 01 "
            "94 0B 8F 08 03 01 00 00 00 C0 43 8F 03 00 00 00 00");
  Blinded back{HashCode::Metadata(HashType::BL2B)};
  readTop<DataReader>(bytes, back);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_TRUE(back.empty());
  EXPECT_EQ(back.getHashMetadata(), HashCode::Metadata(HashType::S256));

  const Blinded one = revealOf(sourceOf({"x"}), {"x"}, HashType::BL2B);
  EXPECT_EQ(topTrace(writeTop<DataWriter>(one)),
            "Top{Metadata{HashShapeVmin=0 HashShapeVmaj=1 HashType=2} Top{PtrState=1 PtrID=1 PtrType=1 PtrObject{"
            "Mask{Vector{PtrState=1 PtrID=2 PtrType=0 PtrObject{Size=1 Data[1]}} PrefixLen=0 Length=0} "
            "Leaf{PtrState=1 PtrID=3 PtrType=0 PtrObject{Key{IsLocal=1 Length=1 Data[1]} Value=1 IsBlinded=0}}}}}");
}

template <typename Writer, typename Reader>
void blindedRoundTrip(const Source& source, const Members<Blinded>& original, const Bytes& expected) {
  const Bytes bytes = writeTop<Writer>(original);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(bytes, expected);
  Members<Blinded> back;
  back.items.resize(original.items.size());
  readTop<Reader>(bytes, back);
  ASSERT_FALSE(failed()) << logText();
  for (size_t i = 0; i < original.items.size(); ++i) {
    const Blinded& b = back.items[i];
    EXPECT_EQ(shape(b.ptr()), shape(original.items[i].ptr()));
    EXPECT_EQ(b.getHashMetadata(), original.items[i].getHashMetadata());
    EXPECT_TRUE(b.ptr()->mem<HashMem>().m_dirty);
    DefaultHashType::instance() = b.getHashMetadata().m_hashType;
    EXPECT_EQ(b.RootHash(), source.Hash());
    for (const char* hidden : {"a", "ab", "abd", "b", "\x80"}) EXPECT_EQ(b.Find(codeOf(hidden)), nullptr) << hidden;
    const tarvo::ConstHandle<Entry>* shown = b.Find(codeOf("abc"));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ((*shown)->value, 3);
  }
  // The set written twice is read back as one trie.
  EXPECT_EQ(back.items[0].ptr(), back.items[1].ptr());
}

TEST_F(BlindedSetStreamTest, RevealedSetsWithHiddenTerminalsRoundTrip) {
  // "a" and "ab" end where the path to "abc" passes: their terminals become hidden leaves.
  const Source source = sourceOf({"a", "ab", "abc", "abd", "b", "\x80"});
  for (HashType type : {HashType::BL2B, HashType::S256}) {
    SCOPED_TRACE(int(type));
    Members<Blinded> original;
    const Blinded b = revealOf(source, {"abc"}, type);
    ASSERT_EQ(hiddenTerminals(b.ptr()), 2) << shape(b.ptr());
    original.items = {b, b};
    const Bytes data = writeTop<DataWriter>(original);
    ASSERT_FALSE(failed()) << logText();
    // The second set's Top repeats the first's root.
    EXPECT_NE(topTrace(data).find("Top{PtrState=2 PtrID=1}"), std::string::npos) << topTrace(data);
    blindedRoundTrip<DataWriter, DataReader>(source, original, data);
    blindedRoundTrip<ExternalWriter, ExternalReader>(source, original, data);
    blindedRoundTrip<CodeWriter, CodeReader>(source, original, data);
  }
}

// Notes on the way out of the set reader (none under evaluation errors), and what the set
// holds after each failure.
TEST_F(BlindedSetStreamTest, ReaderFailuresKeepOrReplaceTheSet) {
  const RawItem metadata = obj(kw::Metadata, {num(kw::HashShapeVmin, 0), num(kw::HashShapeVmaj, 1), num(kw::HashType, 2)});
  const RawItem leafAt1 = leafRecord(key(kw::Top), 1, 1, "a");
  struct Case {
    const char* name;
    RawItem record;
    const char* message;
    const char* note;  // null: no note of the set reader
    bool replaced;  // the set holds the trie read
  };
  const Case cases[] = {
      {"shape version 2.0",
       obj(kw::Top, {obj(kw::Metadata, {num(kw::HashShapeVmin, 0), num(kw::HashShapeVmaj, 2), num(kw::HashType, 2)}),
                     leafAt1}),
       "Invalid hash read from stream, shape version {0, 2} is invalid", nullptr, false},
      {"PtrType 2", obj(kw::Top, {metadata, unitRecord(key(kw::Top), 1, 1, 2, {})}), "Dynamic object type 2 is not valid",
       "domains/blinded_dictionary:53 note: Error barrier was hit", false},
      {"root leaf not at 0", obj(kw::Top, {metadata, leafAt1}), "Dictionary validation failed -- condition leaf 1", nullptr,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearErrorState();
    Blinded set = revealOf(sourceOf({"p", "q"}), {"q"}, HashType::S256);
    const Trie::Unit* before = set.ptr();
    readTop<DataReader>(topOf(c.record), set);
    ASSERT_TRUE(failed());
    EXPECT_TRUE(logHas(c.message)) << logText();
    if (c.note != nullptr)
      EXPECT_TRUE(logHas(c.note)) << logText();
    else
      EXPECT_FALSE(logHas("domains/blinded_dictionary")) << logText();
    if (c.replaced) {
      EXPECT_EQ(shape(set.ptr()), "L1+0(a=1)");
      EXPECT_EQ(set.getHashMetadata(), HashCode::Metadata(HashType::BL2B));
    } else {
      EXPECT_EQ(set.ptr(), before);
      EXPECT_EQ(set.getHashMetadata(), HashCode::Metadata(HashType::S256));
    }
  }
}

}  // namespace

