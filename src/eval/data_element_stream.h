#pragma once
// The value byte form: a value is an object under its caller's keyword holding "Id" (its
// domain number) and then directly the fields of its domain's record (the record's own
// "Data" level is flat); a data-less value holds "Id" alone. One description serves the
// seven configurations; the record follows through the configuration's proxy table
// (domains/domain_stream.h). docs/value_byte_form.md has worked examples.
//
// Reading: "Id" is judged by the configuration's filter as soon as it is read (the external
// reader refuses a disallowed domain before anything of its record), then looked up in the
// domain table: a number no domain holds fails with "Invalid domain ID read from stream "
// and the number (after the registry's "domain id ... is not valid" for numbers outside 1 to
// 1023). The record is read into a fresh value of the domain, which replaces the destination
// only when nothing failed, the object's close included. Hashing feeds "Id" as 4 bytes, then
// the record.

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "domains/domain_stream.h"
#include "eval/data_element.h"
#include "eval/external_filter.h"
#include "general/serialization/s_core_hashing.h"
#include "general/serialization/s_core_safebinary.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_streamer.h"
#include "general/serialization/s_string_stream.h"

// The filter judges a value by its domain number.
template <>
struct StreamDomainOf<RTElement> {
  static constexpr bool kIsValue = true;
  static int domainOf(const RTElement& value) { return value.domainID(); }
};

namespace data_element_stream_detail {

// Stored numbers the hasher's root-hash generation swaps.
inline constexpr DomainID kImmutableDictionaryID = 11;
inline constexpr DomainID kBlindedDictionaryID = 16;

template <typename Core>
[[gnu::cold, gnu::noinline]] void outOfRange(Core& core, DomainID n) {
  core.streamingFailed("Domain ID ", n, " is out of range");
}
template <typename Core>
[[gnu::cold, gnu::noinline]] void invalidRead(Core& core, int n) {
  core.streamingFailed("Invalid domain ID read from stream ", n);
}

}  // namespace data_element_stream_detail

// Binary writers may build a value's whole object ("Id" and a plain record, see
// domains/domain_stream.h) in one page run (BinaryWriterCore::composeInPage) instead of
// streaming its description: the same bytes, counts and limits. Each step below answers
// false wherever the described path must run instead.
namespace plain_value {

// S is a binary writer with the annotation trail off, on a native stack with room.
template <typename S>
bool writable(S& streamer) {
  if constexpr (S::kReading || !std::is_same_v<typename S::TCore, BinaryWriterCore>) {
    return false;
  } else {
    return !streamer.core().m_annotations.m_enabled && !s_streamer_detail::nativeStackLow();
  }
}

// A value taken for a run: its domain number and its record's plain fields.
class Record {
 public:
  // At most this much of a run: the object, "Id" and the fields, or the object, "Id" and
  // a text's object of three fields, its block included.
  static constexpr unsigned kBytes =
      std::max(s_core_safebinary_detail::kMaxObjectHeader + (1 + kMaxPlainFields) * s_core_safebinary_detail::kMaxVarnumField,
               2 * s_core_safebinary_detail::kMaxObjectHeader + 4 * s_core_safebinary_detail::kMaxVarnumField +
                   s_string_stream_detail::kLocalLimit);
  static constexpr unsigned kItems = std::max(2 + kMaxPlainFields, 6u);
  static constexpr unsigned kLevels = 2;

  // False when value's record is neither plain nor a text in its inline form, or S's
  // filter judges it.
  template <typename S>
  bool take(const RTElement& value) {
    const DomainID domain = value.domainID();
    if (static_cast<uint32_t>(domain) > uint32_t(DomainRegistrar::kMaxID)) [[unlikely]]
      return false;
    static PlainFieldsOf const* const table = plainFieldsTable();
    const PlainFieldsOf plain = table[domain];
    if (plain == nullptr) return takeText<S>(value, domain);
    if constexpr (s_streamer_detail::FilterJudges<typename S::TFilter, RTElement>) {
      if (!S::TFilter::isAllowed(value).empty()) return false;
    }
    m_domain = domain;
    m_count = plain(value, m_fields);
    return true;
  }
  // The value's object under keyword. REQUIRES: keyword outlives the run.
  void compose(BinaryWriterCore::PageRun& run, const Keyword& keyword) const {
    run.push(keyword);
    run.field(kw::get(kw::Id), static_cast<uint64_t>(static_cast<int64_t>(m_domain)));
    if (m_text.m_keyword != nullptr) {
      // The record's "Data" level is flat: the text's object follows "Id".
      run.push(*m_text.m_keyword);
      run.field(kw::get(kw::IsLocal), 1);
      run.field(kw::get(kw::Length), m_text.m_length);
      run.variableBlock(kw::get(kw::Data), m_text.m_bytes, m_text.m_length);
      run.pop();
    }
    for (unsigned i = 0; i < m_count; ++i) run.variable(*m_fields[i].m_keyword, m_fields[i].m_bits);
    run.pop();
  }
  // What decides compose's bytes besides the variable fields, packed in 31 bits and a
  // word of keyword codes for a pattern key: the domain, and the field count and the
  // fields' keyword codes, or a text's length and its object's keyword code (its bytes
  // vary). False where a keyword is indexed (its index would be a byte the key misses).
  bool shape(uint64_t& word, uint64_t& codes) const {
    static_assert(DomainRegistrar::kMaxID < 1 << 10 && s_string_stream_detail::kLocalLimit < 1 << 16,
                  "a shape fits 31 bits");
    if (m_text.m_keyword != nullptr) {
      if (m_text.m_keyword->m_indexed) return false;
      const uint64_t domain = static_cast<uint16_t>(m_domain);
      word = uint64_t(1) << 30 | uint64_t(m_text.m_length) << 12 | domain << 2;
      codes = m_text.m_keyword->m_code;
      return true;
    }
    word = uint64_t(static_cast<uint16_t>(m_domain)) << 2 | m_count;
    codes = 0;
    for (unsigned i = 0; i < m_count; ++i) {
      if (m_fields[i].m_keyword->m_indexed) return false;
      codes |= uint64_t(m_fields[i].m_keyword->m_code) << (16 * i);
    }
    return true;
  }
  // The variable values in compose's order (a text's bytes as their address, none for an
  // empty one); their number.
  unsigned values(uint64_t* out) const {
    if (m_text.m_keyword != nullptr) {
      if (m_text.m_length == 0) return 0;
      out[0] = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(m_text.m_bytes));
      return 1;
    }
    for (unsigned i = 0; i < m_count; ++i) out[i] = m_fields[i].m_bits;
    return m_count;
  }

 private:
  template <typename S>
  bool takeText(const RTElement& value, DomainID domain) {
    if constexpr (s_streamer_detail::FilterJudges<typename S::TFilter, RTElement> ||
                  s_streamer_detail::FilterJudges<typename S::TFilter, tarvo::basic_string<char>>) {
      return false;
    } else {
      static PlainTextOf const* const table = plainTextTable();
      const PlainTextOf text = table[domain];
      if (text == nullptr || !text(value, m_text)) return false;
      m_domain = domain;
      return true;
    }
  }

  DomainID m_domain = 0;
  unsigned m_count = 0;
  PlainField m_fields[kMaxPlainFields];
  PlainText m_text{};  // its keyword is null but for a text
};

// Reading: a plain value's whole object matched in a binary reader's page run
// (BinaryReaderCore::PageRun), under the checks its description's reading makes: the
// filter's verdicts, a domain the registry and the configuration's table know, and the
// domain's plain fields. Where anything differs the run is invalid, and the step path reads
// the same bytes with its own errors.
class Taken {
 public:
  // Matches the object under keyword into this. REQUIRES: S is a binary reader; the value
  // the step path would read into is NIL (a new entry's).
  template <typename S>
  [[gnu::always_inline]] void take(BinaryReaderCore::PageRun& run, kw::Entry keyword) {
    run.push(keyword);
    const int number = run.template field<int>(kw::Id);
    if (!run.valid()) return;
    if constexpr (s_streamer_detail::FilterJudges<typename S::TFilter, RTElement>) {
      if (!S::TFilter::isAllowed(RTElement()).empty()) return run.invalidate();
    }
    if (!S::TFilter::isAllowedDomain(number).empty()) return run.invalidate();
    static PlainRead const* const* const table = plainReadTable();
    m_domain = DomainRegistrar::instance().find(number);
    m_read = m_domain != nullptr ? table[number] : nullptr;
    if (m_read == nullptr) return run.invalidate();
    if (m_read->m_text != nullptr) {
      if constexpr (s_streamer_detail::FilterJudges<typename S::TFilter, tarvo::basic_string<char>>) {
        return run.invalidate();
      } else {
        takeText(run);
      }
    } else {
      for (unsigned i = 0; i < m_read->m_count; ++i)
        m_bits[i] = run.template variable<int64_t>(m_read->m_starts[i], m_read->m_startLengths[i],
                                                   *m_read->m_keywords[i]);
    }
    run.pop();
  }
  // The next value of the shape take matched, from its variables in take's order (a text's
  // bytes as their address); where the next value's variables start.
  [[gnu::always_inline]] const uint64_t* again(const uint64_t* values) {
    if (m_read->m_text == nullptr) {
      for (unsigned i = 0; i < m_read->m_count; ++i) m_bits[i] = values[i];
      return values + m_read->m_count;
    }
    m_text = reinterpret_cast<const unsigned char*>(static_cast<uintptr_t>(values[0]));
    return values + 1;
  }
  // The value matched, a text's buffer from alloc. REQUIRES: the run that took it was
  // valid and its input is still there.
  RTElement make(const tarvo::allocator& alloc) const {
    RTElement value(*m_domain);
    if (m_read->m_count != 0)
      m_read->m_fill(value, m_bits);
    else if (m_read->m_fillText != nullptr)
      m_read->m_fillText(value, alloc, m_text, m_length);
    return value;
  }

 private:
  // The inline form alone, its bytes within the page; a shared buffer's record goes by
  // steps.
  void takeText(BinaryReaderCore::PageRun& run) {
    run.push(m_read->m_textStart, m_read->m_textStartLength, *m_read->m_text);
    const bool local = run.template field<bool>(kw::IsLocal);
    const unsigned int length = run.template field<unsigned int>(kw::Length);
    m_text = run.variableBlock(kw::Data, m_length);
    if (!local || m_length != length) return run.invalidate();
    run.pop();
  }

  // Left unset until take or again sets what make reads: a reader makes one of these for
  // every entry, and clearing it cost a string store each time.
  Domain* m_domain;
  const PlainRead* m_read;
  uint64_t m_bits[kMaxPlainFields];
  const unsigned char* m_text;  // in the run's page
  uint32_t m_length;
};

}  // namespace plain_value

// value's object under keyword as one page run; true when written, false with nothing
// done. REQUIRES: keyword outlives the call.
template <typename S>
bool writePlainValue(S& streamer, const RTElement& value, const Keyword& keyword) {
  if constexpr (S::kReading || !std::is_same_v<typename S::TCore, BinaryWriterCore>) {
    return false;
  } else {
    plain_value::Record record;
    if (!plain_value::writable(streamer) || !record.take<S>(value)) return false;
    return streamer.core().composeInPage(plain_value::Record::kBytes, plain_value::Record::kItems,
                                         plain_value::Record::kLevels,
                                         [&](BinaryWriterCore::PageRun& run) { record.compose(run, keyword); });
  }
}

// Reading a value: the value read replaces the destination only once its object has closed,
// its item count confirmed, so a failure anywhere in the object, the close included, leaves
// the destination as it was. The general description would assign inside the object.
template <typename S>
struct StreamerTraits<RTElement, S, std::enable_if_t<S::kReading>> {
  static void ProcessStream(S& streamer, RTElement& value, const Keyword& keyword, bool flat) {
    namespace d = s_streamer_detail;
    FlagStack::FlagStackGuard scope;
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      return ErrorStack::barrierHit(d::kFile, d::kLineTraitsEntry);
    RTElement read;
    {
      PushGuard<S> guard(streamer, keyword, flat);
      if (FlagStack::instance().m_errorPending) [[unlikely]]
        return ErrorStack::barrierHit(d::kFile, d::kLineTraitsPush);
      read.doStream(streamer);
    }
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      return;
    value = read;
  }
};

template <typename S>
void RTElement::doStream(S& streamer) const {
  namespace d = data_element_stream_detail;
  static_assert(!S::kReading, "a reader fills the value");
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(290);
  int fed = m_domain;
  if constexpr (S::kHashing) {
    if (m_domain == d::kBlindedDictionaryID && streamer.core().generatorType() == HashGeneratorType::RootHash)
      fed = d::kImmutableDictionaryID;
  }
  streamer.template process<int>(fed, kw::get(kw::Id), false);
  TARVO_BARRIER(297);
  if (static_cast<uint32_t>(m_domain) > uint32_t(DomainRegistrar::kMaxID)) [[unlikely]]
    return d::outOfRange(streamer.core(), m_domain);
  domainProxyTable<S>()[m_domain]->process(m_domain, streamer, *this);
}

template <typename S>
void RTElement::doStream(S& streamer) {
  namespace d = data_element_stream_detail;
  static_assert(S::kReading, "writers and the hasher stream constant values");
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(308);
  int number = 0;
  streamer.core().template processDomainId<typename S::TFilter>(number, kw::get(kw::Id));
  TARVO_BARRIER(311);
  streamer.core().m_annotations.annotateValue(number, kw::get(kw::Id));
  TARVO_BARRIER(313);
  Domain* domain = DomainRegistrar::instance().getByID(number);
  if (domain == nullptr) [[unlikely]]
    return d::invalidRead(streamer.core(), number);
  RTElement fresh(*domain);
  domainProxyTable<S>()[number]->process(number, streamer, fresh);
  TARVO_BARRIER(319);
  *this = fresh;
}
