#pragma once
// MerkleSet: the persistent, path-copying radix-4 trie behind every Merkle set.
//
// Entries are placed by their key codes (TidbitVector). A Node carries a prefix window
// [s, e) that every key below it shares, a terminal slot for the entry whose key ends
// exactly at e, and four branches chosen by the key's digit at e. A Leaf holds one entry;
// its window lies over its entry's key buffer and starts where the leaf hangs. The root
// starts at 0; every child starts at its parent's prefix end.
//
// Units never change once a set holds them, apart from their cache mixins (SizeMem,
// HashMem), which the visitors fill through const units. A change copies the units on one
// root-to-entry path and shares everything else, so every older version stays valid.
//
// Depth follows the data (keys that prefix one another), so no walk here recurses natively:
// insertion, removal, lookup, mapping, validation, tracing, the visitors, the iterator and
// the release of units all keep their paths on explicit stacks.
//
// Entries: T is tarvo::ConstHandle<E>, Traits is MerkleTraitsRefCounted<E>. E provides
//   TidbitVector getCode() const   -- its key code over the whole key (start 0); empty
//                                     with an error pending when it cannot be computed
// and may provide
//   bool isHidden() const          -- an entry that stands for a hash only (no key code)
//   const TidbitVector* knownCode() const
//                                  -- its key code once made, compared in place by lookups;
//                                     null before
//   void* leafRoom(tarvo::IAllocatorBase* a, size_t bytes) const
//                                  -- room in the entry's own block for the first leaf a set
//                                     made with allocator a hangs it in (makeLeafFor), taken
//                                     until leafRoomBack(); null when there is none
//   tarvo::basic_string<char> Trace() const  -- its text in set traces
// and, to be hashed, a stream description (doStream) for the hashing configuration.
//
// Failures go through the error stack; notes are located in general/merkle_set_impl.

#include <cstdint>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#include "general/containers/refcounted.h"
#include "general/containers/tarvo_allocator.h"
#include "general/containers/tarvo_integer_impl.h"
#include "general/containers/tarvo_ostream.h"
#include "general/containers/tarvo_pair.h"
#include "general/containers/tarvo_string_impl.h"
#include "general/containers/tarvo_vector_impl.h"
#include "general/crypto_hash.h"
#include "general/error_stack.h"
#include "general/function.h"
#include "general/run_budget.h"
#include "general/tidbit_vector.h"

// Cache mixins of trie units. A new or copied unit starts dirty, count 0, the missing hash.
// The count, the nesting below the unit (SizeVis), their flag and the writer's items below
// the unit (ItemsVis) share one word: every unit carries them. A count needs no more than 31
// bits: each entry's leaf alone takes over 100 bytes. The items are an upper bound in a
// small floating form (itemsEncode), 0 until measured.
struct SizeMem {
  static constexpr uint64_t kMaxLevels = 0xFFFF;
  uint64_t m_count : 31 = 0;
  uint64_t m_levels : 16 = 0;
  bool m_dirty : 1 = true;
  uint64_t m_items : 16 = 0;
};
static_assert(sizeof(SizeMem) == 8);
struct HashMem {
  bool m_dirty = true;
  HashCode m_hash = HashCode::MissingHash0;
};

template <typename E>
struct MerkleTraitsRefCounted {
  using Element = E;
};

namespace merkle_detail {

inline constexpr const char* kNoteFile = "general/merkle_set_impl";
// Units validation has checked on this thread (its cost, for tests).
inline thread_local uint64_t t_unitsValidated = 0;
// The lines the notes of the trie operations name.
enum NoteLine : int {
  kNodeRemoveEntry = 42,
  kNodeRemoveCopy = 91,
  kNodeRemoveBelow = 93,
  kNodeInsertEntry = 194,
  kNodeInsertCode = 196,
  kNodeValidateEntry = 418,
  kNodeValidateTerminal = 446,
  kNodeValidateTerminalCode = 451,
  kNodeValidateBranch = 466,
  kLeafInsertEntry = 497,
  kLeafInsertOldCode = 500,
  kLeafInsertNewCode = 502,
  kLeafInsertCopy = 513,
  kLeafRemoveEntry = 553,
  kLeafRemoveCode = 556,
  kLeafFindEntry = 587,
  kLeafFindCode = 589,
  kLeafFindSpecialEntry = 600,
  kLeafFindSpecialCode = 602,
  kLeafValidateEntry = 623,
  kLeafValidateCode = 649,
  kReplaceEntry = 905,
  kReplaceOldCode = 909,
  kReplaceNewCode = 911,
  kReplaceRefused = 913,
  kRemoveRefused = 960,
  kBeginEntry = 1092,
  kBeginCode = 1120,
  kRbeginEntry = 1174,
  kRbeginCode = 1203,
};

// The barrier: with an error pending, note it at file:line (unless flow control) and
// answer true.
inline bool barrierAt(const char* file, int line) {
  if (!FlagStack::instance().m_errorPending) [[likely]]
    return false;
  ErrorStack::barrierHit(file, line);
  return true;
}
inline bool barrier(int line) { return barrierAt(kNoteFile, line); }

// Releases one counted reference without recursing: a unit whose last reference goes is
// queued and destroyed by the outermost release, so a node's destructor never runs inside
// another's. REQUIRES: the caller owned the reference.
void releaseDeferred(const tarvo::RefCountable* object);

// "Dictionary validation failed -- condition " + name.
[[gnu::cold, gnu::noinline]] void validationFailed(const char* condition);

template <typename E>
bool isHidden(const E& entry) {
  if constexpr (requires { entry.isHidden(); })
    return entry.isHidden();
  else
    return false;
}

}  // namespace merkle_detail

class HashVis;
class RootHashVis;
class SizeVis;

template <typename T, typename Traits, typename... Mems>
class MerkleSet {
 public:
  using Element = typename Traits::Element;
  using Datum = T;
  using Mixins = std::tuple<Mems...>;
  static_assert(std::is_same_v<T, tarvo::ConstHandle<Element>>, "entries are held by const handles");

  class Unit;
  class Node;
  class Leaf;
  class Iterator;
  class Condition;
  class DefaultCondition;
  using UnitHandle = tarvo::ConstHandle<Unit>;
  using Path = tarvo::vector<UnitHandle, tarvo::int_e<unsigned int>, 32>;
  using TextStream = tarvo::basic_ostream<char, tarvo::int_e<unsigned int>>;
  using Text = tarvo::basic_string<char>;

  // ---- units ---------------------------------------------------------------------------

  class Unit : public tarvo::RefCountable {
   public:
    // Takes the window; the caches start over and the allocator is not taken.
    Unit(const Unit& other) noexcept : tarvo::RefCountable(), m_leaf(other.m_leaf), m_window(other.m_window) {}

    // Units are made and dropped by the dozen on every change, so the allocator is kept as a
    // plain pointer: an allocator holds itself while any of its blocks is live, so it
    // outlives the unit without a count taken and given back per unit.
    tarvo::Handle<tarvo::IAllocatorBase> getAllocator() const final {
      return tarvo::Handle<tarvo::IAllocatorBase>(m_allocator);
    }
    void setAllocator(const tarvo::Handle<tarvo::IAllocatorBase>& allocator) final { m_allocator = allocator.get(); }
    // The base's plain count, final: code that knows it holds a unit counts it with a direct
    // call (path copies count every sibling up, releases count the new path down).
    void attach() const final { tarvo::RefCountable::attach(); }
    int32_t detach() const final { return tarvo::RefCountable::detach(); }

    // The kind is a field, not a virtual call: a walk tests it at every level and it shares
    // the window's cache line.
    bool isLeaf() const { return m_leaf; }
    // The unit that takes this one's place without the entry of key code k: this same unit
    // when there is none, empty when nothing is left. Empty with an error pending on failure.
    virtual UnitHandle Remove(const TidbitVector& k) const = 0;
    // The unit that takes this one's place with d added (an entry of d's key code
    // replaced). Empty with an error pending on failure; d's key code must be non-empty.
    virtual UnitHandle Insert(const T& d) const = 0;
    // The stored handle of the entry of key code k, or null (also on failure). A hidden
    // entry is never found.
    virtual const T* Find(const TidbitVector& k) const = 0;
    // As Find; appends the matching units passed on the way, the entry's leaf last.
    virtual bool FindSpecial(const TidbitVector& k, Path& path) const = 0;
    // Leaf 0; node 1 + the deepest branch (the terminal does not count).
    virtual int Depth() const = 0;
    virtual void Trace(TextStream& out, int column, Text indent) const = 0;
    // Calls f on every entry below, in key order (hidden entries too).
    virtual void Map(tarvo::function<void(const T&)> f) const = 0;
    // Checks the window invariants below this unit (parent: the parent's prefix, null at
    // the root). False with an evaluation error "Dictionary validation failed -- condition
    // ..." pending at the first violation.
    virtual bool Validate(const TidbitVector* parent) const = 0;

    // Takes this unit and every unit below it that dies with it apart in one typed loop.
    void destroy() final { releaseDying(this); }

    bool isNode() const { return !isLeaf(); }
    int streamTYPE() const { return isLeaf() ? 1 : 0; }
    const TidbitVector& window() const { return m_window; }
    template <typename M>
    M& mem() const {
      return std::get<M>(mems());
    }
    // The caches sit after the slots of each kind, away from what a lookup reads.
    Mixins& mems() const {
      return isLeaf() ? static_cast<const Leaf*>(this)->m_mems : static_cast<const Node*>(this)->m_mems;
    }
    // Runs the visitor's leaf or node operation on this unit.
    template <typename V>
    auto Visit(V& visitor) const {
      if (isLeaf()) return visitor.visitLeaf(static_cast<const Leaf&>(*this));
      return visitor.visitNode(static_cast<const Node&>(*this));
    }
    // The allocator that made the unit, or the current one for a unit made otherwise.
    tarvo::IAllocatorBase* allocatorForCopies() const {
      return m_allocator ? m_allocator : tarvo::AllocatorStack::instance().current();
    }

    // Whether a validation found this node and everything below it sound, apart from the
    // node's place under its parent: a trie read from a stream may name a node again by its
    // number from many places, and is then checked below it once. Units never change, and a
    // copy starts unchecked.
    bool checkedBelow() const { return m_checkedBelow; }
    void noteCheckedBelow() const { m_checkedBelow = true; }

   private:
    // First, so that they fill the padding after the count.
    const uint32_t m_leaf : 1;
    // A leaf placed in its entry's block: it has no block of its own to give back.
    uint32_t m_inEntry : 1 = 0;
    mutable uint32_t m_checkedBelow : 1 = 0;
    tarvo::IAllocatorBase* m_allocator = nullptr;

   public:
    TidbitVector m_window;

   private:
    friend class Node;
    friend class Leaf;
    friend class MerkleSet;
    explicit Unit(bool leaf) noexcept : m_leaf(leaf) {}
    // Straight back to the recorded allocator, and the block starts at this unit: a block
    // make() asked for with the kind's size.
    void destroyOne() {
      tarvo::IAllocatorBase* a = m_allocator;
      if (a == nullptr) {
        delete this;
        return;
      }
      // Both kinds are final: the destructor is called directly, not through the table.
      if (isLeaf()) {
        if (m_inEntry) return static_cast<Leaf*>(this)->endInEntry();
        static_cast<Leaf*>(this)->~Leaf();
        a->deallocate_super(this);
      } else {
        static_cast<Node*>(this)->~Node();
        a->deallocate_super(this);
      }
    }
    // Ends a node whose slots' references releaseDying has already given up: the node's
    // destructor would walk and test five handles only to find them spent, so only the
    // window's reference is ended before the block goes back.
    void destroySpentNode();
    static void releaseDying(Unit* dying);
    // Asks for the lines of a leaf's entry, which its end counts down and may end.
    static void prefetchDatum(const Leaf& leaf) {
      const auto* entry = reinterpret_cast<const char*>(leaf.m_datum.get());
      if (entry == nullptr) return;
      // Unrolled: a loop of a few prefetches costs more than they do.
#pragma GCC unroll 16
      for (size_t at = 0; at < sizeof(Element); at += 64) __builtin_prefetch(entry + at, 1);
    }
    // Asks for a stretch of lines a page below a node of a whole trie laid out in order,
    // where the units of its lower siblings lie, which the walk reaches next. Lines only:
    // nothing there is read, so a unit made elsewhere (a later change's) only wastes them.
    static void askBelow(const Unit* node) {
      constexpr uintptr_t kDistance = 4096, kLines = 12;
      const uintptr_t from = reinterpret_cast<uintptr_t>(node) - kDistance;
#pragma GCC unroll 12
      for (uintptr_t l = 0; l < kLines; ++l) {
        __builtin_prefetch(reinterpret_cast<const void*>(from - 64 * l), 1);
      }
    }
    Unit(const TidbitVector& window, bool leaf) noexcept : m_leaf(leaf), m_window(window) {}
    Unit(TidbitVector&& window, bool leaf) noexcept : m_leaf(leaf), m_window(std::move(window)) {}
  };

  class Node final : public Unit {
   public:
    using LeafUnit = Leaf;

    Node() noexcept : Unit(false) {}
    explicit Node(const TidbitVector& prefix) noexcept : Unit(prefix, false) {}
    // A prefix made for the node (a window just cut) goes in without a second count.
    explicit Node(TidbitVector&& prefix) noexcept : Unit(std::move(prefix), false) {}
    // Shares the source's prefix and slots; the caches start over. Which slots are empty
    // follows the keys and mispredicts about every other node, so the slots are copied
    // without a test: an empty one counts this copy up instead, which is unreferenced again
    // once all five are in.
    Node(const Node& other) noexcept
        : Unit(other),
          m_terminal(copySlot(other.m_terminal)),
          m_branches{copySlot(other.m_branches[0]), copySlot(other.m_branches[1]), copySlot(other.m_branches[2]),
                     copySlot(other.m_branches[3])} {
      this->forgetCounts();
    }
    // The same with branch d taking the given unit: a path copy. The branch it replaces is
    // copied as the others are and counted down again by hand as its handle is written over
    // (its source still holds it), so d only indexes and is never tested. REQUIRES: other's
    // branch d holds a unit (a path step only goes down a branch that is there).
    Node(const Node& other, int d, UnitHandle&& branch) noexcept : Node(other) {
      const Unit* replaced = m_branches[d].get();
      ::new (static_cast<void*>(&m_branches[d])) UnitHandle(std::move(branch));
      replaced->detach();
    }
    ~Node() override;

    UnitHandle Remove(const TidbitVector& k) const override;
    UnitHandle Insert(const T& d) const override;
    const T* Find(const TidbitVector& k) const override;
    bool FindSpecial(const TidbitVector& k, Path& path) const override;
    int Depth() const override;
    void Trace(TextStream& out, int column, Text indent) const override;
    void Map(tarvo::function<void(const T&)> f) const override;
    bool Validate(const TidbitVector* parent) const override;

    void setMask(const TidbitVector& prefix) { this->m_window = prefix; }
    void setMask(TidbitVector&& prefix) { this->m_window = std::move(prefix); }
    // Slot 0 the terminal, 1..4 branches 0..3.
    const UnitHandle& slot(int s) const { return s == 0 ? m_terminal : m_branches[s - 1]; }
    UnitHandle& slot(int s) { return s == 0 ? m_terminal : m_branches[s - 1]; }
    // Digit 0..3 a branch, 4 the terminal.
    UnitHandle& byDigit(int d) { return d == 4 ? m_terminal : m_branches[d]; }
    const UnitHandle& byDigit(int d) const { return d == 4 ? m_terminal : m_branches[d]; }
    int occupants() const {
      int n = m_terminal ? 1 : 0;
      for (const UnitHandle& b : m_branches) n += b ? 1 : 0;
      return n;
    }
    uint64_t prefixEnd() const { return this->m_window.end(); }

    UnitHandle m_terminal;
    UnitHandle m_branches[4];
    mutable Mixins m_mems;

   private:
    // A slot's occupant counted up, or this node for an empty slot (see the copy).
    UnitHandle copySlot(const UnitHandle& slot) {
      const Unit* held = slot.get();
      (held != nullptr ? held : this)->attach();
      return UnitHandle(held, tarvo::AdoptReference{});
    }
  };

  class Leaf final : public Unit {
   public:
    Leaf() noexcept : Unit(true) {}
    Leaf(const TidbitVector& window, const T& datum) noexcept : Unit(window, true), m_datum(datum) {}
    Leaf(TidbitVector&& window, const T& datum) noexcept : Unit(std::move(window), true), m_datum(datum) {}
    Leaf(TidbitVector&& window, T&& datum) noexcept : Unit(std::move(window), true), m_datum(std::move(datum)) {}
    Leaf(const Leaf& other) noexcept : Unit(other), m_datum(other.m_datum) {}

    UnitHandle Remove(const TidbitVector& k) const override;
    UnitHandle Insert(const T& d) const override;
    const T* Find(const TidbitVector& k) const override;
    bool FindSpecial(const TidbitVector& k, Path& path) const override;
    int Depth() const override { return 0; }
    void Trace(TextStream& out, int column, Text indent) const override;
    void Map(tarvo::function<void(const T&)> f) const override { f(m_datum); }
    bool Validate(const TidbitVector* parent) const override;

    const T& getDatum() const { return m_datum; }

    T m_datum;
    mutable Mixins m_mems;

   private:
    friend class MerkleSet;
    // In room its entry lends (makeLeafFor): the entry's allocator, no block of its own.
    struct InEntry {};
    template <typename D>
    Leaf(InEntry, tarvo::IAllocatorBase* a, TidbitVector&& window, D&& datum) noexcept
        : Leaf(std::move(window), std::forward<D>(datum)) {
      this->m_inEntry = true;
      this->m_allocator = a;
    }
    // The room goes back to the entry before the entry's reference, the last thing this
    // touches: the entry's block, and this leaf with it, may go with that reference.
    void endInEntry();
  };

  // ---- iteration -------------------------------------------------------------------------

  // A filter on the cache record of each unit the iterator reaches.
  class Condition {
   public:
    virtual ~Condition() = default;
    virtual bool matches(const Mixins& mems) const = 0;
  };
  class DefaultCondition final : public Condition {
   public:
    bool matches(const Mixins&) const override { return true; }
    static const DefaultCondition& Instance() {
      static const DefaultCondition m_ret;
      return m_ret;
    }
  };

  class Iterator {
   public:
    // The position within one unit: slot value() = position forward, 4 - position reverse;
    // -1 not entered, 5 finished.
    class Index {
     public:
      Index() : m_position(2147483647), m_reverse(false) {}
      Index(int32_t position, bool reverse) : m_position(position), m_reverse(reverse) {}
      int value() const { return m_reverse ? 4 - m_position : m_position; }
      operator int() const { return value(); }
      Index& operator++() {
        ++m_position;
        return *this;
      }
      Index& operator--() {
        --m_position;
        return *this;
      }
      bool operator==(int p) const { return m_position == p; }
      bool operator!=(int p) const { return m_position != p; }
      bool operator<(int p) const { return m_position < p; }
      bool operator<=(int p) const { return m_position <= p; }
      bool operator>(int p) const { return m_position > p; }
      bool operator>=(int p) const { return m_position >= p; }
      // Whether the slot this index names in u is occupied (a leaf: whether it is current).
      bool isBranchActive(const UnitHandle& u) const;

      int32_t m_position;
      bool m_reverse;
    };
    using Entry = tarvo::pair<UnitHandle, Index>;
    using Stack = tarvo::vector<Entry, unsigned int, 32>;

    // Stands on the first entry in the direction, or is finished.
    Iterator(const UnitHandle& root, bool reverse, const Condition* condition);

    bool more() const { return m_stack.size() != 0u; }
    void next();
    // REQUIRES: the iterator stands on an entry.
    const T& datum() const;
    Index& HeadIndex() { return m_stack.last().second; }
    void Push(const UnitHandle& unit, int32_t position) { m_stack.push_back(Entry(unit, Index(position, m_reverse))); }
    void Pop() { m_stack.pop_back(); }
    void Trace(TextStream& out) const;
    // The set with the current entry replaced by d (same key code; another is refused, as is
    // a finished iterator).
    MerkleSet ReplaceWith(const T& d);
    // The set without the current entry; next() then moves to the entry that followed it.
    // Refused on a reverse or finished iterator.
    MerkleSet Remove();

   private:
    friend class MerkleSet;
    Iterator() : m_stack(tarvo::AllocateNotInitialize{}, 20u), m_reverse(false), m_condition(&DefaultCondition::Instance()) {}
    bool standsOnEntry() const;
    // Re-links the path below depth `from`, whose entry holds the new unit.
    void relink(unsigned int from);

    Stack m_stack;
    bool m_reverse;
    const Condition* m_condition;
  };

  // ---- the set handle ----------------------------------------------------------------------

  MerkleSet() : m_allocator(), m_root() {}
  explicit MerkleSet(const tarvo::allocator& a) : m_allocator(a), m_root() {}
  explicit MerkleSet(UnitHandle root)
      : m_allocator(root ? tarvo::allocator(root->getAllocator()) : tarvo::allocator()), m_root(std::move(root)) {
    if (!m_allocator) m_allocator = tarvo::allocator();
  }
  MerkleSet(const MerkleSet&) = default;
  // A moved-from set has neither allocator nor root: it is only assigned to or dropped.
  MerkleSet(MerkleSet&&) noexcept = default;
  MerkleSet& operator=(const MerkleSet&) = default;
  MerkleSet& operator=(MerkleSet&&) noexcept = default;

  const Unit* ptr() const { return m_root.get(); }
  const UnitHandle& root() const { return m_root; }
  tarvo::allocator getAllocator() const { return m_allocator; }
  bool empty() const { return !m_root; }
  // The root's reference handed over uncounted, the set left without a root: for a release
  // that queues the root itself.
  const Unit* takeRoot();

  const T* Find(const TidbitVector& k) const { return m_root ? findBelow(m_root.get(), k, nullptr) : nullptr; }
  bool FindSpecial(const TidbitVector& k, Path& path) const { return m_root ? m_root->FindSpecial(k, path) : false; }
  void Map(tarvo::function<void(const T&)> f) const {
    if (m_root) m_root->Map(std::move(f));
  }
  // The set with d added; an empty result set after a failure (error pending).
  MerkleSet Insert(const T& d) const;
  MerkleSet Remove(const TidbitVector& k) const;
  MerkleSet Remove(const T& d) const;

  Iterator begin(const Condition* condition) const { return Iterator(m_root, false, condition); }
  Iterator rbegin(const Condition* condition) const { return Iterator(m_root, true, condition); }
  // Forward from the first entry whose key code is not below start; reverse from the last
  // entry not above it. A finished iterator after a failure (error pending).
  Iterator begin(const TidbitVector& start, const Condition* condition) const;
  Iterator rbegin(const TidbitVector& start, const Condition* condition) const;

  // "<<EMPTY SET>>", or "DEPTH:" and the root's depth, then the root's trace.
  void Trace(TextStream& out) const;

  // A change copies the units on its path. A path as deep as ordinary keys make (a level for
  // each factor of four entries) is paid with the entry or node that changes the set; keys
  // that extend one another nest the trie as deep as its entries, and every level past
  // kPaidLevels costs a step, about what copying a unit takes. False with the step error
  // pending when the run cannot pay; free outside a run.
  static constexpr size_t kPaidLevels = 16;
  static bool pathPaid(size_t levels) { return levels <= kPaidLevels || run_budget::chargeSteps(levels - kPaidLevels); }

  // Makes a unit from a, or null with the allocator's error pending (the run's memory
  // error among them: the allocator charges the unit's block). Unit constructors only copy
  // handles and windows, which never throw.
  template <typename U, typename... A>
  static U* make(tarvo::IAllocatorBase* a, A&&... args) {
    return a->template construct_counted<U>(std::forward<A>(args)...);
  }
  // The first leaf that holds d, over window: in d's own block where d lends room for it,
  // which saves a block and keeps the leaf on the entry's lines for every walk; else as
  // make. Copies and later leaves of the same entry have blocks of their own. A handle given
  // by rvalue gives its reference to the leaf; after a failure it may be left empty.
  template <typename D>
  static Leaf* makeLeafFor(tarvo::IAllocatorBase* a, TidbitVector&& window, D&& d) {
    if constexpr (requires { d->leafRoom(a, sizeof(Leaf)); }) {
      if (!FlagStack::instance().m_errorPending) [[likely]] {
        if (void* room = d->leafRoom(a, sizeof(Leaf)))
          return ::new (room) Leaf(typename Leaf::InEntry{}, a, std::move(window), std::forward<D>(d));
      }
    }
    return make<Leaf>(a, std::move(window), std::forward<D>(d));
  }

 protected:
  tarvo::allocator m_allocator;
  UnitHandle m_root;

 private:
  friend class Iterator;
  // The whole insertion below u with the key code of d computed once.
  static UnitHandle insertBelow(const Unit* u, const T& d);
  static UnitHandle removeBelow(const Unit* u, const TidbitVector& k);
  static const T* findBelow(const Unit* u, const TidbitVector& k, Path* path);
  // The unit a lookup of k reaches below n: the first leaf on its digits, or null at an
  // empty slot.
  static const Unit* descend(const Node& n, const TidbitVector& k);
  static bool validateBelow(const Unit* u, const TidbitVector* parent);
  static void traceBelow(const Unit* u, TextStream& out, int column, const Text& indent);
  // The unit that takes node n's place once the slot of `lost` (0 terminal, 1..4 branches)
  // is empty; null with an error pending when a unit cannot be made.
  static UnitHandle fold(const Node& n, int lost);
  // The unit that takes the place of a node p, made from its last occupant o (hoisting).
  static UnitHandle hoist(const Unit& o, const Node& p);
  // A walk reads a unit from its window to its last slot, a stretch that malloc's 16-byte
  // alignment usually splits over two cache lines. The far line is asked for as soon as the
  // unit's address is known, so the two misses overlap instead of following each other.
  static void prefetchSlots(const Unit* u) {
    __builtin_prefetch(reinterpret_cast<const char*>(u) + sizeof(Unit) + 5 * sizeof(UnitHandle) - 1);
  }
  // A leaf's window lies over its entry's key code (the same record when the set was built
  // by insertion): fetching the record with the entry, not after it, overlaps the last two
  // misses of a lookup.
  static void prefetchCode(const Leaf& leaf) {
    const char* record = reinterpret_cast<const char*>(leaf.m_window.impl());
    if (record == nullptr) return;
    __builtin_prefetch(record);
    __builtin_prefetch(record + 63);
  }
};

#include "general/merkle_set_impl.h"
