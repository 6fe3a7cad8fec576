#pragma once
// Frames of vorn functions.
//
// LambdaContext: the flat slots of one function's variables plus an identifier. A frame
// holds its own copies of what it captured and has no link to an enclosing frame; every
// local name addresses a slot of the innermost frame by index. Closure frames carry the
// missing identifier; call frames and proxy-lambda frames a fresh one from the packet.
//
// LambdaContextDef: the static description, kept by each function body, of how a closure
// frame is filled when a function value is made: captured from the enclosing frame, read
// from a packet global, or left NIL for the function's own parameters and locals.
//
// Both are counted and allocated on the current allocator, whose handle each keeps.

#include <cstdint>

#include "eval/data_element.h"
#include "general/containers/refcounted.h"
#include "general/containers/tarvo_string_impl.h"
#include "general/containers/tarvo_vector_impl.h"
#include "general/global_id.h"

class Packet;

// The 32 digest bytes of HashCode::MissingHash0: the identifier of closure frames and of
// the empty frame.
const GlobalID& missingFrameID();

class LambdaContext : public tarvo::RefCountableDecorator<LambdaContext> {
 public:
  // No slots, the missing identifier: what a reader fills.
  LambdaContext();
  // count NIL slots. A failure to grow stays pending (the frame is then shorter).
  LambdaContext(uint32_t count, const GlobalID& identifier);
  // The slot values (copies) and the identifier; the copy is measured afresh (call frames
  // are copies that their calls write to).
  LambdaContext(const LambdaContext& other)
      : tarvo::RefCountableDecorator<LambdaContext>(other), slots(other.slots), identifier(other.identifier) {}
  LambdaContext& operator=(const LambdaContext&) = delete;
  ~LambdaContext() override = default;

  uint64_t size() const { return slots.size().v(); }

  // The value depth of the deepest slot (0 for none), measured on first use and kept: only
  // frames no longer written to (those of function values) are measured. No recursion.
  int depth() const;
  // Empties a finished call's frame for the next call, as a fresh copy starts: no slots,
  // not measured. The values are released now.
  void clearForReuse() {
    slots.resize(tarvo::int_e<unsigned int>(0u));
    m_depth = -1;
  }

  // Stream form (lambda_stream.h): the slots as a vector under Member[0], then the 32
  // identifier bytes as Id.
  template <typename S>
  void doStream(S& streamer) const;
  template <typename S>
  void doStream(S& streamer);

  RTElementVector slots;
  GlobalID identifier;

 private:
  mutable int m_depth = -1;  // -1: not measured yet
};

class LambdaContextDef : public tarvo::RefCountableDecorator<LambdaContextDef> {
 public:
  // One slot of the frame. A slot is captured exactly when both flags are false;
  // isGlobal wins over isOwnSlot.
  struct SymbolDef {
    tarvo::basic_string<char> name;  // the variable, or the packet global of a global slot
    int32_t parentSlot = -1;         // captured: the enclosing frame's slot copied
    int32_t secondIndex = -1;        // carried and streamed, never read by evaluation
    bool isGlobal = false;
    bool isOwnSlot = false;
  };

  LambdaContextDef();
  ~LambdaContextDef() override = default;

  // A new closure frame of symbols.size() slots with identifier: global slots read from
  // packet now (NIL when absent), own slots NIL, captured slots copied from enclosing.
  // A parentSlot outside the enclosing frame fails with the vector's index error, a
  // negative one with the integer conversion's. Returns the frame as far as it was
  // filled (empty only when allocation failed); the caller tests the error flag.
  tarvo::Handle<LambdaContext> createChildContext(Packet& packet, const tarvo::Handle<LambdaContext>& enclosing,
                                                  const GlobalID& identifier) const;

  tarvo::vector<SymbolDef> symbols;
};
