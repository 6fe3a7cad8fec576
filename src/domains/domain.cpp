/*
 * Supplies the behaviour a value domain has when it overrides nothing, and the walks that let
 * registered domains set up a context or symbol table. A reduction enters through SimpleReduction,
 * which wraps subject and argument in a call context, dispatches to the subject's domain and reads
 * the answer back from the same context. Operations that can fail check the pending error on entry
 * and again after steps that may raise one, returning an empty value instead of going on.
 * Iteration passes an opaque pointer from IBegin through the other I* operations to IDestroy, and
 * null stands for no iteration throughout.
 */
#include "domains/domain.h"

#include "domains/dictionary_visualization.h"
#include "eval/call_context.h"
#include "eval/data_element.h"
#include "eval/eval_context.h"
#include "general/helpers.h"
#include "eval/data_element_stream.h"
#include "eval/value_in_message.h"

namespace {

[[gnu::cold, gnu::noinline]] void reductionNotSupported(Domain& domain, CallContext& call) {
  // The value is rendered before the error is signalled, so the finished text can be quoted in the
  // message.
  const ShownValue rendering = shownInMessage(call.producer());
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 15, call.context().location,
                                                 "Reduction not supported by domain ", domain.Name(), ". (",
                                                 rendering, ")");
}

}  // namespace

// ---- Domain -----------------------------------------------------------------------------

void Domain::evaluateReduction(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(26);
  reductionNotSupported(*this, call);
}

void Domain::VisualizeEx(const RTElement& value, VisualizeData& out, bool asCode) {
  // The whole text becomes a single piece, and asCode is passed on so that a value inside a
  // container prints in the requested form.
  out.Substance(Visualize(value, asCode));
}

void* Domain::IBegin(CallContext&, bool, bool, const RTElement&) { return nullptr; }
bool Domain::IMore(CallContext&, const RTElement&, void*) { return false; }
void Domain::INext(CallContext&, const RTElement&, void*&) {}
RTElement Domain::IReducer(CallContext&, const RTElement&, void*) { return RTElement(); }
RTElement Domain::IProduct(CallContext&, const RTElement&, void*) { return RTElement(); }
void Domain::IDestroy(CallContext&, void*) {}
void Domain::SetupReductionTable(EvalContext&) {}
void Domain::SetupSymbolTable(ISymbolTableInterface&) {}
int Domain::getJSONType(const RTElement&) const { return 0; }

RTElement Domain::slice(EvalContext&, const RTElement&, const RTElement&, bool) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(46, RTElement());
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 47, "Domain ", Name(),
                                                 " does not support slicing");
  // NIL alone does not tell a caller that slicing failed; the pending error does.
  return RTElement();
}

void Domain::Map(tarvo::function<void(const RTElement&)> f, const RTElement& value) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(54);
  f(value);
}

TidbitVector Domain::getKeyCode(const RTElement& value) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(60, TidbitVector());
  const HashCode hash = getTarvoHash(value, HashCode::Metadata(DefaultHashType::instance()));
  // A failed hash must stop here, or its bytes would be filed as a real key.
  TARVO_BARRIER(62, TidbitVector());
  uint8_t bytes[2 + HashCode::kDigestSize];
  const uint32_t number = static_cast<uint32_t>(value.domainID());
  // Low byte first: domain number 258 is stored as 2, 1. The prefix keeps values of different
  // domains apart even if their digests agree.
  bytes[0] = static_cast<uint8_t>(number);
  bytes[1] = static_cast<uint8_t>(number >> 8);
  std::memcpy(bytes + 2, hash.data(), HashCode::kDigestSize);
  return ownedKeyCode(bytes, sizeof bytes, TARVO_FILE, 68, "Allocation failed when generating Domain::getKeyCode");
}

TidbitVector ownedKeyCode(const uint8_t* bytes, uint64_t count, const char* file, int line, const char* note) {
  return ownedKeyCode(
      count, [&](uint8_t* data) { std::memcpy(data, bytes, count); }, file, line, note);
}

void keyCodeAllocationFailed(const char* file, int line, const char* note) {
  // A note is added only to a pending error that is not flow control; otherwise nothing is
  // recorded.
  if (FlagStack::instance().m_errorPending && !ErrorStack::instance().isErrorFlowControl())
    ErrorStack::instance().addNote_force(file, line, note);
}

bool Domain::SimpleReduction(RTElement& result, EvalContext& context, const RTElement& subject,
                             const RTElement& argument) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(84, false);
  RTElementVector arguments(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(1u));
  TARVO_BARRIER(86, false);
  arguments.push_back(RTElement(argument));
  TARVO_BARRIER(88, false);
  CallContext call(context, subject, std::move(arguments), RTElement());
  Domain* domain = subject.getDomain();
  TARVO_BARRIER(91, false);
  domain->evaluateReduction(call);
  TARVO_BARRIER(93, false);
  // Reached only when no error is pending, so a failure leaves result untouched. A reduction that
  // yields NIL does overwrite result, although false is returned for it too.
  result = call.producer();
  return !result.isNil();
}

// ---- DomainTrivial ------------------------------------------------------------------------

void DomainTrivial::duplicateInto(Packet&, const RTElement& source, RTElement& target) {
  ::new (static_cast<void*>(&target)) RTElement(*this);
  // The line above has already given target its domain number; this virtual call fills the record,
  // so a domain whose record holds handles copies them its own way.
  emplaceData(source, target);
}

void DomainTrivial::initData(RTElement& value) { std::memset(value.rawData(), 0, RTElement::kDataSize); }

void DomainTrivial::emplaceData(const RTElement& source, RTElement& target) {
  // The whole area is cleared first, so an 8-byte record is followed by 56 zero bytes. Source and
  // target must be different values, since clearing would wipe a shared one.
  std::memset(target.rawData(), 0, RTElement::kDataSize);
  const size_t size = actualDataSize();
  if (size > 0) std::memcpy(target.rawData(), source.rawData(), size);
}

void DomainTrivial::destroyData(RTElement&) {}
void DomainTrivial::SetupReductionTable(EvalContext&) {}
void DomainTrivial::SetupSymbolTable(ISymbolTableInterface&) {}

// ---- DomainIntrinsic ----------------------------------------------------------------------

bool DomainIntrinsic::Equals(const RTElement& a, const RTElement& b) { return a.getDomain() == b.getDomain(); }

bool DomainIntrinsic::Less(const RTElement& a, const RTElement& b) {
  // std::less gives a total order even for pointers to unrelated objects, which the built-in
  // operator does not promise. Two values of one domain share its singleton, so neither is less.
  return std::less<const Domain*>()(a.getDomain(), b.getDomain());
}

// ---- DomainIterable -----------------------------------------------------------------------

bool DomainIterable::IMore(CallContext& call, const RTElement& value, void* iterator) {
  if (iterator == nullptr) return false;
  // The cast from void* adjusts no address, so IBegin must have converted its object to Iterator*
  // before returning it.
  return static_cast<Iterator*>(iterator)->more(call, value);
}

void DomainIterable::INext(CallContext& call, const RTElement& value, void*& iterator) {
  if (iterator != nullptr) static_cast<Iterator*>(iterator)->next(call, value);
}

RTElement DomainIterable::IReducer(CallContext& call, const RTElement& value, void* iterator) {
  if (iterator == nullptr) return RTElement();
  return static_cast<Iterator*>(iterator)->reducer(call, value);
}

RTElement DomainIterable::IProduct(CallContext& call, const RTElement& value, void* iterator) {
  if (iterator == nullptr) return RTElement();
  return static_cast<Iterator*>(iterator)->product(call, value);
}

void DomainIterable::IDestroy(CallContext&, void* iterator) {
  if (iterator == nullptr) return;
  Iterator* it = static_cast<Iterator*>(iterator);
  // Read before the destructor runs, because the field lives in the object being destroyed.
  tarvo::IAllocatorBase* allocator = it->m_allocator;
  it->~Iterator();
  if (allocator != nullptr) allocator->deallocate_super(it);
}

// ---- DomainRegistrar ----------------------------------------------------------------------

Domain* DomainRegistrar::invalidID(DomainID n) {
  ErrorStack::instance().signalError<CAssertFailed>(TARVO_FILE, 157, "domain id ", n, " is not valid");
  return nullptr;
}

void DomainRegistrar::SetupReductionTable(EvalContext& context) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(163);
  for (int n = 1; n <= kMaxID; ++n) {
    if (m_table[n] == nullptr) continue;
    m_table[n]->SetupReductionTable(context);
    // A failure ends the walk before the context is marked ready; what earlier domains installed
    // is not undone here.
    TARVO_BARRIER(167);
  }
  context.markReductionTableReady();
}

void DomainRegistrar::SetupSymbolTable(ISymbolTableInterface& table) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(174);
  for (int n = 1; n <= kMaxID; ++n) {
    if (m_table[n] == nullptr) continue;
    m_table[n]->SetupSymbolTable(table);
    TARVO_BARRIER(178);
  }
}
