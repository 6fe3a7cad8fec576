/*
 * Enters function bodies in one process-wide table and finds them again by digest: insert checks
 * the node's kind and then its hash before it writes, and lookup hands back a handle that is empty
 * when no body matches.
 */
#include "eval/code_registrar.h"

#include "eval/tree/functional.h"
#include "general/containers/tarvo_allocator.h"
#include "general/error_stack.h"

CodeRegistrar& CodeRegistrar::instance() {
  static CodeRegistrar registrar;
  return registrar;
}

// On the process-wide allocator: no allocator scope of the first caller owns the table.
CodeRegistrar::CodeRegistrar() : m_bodies(tarvo::allocator(tarvo::AllocatorStack::processWide())) {}

void CodeRegistrar::insert(const tarvo::ConstHandle<EvalNode>& node) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(17);
  // The kind is settled first because the static_cast below checks nothing itself.
  if (!node || node->kind() != EvalNode::FunctionBody) [[unlikely]] {
    ErrorStack::instance().signalError<CExceptionError>(
        TARVO_FILE, 20, "Invalid node type added to CodeRegistrar, expected EN_FunctionBody");
    return;
  }
  const HashCode& id = static_cast<const EN_FunctionBody&>(*node).hashID();
  // Without this test, bodies not yet hashed would share one key and replace each other.
  if (id.digest() == HashCode::MissingHash0.digest()) [[unlikely]] {
    ErrorStack::instance().signalError<CExceptionError>(TARVO_FILE, 25,
                                                        "HashCode for the function has not been calculated");
    return;
  }
  m_bodies.at(id) = node;
}

tarvo::ConstHandle<EvalNode> CodeRegistrar::lookup(const HashCode& hash) const {
  auto found = m_bodies.find(hash);
  if (found == m_bodies.end()) return {};
  return found->value;
}
