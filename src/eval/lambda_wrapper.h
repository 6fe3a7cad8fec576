#pragma once
// LambdaWrapper: a function value: the hash ID of a function body and the frame the
// function captured. Values of the LAMBDA domain share one wrapper per value made.
//
// The body itself is a cache: a wrapper made by a lambda expression or a proxy lambda has
// it from the start; one read from bytes carries only the hash ID and binds the body from
// the code registrar on first use, so it can be called only once a unit defining that body
// is loaded. Writing and hashing never need the body.
//
// Depth: a function value is one level deeper than the deepest value its frame holds (a
// value without a frame, 1), and a value past kMaxValueDepth is refused where it would be
// made: by both constructors (the error is left pending) and by the reader.
//
// Stream form (every configuration but code units, where a function value is refused):
// the frame's pointer record under Member[0], the hash ID under Member[1]; see
// docs/function_values.md.

#include "eval/call_context.h"
#include "eval/lambda_context.h"
#include "eval/tree/node.h"
#include "general/containers/refcounted.h"
#include "general/crypto_hash.h"

class EN_FunctionBody;
class Packet;

class LambdaWrapper : public tarvo::RefCountableDecorator<LambdaWrapper> {
 public:
  // Unbound, no frame, MissingHash0: what a reader fills.
  LambdaWrapper();
  // A lambda expression's value: body (a function body), its hash ID, and a closure frame
  // made by the body's frame definition from enclosing and the packet's globals. A body of
  // another class, a body without a hash ID or a failing capture leaves the error pending.
  LambdaWrapper(const tarvo::Handle<EvalNode>& body, const tarvo::Handle<LambdaContext>& enclosing, Packet& packet);
  // A proxy lambda's value: body and a frame built by the caller.
  LambdaWrapper(const tarvo::ConstHandle<EvalNode>& body, const tarvo::Handle<LambdaContext>& frame);
  LambdaWrapper(const LambdaWrapper&) = delete;
  LambdaWrapper& operator=(const LambdaWrapper&) = delete;
  // The body, then the frame, through the deferred release of the thread (merkle_set.h):
  // a chain of function values is released one frame at a time, never recursing per level.
  ~LambdaWrapper() override;

  // Binds the body from the code registrar when unbound. Not registered: "Function not
  // found by hash code " and the 64 upper-case hex digits of the hash ID (no location);
  // the wrapper stays unbound, so a later call may succeed.
  void restore() const;
  // One call on call (EN_FunctionBody::evaluateFunction on the captured frame); NIL on
  // failure.
  RTElement evaluate(CallContext& call) const;
  // The bound body (restored first); null on failure.
  const EN_FunctionBody* Function() const;

  const tarvo::Handle<LambdaContext>& frame() const { return m_frame; }
  // The value depth (see above); fixed once the wrapper is made or read.
  int depth() const { return m_depth; }
  // Measures the depth from the frame; signals "Value nested deeper than 256 levels" and
  // returns false past the bound.
  bool measure();
  const HashCode& hashID() const { return m_hashID; }
  bool isBound() const { return static_cast<bool>(m_body); }

  // The stream form (lambda_stream.h). The code configuration is refused after the record
  // opened, with the assertion "Found a lambda value in a stream in which it is not allowed".
  // A reader filling the wrapper drops its kept digest.
  template <typename S>
  void doStream(S& streamer) const;
  template <typename S>
  void doStream(S& streamer);

  // The digest of this value's record kept from an earlier hashing of type type; null when
  // none is kept. A seal re-hashing a record that holds the value then skips its frame.
  const HashCode* keptDigest(HashType type) const {
    return m_keptType == type && m_kept ? &m_keptDigest : nullptr;
  }
  // Keeps digest, computed for type, when nothing the frame holds can change: every slot is
  // a plain value or a function value with a digest kept for type. Shallow, so it costs
  // one pass over the slots and no recursion.
  void keepDigest(const HashCode& digest, HashType type) const;

  tarvo::Handle<LambdaContext> m_frame;
  HashCode m_hashID = HashCode::MissingHash0;

 private:
  // Takes body (a function body, else an error) and its hash ID; the body or null.
  const EN_FunctionBody* bind(const tarvo::ConstHandle<EvalNode>& body);

  mutable tarvo::ConstHandle<EvalNode> m_body;
  mutable HashCode m_keptDigest;
  mutable HashType m_keptType = HashType::CNST;
  mutable bool m_kept = false;
  int m_depth = 1;
};
