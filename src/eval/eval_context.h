#pragma once
// EvalContext: one evaluation of vorn code on one packet. It holds the packet (borrowed;
// it must outlive the context), the call stack of lambda frames, the locations of the
// calls and reductions in progress, the location of the node being evaluated, the flag
// that forbids non-deterministic function bodies, and the mark that the domains' set-up
// has run on this context.

#include <cstdint>

#include "eval/call_stack.h"
#include "eval/data_element.h"
#include "eval/lambda_context.h"
#include "general/containers/tarvo_vector_impl.h"
#include "general/global_id.h"
#include "general/source_location.h"

class Packet;

class EvalContext {
 public:
  // forbidNonDeterministic is false only for the host's direct calls.
  EvalContext(Packet& packet, bool forbidNonDeterministic);
  EvalContext(const EvalContext&) = delete;
  EvalContext& operator=(const EvalContext&) = delete;

  Packet& packet() const { return m_packet; }
  bool forbidNonDeterministic() const { return m_forbidNonDeterministic; }

  // Whether DomainRegistrar::SetupReductionTable has run on this context; only ever set.
  bool reductionTableReady() const { return m_reductionTableReady; }
  void markReductionTableReady() { m_reductionTableReady = true; }

  // Appends a copy of location to the call locations; a failure to grow is the vector's.
  void PushCallLocation(const SourceLocation& location);
  void PopCallLocation();
  // The location of the innermost call or reduction in progress; with none in progress an
  // empty location ("<NO LOCATION>").
  const SourceLocation& currentLocation() const;
  unsigned int callDepth() const { return m_callLocations.size().v(); }
  // The call location at position i from the bottom; i below callDepth().
  const SourceLocation& callLocation(unsigned int i) const { return m_callLocations[tarvo::int_e<unsigned int>(i)]; }

  // Slot index of the innermost frame (the empty frame at top level), to read or assign
  // in place; valid while that frame lives. An index past the end: "Accessing invalid
  // frame element " + index + " out of " + count (at no location), and a NIL of its own,
  // reset on every failure.
  RTElement& scope(uint64_t index);
  // Pushes a copy of closure's slots with identifier as the new innermost frame, recorded
  // with location. On an allocation or growth failure nothing is pushed (error pending).
  // The closure itself is never changed.
  void PushLambdaContext(const SourceLocation& location, const tarvo::Handle<LambdaContext>& closure,
                         const GlobalID& identifier);
  const CallStack& callStack() const { return m_callStack; }
  CallStack& callStack() { return m_callStack; }

 private:
  // Members are released in reverse: the location, the call locations, the call stack.
  Packet& m_packet;
  CallStack m_callStack;
  tarvo::vector<SourceLocation> m_callLocations;

 public:
  // The node being evaluated; each node's evaluation copies its own location here.
  SourceLocation location;

 private:
  bool m_forbidNonDeterministic;
  bool m_reductionTableReady;
};

// Keeps a call location pushed for its lifetime; a push that failed is not popped.
class CallLocationGuard {
 public:
  CallLocationGuard(EvalContext& context, const SourceLocation& location)
      : m_context(context), m_depth(context.callDepth()) {
    m_context.PushCallLocation(location);
  }
  ~CallLocationGuard() {
    if (m_context.callDepth() > m_depth) m_context.PopCallLocation();
  }
  CallLocationGuard(const CallLocationGuard&) = delete;
  CallLocationGuard& operator=(const CallLocationGuard&) = delete;

 private:
  EvalContext& m_context;
  unsigned int m_depth;
};

// Pops the innermost frame when it goes; made right after a PushLambdaContext that
// succeeded. A frame pushed in between by a failed call is popped by that call's guard.
class LambdaContextGuard {
 public:
  explicit LambdaContextGuard(EvalContext& context) : m_context(context), m_depth(context.callStack().size()) {}
  ~LambdaContextGuard() {
    if (m_context.callStack().size() >= m_depth && m_depth > 0) m_context.callStack().Pop();
  }
  LambdaContextGuard(const LambdaContextGuard&) = delete;
  LambdaContextGuard& operator=(const LambdaContextGuard&) = delete;

 private:
  EvalContext& m_context;
  uint32_t m_depth;
};
