// Unit files from hostile bytes: read, checked, hashed, registered, and the registered unit's
// root run under lowered limits. A unit accepted and saved again reads back with its hash.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "general/run_budget.h"
#include "eval/eval_unit.h"
#include "eval/packet.h"
#include "fuzz_support.h"
#include "general/containers/tarvo_istream_memory.h"
#include "general/containers/tarvo_ostream_memory.h"

namespace {

// Gives back an empty handle when either allocation or reading fails, so a caller tests only the
// handle. The flag picks loadFromStream, whose unit the packet run below relies on, or
// readFromStream for a plain read.
tarvo::Handle<EvalUnit> read(const uint8_t* data, size_t size, bool registering) {
  tarvo::istream_memory<unsigned char> in(data, tarvo::int_e<unsigned int>(static_cast<unsigned>(size)),
                                          tarvo::allocator());
  tarvo::Handle<EvalUnit> unit(tarvo::allocator()->allocate_and_construct<EvalUnit>(1));
  if (!unit) return unit;
  const bool ok = registering ? unit->loadFromStream(in) : unit->readFromStream(in);
  return ok ? unit : tarvo::Handle<EvalUnit>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // At most 1,048,576 bytes pass, which also keeps the narrowing of size to unsigned in read
  // lossless.
  if (size > (1u << 20)) return 0;
  EvaluationLimits::instance().setForTesting(200, 20000);
  fuzz_support::resetErrors();
  tarvo::Handle<EvalUnit> unit = read(data, size, true);
  if (unit && !fuzz_support::failed()) {
    Packet packet;
    // The packet names its code by hash alone, so the unit must have been read with registering
    // set.
    packet.CodeID = unit->hash;
    RTElement result;
    EvaluationUnitManager::instance().runMainQuiet(packet, result);
    // A run may end in an error; dropping it here lets the check after saveToStream see only
    // errors of saving.
    fuzz_support::resetErrors();

    tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
    unit->saveToStream(out);
    if (fuzz_support::failed()) __builtin_trap();
    std::vector<uint8_t> bytes(out.size().v());
    out.dump(bytes.data());
    // Read back without registering, and the hash is computed afresh rather than taken from the
    // stored field.
    tarvo::Handle<EvalUnit> back = read(bytes.data(), bytes.size(), false);
    if (!back || !(back->computeHash() == unit->hash)) __builtin_trap();
  }
  fuzz_support::resetErrors();
  return 0;
}
