#pragma once
// Test support: small code trees built by hand, for the runtime's tests before the unit
// reader makes them. Nodes are made on the current allocator, as the reader makes them.
//
//   SourceLocation at = tree::location("dir/f.vorn", 3, 5, 3, 9);   // "<f.vorn:3/5-9>"
//   auto c = tree::constant(Create::NewInteger(7LL), at);
//   auto f = tree::function({"a", "b"}, body, tree::frame({tree::own(), tree::own()}), at);

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

#include "eval/eval_context.h"
#include "eval/lambda_context.h"
#include "eval/tree/functional.h"
#include "eval/tree/node.h"
#include "general/containers/tarvo_allocator_impl.h"
#include "general/source_location.h"

namespace tree {

inline tarvo::basic_string<char> text(const std::string& s) {
  return tarvo::basic_string<char>(s, tarvo::allocator());
}

inline SourceLocation location(const std::string& path, int beginLine, int beginColumn, int endLine, int endColumn) {
  SourceLocation at;
  at.m_file = SourceFile::get(text(path));
  at.m_beginLine = beginLine;
  at.m_beginColumn = beginColumn;
  at.m_endLine = endLine;
  at.m_endColumn = endColumn;
  return at;
}

template <typename T, typename... A>
tarvo::Handle<T> make(A&&... args) {
  return tarvo::Handle<T>(tarvo::allocator()->allocate_and_construct<T>(1, std::forward<A>(args)...));
}

// A node that yields a fixed value (a stand-in for the constant node).
class ConstantNode final : public EvalNodeProxy<ConstantNode, EvalNode::Constant, RTElement> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  RTElement EvaluateImpl(EvalContext&) const override { return field<0>(); }
  void Print(PrintStream& out, bool) const override { out << field<0>().Visualize(false); }
};

// A node whose evaluation is the given function, with children it may evaluate.
class ScriptNode final : public EvalNode {
 public:
  using Script = std::function<RTElement(EvalContext&, const ScriptNode&)>;
  ScriptNode(Script script, std::vector<tarvo::Handle<EvalNode>> children)
      : EvalNode(EvalNode::Sequence), m_script(std::move(script)), m_children(std::move(children)) {}
  RTElement EvaluateImpl(EvalContext& context) const override { return m_script(context, *this); }
  void Print(PrintStream& out, bool) const override { out << "SCRIPT"; }
  const EvalNode& child(size_t i) const { return *m_children.at(i); }
  size_t childCount() const { return m_children.size(); }

 private:
  Script m_script;
  std::vector<tarvo::Handle<EvalNode>> m_children;
};

inline tarvo::Handle<EvalNode> constant(const RTElement& value, const SourceLocation& at = SourceLocation()) {
  tarvo::Handle<ConstantNode> node = make<ConstantNode>(value);
  node->m_location = at;
  return node;
}

inline tarvo::Handle<EvalNode> script(ScriptNode::Script run, std::vector<tarvo::Handle<EvalNode>> children = {},
                                      const SourceLocation& at = SourceLocation()) {
  tarvo::Handle<ScriptNode> node = make<ScriptNode>(std::move(run), std::move(children));
  node->m_location = at;
  return node;
}

// Evaluates the children in order and yields the last value (NIL with none).
inline tarvo::Handle<EvalNode> sequence(std::vector<tarvo::Handle<EvalNode>> children,
                                        const SourceLocation& at = SourceLocation()) {
  return script(
      [](EvalContext& context, const ScriptNode& self) {
        RTElement last;
        for (size_t i = 0; i < self.childCount(); ++i) {
          last = self.child(i).Evaluate(context);
          if (FlagStack::instance().m_errorPending) return RTElement();
        }
        return last;
      },
      std::move(children), at);
}

// Reads slot i of the innermost frame.
inline tarvo::Handle<EvalNode> local(uint64_t i, const SourceLocation& at = SourceLocation()) {
  return script([i](EvalContext& context, const ScriptNode&) { return RTElement(context.scope(i)); }, {}, at);
}

// Raises flow control or an error of class E with the given parts.
template <typename E, typename... P>
tarvo::Handle<EvalNode> raise(P... parts) {
  return script([=](EvalContext&, const ScriptNode&) {
    ErrorStack::instance().signalError<E>("tree_builder", 1, parts...);
    return RTElement();
  });
}

// Any node class from its fields in stream order, at a location.
template <typename T, typename... A>
tarvo::Handle<EvalNode> nodeAt(const SourceLocation& at, A&&... fields) {
  tarvo::Handle<T> made = make<T>(std::forward<A>(fields)...);
  made->m_location = at;
  return made;
}
template <typename T, typename... A>
tarvo::Handle<EvalNode> node(A&&... fields) {
  return nodeAt<T>(SourceLocation(), std::forward<A>(fields)...);
}

// A node list for sequences and reductions.
inline tarvo::vector<tarvo::Handle<EvalNode>> list(std::initializer_list<tarvo::Handle<EvalNode>> items) {
  tarvo::vector<tarvo::Handle<EvalNode>> out(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  for (const tarvo::Handle<EvalNode>& item : items) out.push_back(tarvo::Handle<EvalNode>(item));
  return out;
}

// The printed form of a node (flag false unless top).
inline std::string printed(const tarvo::Handle<EvalNode>& n, bool top = false) {
  tarvo::basic_string<char> text = n->PrintContents(tarvo::basic_string<char>(), top);
  return std::string(text.raw_data() == nullptr ? "" : text.raw_data(), text.length().v());
}

// Frame definition slots.
inline LambdaContextDef::SymbolDef own(const std::string& name = "x") {
  LambdaContextDef::SymbolDef s;
  s.name = text(name);
  s.isOwnSlot = true;
  return s;
}
inline LambdaContextDef::SymbolDef captured(int32_t parentSlot, const std::string& name = "c") {
  LambdaContextDef::SymbolDef s;
  s.name = text(name);
  s.parentSlot = parentSlot;
  return s;
}
inline LambdaContextDef::SymbolDef global(const std::string& name) {
  LambdaContextDef::SymbolDef s;
  s.name = text(name);
  s.isGlobal = true;
  return s;
}

inline tarvo::Handle<LambdaContextDef> frame(std::initializer_list<LambdaContextDef::SymbolDef> symbols) {
  tarvo::Handle<LambdaContextDef> def = make<LambdaContextDef>();
  for (const LambdaContextDef::SymbolDef& s : symbols) def->symbols.push_back(LambdaContextDef::SymbolDef(s));
  return def;
}

// A function body; with no frame given, one own slot per parameter.
inline tarvo::Handle<EN_FunctionBody> function(std::initializer_list<std::string> parameters,
                                               tarvo::Handle<EvalNode> body,
                                               tarvo::Handle<LambdaContextDef> definition = {},
                                               const SourceLocation& at = SourceLocation(),
                                               bool nonDeterministic = false) {
  tarvo::vector<tarvo::basic_string<char>> names(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  for (const std::string& p : parameters) names.push_back(text(p));
  if (!definition) {
    definition = make<LambdaContextDef>();
    for (const std::string& p : parameters) definition->symbols.push_back(own(p));
  }
  tarvo::Handle<EN_FunctionBody> node =
      make<EN_FunctionBody>(std::move(names), std::move(body), std::move(definition), nonDeterministic);
  node->m_location = at;
  return node;
}

}  // namespace tree

namespace tree {

// A hash ID no real body has: digest bytes all `seed`, BLAKE2b metadata.
inline HashCode hashID(unsigned char seed) {
  HashDigest digest;
  digest.fill(seed);
  return HashCode(digest, HashCode::Metadata(HashType::BL2B));
}

// A function body given its hash ID and so entered in the code registrar.
inline tarvo::Handle<EN_FunctionBody> registered(tarvo::Handle<EN_FunctionBody> body, unsigned char seed) {
  body->reportHash(hashID(seed));
  return body;
}

}  // namespace tree
