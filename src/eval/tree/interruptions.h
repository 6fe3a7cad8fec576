#pragma once
// Break and continue, the guards that catch them, interruption markers and the two nodes
// that turn failures into values.
//
// A guard catches the flow control of its own kind that carries no marker or its own
// marker: the error stack is reset and the log emptied (nothing of it stays behind), the
// result NIL. Another marker passes on to the next guard outward; other errors pass.
//
// A marker stores its identity, an INTEGER fixed by its code, so the stored value is the
// same in every process and the same for identical code at one source position: I is the
// first 8 bytes (little-endian, signed) of the node's BLAKE2b code digest over its kind,
// location digest and field; the stored number is I's low 32 bits read as signed.

#include <cstdint>

#include "eval/flow_control.h"
#include "eval/tree/node.h"
#include "general/containers/tarvo_string_impl.h"

template <typename Class, EvalNode::Kind K, typename Flow>
class InterruptionNode : public EvalNodeProxy<Class, K, tarvo::basic_string<char>> {
 public:
  using InterruptionNode::EvalNodeProxy::EvalNodeProxy;
  const tarvo::basic_string<char>& marker() const { return this->template field<0>(); }
  // Raises Flow with the marker; NIL.
  RTElement EvaluateImpl(EvalContext& context) const override;
  void Print(PrintStream& out, bool top) const override;
};

template <typename Class, EvalNode::Kind K, typename Flow>
class InterruptionGuardNode
    : public EvalNodeProxy<Class, K, tarvo::Handle<EvalNode>, tarvo::basic_string<char>> {
 public:
  using InterruptionGuardNode::EvalNodeProxy::EvalNodeProxy;
  const EvalNode* body() const { return this->template field<0>().get(); }
  const tarvo::basic_string<char>& marker() const { return this->template field<1>(); }
  RTElement EvaluateImpl(EvalContext& context) const override;
  void Print(PrintStream& out, bool top) const override;
};

class EN_InterruptionBreak final : public InterruptionNode<EN_InterruptionBreak, EvalNode::InterruptionBreak, Break> {
 public:
  using InterruptionNode::InterruptionNode;
};
class EN_InterruptionContinue final
    : public InterruptionNode<EN_InterruptionContinue, EvalNode::InterruptionContinue, Continue> {
 public:
  using InterruptionNode::InterruptionNode;
};
class EN_InterruptionGuardBreak final
    : public InterruptionGuardNode<EN_InterruptionGuardBreak, EvalNode::InterruptionGuardBreak, Break> {
 public:
  using InterruptionGuardNode::InterruptionGuardNode;
};
class EN_InterruptionGuardContinue final
    : public InterruptionGuardNode<EN_InterruptionGuardContinue, EvalNode::InterruptionGuardContinue, Continue> {
 public:
  using InterruptionGuardNode::InterruptionGuardNode;
};

// I of a marker node: computed on first use and kept.
class MarkerIdentity {
 public:
  int64_t get(const EvalNode& node, const unsigned char* field, size_t fieldSize, bool fieldIsText) const;

 private:
  mutable int64_t m_identity = 0;
  mutable bool m_known = false;
};

// Stores the identity's INTEGER as the packet global name; NIL.
class EN_InterruptionMarkerGlobal final : public EvalNodeProxy<EN_InterruptionMarkerGlobal,
                                                               EvalNode::InterruptionMarkerGlobal,
                                                               tarvo::basic_string<char>> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  const tarvo::basic_string<char>& name() const { return field<0>(); }
  int64_t identity() const;
  RTElement EvaluateImpl(EvalContext& context) const override;
  // "$$" name "=" the stored 32-bit number "$$".
  void Print(PrintStream& out, bool top) const override;

 private:
  MarkerIdentity m_identity;
};

// Stores the identity's INTEGER in slot of the innermost frame; NIL.
class EN_InterruptionMarkerLocal final
    : public EvalNodeProxy<EN_InterruptionMarkerLocal, EvalNode::InterruptionMarkerLocal, int32_t> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  int32_t slot() const { return field<0>(); }
  int64_t identity() const;
  RTElement EvaluateImpl(EvalContext& context) const override;
  // "$$^" slot "=" I "$$".
  void Print(PrintStream& out, bool top) const override;

 private:
  MarkerIdentity m_identity;
};

// The body's value is dropped. A provisional evaluation error becomes its whole log text as
// a STRING (error and log cleared); any other error passes; NIL otherwise.
class EN_CatchProvisionalAbort final
    : public EvalNodeProxy<EN_CatchProvisionalAbort, EvalNode::CatchProvisionalAbort, tarvo::Handle<EvalNode>> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  const EvalNode* body() const { return field<0>().get(); }
  RTElement EvaluateImpl(EvalContext& context) const override;
  void Print(PrintStream& out, bool top) const override;
};

// The body's value; any error at all, Return included, is cleared with the log and gives
// NIL, unless the run has ended (the step limit, _abort, _exit): then the error stays
// pending, so the run never finishes as a success.
class EN_ErrIgnore final : public EvalNodeProxy<EN_ErrIgnore, EvalNode::ErrIgnore, tarvo::Handle<EvalNode>> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  const EvalNode* body() const { return field<0>().get(); }
  RTElement EvaluateImpl(EvalContext& context) const override;
  void Print(PrintStream& out, bool top) const override;
};
