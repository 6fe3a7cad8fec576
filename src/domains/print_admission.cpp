#include "domains/print_admission.h"

#include <optional>
#include <unordered_map>
#include <vector>

#include "domains/blinded_dictionary.h"
#include "domains/dictionary_visualization.h"
#include "domains/domain_reference.h"
#include "domains/immutable_dictionary.h"
#include "domains/integers.h"
#include "general/held_lists.h"
#include "general/run_budget.h"

namespace {

using Verdict = PrintAdmission::Verdict;

constexpr uint64_t kHashChars = 67;  // "{#", 64 hex digits, "}"

// Prints admitted and still running on this thread.
thread_local uint32_t t_admitted = 0;

uint64_t decimalLength(int64_t n) {
  uint64_t length = n < 0 ? 2 : 1;
  for (uint64_t m = n < 0 ? 0 - uint64_t(n) : uint64_t(n); m >= 10; m /= 10) ++length;
  return length;
}

// One measurement. Pieces are counted in the list they are printed in (a reference is one
// piece; a container printed as a reference key has a list of its own); characters of
// everything, once per place the text holds them. A container or body is measured once, one
// child at a time, and looked up when met again.
class Measurer {
 public:
  PrintAdmission::Measure run(const RTElement* value, const ReferenceContents* body) {
    if (roomForAStep()) {
      m_lists.push_back(0);
      if (value != nullptr)
        item(*value, true);
      else
        reference(*body, false);
    }
    while (!m_frames.empty() && m_verdict == Verdict::kFits && roomForAStep()) step();
    PrintAdmission::Measure result;
    result.verdict = m_verdict;
    result.pieces = m_lists.empty() ? 0 : m_lists.front();
    result.chars = m_chars;
    result.maxDepth = m_maxDepth;
    return result;
  }

 private:
  struct Size {
    uint64_t pieces;
    uint64_t chars;
  };
  struct Frame {
    enum Kind : uint8_t { kDictionary, kNode, kLeaf, kReference } kind;
    bool array = false;
    bool first = true;
    bool ownList = false;  // printed as a reference key: the list of its own ends with it
    int phase = 0;         // where within the current child (or a node's next slot)
    unsigned key = 0;      // a reference: the next key
    int64_t previous = -1;
    uintptr_t memo = 0;
    uint64_t piecesStart = 0;
    uint64_t charsStart = 0;
    std::optional<ID_Set::Iterator> it;
    const RTEPair* entry = nullptr;
    const RTEHashPair* shown = nullptr;
    const BD_Set::Node* node = nullptr;
    const ReferenceContents* body = nullptr;
  };

  void add(uint64_t pieces, uint64_t chars) {
    m_lists.back() += pieces;
    m_chars += chars;
    if (m_lists.back() > VisualizeData::kMaxPieces || m_chars > VisualizeData::kMaxChars) [[unlikely]]
      m_verdict = Verdict::kTooLarge;
  }

  // The lists a step may grow (a frame closed and its measure kept, a frame and a list
  // opened), held before it runs. A run that cannot hold them has its memory error pending,
  // and the value counts as unprintable.
  bool roomForAStep() {
    if (!m_heldFrames.reserveFor(m_frames, 2) || !m_heldLists.reserveFor(m_lists, 2) ||
        !m_heldKnown.roomForOneIn(m_known))
      return refused();
    return true;
  }
  bool refused() {
    m_verdict = Verdict::kUnprintable;
    return false;
  }

  // A part met before is counted from its measure; true when it was.
  bool known(uintptr_t memo) {
    const auto found = m_known.find(memo);
    if (found == m_known.end()) return false;
    add(found->second.pieces, found->second.chars);
    return true;
  }

  Frame& open(Frame::Kind kind, uintptr_t memo) {
    Frame& frame = m_frames.emplace_back();
    frame.kind = kind;
    frame.memo = memo;
    frame.piecesStart = m_lists.back();
    frame.charsStart = m_chars;
    if (m_frames.size() > m_maxDepth) m_maxDepth = uint32_t(m_frames.size());
    return frame;
  }

  void close() {
    const Frame& frame = m_frames.back();
    if (frame.memo != 0) m_known.emplace(frame.memo, Size{m_lists.back() - frame.piecesStart, m_chars - frame.charsStart});
    const bool ownList = frame.ownList;
    m_frames.pop_back();
    if (ownList) m_lists.pop_back();
  }

  // A value printed into the current list (asCode true), or as a key of the reference on
  // top (asCode false). Opens at most one frame.
  void item(const RTElement& value, bool asCode) {
    const bool keyOfReference = !asCode;
    if (value.matchDomain(D_ImmutableDictionary::instance())) {
      const ID_Data& record = D_ImmutableDictionary::data(value);
      return inList(keyOfReference, [&] { dictionary(record); });
    }
    if (value.matchDomain(D_BlindedDictionary::instance())) {
      const BD_Data& record = D_BlindedDictionary::data(value);
      return inList(keyOfReference, [&] { view(record); });
    }
    if (value.matchDomain(D_Reference::instance())) {
      const ReferenceContents* body = value.record<R_Data>().Contents.get();
      if (body == nullptr) {
        m_verdict = Verdict::kUnprintable;
        return;
      }
      return reference(*body, keyOfReference);
    }
    const tarvo::basic_string<char> text = value.Visualize(asCode);
    if (FlagStack::instance().m_errorPending) [[unlikely]] {
      m_verdict = Verdict::kUnprintable;
      return;
    }
    add(keyOfReference ? 0 : 1, text.length().v());
  }

  // A container printed as a reference key is laid out as a text of its own, from a list
  // of its own; the reference's text holds its characters only.
  template <typename F>
  void inList(bool own, F measureIt) {
    if (!own) return measureIt();
    const size_t depth = m_frames.size();
    m_lists.push_back(0);
    measureIt();
    if (m_frames.size() > depth)
      m_frames.back().ownList = true;
    else
      m_lists.pop_back();
  }

  void dictionary(const ID_Data& record) {
    const ID_Set::Unit* root = record.Contents.ptr();
    if (root == nullptr) return record.IsArray ? add(2, 2) : add(3, 3);  // "[]", "(,)"
    const uintptr_t memo = uintptr_t(root) | (record.IsArray ? 1 : 0);
    if (known(memo)) return;
    Frame& frame = open(Frame::kDictionary, memo);
    frame.array = record.IsArray && keysAllowArray(record);
    frame.it.emplace(record.Contents.begin(&ID_Set::DefaultCondition::Instance()));
    add(1, 1);
  }

  void view(const BD_Data& record) {
    add(2, 2);  // "(" and ")" around the trie
    const BD_Set::Unit* root = record.Contents.ptr();
    if (root == nullptr) return add(3, 3);  // "(,)"
    unit(root);
  }

  void unit(const BD_Set::Unit* unit) {
    if (unit->isLeaf()) {
      const RTEHashPair& entry = *static_cast<const BD_Set::Leaf*>(unit)->getDatum();
      if (entry.IsBlinded) return add(1, kHashChars);
      open(Frame::kLeaf, 0).shown = &entry;
      return;
    }
    if (known(uintptr_t(unit))) return;
    open(Frame::kNode, uintptr_t(unit)).node = static_cast<const BD_Set::Node*>(unit);
    add(1, 1);
  }

  void reference(const ReferenceContents& body, bool keyOfReference) {
    if (!keyOfReference) add(1, 0);  // one piece in the list; its keys add none
    const uintptr_t memo = uintptr_t(&body) | 1;
    if (known(memo)) return;
    open(Frame::kReference, memo).body = &body;
    add(0, 3 + body.Base.length().v() + (body.IsLocal ? 1 + decimalLength(body.SlotIndex) : 0));  // "&(" ")"
  }

  void step() {
    Frame& frame = m_frames.back();
    switch (frame.kind) {
      case Frame::kDictionary:
        return frame.array ? arrayStep(frame) : dictionaryStep(frame);
      case Frame::kNode:
        return nodeStep(frame);
      case Frame::kLeaf:
        return leafStep(frame);
      case Frame::kReference:
        return referenceStep(frame);
    }
  }

  // Per entry: its key, then "->" and its value unless it is TRUE, then ",".
  void dictionaryStep(Frame& frame) {
    switch (frame.phase) {
      case 0: {
        ID_Set::Iterator& it = *frame.it;
        if (!it.more()) {
          add(1, 1);  // ")"
          return close();
        }
        frame.entry = it.datum().get();
        it.next();
        frame.phase = 1;
        return item(frame.entry->Key, true);
      }
      case 1:
        frame.phase = 2;
        if (frame.entry->Value.isTrue()) return;
        add(1, 2);
        return item(frame.entry->Value, true);
      default:
        frame.phase = 0;
        return add(1, 1);
    }
  }

  // Per entry: "," before all but the first, "index->" where the index skips, the value.
  void arrayStep(Frame& frame) {
    if (frame.phase == 1) {
      frame.phase = 0;
      add(1, 2);
      return item(frame.entry->Value, true);
    }
    ID_Set::Iterator& it = *frame.it;
    if (!it.more()) {
      add(1, 1);  // "]"
      return close();
    }
    frame.entry = it.datum().get();
    it.next();
    if (!frame.first) add(1, 1);
    frame.first = false;
    const int64_t index = D_Integers::getInt(frame.entry->Key);
    const bool keyed = index != frame.previous + 1;
    frame.previous = index;
    if (!keyed) return item(frame.entry->Value, true);
    frame.phase = 1;
    item(frame.entry->Key, true);
  }

  // Five slots, each followed by ",", then ")".
  void nodeStep(Frame& frame) {
    if (frame.phase == 5) {
      add(1, 1);
      return close();
    }
    const auto& child = frame.node->slot(frame.phase++);
    add(1, 1);
    if (!child) return add(1, kHashChars);
    unit(child.get());
  }

  void leafStep(Frame& frame) {
    switch (frame.phase++) {
      case 0:
        return item(frame.shown->pair.Key, true);
      case 1:
        if (frame.shown->pair.Value.isTrue()) return;
        add(1, 2);
        return item(frame.shown->pair.Value, true);
      default:
        return close();
    }
  }

  // " " and the key's text, per key.
  void referenceStep(Frame& frame) {
    const ReferenceContents& body = *frame.body;
    if (frame.key == body.Arguments.size().v()) return close();
    const RTElement& key = body.Arguments.at(tarvo::int_e<unsigned int>(frame.key++));
    add(0, 1);
    item(key, false);
  }

  std::vector<Frame> m_frames;
  std::vector<uint64_t> m_lists;  // pieces of each list open, the value's own first
  std::unordered_map<uintptr_t, Size> m_known;
  run_budget::HeldLists m_heldFrames, m_heldLists, m_heldKnown;
  uint64_t m_chars = 0;
  uint32_t m_maxDepth = 0;
  Verdict m_verdict = Verdict::kFits;
};

}  // namespace

PrintAdmission::Measure PrintAdmission::measure(const RTElement& value) { return Measurer().run(&value, nullptr); }

PrintAdmission::Measure PrintAdmission::measure(const ReferenceContents& body) { return Measurer().run(nullptr, &body); }

PrintAdmission::PrintAdmission(const RTElement& value) {
  if (FlagStack::instance().m_errorPending) return;
  if (t_admitted == 0) {
    const Measure m = measure(value);
    // The measurement and the text it admits are work in proportion to what was counted,
    // paid also when the print is refused (a catch could otherwise repeat it for nothing).
    if (!run_budget::chargeBytes(m.chars) || !run_budget::chargeEntries(m.pieces)) return;
    if (m.verdict == Verdict::kTooLarge) {
      refuseTooLargeToPrint();
      return;
    }
    if (FlagStack::instance().m_errorPending) return;
  }
  ++t_admitted;
  m_admitted = true;
}

PrintAdmission::~PrintAdmission() {
  if (m_admitted) --t_admitted;
}
