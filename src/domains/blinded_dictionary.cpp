/*
 * Implements values that hold a trie whose leaves are either shown key-value pairs or bare
 * digests: lookup, comparison, printing, root hashing and release. A lookup turns the key into its
 * key code, searches the trie and gives the stored value if the entry is shown. Printing walks the
 * trie with an explicit stack and recurses natively just for what is nested inside entries,
 * counted per thread. Root hashing streams the value through a hasher set to the root-hash
 * generation.
 */
#include "domains/blinded_dictionary.h"
#include "domains/domain_record.h"

#include <cstring>

#include "eval/call_context.h"
#include "eval/data_element_stream.h"
#include "eval/stream_configurations.h"
#include "general/hex.h"
#include "general/merkle_set.h"
#include "general/serialization/s_streamer.h"

namespace {

using blinded_dictionary_detail::kFile;

// The note lines of this domain's barriers.
enum Line : int {
  kLineCode = 40,
  kLineReduction = 60,
  kLineReductionKey = 62,
  kLineLookup = 70,
  kLineCreate = 80,
  kLineRootHash = 90,
  kLineVisualize = 100,
  kLineSerialize = 110,
};

[[gnu::always_inline]] inline bool barrier(int line) {
  if (FlagStack::instance().m_errorPending) [[unlikely]] {
    ErrorStack::barrierHit(kFile, line);
    return true;
  }
  return false;
}

// "{" or "{#", the 64 hex digits, "}".
tarvo::basic_string<char> braced(const HashCode& hash, bool withMark) {
  // With a 32-byte digest this is 67 characters: brace, mark, 64 digits, brace. There is no
  // terminating zero, since the string is built from the count n, which is 66 without the mark.
  char text[2 + 2 * HashCode::kDigestSize + 1];
  size_t n = 0;
  text[n++] = '{';
  if (withMark) text[n++] = '#';
  for (size_t i = 0; i < HashCode::kDigestSize; ++i) {
    text[n++] = HexCharacters[hash.data()[i] >> 4];
    text[n++] = HexCharacters[hash.data()[i] & 15];
  }
  text[n++] = '}';
  return tarvo::basic_string<char>(text, tarvo::int_e<unsigned int>(unsigned(n)), tarvo::allocator());
}

tarvo::basic_string<char> textOf(const char* s) {
  return tarvo::basic_string<char>(s, tarvo::int_e<unsigned int>(unsigned(std::strlen(s))), tarvo::allocator());
}

}  // namespace

// ---- RTEHashPair -------------------------------------------------------------------------------

TidbitVector RTEHashPair::getCode() const {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineCode)) return TidbitVector();
  // A bare-hash entry's pair is the default one, so asking it for a code would yield that of no
  // real key.
  if (IsBlinded) return TidbitVector();
  return pair.getCode();
}

tarvo::basic_string<char> RTEHashPair::Trace() const { return IsBlinded ? braced(Hash, false) : pair.Trace(); }

// ---- D_BlindedDictionary -------------------------------------------------------------------------

void D_BlindedDictionary::initData(RTElement& value) {
  makeRecord<BD_Data>(value, BD_Data{BD_Set(HashCode::Metadata(DefaultHashType::instance()))});
}

void D_BlindedDictionary::emplaceData(const RTElement& source, RTElement& target) {
  makeRecord<BD_Data>(target, data(source));
}

void D_BlindedDictionary::destroyData(RTElement& value) {
  BD_Data& record = data(value);
  if (const BD_Set::Unit* root = record.Contents.ptr()) {
    // The extra reference keeps the trie alive while the record's set is swapped for an empty one;
    // without it that assignment could drop the last reference and tear the trie down by
    // recursion. releaseDeferred then gives up the extra reference, and the destructor below meets
    // an empty set.
    root->attach();
    record.Contents = BD_Set(record.Contents.getHashMetadata());
    merkle_detail::releaseDeferred(root);
  }
  record.~BD_Data();
  std::memset(value.rawData(), 0, RTElement::kDataSize);
}

bool D_BlindedDictionary::Equals(const RTElement& a, const RTElement& b) {
  return data(a).Contents.Hash() == data(b).Contents.Hash();
}

bool D_BlindedDictionary::Less(const RTElement& a, const RTElement& b) {
  return data(a).Contents.Hash() < data(b).Contents.Hash();
}

RTElement D_BlindedDictionary::lookup(const RTElement& dict, const RTElement& key) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineLookup)) return RTElement();
  const BD_Set& set = data(dict).Contents;
  if (set.empty()) return RTElement();
  Domain* domain = key.getDomain();
  if (barrier(kLineLookup) || domain == nullptr) return RTElement();
  const TidbitVector code = domain->getKeyCode(key);
  if (barrier(kLineLookup)) return RTElement();
  const RTEHashPairHandle* found = set.Find(code);
  if (barrier(kLineLookup)) return RTElement();
  if (found == nullptr || (*found)->IsBlinded) return RTElement();
  return (*found)->pair.Value;
}

void D_BlindedDictionary::evaluateReduction(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineReduction)) return;
  const RTElement key = call.popArgument();
  if (barrier(kLineReductionKey)) return;
  const RTElement result = lookup(call.producer(), key);
  // lookup gives NIL on failure as well as on a miss, so the flag decides whether a result is set
  // at all.
  if (barrier(kLineReductionKey)) return;
  call.setResult(result);
}

RTElement D_BlindedDictionary::create(const BD_Set& set) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineCreate)) return RTElement();
  RTElement result(instance());
  data(result).Contents = set;
  // Measured after the set is in place, because the depth is that of the finished value; a refusal
  // discards result and gives NIL.
  if (!value_depth::admit(value_depth::of(result))) return RTElement();
  return result;
}

tarvo::basic_string<char> D_BlindedDictionary::Visualize(const RTElement& value, bool asCode) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineVisualize)) return tarvo::basic_string<char>();
  const char* type = hashTypeToString(data(value).Contents.getHashMetadata().m_hashType);
  tarvo::basic_string<char> text = textOf("($hash_type->$") + type + ")\n";
  // The qualified name matters: a plain Visualize would pick this override and call itself without
  // end.
  text = text + VisualizerBase<VisualizeBlindedSet>::Visualize(value, asCode);
  if (barrier(kLineVisualize)) return tarvo::basic_string<char>();
  return text;
}

void D_BlindedDictionary::VisualizeEx(const RTElement& value, VisualizeData& out, bool asCode) {
  VisualizeBlindedSet::VisualizeEx(value, out, asCode);
}

void D_BlindedDictionary::serializeBarrier() { ErrorStack::barrierHit(kFile, kLineSerialize); }

// ---- printing ------------------------------------------------------------------------------------

void VisualizeBlindedSet::VisualizeEx(const RTElement& value, VisualizeData& out, bool) {
  PrintDictionary(D_BlindedDictionary::data(value), out);
}

namespace {
// Views nest in one another's shown values without bound and each prints the next by
// native recursion: depth is bounded as for dictionaries, and by the thread's stack.
thread_local uint32_t t_printDepth = 0;

struct PrintDepth {
  bool entered = false;
  PrintDepth() {
    // Tested before counting, so a refused entry leaves the count alone; entered records this for
    // the destructor, which must not take off what was never added.
    if (t_printDepth >= VisualizeRTESet::kMaxRenderNesting || s_streamer_detail::nativeStackLow()) [[unlikely]] {
      ErrorStack::instance().signalError<CEvalError>(kFile, kLineVisualize, "Value nested too deeply to print");
      return;
    }
    ++t_printDepth;
    entered = true;
  }
  ~PrintDepth() {
    if (entered) --t_printDepth;
  }
};
}  // namespace

void VisualizeBlindedSet::PrintDictionary(const BD_Data& record, VisualizeData& out) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineVisualize)) return;
  const PrintDepth depth;
  if (!depth.entered) return;
  using Unit = BD_Set::Unit;
  using Node = BD_Set::Node;
  using Leaf = BD_Set::Leaf;
  const tarvo::basic_string<char> open = textOf("("), close = textOf(")");
  // Each node and each leaf is a group of its own, as if printed into a list of its own and
  // merged into its parent: its first piece carries the whole group's width, which decides
  // the breaks around it. The pieces go straight into out, so a nested view is not copied
  // once per level above it.
  struct Group {
    uint64_t first;
    uint64_t charsBefore;
  };
  auto begin = [&out] { return Group{out.size(), out.chars()}; };
  auto end = [&out](const Group& g) { out.closeGroupWidth(g.first, g.charsBefore); };
  // The trie on an explicit stack: one frame per open node, its next slot.
  struct Frame {
    const Node* node;
    // The next slot to visit, 0 to 4; 5 means the five children are done and the node can be
    // closed.
    int slot;
    Group group;
  };
  merkle_detail::PathStack<Frame> stack;
  auto leaf = [&](const Leaf& unit) {
    const Group g = begin();
    const RTEHashPair& e = *unit.getDatum();
    if (e.IsBlinded) {
      out.Substance(braced(e.Hash, true));
    } else {
      e.pair.Key.VisualizeEx(out, true);
      if (!e.pair.Value.isTrue()) {
        out.Arrow();
        e.pair.Value.VisualizeEx(out, true);
      }
    }
    end(g);
  };
  auto node = [&](const Node& unit) {
    const Group g = begin();
    out.Begin(open);
    stack.push(Frame{&unit, 0, g});
  };
  const Group whole = begin();
  out.Begin(open);
  const Unit* root = record.Contents.ptr();
  // An empty set prints as ((,)): the outer pair around a node with a single comma.
  if (root == nullptr) {
    const Group g = begin();
    out.Begin(open);
    out.Comma();
    out.End(close);
    end(g);
  } else if (root->isLeaf()) {
    leaf(static_cast<const Leaf&>(*root));
  } else {
    node(static_cast<const Node&>(*root));
  }
  while (!stack.empty()) {
    // An early return leaves open groups in out, so callers have to test the flag and drop the
    // text, as Visualize does.
    if (barrier(kLineVisualize)) return;
    Frame& frame = stack.back();
    if (frame.slot == 5) {
      out.End(close);
      end(frame.group);
      stack.pop();
      // A child node's comma is written here, on return to its parent, since the descent skipped
      // the one at the loop's end. The root has no parent and gets none.
      if (!stack.empty()) out.Comma();
      continue;
    }
    // The slot is advanced before descending, so the loop resumes at the next sibling when the
    // child's frame is popped. frame is not used again after a push.
    const auto& child = frame.node->slot(frame.slot++);
    if (!child) {
      out.Substance(braced(HashCode::NullIndicator0, true));
    } else if (child->isLeaf()) {
      leaf(static_cast<const Leaf&>(*child));
    } else {
      // Bounds the depth of this one trie; PrintDepth bounds the nesting of views in one another.
      if (stack.size() >= VisualizeRTESet::kMaxRenderNesting) [[unlikely]] {
        ErrorStack::instance().signalError<CEvalError>(kFile, kLineVisualize, "Value nested too deeply to print");
        return;
      }
      node(static_cast<const Node&>(*child));
      continue;
    }
    out.Comma();
  }
  out.End(close);
  end(whole);
  // Notes an error raised after the loop's last test, or by a root leaf, for which the loop never
  // runs.
  barrier(kLineVisualize);
}

// ---- root hash ----------------------------------------------------------------------------------

HashCode RTElement::getRootHash() const {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineRootHash)) return HashCode::MissingHash0;
  if (!matchDomain(D_BlindedDictionary::instance())) [[unlikely]] {
    ErrorStack::instance().signalError<CEvalError>(kFile, kLineRootHash,
                                                   "Domain mismatch, expected BLINDED_DICTIONARY but found ",
                                                   domainNameOf(*this));
    return HashCode::MissingHash0;
  }
  const HashCode::Metadata& metadata = D_BlindedDictionary::data(*this).Contents.getHashMetadata();
  // The root-hash generation makes RTEHashPair::doStream use a hidden entry's stored digest as its
  // result, so the hidden content is not needed. The type and version come from the value's own
  // metadata, not the default.
  HasherCore core(metadata.m_hashShapeVersion, metadata.m_hashType, HashGeneratorType::RootHash);
  {
    // Scoped so that the streamer is destroyed before the core's result is read.
    stream_configurations::Hasher streamer(core);
    streamer.process(*this, kw::get(kw::Top), false);
  }
  if (ErrorStack::instance().hasError()) [[unlikely]] {
    // Flow-control errors pass through without the note; other errors get it.
    if (!ErrorStack::instance().isErrorFlowControl())
      ErrorStack::instance().addNote_force(kFile, kLineRootHash, "While calculating root HASH value");
    return HashCode::MissingHash0;
  }
  return core.result();
}
