#pragma once
// A test-only set entry: a byte-string key, an integer value and a hidden mark (an entry
// that stands for a hash only has no key code, and hashes as its digest), with a stream form
// for every configuration.
// Reading a value of kThrowingValue throws, as a description hit by a standard exception;
// reading kRefusedValue raises an evaluation error, as a value's own check would.

#include <cstring>
#include <stdexcept>
#include <string>

#include "general/containers/refcounted.h"
#include "general/containers/tarvo_string_impl.h"
#include "general/crypto_hash_stream.h"
#include "general/error_stack.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_string_stream.h"
#include "general/serialization/s_streamer.h"
#include "general/tidbit_vector.h"

namespace merkle_test {

inline constexpr int kThrowingValue = -7;
inline constexpr int kRefusedValue = -8;

struct Entry : tarvo::RefCountableDecorator<Entry> {
  tarvo::basic_string<char> key;
  int value = 0;
  bool hidden = false;
  HashCode digest;  // a hidden entry's

  TidbitVector getCode() const {
    if (hidden) return TidbitVector();
    return TidbitVector(key.raw_data(), key.length().v()).getOriginal();
  }
  bool isHidden() const { return hidden; }

  template <typename Self, typename S>
  static void describe(Self& self, S& s) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(41);
    if constexpr (S::kHashing) {
      if (self.hidden) return s.core().currentLevel()->setForceResult(self.digest);
    }
    s.template process<tarvo::basic_string<char>>(self.key, kw::get(kw::Key), false);
    TARVO_BARRIER(46);
    s.template process<int>(self.value, kw::get(kw::Value), false);
    TARVO_BARRIER(48);
    if (S::kReading && self.value == kThrowingValue) throw std::runtime_error("entry refused by its reader");
    if (S::kReading && self.value == kRefusedValue)
      ErrorStack::instance().signalError<CEvalError>("streamed_test_entry", 1, "entry refused by its value");
    s.template process<bool>(self.hidden, kw::get(kw::IsBlinded), false);
    if constexpr (!S::kHashing) {
      TARVO_BARRIER(54);
      if (self.hidden) s.template process<HashCode>(self.digest, kw::get(kw::Hash), false);
    }
  }
  template <typename S>
  void doStream(S& s) const {
    describe(*this, s);
  }
  template <typename S>
  void doStream(S& s) {
    describe(*this, s);
  }
};

inline tarvo::ConstHandle<Entry> entry(const std::string& key, int value = 0, bool hidden = false) {
  Entry* e = tarvo::allocator()->allocate_and_construct<Entry>(1);
  e->key = tarvo::basic_string<char>(key.data(), tarvo::int_e<unsigned int>(static_cast<unsigned>(key.size())),
                                     tarvo::allocator());
  e->value = value;
  e->hidden = hidden;
  return tarvo::ConstHandle<Entry>(e);
}

// A hidden entry standing for digest.
inline tarvo::ConstHandle<Entry> hiddenEntry(const HashCode& digest) {
  Entry* e = tarvo::allocator()->allocate_and_construct<Entry>(1);
  e->hidden = true;
  e->digest = digest;
  return tarvo::ConstHandle<Entry>(e);
}

}  // namespace merkle_test

