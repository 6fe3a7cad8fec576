#pragma once
// EvalNode: the base of every node of a code tree. A node is counted (children are shared
// by handle; trees have no cycles), holds its vorn source location and its kind, and is
// evaluated only through Evaluate, which wraps the one protocol around the class's own
// EvaluateImpl:
//   - an error pending on entry: NIL, "Error barrier was hit" unless it is flow control,
//     the context untouched;
//   - the depth and step bounds of general/run_budget.h, charged before the node runs;
//   - the node's location copied into the context (not restored afterwards);
//   - a standard exception from EvaluateImpl becomes an evaluation error with its text;
//   - any error pending afterwards: NIL and the note "<location> note:  while evaluating
//     this node" (written only for errors that admit vorn notes).
// Evaluate never clears an error. Nodes never change once loaded, except the hash ID a
// function body records.
//
// Between EvalNode and each node class stands EvalNodeProxy<Class, kind, fields...>, which
// sets the kind and holds the stored fields in the order of their stream record.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "eval/data_element.h"
#include "eval/eval_context.h"
#include "eval/tree/tree.h"
#include "general/containers/refcounted.h"
#include "general/crypto_hash.h"
#include "general/source_location.h"

// Node kinds: number and class. The numbers are the kind field of the unit file; those
// missing (5, 10, 11, 18, 21, 31, 32, 33, 39, 41, 47) belong to no class.
#define TARVO_NODE_KINDS(X)                 \
  X(1, Choice)                              \
  X(2, InlineChoice)                        \
  X(3, IntegerConstant)                     \
  X(4, StringConstant)                      \
  X(6, Subexpression)                       \
  X(7, UnaryOp)                             \
  X(8, BinaryOp)                            \
  X(9, IntSequence)                         \
  X(12, Iteration)                          \
  X(13, GlobalName)                         \
  X(14, LocalName)                          \
  X(15, Mutate)                             \
  X(16, FunctionBody)                       \
  X(17, Lambda)                             \
  X(19, Reduction)                          \
  X(20, Sequence)                           \
  X(22, BindingGlobal)                      \
  X(23, InterruptionMarkerGlobal)           \
  X(24, BindingLocal)                       \
  X(25, InterruptionMarkerLocal)            \
  X(26, InterruptionBreak)                  \
  X(27, InterruptionContinue)               \
  X(28, InterruptionGuardBreak)             \
  X(29, InterruptionGuardContinue)          \
  X(30, Transaction)                        \
  X(34, ExecuteTransaction)                 \
  X(35, CreateDatabase)                     \
  X(36, ProxyLambda)                        \
  X(37, BooleanConstant)                    \
  X(38, PrimitiveConstant)                  \
  X(40, SetCombinator)                      \
  X(42, Reference)                          \
  X(43, Deref)                              \
  X(44, Constant)                           \
  X(45, AppendOne)                          \
  X(46, EmptySet)                           \
  X(48, BinaryConstant)                     \
  X(49, Slice)                              \
  X(50, PresentCast)                        \
  X(51, CatchProvisionalAbort)              \
  X(52, ElseChain)                          \
  X(53, ErrIgnore)                          \
  X(54, ConfigLoad)                         \
  X(55, Grab)

class EvalNode : public tarvo::RefCountableDecorator<EvalNode>, public Printable {
 public:
#define TARVO_NODE_KIND_ENUM(number, name) name = number,
  enum Kind : int32_t { TARVO_NODE_KINDS(TARVO_NODE_KIND_ENUM) };
#undef TARVO_NODE_KIND_ENUM
  // The range the kind field may hold; numbers inside it without a class are refused by
  // the reader.
  static constexpr int32_t kFirstKind = 1;
  static constexpr int32_t kLastKind = 55;
  static constexpr int kClassCount = 44;
  // Whether number names a node class.
  static bool isClassKind(int32_t number);

  ~EvalNode() override = default;

  // The one way to evaluate a node as a value: the protocol above around EvaluateImpl.
  // The value, or NIL with the error pending.
  RTElement Evaluate(EvalContext& context) const;
  // A child that stands where a place is wanted: EvaluateAsReferenceImpl with the depth
  // and step bounds only (no flag test, no location, no exception conversion). Node
  // classes call this, never EvaluateAsReferenceImpl directly.
  RTElement EvaluateAsReference(EvalContext& context) const;

  // The node's own evaluation, reached only through Evaluate.
  virtual RTElement EvaluateImpl(EvalContext& context) const = 0;
  // As a place; nodes that are no place give their ordinary value.
  virtual RTElement EvaluateAsReferenceImpl(EvalContext& context) const { return EvaluateImpl(context); }
  // The hashing stream hands each node its content hash once per pass.
  virtual void reportHash(const HashCode& /*hash*/) const {}
  virtual bool IsCommandSequence() const { return false; }
  virtual bool IsIteration() const { return false; }

  Kind kind() const { return m_kind; }
  // Prints child, when there is one, as a child: flag false.
  static void PrintChild(PrintStream& out, const EvalNode* child) {
    if (child != nullptr) child->Print(out, false);
  }
  // "Malformed code tree: " + what, at this node, when child is empty: trees built in
  // memory are not checked at load. Whether child is there.
  bool requireChild(const EvalNode* child, const char* what) const {
    if (child != nullptr) [[likely]]
      return true;
    malformed(what);
    return false;
  }
  [[gnu::cold, gnu::noinline]] void malformed(const char* what) const;
  const SourceLocation& location() const { return m_location; }

  Kind m_kind;

 protected:
  explicit EvalNode(Kind kind) : m_kind(kind) {}
};

// The text before s's first zero byte, as a zero-terminated text reads it (s itself, shared,
// when it holds none).
tarvo::basic_string<char> textToZero(const tarvo::basic_string<char>& s);

namespace node_fields {

// The stored fields of a node class, in stream order. Released from the last to the first.
template <typename... F>
struct Store {};
template <typename First, typename... Rest>
struct Store<First, Rest...> {
  Store() = default;
  template <typename A, typename... R>
  explicit Store(A&& first, R&&... rest) : value(std::forward<A>(first)), rest(std::forward<R>(rest)...) {}

  First value{};
  Store<Rest...> rest;
};

template <size_t I, typename S>
auto& get(S& store) {
  if constexpr (I == 0)
    return store.value;
  else
    return get<I - 1>(store.rest);
}

}  // namespace node_fields

template <typename Class, EvalNode::Kind K, typename... Fields>
class EvalNodeProxy : public EvalNode {
 public:
  static constexpr Kind kKind = K;
  static constexpr size_t kFieldCount = sizeof...(Fields);

  EvalNodeProxy() : EvalNode(K) {}
  template <typename... A>
    requires(sizeof...(A) == sizeof...(Fields) && sizeof...(A) > 0)
  explicit EvalNodeProxy(A&&... fields) : EvalNode(K), m_fields(std::forward<A>(fields)...) {}

  template <size_t I>
  auto& field() {
    return node_fields::get<I>(m_fields);
  }
  template <size_t I>
  const auto& field() const {
    return node_fields::get<I>(const_cast<node_fields::Store<Fields...>&>(m_fields));
  }

 private:
  node_fields::Store<Fields...> m_fields;
};
