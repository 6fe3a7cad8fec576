#pragma once
// EvalContext: one evaluation of vorn code on one packet. It holds the packet (borrowed;
// it must outlive the context), the locations of the calls and reductions in progress,
// the location of the node being evaluated, the flag that forbids non-deterministic
// function bodies, and the mark that the domains' set-up has run on this context.
// The call stack of lambda frames joins it with the frames themselves.

#include "general/containers/tarvo_vector_impl.h"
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

  // The node being evaluated; each node's evaluation copies its own location here.
  SourceLocation location;

 private:
  Packet& m_packet;
  tarvo::vector<SourceLocation> m_callLocations;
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
