#pragma once
// Test support: what the hostile programs are made of (code-tree helpers, inputs at their
// extremes) and Program, the shape of one. The programs themselves are in
// hostile_programs.h and the hostile_*.h headers it gathers.
#include <string>
#include <vector>

#include "domains/code.h"
#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "domains/primitives.h"
#include "eval/call_context.h"
#include "eval/lambda_wrapper.h"
#include "eval/packet.h"
#include "eval/tree/constructors.h"
#include "eval/tree/expressions.h"
#include "eval/tree/interruptions.h"
#include "eval/tree/iteration.h"
#include "eval/tree/reduction.h"
#include "eval/tree/sets.h"
#include "tree_builder.h"

namespace hostile {

using H = tarvo::Handle<EvalNode>;

inline H c(const RTElement& v) { return tree::node<EN_Constant>(v); }

inline RTElement text(size_t n, char fill = 'a') { return Create::NewString(tree::text(std::string(n, fill))); }

inline RTElement bytes(size_t n, unsigned char fill = 0x5A) {
  std::string s(n, static_cast<char>(fill));
  return Create::NewBinary(tarvo::basic_string<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()),
                                                              tarvo::int_e<unsigned int>(static_cast<unsigned>(n)),
                                                              tarvo::allocator()));
}

inline RTElement builtin(const char* name) {
  D_Primitives::PrimitiveInfo info;
  if (!D_Primitives::instance().find(tree::text(name), info)) return RTElement();
  return Create::Primitive(info.collection, static_cast<int>(info.index));
}

// for k in 1 .. (open): body
inline H openScan(H body) {
  H open = tree::node<EN_IntSequence>(c(Create::NewInteger(1LL)), H(), H(), false);
  return tree::node<EN_Iteration>(open, tree::text("k"), int32_t(-1), H(), H(), H(), H(), false, tree::text("v"),
                                  int32_t(-1), H(), H(), body, false, H());
}

// name(arguments...) for a built-in function.
inline H callOf(const char* name, const std::vector<RTElement>& arguments) {
  tarvo::vector<H> items(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  items.push_back(c(builtin(name)));
  for (const RTElement& a : arguments) items.push_back(c(a));
  tarvo::vector<H> defaults(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  return tree::node<EN_Reduction>(std::move(items), std::move(defaults));
}

// The call in an open scan.
inline H scanOfCall(const char* name, const std::vector<RTElement>& arguments) {
  return openScan(callOf(name, arguments));
}

// The call in an open scan, its error caught each time.
inline H caughtScanOfCall(const char* name, const std::vector<RTElement>& arguments) {
  return openScan(tree::node<EN_ErrIgnore>(callOf(name, arguments)));
}

// The packet global name, read each time.
inline H global(const std::string& name) {
  return tree::script([name](EvalContext& context, const tree::ScriptNode&) {
    return context.packet().lookupGlobal(tree::text(name));
  });
}

// Stores the value of its child in the packet global name.
inline H assign(const std::string& name, H value) {
  return tree::script(
      [name](EvalContext& context, const tree::ScriptNode& self) {
        RTElement v = self.child(0).Evaluate(context);
        if (!FlagStack::instance().m_errorPending) context.packet().updateGlobal(tree::text(name), v);
        return v;
      },
      {value});
}

// A self-returning function f() = f, applied to an argument: a loop that never nests.
inline H selfReturningLoop(Packet& packet) {
  tarvo::Handle<EN_FunctionBody> body = tree::registered(tree::function({}, global("loop")), 0x61);
  packet.updateGlobal(tree::text("loop"), Create::NewCode(tree::make<LambdaWrapper>(H(body), tarvo::Handle<LambdaContext>(), packet)));
  tarvo::vector<H> items(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  items.push_back(global("loop"));
  items.push_back(c(RTElement::True()));
  tarvo::vector<H> defaults(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  return tree::node<EN_Reduction>(std::move(items), std::move(defaults));
}

// A dictionary nested n deep, each level [x, x] over the one below: small to hold, 2^n to walk.
inline RTElement sharedChain(int n, RTElement x) {
  for (int i = 0; i < n; ++i) {
    RTElement d = Create::NewImmutableDictionary(true);
    d = D_ImmutableDictionary::immutableAdd(d, Create::NewInteger(0LL), x);
    d = D_ImmutableDictionary::immutableAdd(d, Create::NewInteger(1LL), x);
    x = d;
  }
  return x;
}

// JSON limits raised as far as a program may raise them.
inline RTElement rawLimits() {
  RTElement d = Create::NewImmutableDictionary(false);
  for (const char* key : {"ws", "depth", "strlen", "keylen", "items"})
    d = D_ImmutableDictionary::immutableAdd(d, Create::NewString(key), Create::NewInteger(1LL << 40));
  return d;
}

inline constexpr const char* kOutOfSteps = "Evaluation step limit exceeded";

struct Program {
  const char* name;
  H (*make)(Packet&);
  // Work the whole budget cannot pay for, refused before any of it is done: it ends at
  // once, with all its steps charged.
  bool refusedUpFront = false;
};

}  // namespace hostile
