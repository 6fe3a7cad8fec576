#pragma once
// Test support: a domain whose values iterate a fixed list of (key, value) pairs, so a
// slice selector can hold any keys and positions (gaps, negative keys, keys beyond 32 bits,
// values of any domain). It is entered in the domain table at a free number on first use.

#include <utility>
#include <vector>

#include "domains/domain.h"
#include "eval/call_context.h"
#include "eval/data_element.h"

class D_TestPairs final : public DomainTrivial, public DomainIterable, public DomainDecl<D_TestPairs> {
 public:
  static constexpr DomainID kNumber = 900;
  using Pairs = std::vector<std::pair<RTElement, RTElement>>;
  static constexpr bool kPlainRecord = true;

  // A value iterating pairs, which must outlive it.
  static RTElement make(const Pairs& pairs) {
    static const bool entered = [] {
      DomainRegistrar::instance().enter<D_TestPairs>(kNumber);
      return true;
    }();
    (void)entered;
    RTElement value(instance());
    value.record<const Pairs*>() = &pairs;
    return value;
  }

  const char* Name() const override { return "TEST_PAIRS"; }
  bool supportsOrdering() const override { return false; }
  size_t actualDataSize() const override { return sizeof(const Pairs*); }
  tarvo::basic_string<char> Visualize(const RTElement&, bool) override { return {}; }
  bool Equals(const RTElement& a, const RTElement& b) override {
    return a.record<const Pairs*>() == b.record<const Pairs*>();
  }
  bool Less(const RTElement&, const RTElement&) override { return false; }

  class Iterator final : public DomainIterable::Iterator {
   public:
    explicit Iterator(const Pairs* pairs) : m_pairs(pairs) {}
    bool more(CallContext&, const RTElement&) const override { return m_at < m_pairs->size(); }
    void next(CallContext&, const RTElement&) override { ++m_at; }
    RTElement reducer(CallContext&, const RTElement&) const override { return (*m_pairs)[m_at].first; }
    RTElement product(CallContext&, const RTElement&) const override { return (*m_pairs)[m_at].second; }

   private:
    const Pairs* m_pairs;
    size_t m_at = 0;
  };

  void* IBegin(CallContext& call, bool, bool, const RTElement&) override {
    return makeIterator<Iterator>(call.producer().record<const Pairs*>());
  }
};
