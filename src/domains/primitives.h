#pragma once
// PRIMITIVE (6): values naming one built-in function by two numbers, its collection and its
// index in that collection. The same object is the process-wide registry of built-in
// functions: 256 collection slots and a name index. The numbering (eval/primitives/
// primitives.cpp) is stored in every unit, packet and value byte form: a function keeps its
// pair for ever, new ones are appended.
//
// A value never holds a pointer or a name, and is made without checking that its pair names
// a function: such a value fails only when it is called or rendered, with
// "primitive function in collection number " c " number " i " does not exist".
//
// Stream form: "Member"[0] = collection, "Member"[1] = index right after the value's "Id"
// (the "Data" and "Members" levels are flat), each a signed 32-bit field written as a
// variable-length number of its sign extension; the hasher feeds the two numbers, 4 bytes
// each, little-endian. See docs/primitive_values.md.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "domains/domain.h"
#include "eval/data_element.h"
#include "general/containers/refcounted.h"
#include "general/member_pack.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_streamer.h"

// The record: collection number, then index.
struct P_Data : MemberPackArchiveDecorator<P_Data> {
  MemberPack<int, int> m_members;

  int collection() const { return m_members.get<0>(); }
  int index() const { return m_members.get<1>(); }

  MemberPack<int, int>& members() { return m_members; }
  const MemberPack<int, int>& members() const { return m_members; }
};

class D_Primitives final : public DomainTrivial, public DomainDecl<D_Primitives> {
 public:
  static constexpr bool kPlainRecord = true;
  static constexpr int kSlots = 256;

  // One built-in function. Subclasses have no state: the registry keeps one object each.
  class Function : public tarvo::RefCountableDecorator<Function> {
   public:
    // Runs the function on call, consuming its arguments from the first unconsumed one.
    // Entered with an error pending: NIL at once. On failure the error is pending and the
    // result NIL.
    virtual RTElement evaluate(CallContext& call) = 0;
    // "_print"
    virtual const char* simpleNameText() const = 0;
    // A fresh unreferenced object of the same class (current allocator); null when the
    // allocation failed.
    virtual Function* clone() const = 0;

    // "::_print", "_print" and "%%_print()", new strings on the current allocator.
    tarvo::basic_string<char> name() const;
    tarvo::basic_string<char> simpleName() const;
    tarvo::basic_string<char> toString() const;
  };

  struct Properties {
    bool dangerous = false;  // out of the symbol table unless admitted; only these are grabbed
    bool testOnly = false;   // entered and dispatched only in test mode
  };

  class Collection {
   public:
    Collection() = default;
    Collection(uint32_t number, const Properties& properties) : m_number(number), m_properties(properties) {}

    // Appends one object of T made on the current allocator. An allocation failure is
    // fatal: nothing of the engine runs without its registry.
    template <typename T>
    void add() {
      tarvo::allocator current;
      T* object = current->template allocate_and_construct<T>(1);
      append(object);
    }
    // Appends a clone of each of other's functions, in order; number and properties stay.
    void add(const Collection& other);
    void append(Function* object);

    uint32_t number() const { return m_number; }
    const Properties& properties() const { return m_properties; }
    size_t size() const { return m_functions.size(); }
    Function* at(size_t i) const { return m_functions[i].get(); }

   private:
    friend class D_Primitives;
    uint32_t m_number = 0;
    std::vector<tarvo::Handle<Function>> m_functions;
    Properties m_properties;
    // Steps each call pays before it runs, by index (none past the end).
    std::vector<uint32_t> m_fixedSteps;
  };

  struct PrimitiveInfo {
    int32_t collection = 0;
    int64_t index = 0;
  };

  const char* Name() const override { return "PRIMITIVE"; }
  // Runs the producer's function on call; its result becomes the producer. A pair that
  // names no function: the does-not-exist error at the innermost call location; a
  // test-only function outside test mode: "Primitive " name " is available in test mode
  // only" there; a function of a dangerous collection in a host's call: "Primitive " name
  // " may not be called by the host". Each leaves call unchanged.
  void evaluateReduction(CallContext& call) override;
  bool supportsOrdering() const override { return true; }
  size_t actualDataSize() const override { return sizeof(P_Data); }
  // "%%_print()"; the empty text and the does-not-exist error (no location) for a pair
  // naming no function.
  tarvo::basic_string<char> Visualize(const RTElement& value, bool asCode) override;
  bool Equals(const RTElement& a, const RTElement& b) override;
  // Collection, then index, signed.
  bool Less(const RTElement& a, const RTElement& b) override;
  void SetupReductionTable(EvalContext& context) override;
  // Enters every visible function, slots in ascending number, each in index order: name,
  // location "<primitives>" 0/0-0/0, flag 1, value. A dangerous slot is left out unless
  // GlobalCompilerState admits it; a test-only slot unless test mode is on (reading an
  // unset test mode aborts). Stops at the first error the table signals.
  void SetupSymbolTable(ISymbolTableInterface& table) override;

  // Whether a packet may grab name: true for a function of a dangerous collection;
  // otherwise false and a compile error ("Primitive with given name not found: " name, or
  // the not-dangerous text).
  bool checkGrabAllowed(const tarvo::basic_string<char>& name) const;

  // Stores collection: a new number takes it over with its properties; a number in use
  // gets clones appended and keeps its properties. Each simple name is indexed at its new
  // position; a name met again moves to the later function.
  void registerCollection(Collection&& collection);

  // A PRIMITIVE value of the pair, unchecked; NIL when entered with an error pending.
  static RTElement create(int collection, int index);
  // The pair of value (its domain is not checked); untouched with an error pending.
  static void getInternals(const RTElement& value, int& collection, int& index);

  // The name index: the pair of a simple name, or false when no function has it.
  bool find(const tarvo::basic_string<char>& name, PrimitiveInfo& info) const;
  // Every call of the function of that simple name pays steps before it runs: work that does
  // not grow with the input but costs far more than a node (key generation, curve
  // arithmetic). False when no function has the name.
  bool setFixedSteps(const char* name, uint32_t steps);
  // The function at the pair, or null.
  Function* lookup(int collection, int index) const {
    if (static_cast<uint32_t>(collection) >= uint32_t(kSlots) || index < 0) [[unlikely]]
      return nullptr;
    const Collection& slot = m_collections[collection];
    if (static_cast<size_t>(index) >= slot.m_functions.size()) [[unlikely]]
      return nullptr;
    return slot.m_functions[index].get();
  }
  const Collection& slot(int number) const { return m_collections[number]; }
  size_t nameCount() const { return m_names.size(); }
  // Whether value is a PRIMITIVE value naming a slot marked dangerous.
  bool namesDangerous(const RTElement& value) const;

  // The record under "Data", flat; its pack opens the flat "Members".
  template <typename S, typename V>
  static void serialize(S& streamer, V& value) {
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      return serializeBarrier();
    streamer.template process<P_Data>(value.template record<P_Data>(), kw::get(kw::Data), true);
  }

  // Registers the standard collections: the registry is complete whenever the domain
  // exists, whatever order static initialisers run in.
  D_Primitives();
  // An empty registry, for checking registration rules on their own.
  struct Empty {};
  explicit D_Primitives(Empty) {}

 private:
  [[gnu::cold, gnu::noinline]] static void serializeBarrier();
  [[gnu::cold, gnu::noinline]] void callRefused(CallContext& call, int collection, int index, Function* found);

  Collection m_collections[kSlots];
  std::map<std::string, PrimitiveInfo> m_names;
};

// Registers the standard collections in their load order (eval/primitives/primitives.cpp).
void registerStandardPrimitives(D_Primitives& registry);
