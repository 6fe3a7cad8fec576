/*
 * Makes function values from code and turns function values back into code. EN_Lambda wraps its
 * body together with the frame active where it runs. Construct takes a function value apart into a
 * proxy node with one capture entry per frame slot, and evaluating that node fills a new frame
 * from the entries and wraps the same body again. Slot order ties the two halves together: an
 * entry left out or moved would shift the captures after it. Both directions report through the
 * error stack and give NIL or an empty handle on failure.
 */
#include "eval/tree/lambda.h"

#include <cstring>

#include "domains/code.h"
#include "domains/immutable_dictionary.h"
#include "eval/call_stack.h"
#include "eval/lambda_wrapper.h"
#include "eval/tree/binding.h"
#include "eval/tree/constructors.h"
#include "eval/tree/functional.h"
#include "general/error_stack.h"

namespace {

[[gnu::cold, gnu::noinline]] void refuse(const SourceLocation& at, const char* message, const char* name = "") {
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 17, at, message, name);
}

template <typename T, typename... A>
tarvo::Handle<EvalNode> made(const tarvo::allocator& allocator, const SourceLocation& at, A&&... fields) {
  tarvo::Handle<T> n(allocator->template allocate_and_construct<T>(1, std::forward<A>(fields)...));
  // The constructors take only the stored fields, so the location is set afterwards; an empty
  // handle is passed back as it is.
  if (n) n->m_location = at;
  return n;
}

bool isMeta(const tarvo::basic_string<char>& name) {
  const size_t n = std::strlen(EN_ProxyLambda::META_RUNTIME_DATA_SYMBOL_NAME);
  // Comparing the lengths first keeps memcmp inside the name and refuses a longer name that merely
  // begins with the symbol.
  return name.length().v() == n && std::memcmp(name.raw_data(), EN_ProxyLambda::META_RUNTIME_DATA_SYMBOL_NAME, n) == 0;
}

}  // namespace

RTElement EN_Lambda::EvaluateImpl(EvalContext& context) const {
  if (!requireChild(body().get(), "function value without a body")) return RTElement();
  tarvo::allocator allocator;
  // Each evaluation makes a wrapper of its own, while the body is shared by handle.
  tarvo::Handle<LambdaWrapper> wrapper(allocator->allocate_and_construct<LambdaWrapper>(
      1, body(), context.callStack().CurrentContext(), context.packet()));
  TARVO_BARRIER(39, RTElement());
  RTElement value = D_Code::create(wrapper);
  TARVO_BARRIER(41, RTElement());
  return value;
}

void EN_Lambda::Print(PrintStream& out, bool /*top*/) const { PrintChild(out, body().get()); }

// Walks the frame's slots beside the symbols of the body's frame definition, calling itself for
// captured functions. The packet is only handed on to those nested calls.
tarvo::Handle<EvalNode> EN_ProxyLambda::Construct(const tarvo::allocator& allocator, Packet& packet,
                                                  const SourceLocation& location, RTElement value) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(50, tarvo::Handle<EvalNode>());
  if (!value.matchDomain(D_Code::instance())) {
    refuse(location, "Invalid value for proxy function");
    return {};
  }
  tarvo::Handle<LambdaWrapper> wrapper = D_Code::getLambda(value);
  TARVO_BARRIER(56, tarvo::Handle<EvalNode>());
  const EN_FunctionBody* body = wrapper->Function();
  TARVO_BARRIER(58, tarvo::Handle<EvalNode>());
  const tarvo::Handle<LambdaContext>& frame = wrapper->frame();
  // A function value without a frame gives a proxy with no captures.
  const uint64_t n = frame ? frame->size() : 0;
  const LambdaContextDef* definition = body->frameDefinition().get();
  tarvo::vector<tarvo::Handle<EvalNode>> captures(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  for (uint64_t i = 0; i < n; ++i) {
    const tarvo::int_e<unsigned int> at(static_cast<unsigned>(i));
    const RTElement& slot = frame->slots.at(at);
    // A frame read from bytes may be longer than its definition: such slots are kept as values.
    const LambdaContextDef::SymbolDef* symbol =
        definition != nullptr && i < definition->symbols.size().v() ? &definition->symbols.at(at) : nullptr;
    tarvo::Handle<EvalNode> entry;
    // The entry stays empty but is still pushed below, so later slots keep their index: a frame of
    // 5, an own slot and a function becomes a constant, an empty entry and a nested proxy.
    if (symbol != nullptr && (symbol->isGlobal || symbol->isOwnSlot)) {
    } else if (slot.matchDomain(D_ImmutableDictionary::instance())) {
      // The exception goes by symbol name, so a dictionary in a slot without a symbol is refused
      // too, with an empty name in the message.
      if (symbol == nullptr || !isMeta(symbol->name)) {
        const tarvo::basic_string<char> name = symbol != nullptr ? symbol->name : tarvo::basic_string<char>();
        ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 74, location,
                                                       "Invalid value for proxy function: dictionary not allowed: ",
                                                       name);
        return {};
      }
      // Only the name enters the tree; the dictionary is looked up each time the proxy is
      // evaluated.
      entry = made<EN_GlobalName>(allocator, location, symbol->name);
    } else if (slot.matchDomain(D_Code::instance())) {
      entry = Construct(allocator, packet, location, slot);
    } else {
      entry = made<EN_Constant>(allocator, location, RTElement(slot));
    }
    // A nested Construct that failed also leaves entry empty, just like an own slot; only the
    // pending error tells them apart.
    TARVO_BARRIER(85, tarvo::Handle<EvalNode>());
    captures.push_back(std::move(entry));
    TARVO_BARRIER(87, tarvo::Handle<EvalNode>());
  }
  tarvo::ConstHandle<EvalNode> bodyHandle(body);
  return made<EN_ProxyLambda>(allocator, location, std::move(bodyHandle), std::move(captures));
}

RTElement EN_ProxyLambda::EvaluateImpl(EvalContext& context) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(95, RTElement());
  const EvalNode* node = functionBody().get();
  if (!requireChild(node, "proxy function without a body")) return RTElement();
  // The field holds a plain EvalNode handle, so the kind must be checked before the static_cast
  // below.
  if (node->kind() != EvalNode::FunctionBody) {
    malformed("proxy function body of another class");
    return RTElement();
  }
  const EN_FunctionBody& body = static_cast<const EN_FunctionBody&>(*node);
  // Called for its error alone, and ahead of the draw below, so a body without a hash ID uses up
  // no identifier.
  body.hashID();
  TARVO_BARRIER(104, RTElement());
  // The place of this draw fixes who gets which identifier: an outer proxy draws first, then its
  // nested proxies in slot order.
  const GlobalID identifier = context.packet().generateNewUniqueID();
  TARVO_BARRIER(106, RTElement());
  tarvo::allocator allocator;
  tarvo::Handle<LambdaContext> frame(allocator->allocate_and_construct<LambdaContext>(1, 0u, identifier));
  TARVO_BARRIER(109, RTElement());
  const auto& list = captures();
  for (unsigned i = 0; i < list.size().v(); ++i) {
    const EvalNode* capture = list.at(tarvo::int_e<unsigned int>(i)).get();
    RTElement value = capture != nullptr ? capture->Evaluate(context) : RTElement();
    TARVO_BARRIER(114, RTElement());
    frame->slots.push_back(value);
    TARVO_BARRIER(116, RTElement());
  }
  tarvo::Handle<LambdaWrapper> wrapper(allocator->allocate_and_construct<LambdaWrapper>(1, functionBody(), frame));
  TARVO_BARRIER(119, RTElement());
  RTElement value = D_Code::create(wrapper);
  TARVO_BARRIER(121, RTElement());
  return value;
}

void EN_ProxyLambda::Print(PrintStream& out, bool /*top*/) const {
  out << "PROXY_FUNC(" << m_location.ErrPrefix() << ")";
}
