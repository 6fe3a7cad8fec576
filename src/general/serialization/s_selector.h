#pragma once
// Proxy selection: how the stream carries, and the reader rebuilds, the concrete class of an
// object known by its base. A polymorphic family (code nodes, crypto elements, blinded
// Merkle units) names its base, the key argument its proxies take and the table key made
// from it, and the key of each class:
//
//   struct Family {
//     using Base = ...;  using Arg = ...;  using Key = ...;
//     static Key keyOf(const Arg&);                    // what the table is searched by
//     static Arg argOf(const Base&);                   // the key an object carries
//     template <typename X> static Key classKey();     // the key class X is registered under
//   };
//
// SerializationProxySelector<S, Family, Classes...> keeps, per stream configuration S, a
// table from key to one stateless proxy per class, filled in list order on first use and
// never changed. A proxy streams an object as its class and makes new objects of it.
//
// The selector confirms that the object handed to process is of exactly the class its key
// selects: a reader that made an object of one class and then read another key into it
// (a code node's stored Kind, read again inside its body) is refused, so no object is ever
// streamed, hashed or dispatched as a class it was not created as.
//
// Failures go through the streamer's core (streamingFailed); each operation follows the
// barrier form of error_stack.h.

#include <typeinfo>

#include "general/containers/tarvo_allocator.h"
#include "general/containers/tarvo_map_impl.h"
#include "general/error_stack.h"
#include "general/serialization/s_core.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_streamer.h"

// The interface of the proxies of one family in one configuration.
template <typename S, typename Family>
class ISerializationVirtualProxy {
 public:
  using Arg = typename Family::Arg;
  using Base = typename Family::Base;

  virtual ~ISerializationVirtualProxy() = default;
  // Streams *object, which must be of the proxy's class, under keyword with flat.
  virtual void process(const Arg& key, S& streamer, void* object, const Keyword& keyword, bool flat) = 0;
  // A new object of the proxy's class for the reader to fill; null after an error.
  virtual Base* create(const Arg& key, S& streamer) = 0;
  // The proxy's class.
  virtual const std::type_info& streamedClass() const = 0;
};

// How a proxy makes a new X. The default: a default X from the streamer's allocator.
// Classes that take their shape from the key (crypto elements) specialise it.
template <typename X>
struct ProxyFactory {
  template <typename Arg, typename S>
  static X* create(const Arg& /*key*/, S& streamer) {
    return streamer.getAllocator()->template allocate_and_construct<X>(1);
  }
};

// The proxy of class X: streams an X as the front-end streams any record of X (filter,
// level, description) and makes new ones. It has no data.
template <typename S, typename Family, typename X>
class SerializationProxy final : public ISerializationVirtualProxy<S, Family> {
 public:
  using Arg = typename Family::Arg;
  using Base = typename Family::Base;

  void process(const Arg& /*key*/, S& streamer, void* object, const Keyword& keyword, bool flat) override {
    X& concrete = *static_cast<X*>(static_cast<Base*>(object));
    streamer.template process<X>(concrete, keyword, flat);
  }
  Base* create(const Arg& key, S& streamer) override {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(75, nullptr);
    X* object = ProxyFactory<X>::create(key, streamer);
    TARVO_BARRIER(77, nullptr);
    return object;
  }
  const std::type_info& streamedClass() const override { return typeid(X); }
};

template <typename S, typename Family, typename... Classes>
class SerializationProxySelector;

// The end of every class list: registers nothing.
template <typename S, typename Family>
class SerializationProxySelector<S, Family> {
 public:
  using Proxy = ISerializationVirtualProxy<S, Family>;
  using Table = tarvo::map<typename Family::Key, Proxy*>;
  static void init(Table& /*table*/) {}
};

template <typename S, typename Family, typename First, typename... Rest>
class SerializationProxySelector<S, Family, First, Rest...> {
 public:
  using Proxy = ISerializationVirtualProxy<S, Family>;
  using Table = tarvo::map<typename Family::Key, Proxy*>;
  using Arg = typename Family::Arg;
  using Base = typename Family::Base;

  // The family's table for S, filled on the first call; an entry for a key registered twice
  // is the later class's. The proxies are statics that live until the process ends; the
  // table is on the process-wide allocator, not on whatever the first caller had current.
  static Table& elements() {
    static Table elems{tarvo::allocator(tarvo::AllocatorStack::processWide())};
    static bool initialized = false;
    if (!initialized) [[unlikely]] {
      FlagStack::FlagStackGuard scope;
      init(elems);
      initialized = !FlagStack::instance().m_errorPending;
    }
    return elems;
  }

  // Registers First under its key, then the rest of the list.
  static void init(Table& table) {
    static SerializationProxy<S, Family, First> p;
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(120);
    table.at(Family::template classKey<First>()) = &p;
    TARVO_BARRIER(122);
    SerializationProxySelector<S, Family, Rest...>::init(table);
  }

  // Streams object through the proxy its key selects. "Dynamic object type <key> is not
  // valid for field <keyword>" when the key has no class; "Dynamic object type <key> does
  // not match the class of the object for field <keyword>" when object is not of exactly
  // that class. V is Base or const Base.
  template <typename V>
  static void process(const Arg& key, S& streamer, V& object, const Keyword& keyword, bool flat) {
    static_assert(std::is_same_v<std::remove_cv_t<V>, Base>, "objects are passed as the family's base");
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(134);
    Table& table = elements();
    TARVO_BARRIER(136);
    auto entry = table.find(Family::keyOf(key));
    if (entry == table.end()) [[unlikely]]
      return streamer.core().streamingFailed("Dynamic object type ", key, " is not valid for field ", keyword);
    Proxy* proxy = entry->value;
    if (typeid(object) != proxy->streamedClass()) [[unlikely]]
      return streamer.core().streamingFailed("Dynamic object type ", key,
                                             " does not match the class of the object for field ", keyword);
    proxy->process(key, streamer, const_cast<Base*>(&object), keyword, flat);
    TARVO_BARRIER(145);
  }

  // A new object of the class the key names, or null: "Dynamic object type <key> is not
  // valid" through the core when the key has no class.
  static Base* create(const Arg& key, S& streamer) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(152, nullptr);
    Table& table = elements();
    TARVO_BARRIER(154, nullptr);
    auto entry = table.find(Family::keyOf(key));
    if (entry == table.end()) [[unlikely]] {
      streamer.core().streamingFailed("Dynamic object type ", key, " is not valid");
      return nullptr;
    }
    Base* object = entry->value->create(key, streamer);
    TARVO_BARRIER(161, nullptr);
    return object;
  }
};

// PtrType of a polymorphic family: the writer writes the object's key, the reader reads it
// and makes the object through the family's selector for its configuration
// (SelectorOf<S>). Specialise PtrTypeTraits<Base> as a class derived from this.
template <typename Family, template <typename> class SelectorOf>
struct PtrTypeThroughSelector {
  using Arg = typename Family::Arg;
  using Base = typename Family::Base;

  template <typename S>
  static void write(S& streamer, const Base& object) {
    const Arg key = Family::argOf(object);
    streamer.template process<Arg>(key, kw::get(kw::PtrType), false);
  }
  template <typename S>
  static Base* readAndCreate(S& streamer) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(182, nullptr);
    Arg key{};
    streamer.template process<Arg>(key, kw::get(kw::PtrType), false);
    TARVO_BARRIER(185, nullptr);
    return SelectorOf<S>::create(key, streamer);
  }
};
