#pragma once
// Domains: the families of run-time values. A value (RTElement, eval/data_element.h) is a
// domain number and a 64-byte inline record; everything it does goes through the Domain
// its number names in the domain table (DomainRegistrar). Each domain class exists once per
// process, made on first use through DomainDecl<D>::instance().
//
// Base classes: DomainTrivial (records copied byte for byte; every standard domain derives
// from it), DomainIntrinsic (the data-less NIL, TRUE, FALSE, MAX) and DomainIterable
// (iteration through a DomainIterable::Iterator object).
//
// Adding a domain (its own header in src/domains/, one class per domain):
//   1. class D_X : public DomainTrivial [, public DomainIterable], public DomainDecl<D_X>
//      with Name, supportsOrdering, Visualize, Equals, Less, actualDataSize and, when the
//      record holds handles, initData/emplaceData/destroyData. A record that owns nothing
//      declares `static constexpr bool kPlainRecord = true;`: values of it are then copied
//      and destroyed without a virtual call (checked at compile time: such a class keeps
//      DomainTrivial's record operations).
//   2. its row in TARVO_STANDARD_DOMAINS (domains/all.h): number, class, header. The row
//      registers it, gives it its stream proxy in every configuration and its slot in the
//      value byte form; its static `serialize(streamer, value)` streams the record.
//   3. its Create:: entries (domains/creators.h) and its RTElement accessor
//      (eval/data_element.h, beside getInteger).
//
// Domain numbers are stored in every value byte form and key code: never renumber.
// Records must be relocatable by byte copy (handles, strings and plain data are).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "general/containers/tarvo_allocator.h"
#include "general/containers/tarvo_string_impl.h"
#include "general/error_stack.h"
#include "general/function.h"
#include "general/key_code_shares.h"
#include "general/source_location.h"
#include "general/tidbit_vector.h"

class RTElement;
class VisualizeData;
class CallContext;
class EvalContext;
class Packet;

// A domain number: 1 to 1023 are valid; 0 and every unassigned number name no domain.
using DomainID = int32_t;

// Where SetupSymbolTable enters the domains' names; supplied by the caller (a compiler).
class ISymbolTableInterface {
 public:
  virtual ~ISymbolTableInterface() = default;
  // One symbol: its name, its location (empty for built-in names), a flag and its value.
  virtual void enterSymbol(const tarvo::basic_string<char>& name, const SourceLocation& location, int flag,
                           const RTElement& value) = 0;
};

class Domain {
 public:
  virtual ~Domain() = default;

  // "NIL", "INTEGER", ...: quoted by messages.
  virtual const char* Name() const = 0;

  // One reduction step on call.producer() (a call or an index). The default refuses:
  // "Reduction not supported by domain " + Name() + ". (" + shownInMessage(value) + ")" at the current
  // node location.
  virtual void evaluateReduction(CallContext& call);

  // Iteration. IBegin returns the iterator object, or null when the domain does not
  // iterate; IMore is then false, IReducer and IProduct give NIL, INext and IDestroy do
  // nothing. With fromKey the iteration starts at start (domains/immutable_dictionary.h).
  virtual void* IBegin(CallContext& call, bool reverse, bool fromKey, const RTElement& start);
  virtual bool IMore(CallContext& call, const RTElement& value, void* iterator);
  virtual void INext(CallContext& call, const RTElement& value, void*& iterator);
  virtual RTElement IReducer(CallContext& call, const RTElement& value, void* iterator);
  virtual RTElement IProduct(CallContext& call, const RTElement& value, void* iterator);
  virtual void IDestroy(CallContext& call, void* iterator);

  virtual bool supportsOrdering() const = 0;
  virtual bool supportsSlice() const { return false; }

  // Constructs in target (raw storage) a copy of source for use in another packet.
  virtual void duplicateInto(Packet& packet, const RTElement& source, RTElement& target) = 0;

  // The printable text; asCode asks for program text (a STRING as a source literal).
  virtual tarvo::basic_string<char> Visualize(const RTElement& value, bool asCode) = 0;
  // Appends the value's pieces to a rendering under construction
  // (domains/dictionary_visualization.h); here one literal piece, Visualize's text.
  virtual void VisualizeEx(const RTElement& value, VisualizeData& out, bool asCode);

  // The record in a value whose number is already set: make an empty one, copy source's
  // into target (whose area is cleared), release one.
  virtual void initData(RTElement& value) = 0;
  virtual void emplaceData(const RTElement& source, RTElement& target) = 0;
  virtual void destroyData(RTElement& value) = 0;

  // Equality and order of two values of this domain.
  virtual bool Equals(const RTElement& a, const RTElement& b) = 0;
  virtual bool Less(const RTElement& a, const RTElement& b) = 0;

  // What the domain installs in a packet before its first evaluation; its names in a
  // caller's symbol table. Both do nothing here.
  virtual void SetupReductionTable(EvalContext& context);
  virtual void SetupSymbolTable(ISymbolTableInterface& table);

  // The JSON container kind: 0 here, only dictionaries answer otherwise.
  virtual int getJSONType(const RTElement& value) const;

  // The part of value that by selects; soft asks for the lenient form. The default refuses:
  // "Domain " + Name() + " does not support slicing", and NIL.
  virtual RTElement slice(EvalContext& context, const RTElement& value, const RTElement& by, bool soft);

  // Calls f on each part of value; here once, on value itself.
  virtual void Map(tarvo::function<void(const RTElement&)> f, const RTElement& value) const;

  // The key under which value is filed as a dictionary key: here its domain number (16 bits,
  // little-endian) and the 32 digest bytes of its content hash under the default hash type,
  // 34 bytes. Equal exactly when the values are to be one key. The empty key code after a
  // failure ("Error barrier was hit", or "Allocation failed when generating
  // Domain::getKeyCode").
  virtual TidbitVector getKeyCode(const RTElement& value);

  // value reduced by the one argument, through its domain's evaluateReduction on a fresh
  // call context. True when the reduction succeeded and its value is not NIL; result then
  // holds it. After a failure (pending) result is left as it was and false returned.
  static bool SimpleReduction(RTElement& result, EvalContext& context, const RTElement& subject,
                              const RTElement& argument);

  // 0 until the registry enters the domain.
  DomainID id() const { return m_id; }

 private:
  friend class DomainRegistrar;
  DomainID m_id = 0;
};

// A key code over a new buffer holding a copy of count bytes, 4 x count digits from 0.
// After an allocation failure the note given at file:line (written whatever error is
// pending) and the empty key code.
TidbitVector ownedKeyCode(const uint8_t* bytes, uint64_t count, const char* file, int line, const char* note);

// The entry check of a domain operation whose notes carry fixed lines: with an error pending,
// the note "Error barrier was hit" at file:line (unless flow control), and true.
[[gnu::always_inline]] inline bool domainBarrier(const char* file, int line) {
  if (FlagStack::instance().m_errorPending) [[unlikely]] {
    ErrorStack::barrierHit(file, line);
    return true;
  }
  return false;
}

// The note of a failed key-code allocation (see ownedKeyCode).
[[gnu::cold, gnu::noinline]] void keyCodeAllocationFailed(const char* file, int line, const char* note);

// The same over count bytes that fill(uint8_t*) writes in place: one allocation.
template <typename Fill>
TidbitVector ownedKeyCode(uint64_t count, Fill&& fill, const char* file, int line, const char* note) {
  uint8_t* data;
  // One return of one object: the key code is built in the caller's slot, never moved.
  TidbitVector code = TidbitVector::makeOwned(count, data);
  if (data == nullptr) [[unlikely]]
    keyCodeAllocationFailed(file, line, note);  // code is the empty key code
  else
    fill(data);
  return code;
}

// The key code of a key made of bytes: number (the domain's) as 16 bits little-endian, then
// the bytes. Keys that are one window of one buffer share one code while a reader is open
// (KeyCodeShares). After an allocation failure the note at file:line and the empty code.
template <typename Bytes>
TidbitVector prefixedKeyCode(uint32_t number, const Bytes& bytes, const char* file, int line, const char* note) {
  const uint64_t n = bytes.length().v();
  return KeyCodeShares::shared(number, bytes.bufferObject(), bytes.windowStart().v(), bytes.length().v(), [&] {
    return ownedKeyCode(
        n + 2,
        [&](uint8_t* code) {
          code[0] = static_cast<uint8_t>(number);
          code[1] = static_cast<uint8_t>(number >> 8);
          if (n > 0) std::memcpy(code + 2, bytes.raw_data(), n);
        },
        file, line, note);
  });
}

// Records copied byte for byte: actualDataSize bytes at the start of the value's area.
class DomainTrivial : public virtual Domain {
 public:
  void duplicateInto(Packet& packet, const RTElement& source, RTElement& target) override;
  void initData(RTElement& value) override;
  void emplaceData(const RTElement& source, RTElement& target) override;
  void destroyData(RTElement& value) override;
  // Bytes of the record; at most 64.
  virtual size_t actualDataSize() const = 0;
  void SetupReductionTable(EvalContext& context) override;
  void SetupSymbolTable(ISymbolTableInterface& table) override;
};

// The data-less domains: no record, one value per domain.
class DomainIntrinsic : public DomainTrivial {
 public:
  static constexpr bool kPlainRecord = true;
  size_t actualDataSize() const override { return 0; }
  bool supportsOrdering() const override { return true; }
  bool Equals(const RTElement& a, const RTElement& b) override;
  bool Less(const RTElement& a, const RTElement& b) override;
};

// Domains iterated through an iterator object that their IBegin makes on the current
// allocator; the I* operations forward to it, IDestroy ends it.
class DomainIterable : public virtual Domain {
 public:
  class Iterator {
   public:
    virtual ~Iterator() = default;
    virtual bool more(CallContext& call, const RTElement& value) const = 0;
    virtual void next(CallContext& call, const RTElement& value) = 0;
    virtual RTElement reducer(CallContext& call, const RTElement& value) const = 0;
    virtual RTElement product(CallContext& call, const RTElement& value) const = 0;

    // The allocator the object came from, recorded by make.
    tarvo::IAllocatorBase* m_allocator = nullptr;
  };

  // A new iterator of class I on the current allocator; null after an allocation failure.
  template <typename I, typename... Args>
  static I* makeIterator(Args&&... args) {
    tarvo::allocator current;
    I* iterator = current->template allocate_and_construct<I>(1, std::forward<Args>(args)...);
    if (iterator != nullptr) iterator->m_allocator = current.get();
    return iterator;
  }

  void INext(CallContext& call, const RTElement& value, void*& iterator) override;
  bool IMore(CallContext& call, const RTElement& value, void* iterator) override;
  RTElement IReducer(CallContext& call, const RTElement& value, void* iterator) override;
  RTElement IProduct(CallContext& call, const RTElement& value, void* iterator) override;
  void IDestroy(CallContext& call, void* iterator) override;
};

// The domain table: number to domain, 1024 entries, filled on first use (every domain
// singleton and every value asks for it first, so no value ever carries number 0 however
// static initialisers across files are ordered). Never changed afterwards.
class DomainRegistrar {
 public:
  static constexpr DomainID kMaxID = 1023;
  static constexpr int kTableSize = 1024;

  static DomainRegistrar& instance() {
    if (!s_registration) [[unlikely]]
      RegisterStandardDomains();
    return s_instance;
  }

  // Enters every standard domain (domains/all.h) under its number; true. Runs once.
  static bool RegisterStandardDomains();

  // The domain of n, or null for an unassigned number. Outside 1 to 1023 the assertion
  // "domain id " n " is not valid" and null.
  Domain* getByID(DomainID n) const {
    if (n < 1 || n > kMaxID) [[unlikely]]
      return invalidID(n);
    return m_table[n];
  }
  // The domain of n, or null for any number no domain holds; reports nothing.
  Domain* find(DomainID n) const { return static_cast<uint32_t>(n) <= uint32_t(kMaxID) ? m_table[n] : nullptr; }
  // Whether values of n are copied and destroyed as plain bytes (false for no domain).
  bool plainRecord(DomainID n) const { return static_cast<uint32_t>(n) <= uint32_t(kMaxID) && m_plain[n]; }

  // Every registered domain's SetupReductionTable, by ascending number, stopping at the
  // first failure; when all succeed the context is marked as set up.
  void SetupReductionTable(EvalContext& context);
  // Every registered domain's SetupSymbolTable, by ascending number.
  void SetupSymbolTable(ISymbolTableInterface& table);

  // Enters D's singleton under n. Used by RegisterStandardDomains.
  template <typename D>
  void enter(DomainID n);

  static constinit DomainRegistrar s_instance;
  static constinit bool s_registration;

  constexpr DomainRegistrar() : m_table{}, m_plain{} {}

 private:
  [[gnu::cold, gnu::noinline]] static Domain* invalidID(DomainID n);

  Domain* m_table[kTableSize];
  bool m_plain[kTableSize];
};

inline constinit DomainRegistrar DomainRegistrar::s_instance{};
inline constinit bool DomainRegistrar::s_registration = false;

// The singleton of D, a base of D. Made on first use in static storage: no allocator, no
// pending error and no order of static initialisers can keep it from existing or decide
// its life. The standard domains are entered in the table before any is handed out.
template <typename D>
class DomainDecl {
 public:
  static D& instance() {
    if (s_object == nullptr) [[unlikely]]
      make();
    return *s_object;
  }

 private:
  friend class DomainRegistrar;
  [[gnu::cold, gnu::noinline]] static void make() {
    DomainRegistrar::instance();
    if (s_object == nullptr) create();  // a domain outside the standard table
  }
  static D* create() {
    alignas(D) static unsigned char storage[sizeof(D)];
    if (s_object == nullptr) s_object = ::new (static_cast<void*>(storage)) D();  // never destroyed
    return s_object;
  }
  static constinit inline D* s_object = nullptr;
};

template <typename D>
void DomainRegistrar::enter(DomainID n) {
  constexpr bool plain = requires { D::kPlainRecord; };
  if constexpr (plain) {
    static_assert(D::kPlainRecord);
    static_assert(std::is_same_v<decltype(&D::emplaceData), decltype(&DomainTrivial::emplaceData)> &&
                      std::is_same_v<decltype(&D::destroyData), decltype(&DomainTrivial::destroyData)>,
                  "a plain record keeps DomainTrivial's copy and release");
  }
  D* domain = DomainDecl<D>::create();
  static_cast<Domain*>(domain)->m_id = n;
  m_table[n] = domain;
  m_plain[n] = plain;
}
