// The proxy tables of the seven stream configurations, one proxy per standard domain.
#include "domains/all.h"
#include "domains/domain_stream.h"
#include "eval/data_element_stream.h"
#include "eval/lambda_stream.h"
#include "eval/packet_stream.h"
#include "eval/stream_configurations.h"

namespace {

template <typename S, typename D>
class DomainSerializationProxy final : public IDomainSerializationVirtualProxy<S> {
 public:
  using Arg = typename IDomainSerializationVirtualProxy<S>::Arg;
  void process(int /*number*/, S& streamer, Arg& value) override {
    // The returned object is not used; the call is made for its effect, before the record is
    // streamed and also for domains that have none.
    DomainDecl<D>::instance();
    // The data-less domains have no record: nothing follows their "Id".
    if constexpr (!std::is_base_of_v<DomainIntrinsic, D>) D::serialize(streamer, value);
  }
};

// Fills the slots that belong to no domain, so an unknown number read from a stream becomes a
// streaming failure instead of a call through a null pointer.
template <typename S>
class DomainInvalidSerializationProxy final : public IDomainSerializationVirtualProxy<S> {
 public:
  using Arg = typename IDomainSerializationVirtualProxy<S>::Arg;
  void process(int number, S& streamer, Arg& /*value*/) override {
    streamer.core().streamingFailed("Invalid domain ID ", number);
  }
};

// Left undefined, so a second argument that is not a Pack fails to compile.
template <typename S, typename P>
struct DomainSerializationProxySelector;

template <typename S, typename... D>
struct DomainSerializationProxySelector<S, Pack<D...>> {
  using Proxy = IDomainSerializationVirtualProxy<S>;

  // The table and its flag are statics of a template on S, so each stream configuration has its
  // own pair, filled on its own first use.
  static Proxy** table() {
    static Proxy* slots[DomainRegistrar::kTableSize];
    return slots;
  }
  static bool& initialized() {
    static bool done = false;
    return done;
  }

  static Proxy* const* elements() {
    static DomainInvalidSerializationProxy<S> invalid;
    if (!initialized()) [[unlikely]] {
      Proxy** slots = table();
      // Every slot gets the refusing proxy first and the domains then overwrite theirs. A number
      // without a row, such as 19, keeps it, so the table holds no null.
      for (int i = 0; i < DomainRegistrar::kTableSize; ++i) slots[i] = &invalid;
      (init<D>(slots), ...);
      initialized() = true;
    }
    return table();
  }

  // The slot is the number the registry gave the domain.
  template <typename X>
  static void init(Proxy** slots) {
    // One static object per configuration and domain: its address stays valid for the rest of the
    // process, and the table does not own it.
    static DomainSerializationProxy<S, X> proxy;
    slots[DomainDecl<X>::instance().id()] = &proxy;
  }
};

template <typename S>
using Selector = DomainSerializationProxySelector<S, StandardDomains>;

template <typename D>
unsigned noFields(const RTElement& /*value*/, PlainField* /*out*/) {
  // A count of 0 says that the domain is known to have no fields, unlike a null slot, which says
  // that it offers no such function.
  return 0;
}

template <typename D>
constexpr PlainFieldsOf plainFieldsOf() {
  // Tested first, so a data-less domain gets noFields even if it declares plainFields. The
  // requires test only checks that the call compiles; nothing runs.
  if constexpr (std::is_base_of_v<DomainIntrinsic, D>)
    return &noFields<D>;
  else if constexpr (requires(const RTElement& v, PlainField* out) { D::plainFields(v, out); })
    return &D::plainFields;
  else
    return nullptr;
}

template <typename D>
constexpr PlainTextOf plainTextOf() {
  if constexpr (requires(const RTElement& v, PlainText& out) { D::plainText(v, out); })
    return &D::plainText;
  else
    return nullptr;
}

// One slot per domain number, each standard domain's filled with Of::of<D>().
template <typename Slot, typename Of, typename... D>
const Slot* buildSlots(Pack<D...>) {
  // Zero-initialised, so numbers without a domain stay null, as do domains for which Of returns
  // null; readers of the table have to test the slot. Each pair of Slot and Of has its own array.
  static Slot slots[DomainRegistrar::kTableSize] = {};
  ((slots[DomainDecl<D>::instance().id()] = Of::template of<D>()), ...);
  return slots;
}
struct FieldsOf {
  template <typename D>
  static constexpr PlainFieldsOf of() {
    return plainFieldsOf<D>();
  }
};
struct TextOf {
  template <typename D>
  static constexpr PlainTextOf of() {
    return plainTextOf<D>();
  }
};

template <typename D>
const PlainRead* plainReadOf() {
  if constexpr (std::is_base_of_v<DomainIntrinsic, D>) {
    static const PlainRead none;
    // Non-null but default-made, which keeps data-less domains apart from those that end in the
    // last branch with null.
    return &none;
  } else if constexpr (requires(RTElement& v, const uint64_t* bits, const Keyword** out) {
                         // Both functions must exist for this branch. It comes before the text
                         // branch, so a domain offering both ways is read by fields.
                         D::plainKeywords(out);
                         D::fromPlainFields(v, bits);
                       }) {
    // The lambda runs once per domain, on first use, so the encoded field starts are computed a
    // single time and later reads only compare or copy them.
    static const PlainRead read = [] {
      PlainRead r;
      // plainKeywords writes straight into the array and returns the number written, so that
      // number has to fit m_keywords.
      r.m_count = D::plainKeywords(r.m_keywords);
      for (unsigned i = 0; i < r.m_count; ++i) {
        // A keyword that is not valid gets no prefix, and its start length keeps the default of
        // PlainRead.
        if (r.m_keywords[i]->check_valid())
          r.m_startLengths[i] = s_core_safebinary_detail::varnumFieldPrefix(*r.m_keywords[i], r.m_starts[i]);
      }
      r.m_fill = &D::fromPlainFields;
      return r;
    }();
    return &read;
  } else if constexpr (requires(RTElement& v, const tarvo::allocator& alloc, const unsigned char* bytes) {
                         D::plainTextKeyword();
                         D::fromPlainText(v, alloc, bytes, 0u);
                       }) {
    static const PlainRead read = [] {
      PlainRead r;
      r.m_text = &D::plainTextKeyword();
      // The same rule as for fields, with a single keyword and the prefix of an object field.
      if (r.m_text->check_valid())
        r.m_textStartLength = s_core_safebinary_detail::objectFieldPrefix(*r.m_text, r.m_textStart);
      r.m_fillText = &D::fromPlainText;
      return r;
    }();
    return &read;
  } else {
    return nullptr;
  }
}

struct ReadOf {
  template <typename D>
  static const PlainRead* of() {
    return plainReadOf<D>();
  }
};

}  // namespace

PlainRead const* const* plainReadTable() {
  // The initialiser of a local static runs once, even with concurrent first calls, so the slots
  // are filled a single time and only read afterwards.
  static const PlainRead* const* const table = buildSlots<const PlainRead*, ReadOf>(StandardDomains{});
  return table;
}

PlainFieldsOf const* plainFieldsTable() {
  static const PlainFieldsOf* const table = buildSlots<PlainFieldsOf, FieldsOf>(StandardDomains{});
  return table;
}

PlainTextOf const* plainTextTable() {
  static const PlainTextOf* const table = buildSlots<PlainTextOf, TextOf>(StandardDomains{});
  return table;
}

template <typename S>
IDomainSerializationVirtualProxy<S>* const* domainProxyTable() {
  return Selector<S>::elements();
}

template <typename S>
bool domainProxyTableBuilt() {
  // Reads the flag without building anything, unlike domainProxyTable.
  return Selector<S>::initialized();
}

using namespace stream_configurations;

// The template bodies are visible only in this source file, so each configuration needs its row
// below; other sources using one without a row would fail to link.
#define TARVO_INSTANTIATE_TABLE(S)                                            \
  template IDomainSerializationVirtualProxy<S>* const* domainProxyTable<S>(); \
  template bool domainProxyTableBuilt<S>();
TARVO_INSTANTIATE_TABLE(DataWriter)
TARVO_INSTANTIATE_TABLE(DataReader)
TARVO_INSTANTIATE_TABLE(ExternalWriter)
TARVO_INSTANTIATE_TABLE(ExternalReader)
TARVO_INSTANTIATE_TABLE(CodeWriter)
TARVO_INSTANTIATE_TABLE(CodeReader)
TARVO_INSTANTIATE_TABLE(Hasher)
#undef TARVO_INSTANTIATE_TABLE
