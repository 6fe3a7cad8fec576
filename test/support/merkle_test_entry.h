#pragma once
// Test support for the Merkle set tests: a test-only entry type (a byte-string key, an int
// value, optionally hidden behind a hash like a blinded entry), its set types, and a compact
// text of a trie's shape.

#include <map>
#include <string>

#include "general/containers/tarvo_allocator.h"
#include "general/merkle_set_standard.h"
#include "general/serialization/s_string_stream.h"

class TestEntry : public tarvo::RefCountableDecorator<TestEntry> {
 public:
  TestEntry(const std::string& key, int value) : m_key(key), m_value(value) {}
  // A revealed entry whose key code has no buffer (what a faulty key domain would give).
  struct Codeless {};
  TestEntry(Codeless, const std::string& key) : m_key(key), m_value(0), m_codeless(true) {}
  // A hidden entry: no key code, hashed as the given digest.
  explicit TestEntry(const HashCode& hidden) : m_value(0), m_hidden(true), m_hash(hidden) {}

  TidbitVector getCode() const {
    if (m_hidden || m_codeless) return TidbitVector();
    if (!m_code.hasBuffer()) m_code = TidbitVector(m_key.data(), m_key.size()).getOriginal();
    return m_code;
  }
  bool isHidden() const { return m_hidden; }
  tarvo::basic_string<char> Trace() const {
    return tarvo::basic_string<char>(m_hidden ? std::string("{hidden}") : m_key + "->" + std::to_string(m_value),
                                     tarvo::allocator());
  }
  const std::string& key() const { return m_key; }
  int value() const { return m_value; }

  // Hashing form: the key in a level of its own, then the value; a hidden entry forces its
  // stored digest.
  template <typename S>
  void doStream(S& streamer) const {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(40);
    if (m_hidden) {
      streamer.core().currentLevel()->setForceResult(m_hash);
      return;
    }
    {
      // The key's bytes in a level of their own, as a string's hashing form (zero bytes allowed).
      PushGuard<S> guard(streamer, kw::get(kw::Key), false);
      TARVO_BARRIER(48);
      streamer.processFixedSizeMemory(reinterpret_cast<const unsigned char*>(m_key.data()), m_key.size(),
                                      kw::get(kw::Data));
    }
    TARVO_BARRIER(52);
    streamer.template process<int>(m_value, kw::get(kw::Value), false);
  }

 private:
  std::string m_key;
  int m_value;
  bool m_hidden = false;
  bool m_codeless = false;
  HashCode m_hash;
  mutable TidbitVector m_code;
};

using TestHandle = tarvo::ConstHandle<TestEntry>;
using TestSet = MerkleSetStandard<TestHandle, MerkleTraitsRefCounted<TestEntry>>;
using TestUnit = TestSet::Unit;
using TestNode = TestSet::Node;
using TestLeaf = TestSet::Leaf;

inline TestHandle entry(const std::string& key, int value = 0) {
  return TestHandle(tarvo::allocator()->allocate_and_construct<TestEntry>(1, key, value));
}

inline TestSet setOf(std::initializer_list<std::string> keys) {
  TestSet set;
  int i = 0;
  for (const std::string& k : keys) set = set.Insert(entry(k, i++));
  return set;
}

inline TidbitVector codeOf(const std::string& key) { return TidbitVector(key.data(), key.size()).getOriginal(); }

// "N[s,e){T:...,0:...}" for a node (occupied slots only), "key@start" for a leaf ("#@start"
// for a hidden one). Keys are written as text.
template <typename Unit>
std::string shapeOf(const Unit* u) {
  using Node = typename std::remove_cvref_t<decltype(*u)>;
  (void)sizeof(Node);
  if (u == nullptr) return "-";
  if (u->isLeaf()) {
    const auto& leaf = static_cast<const TestLeaf&>(*u);
    const TestEntry& e = *leaf.getDatum();
    return (e.isHidden() ? std::string("#") : e.key()) + "@" + std::to_string(u->window().start());
  }
  const auto& n = static_cast<const TestNode&>(*u);
  std::string text = "N[" + std::to_string(n.window().start()) + "," + std::to_string(n.window().end()) + "){";
  bool first = true;
  for (int s = 0; s < 5; ++s) {
    if (!n.slot(s)) continue;
    if (!first) text += ",";
    first = false;
    text += (s == 0 ? std::string("T") : std::to_string(s - 1)) + ":" + shapeOf(n.slot(s).get());
  }
  return text + "}";
}
