/*
 * Keeps the registry of built-in functions and the values that name them. A function is known by a
 * pair, its collection's slot number and its position in that slot; registration fills the slots
 * and a map from names to pairs. The compiler side goes from name to pair to enter symbols and
 * check grabs, while evaluation goes from pair back to function, tests the collection's
 * properties, charges any fixed steps and then calls it. Since a pair is a position, the order in
 * which functions are registered decides the values.
 */
#include "domains/primitives.h"

#include <cstring>

#include "domains/creators.h"
#include "domains/creators_impl.h"
#include "eval/call_context.h"
#include "eval/global_compiler_state.h"
#include "general/evaluation_regime.h"
#include "general/run_budget.h"

namespace {

constexpr const char* kFile = "primitives";

enum Line : int {
  kLineSerialize = 90,
  kLineCreate = 106,
};

tarvo::basic_string<char> textOf(const char* a, const char* b, const char* c) {
  std::string joined = std::string(a) + b + c;
  return tarvo::basic_string<char>(joined.data(), tarvo::int_e<unsigned int>(static_cast<unsigned int>(joined.size())),
                                   tarvo::allocator());
}

// Registration reports no errors to its caller: a null function or a collection number outside the
// slots ends the process here.
[[gnu::cold, gnu::noinline]] void fatalRegistration() {
  std::fputs("Failed to allocate the built-in function registry\n", stderr);
  std::abort();
}

}  // namespace

// ---- Function ------------------------------------------------------------------------------

tarvo::basic_string<char> D_Primitives::Function::name() const { return textOf("::", simpleNameText(), ""); }
tarvo::basic_string<char> D_Primitives::Function::simpleName() const { return textOf("", simpleNameText(), ""); }
tarvo::basic_string<char> D_Primitives::Function::toString() const { return textOf("%%", simpleNameText(), "()"); }

// ---- Collection ----------------------------------------------------------------------------

void D_Primitives::Collection::append(Function* object) {
  // Tested on entry because later code calls through the stored handles without a null test.
  if (object == nullptr) [[unlikely]]
    fatalRegistration();
  m_functions.emplace_back(object);
}

void D_Primitives::Collection::add(const Collection& other) {
  // Each function is cloned, so the two collections share no function objects and other stays as
  // it was. Order is kept, which registerCollection relies on when it works out indexes.
  for (const tarvo::Handle<Function>& function : other.m_functions) append(function->clone());
}

// ---- registry ------------------------------------------------------------------------------

D_Primitives::D_Primitives() {
  // The registry lives as long as the process, and is made where it is first asked for, a
  // read's region among them: its objects come from the process-wide heap, or they would
  // pin every chunk of that first read for good.
  tarvo::AllocatorStack& stack = tarvo::AllocatorStack::instance();
  stack.push(tarvo::allocator(tarvo::AllocatorStack::processWide()));
  registerStandardPrimitives(*this);
  // Must match the push above, or the caller's later allocations would still come from the
  // process-wide heap.
  stack.pop();
}

void D_Primitives::registerCollection(Collection&& collection) {
  const uint32_t number = collection.m_number;
  if (number >= uint32_t(kSlots)) [[unlikely]]
    fatalRegistration();
  Collection& slot = m_collections[number];
  // A collection may arrive in several parts. The new functions go behind those already in the
  // slot, so their indexes start at its present size: with 5 functions there, a part of 3 gets
  // indexes 5, 6 and 7. The names are entered before the functions are moved out of collection
  // below. A name that is already in the map is pointed at the newer function.
  const size_t first = slot.m_functions.size();
  for (size_t p = 0; p < collection.m_functions.size(); ++p)
    m_names[collection.m_functions[p]->simpleNameText()] = PrimitiveInfo{static_cast<int32_t>(number),
                                                                         static_cast<int64_t>(first + p)};
  // A later part is added by cloning, and the slot keeps the properties it got from its first
  // functions.
  if (first != 0) {
    slot.add(collection);
    return;
  }
  slot.m_number = number;
  slot.m_functions = std::move(collection.m_functions);
  slot.m_properties = collection.m_properties;
}

bool D_Primitives::find(const tarvo::basic_string<char>& name, PrimitiveInfo& info) const {
  // An empty name may come with a null data pointer, so that case looks up an empty string instead
  // of building one from null. On a miss info is left untouched.
  const auto it =
      m_names.find(name.raw_data() == nullptr ? std::string() : std::string(name.raw_data(), name.length().v()));
  if (it == m_names.end()) return false;
  info = it->second;
  return true;
}

bool D_Primitives::setFixedSteps(const char* name, uint32_t steps) {
  // The function must be registered before its steps are set; an unknown name changes nothing and
  // gives false.
  const auto it = m_names.find(name);
  if (it == m_names.end()) return false;
  Collection& slot = m_collections[it->second.collection];
  const size_t index = static_cast<size_t>(it->second.index);
  // The table grows just far enough to hold this index, and the gap is filled with 0, which
  // evaluateReduction takes as no fixed charge. Setting index 4 in an empty table makes 5 entries,
  // the first four 0.
  if (slot.m_fixedSteps.size() <= index) slot.m_fixedSteps.resize(index + 1, 0);
  slot.m_fixedSteps[index] = steps;
  return true;
}

bool D_Primitives::namesDangerous(const RTElement& value) const {
  // The domain is tested first, because only a value of this domain has a P_Data record to read.
  if (value.domainID() != id()) return false;
  const int collection = value.record<P_Data>().collection();
  // The cast lets one comparison cover both ends of the range: a collection of -1 becomes
  // 4294967295 and fails it. A pair outside the slots counts as not dangerous.
  return static_cast<uint32_t>(collection) < uint32_t(kSlots) && m_collections[collection].m_properties.dangerous;
}

// ---- values --------------------------------------------------------------------------------

void D_Primitives::serializeBarrier() { ErrorStack::barrierHit(kFile, kLineSerialize); }

RTElement D_Primitives::create(int collection, int index) {
  FlagStack::FlagStackGuard scope;
  if (domainBarrier(kFile, kLineCreate)) return RTElement();
  // The pair is stored without asking the registry, so a value may name a function that does not
  // exist; Visualize and evaluateReduction report that when they look it up.
  RTElement result(instance());
  P_Data& record = result.record<P_Data>();
  record.m_members.get<0>() = collection;
  record.m_members.get<1>() = index;
  return result;
}

void D_Primitives::getInternals(const RTElement& value, int& collection, int& index) {
  // With an error pending both outputs keep what the caller had in them.
  if (FlagStack::instance().m_errorPending) return;
  collection = value.record<P_Data>().collection();
  index = value.record<P_Data>().index();
}

bool D_Primitives::Equals(const RTElement& a, const RTElement& b) {
  const P_Data& x = a.record<P_Data>();
  const P_Data& y = b.record<P_Data>();
  return x.collection() == y.collection() && x.index() == y.index();
}

bool D_Primitives::Less(const RTElement& a, const RTElement& b) {
  const P_Data& x = a.record<P_Data>();
  const P_Data& y = b.record<P_Data>();
  // The collection decides first and the index only breaks ties, so (2, 9) comes before (3, 0),
  // and (3, 0) before (3, 1). Equals tests the same two numbers, which keeps the two consistent.
  if (x.collection() != y.collection()) return x.collection() < y.collection();
  return x.index() < y.index();
}

tarvo::basic_string<char> D_Primitives::Visualize(const RTElement& value, bool) {
  FlagStack::FlagStackGuard scope;
  if (FlagStack::instance().m_errorPending) return tarvo::basic_string<char>();
  const P_Data& record = value.record<P_Data>();
  Function* function = lookup(record.collection(), record.index());
  if (function == nullptr) [[unlikely]] {
    ErrorStack::instance().signalError<CEvalError>(kFile, 0, "primitive function in collection number ",
                                                   record.collection(), " number ", record.index(),
                                                   " does not exist");
    return tarvo::basic_string<char>();
  }
  return function->toString();
}

// Primitives store nothing in the packet; their names reach the compiler through SetupSymbolTable.
void D_Primitives::SetupReductionTable(EvalContext&) {}

// ---- dispatch ------------------------------------------------------------------------------

void D_Primitives::callRefused(CallContext& call, int collection, int index, Function* found) {
  const SourceLocation& location = call.context().currentLocation();
  if (found == nullptr) {
    ErrorStack::instance().signalError<CEvalError>(kFile, 0, location, "primitive function in collection number ",
                                                   collection, " number ", index, " does not exist");
    return;
  }
  // Tests the properties in the same order as evaluateReduction. A function both test-only and
  // dangerous, called by the host outside test mode, is therefore reported as test-only.
  const char* why = m_collections[collection].m_properties.testOnly && !EvaluationRegime::TestMode(-1)
                        ? " is available in test mode only"
                        : " may not be called by the host";
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, location, "Primitive ", found->simpleNameText(), why);
}

void D_Primitives::evaluateReduction(CallContext& call) {
  if (FlagStack::instance().m_errorPending) [[unlikely]]
    return;
  const P_Data& record = call.producer().record<P_Data>();
  const int collection = record.collection();
  const int index = record.index();
  Function* function = lookup(collection, index);
  // Units carry raw pairs: a crafted one must not reach a test-only function. The host
  // reads values through its own filter, never through the functions a grab guards.
  if (function == nullptr) [[unlikely]]
    return callRefused(call, collection, index, function);
  // Read only after the lookup has found a function, since collection indexes the slots here
  // without a range check of its own.
  const Properties& properties = m_collections[collection].m_properties;
  if ((properties.testOnly && !EvaluationRegime::TestMode(-1)) || (properties.dangerous && call.hostCall()))
      [[unlikely]]
    return callRefused(call, collection, index, function);
  // The table may be shorter than the slot's function list, hence the size test. The charge comes
  // before the call, so when it is refused the function does not run and no result is set.
  const std::vector<uint32_t>& fixed = m_collections[collection].m_fixedSteps;
  if (static_cast<size_t>(index) < fixed.size() && fixed[index] != 0 && !run_budget::chargeSteps(fixed[index]))
      [[unlikely]]
    return;
  call.setResult(function->evaluate(call));
}

// ---- compiler entry points -----------------------------------------------------------------

void D_Primitives::SetupSymbolTable(ISymbolTableInterface& table) {
  FlagStack::FlagStackGuard scope;
  if (FlagStack::instance().m_errorPending) return;
  // Dangerous collections are entered only with this setting on, and test-only ones only in test
  // mode, so other names stay unknown to the symbol table.
  const bool admitDangerous = GlobalCompilerState::instance().allowDangerousCollections;
  tarvo::Handle<SourceFile> file;
  for (const Collection& slot : m_collections) {
    if (slot.m_functions.empty()) continue;
    if (slot.m_properties.dangerous && !admitDangerous) continue;
    if (slot.m_properties.testOnly && !EvaluationRegime::TestMode(-1)) continue;
    // The source file is made once, for the first slot that is admitted, and all the symbols share
    // it. The 12 is the length of "<primitives>".
    if (!file) {
      file = SourceFile::get(tarvo::basic_string<char>("<primitives>", tarvo::int_e<unsigned int>(12u), tarvo::allocator()));
      TARVO_BARRIER(197);
    }
    SourceLocation location;
    location.m_file = file;
    for (const tarvo::Handle<Function>& function : slot.m_functions) {
      const tarvo::basic_string<char> name = function->simpleName();
      PrimitiveInfo info;
      // The value comes from the name map, not from the position in this loop, so a name
      // registered twice gets the pair of its latest registration both times.
      const RTElement value = find(name, info) ? Create::Primitive(info.collection, static_cast<int>(info.index))
                                               : RTElement();
      TARVO_BARRIER(206);
      table.enterSymbol(name, location, 1, value);
      if (FlagStack::instance().m_errorPending) return;
    }
  }
}

bool D_Primitives::checkGrabAllowed(const tarvo::basic_string<char>& name) const {
  // No second error is added to a pending one; the other two refusals each signal a compile error
  // that says why.
  if (FlagStack::instance().m_errorPending) return false;
  PrimitiveInfo info;
  if (!find(name, info)) {
    ErrorStack::instance().signalError<CCompileError>(kFile, 0, "Primitive with given name not found: ", name);
    return false;
  }
  // The pair needs no range check: the map holds only pairs that registerCollection entered after
  // testing the slot number.
  const Collection& slot = m_collections[info.collection];
  if (slot.m_properties.dangerous) return true;
  ErrorStack::instance().signalError<CCompileError>(
      kFile, 0, "Failed to grab a primitive. Only dangerous primitives may be grabbed. Primitive \"",
      slot.m_functions[info.index]->simpleNameText(), "\" is not marked as dangerous.");
  return false;
}

// ---- factory -------------------------------------------------------------------------------

namespace Create {
RTElement Primitive(int collection, int index) {
  return entry(kLinePrimitive, [&] { return D_Primitives::create(collection, index); });
}
}  // namespace Create
