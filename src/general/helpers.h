#pragma once
// Content hashes of any streamable record: the hashing configuration of its stream
// description run under "Top" over one HasherCore, nothing written. The result is the digest
// of the record's level with the metadata's hash type and shape version 1.0.
//
// Failures (pending afterwards, the missing hash or the empty text returned): the core's
// "HasherCore: wrong version" for a shape version other than 1.0, the calculator's
// "Invalid hash type." (CNST) or "Internal error: Hash type out of bounds." (above 2),
// and whatever the traversal reports; each followed by the note "While calculating HASH
// value" at general/helpers, written whatever error is pending (not for flow control).

#include "general/containers/tarvo_string_impl.h"
#include "general/crypto_hash.h"
#include "general/error_stack.h"
#include "general/serialization/s_annotations.h"
#include "general/serialization/s_core_hashing.h"
#include "general/serialization/s_core_safebinary.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_streamer.h"

using HashingStreamer = Streamer<Config<HasherCore, Version1, true, FilterNone>>;  // the hashing configuration

namespace helpers_detail {

inline constexpr int kLineHashNote = 64;

[[gnu::cold, gnu::noinline]] inline void noteHashFailure() {
  if (!ErrorStack::instance().isErrorFlowControl())
    ErrorStack::instance().addNote_force("general/helpers", kLineHashNote, "While calculating HASH value");
}

// Sets the process-wide annotation switch for its lifetime, then puts back what it found.
class AnnotationSwitch {
 public:
  explicit AnnotationSwitch(bool on) : m_was(AnnotationHolder::isEnabled()) { AnnotationHolder::enableAnnotations(on); }
  ~AnnotationSwitch() { AnnotationHolder::enableAnnotations(m_was ? 1 : 0); }
  AnnotationSwitch(const AnnotationSwitch&) = delete;
  AnnotationSwitch& operator=(const AnnotationSwitch&) = delete;

 private:
  bool m_was;
};

}  // namespace helpers_detail

// The same over a core the caller made and keeps (no level open): what the core remembers
// of the walk (entries, and trie nodes where their caches are not used) serves later walks
// over it in the same run.
template <typename T>
HashCode getTarvoHashWith(HasherCore& core, const T& value) {
  FlagStack::FlagStackGuard scope;
  {
    HashingStreamer streamer(core);
    streamer.process(value, kw::get(kw::Top), false);
  }
  if (ErrorStack::instance().hasError()) [[unlikely]] {
    helpers_detail::noteHashFailure();
    return HashCode::MissingHash0;
  }
  return core.result();
}

template <typename T>
HashCode getTarvoHash(const T& value, const HashCode::Metadata& metadata,
                      HashGeneratorType generator = HashGeneratorType::Normal) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(50, HashCode::MissingHash0);
  HasherCore core(metadata.m_hashShapeVersion, metadata.m_hashType, generator);
  return getTarvoHashWith(core, value);
}

// The annotation text of the same computation; the switch is on for the core it makes and
// back as it was afterwards, also after a failure.
template <typename T>
tarvo::basic_string<char> getTarvoHashTree(const T& value, const HashCode::Metadata& metadata) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(68, tarvo::basic_string<char>());
  helpers_detail::AnnotationSwitch on(true);
  HasherCore core(metadata.m_hashShapeVersion, metadata.m_hashType);
  {
    HashingStreamer streamer(core);
    streamer.process(value, kw::get(kw::Top), false);
  }
  if (ErrorStack::instance().hasError()) [[unlikely]] {
    helpers_detail::noteHashFailure();
    return tarvo::basic_string<char>();
  }
  return core.m_annotations.get();
}
