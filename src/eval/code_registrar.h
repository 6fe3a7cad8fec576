#pragma once
// CodeRegistrar: the process-wide table from a function body's hash ID to the body. Every
// function body of a loaded unit enters itself when the unit is hashed on load; a function
// value read from bytes finds its body here by hash ID. Keys compare by their 32 digest
// bytes only, so the hash type of a key takes no part. The registrar holds each body, which
// so outlives its unit; entries are replaced, never removed.

#include "eval/tree/node.h"
#include "general/containers/refcounted.h"
#include "general/containers/tarvo_map_impl.h"
#include "general/crypto_hash.h"

class CodeRegistrar {
 public:
  // Made on first use, released at exit.
  static CodeRegistrar& instance();

  // Enters node, which must be a function body with a hash ID, under that ID, replacing a
  // body with the same digest. Refused (exception errors, nothing entered): an empty handle
  // or another node class ("Invalid node type added to CodeRegistrar, expected
  // EN_FunctionBody"); a body without a hash ID ("Missing hash ID of function", then "HashCode
  // for the function has not been calculated").
  void insert(const tarvo::ConstHandle<EvalNode>& node);

  // The body registered under hash's digest, or an empty handle. Never fails.
  tarvo::ConstHandle<EvalNode> lookup(const HashCode& hash) const;

  unsigned int size() const { return m_bodies.size(); }

 private:
  CodeRegistrar();

  tarvo::map<HashCode, tarvo::ConstHandle<EvalNode>> m_bodies;
};
