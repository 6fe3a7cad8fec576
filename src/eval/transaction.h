#pragma once
// Transaction: one named operation a packet's code defines: its name, the value called to
// run it, whether its changes are discarded, whether it is the one-time initialisation, and
// how often it ran. Stored records are never changed: execution runs a Clone, which the
// caller stores back under the same name.
//
// Stream form (docs/packet_byte_form.md): a pointer record whose PtrObject holds Name,
// EntryPoint, ReadOnly, TransactionKind (FIXED4, 0 or 1 only) and InvocationCount. The hasher
// feeds the name's and the value's contributions, 1 byte, 4 bytes and 4 bytes in a level of
// its own.

#include <cstdint>

#include "eval/data_element.h"
#include "eval/data_element_stream.h"
#include "general/containers/refcounted.h"
#include "general/held_memory.h"
#include "general/run_budget.h"
#include "general/serialization/s_core.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_streamer.h"
#include "general/serialization/s_string_stream.h"

class EvalContext;
class Packet;

class Transaction : public tarvo::RefCountableDecorator<Transaction> {
 public:
  enum TransactionKind : int32_t {
    Ordinary = 0,
    Initialization = 1,
  };

  // Empty name, NIL entry point: what a reader fills.
  Transaction() = default;
  // Kind Initialization exactly for the name "__init".
  Transaction(const tarvo::basic_string<char>& name, const RTElement& entryPoint, bool readOnly);
  // All five fields; a fresh count and no allocator.
  Transaction(const Transaction& other);
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() override = default;

  // A copy on the current allocator with one reference taken by the handle; null, error
  // pending, when the allocation fails.
  tarvo::Handle<Transaction> clone() const;

  // Both run the entry point on the six arguments (argument, envelope, origin, TRUE or NIL
  // for signed, TRUE or NIL for encrypted, the packet's transaction time) and on success
  // set result and raise the count; false with the error pending otherwise. An
  // initialisation that ran before: "Initialization transaction \"<Name>\" has
  // already been executed.", nothing called. REQUIRES: the packet's transaction time is set.
  //
  // A request from the host, in context: origin "user" (user) or "external"; readOnly :=
  // ReadOnly once the initialisation check passed.
  bool executeExternal(EvalContext& context, Packet& packet, const RTElement& argument, const RTElement& envelope,
                       bool& readOnly, bool isSigned, bool isEncrypted, bool user, RTElement& result);
  // A request from code running in another packet: origin "local", in a context of its own
  // that forbids non-deterministic functions. Argument and result must be able to cross
  // between packets (transaction_boundary.h); a refused result is not handed out.
  bool executeInternal(Packet& packet, const RTElement& argument, const RTElement& envelope, bool isSigned,
                       bool isEncrypted, RTElement& result);

  template <typename S>
  void doStream(S& streamer) const {
    static_assert(!S::kReading, "a reader fills the transaction");
    streamFields(streamer, *this);
  }
  template <typename S>
  void doStream(S& streamer) {
    streamFields(streamer, *this);
  }

  tarvo::basic_string<char> Name;
  RTElement EntryPoint;
  bool ReadOnly = false;
  TransactionKind Kind = Ordinary;
  uint32_t InvocationCount = 0;

 private:
  bool alreadyInitialized() const;
  bool run(EvalContext& context, Packet& packet, const RTElement& argument, const RTElement& envelope,
           const char* origin, bool isSigned, bool isEncrypted, RTElement& result);

  template <typename S, typename T>
  static void streamFields(S& streamer, T& t) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(85);
    streamer.template process<tarvo::basic_string<char>>(t.Name, kw::get(kw::Name), false);
    TARVO_BARRIER(87);
    streamer.template process<RTElement>(t.EntryPoint, kw::get(kw::EntryPoint), false);
    TARVO_BARRIER(89);
    streamer.template process<bool>(t.ReadOnly, kw::get(kw::ReadOnly), false);
    TARVO_BARRIER(91);
    streamer.template process<TransactionKind>(t.Kind, kw::get(kw::TransactionKind), false);
    TARVO_BARRIER(93);
    streamer.template process<unsigned int>(t.InvocationCount, kw::get(kw::InvocationCount), false);
  }
};

template <>
struct StreamEnumLimits<Transaction::TransactionKind> {
  static constexpr uint64_t kMin = 0;
  static constexpr uint64_t kMax = 1;
};
