// The crypto element's stream record read from hostile bytes (a crypto value's object: Id,
// then the record under Data), then used as a program would: hashed, asked for its key ids,
// decrypted with fixed keys, and written again. Nothing may crash, leak or read past an
// element's data.
#include <cstddef>
#include <cstdint>

#include "eval/crypto_element_stream.h"
#include "eval/crypto_scheme_sodium.h"
#include "eval/stream_configurations.h"
#include "general/containers/tarvo_istream_memory.h"
#include "general/containers/tarvo_ostream_memory.h"

namespace {

using namespace stream_configurations;
using Handle = tarvo::Handle<CryptoElement>;

// Pairs a fixed Id with the element under Data. On a const Value the Id is the constant 14; on a
// mutable one the Id is read into a local and dropped, so a stream with another number there is
// not turned away by this struct.
struct Value {
  Handle element;
  template <typename S>
  void doStream(S& s) const {
    FlagStack::FlagStackGuard scope;
    const int id = 14;
    s.process(id, kw::get(kw::Id), false);
    TARVO_BARRIER(26);
    s.process(element, kw::get(kw::Data), false);
  }
  template <typename S>
  void doStream(S& s) {
    FlagStack::FlagStackGuard scope;
    int id = 0;
    s.process(id, kw::get(kw::Id), false);
    TARVO_BARRIER(34);
    s.process(element, kw::get(kw::Data), false);
  }
};

void clear() {
  ErrorStack::instance().reset();
  LogAccumulator::current().clear();
}

// Both halves come from a seed of 32 equal bytes, so each run works with the same pair and a
// failing input can be replayed.
struct Keys {
  Handle boxPub, boxSec;
  Keys() {
    CryptoSchemeBase& scheme = *CryptoSchemeBase::Default();
    const tarvo::basic_string<unsigned char> seed(tarvo::int_e<unsigned int>(32u), 0x11, tarvo::allocator());
    scheme.createEncryptKeyPair(seed, boxPub, boxSec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Keys keys;
  CryptoSchemeBase& scheme = *CryptoSchemeBase::Default();
  Value value;
  {
    tarvo::istream_memory<unsigned char> in(data, tarvo::int_e<unsigned int>(static_cast<unsigned>(size)),
                                            tarvo::allocator());
    BinaryReaderCore core(in);
    {
      // The inner scope ends the reader before finalize is called on its core.
      DataReader reader(core);
      reader.process(value, kw::get(kw::Top), false);
    }
    if (!FlagStack::instance().m_errorPending) core.finalize();
  }
  // A read can end without a pending error and still leave the handle empty; the calls below
  // dereference it, so both cases stop here.
  if (FlagStack::instance().m_errorPending || !value.element) {
    clear();
    return 0;
  }
  {
    HasherCore core(Version1::V, HashType::BL2B);
    Hasher hasher(core);
    hasher.process(value, kw::get(kw::Top), false);
  }
  // Errors are expected from these calls. Clearing after each keeps one call's failure out of the
  // next.
  clear();
  scheme.keyID(value.element, 0);
  clear();
  scheme.keyID(value.element, 1);
  clear();
  // The secret key goes first here, the reverse of createEncryptKeyPair.
  scheme.decryptData(value.element, keys.boxSec, keys.boxPub);
  clear();
  (void)value.element->Visualize();
  clear();
  {
    tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
    BinaryWriterCore core(out);
    core.init();
    {
      DataWriter writer(core);
      writer.process(value, kw::get(kw::Top), false);
    }
    // The bytes written are dropped; only the act of writing is exercised.
    if (!FlagStack::instance().m_errorPending) core.flush();
  }
  clear();
  return 0;
}
