#include "domains/domain_reference.h"
#include "domains/domain_record.h"

#include <cstring>
#include <functional>
#include <unordered_set>
#include <utility>

#include "domains/dictionary_visualization.h"
#include "domains/immutable_dictionary.h"
#include "domains/print_admission.h"
#include "domains/value_depth.h"
#include "eval/data_element_stream.h"
#include "eval/eval_context.h"
#include "eval/packet.h"
#include "eval/value_in_message.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "general/containers/tarvo_to_string.h"
#include "general/held_lists.h"
#include "general/merkle_set.h"
#include "general/serialization/s_streamer.h"

namespace {

constexpr const char* kFile = "domain_reference";

// The note lines of this domain's barriers.
enum Line : int {
  kLineBody = 40,
  kLineCopy = 60,
  kLineGetBase = 80,
  kLineUpdateBase = 100,
  kLineResolve = 120,
  kLineMutate = 150,
  kLineMutateWalk = 160,
  kLineMutateWrite = 170,
  kLineMutateStore = 180,
  kLineDResolve = 200,
  kLineDMutate = 210,
  kLineExpand = 220,
  kLineExpandMake = 225,
  kLineCreate = 240,
  kLineVisualize = 260,
  kLineSerialize = 280,
};

[[gnu::always_inline]] inline bool barrier(int line) {
  if (FlagStack::instance().m_errorPending) [[unlikely]] {
    ErrorStack::barrierHit(kFile, line);
    return true;
  }
  return false;
}

GlobalID missingHashID() {
  GlobalID id;
  std::memcpy(id.data(), HashCode::MissingHash0.data(), GlobalID::kSize);
  return id;
}

RTElementVector noKeys() { return RTElementVector(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u)); }

const RTElement& keyAt(const RTElementVector& keys, unsigned i) { return keys.at(tarvo::int_e<unsigned int>(i)); }

bool isDictionary(const RTElement& value) { return value.matchDomain(D_ImmutableDictionary::instance()); }

// The evaluation errors of this domain, at the evaluation's current location.
template <typename... P>
[[gnu::cold, gnu::noinline]] void refuse(EvalContext& context, const P&... parts) {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, context.currentLocation(), parts...);
}

[[gnu::cold, gnu::noinline]] void refuseBodyless() {
  ErrorStack::instance().signalError<CEvalError>(kFile, kLineBody, "Operation on a REFERENCE value without a body");
}

// References nest in one another's keys without bound, and comparing or rendering one
// descends natively through them: each descent first checks the thread's stack (the
// streamer's guard), and rendering also stops at the dictionaries' nesting limit, past which
// the text would grow with the square of the depth.
[[gnu::cold, gnu::noinline]] void refuseNesting(const char* what) {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, "REFERENCE values nested too deeply to ", what);
}

thread_local uint32_t t_renderDepth = 0;
// Set while a reference renders for a note: its keys then show as error messages show values.
thread_local bool t_keysShown = false;

// The body of a REFERENCE key, or null for any other key (and for a body-less one, which
// the ordinary comparison then refuses).
const ReferenceContents* bodyOfKey(const RTElement& key) {
  return key.matchDomain(D_Reference::instance()) ? key.record<R_Data>().Contents.get() : nullptr;
}

// "&(" name [":" slot] {" " key} ")" onto out; false when refused. A key that is a reference
// is printed into the same stream, not joined as a text of its own: a chain of them would
// copy each level's text once per level above it. Printing stops once the text passes the
// printers' bound: a body named from several keys prints once per key, so the text may
// double per level.
bool renderInto(const ReferenceContents& contents, tarvo::ostream_memory<char>& out) {
  if (t_renderDepth >= VisualizeRTESet::kMaxRenderNesting || s_streamer_detail::nativeStackLow()) [[unlikely]] {
    refuseNesting("print");
    return false;
  }
  ++t_renderDepth;
  auto put = [&out](const tarvo::basic_string<char>& text) {
    if (text.length().v() > 0) out.write(text.raw_data(), text.length());
  };
  out.write("&(", tarvo::int_e<unsigned int>(2u));
  put(contents.Base);
  if (contents.IsLocal) {
    out.put(':');
    put(tarvo::to_string<long>(contents.SlotIndex));
  }
  bool ok = true;
  for (unsigned i = 0; ok && i < contents.Arguments.size().v() && out.size().v() <= VisualizeData::kMaxChars; ++i) {
    out.put(' ');
    const RTElement& key = keyAt(contents.Arguments, i);
    const ReferenceContents* body = bodyOfKey(key);
    // Once a key failed, the rest print as their barriers leave them: empty.
    if (body != nullptr && !FlagStack::instance().m_errorPending) {
      ok = renderInto(*body, out);
    } else if (t_keysShown) {
      const ShownValue shown = shownInMessage(key);
      out.write(shown.text().data(), tarvo::int_e<unsigned int>(static_cast<unsigned int>(shown.text().size())));
    } else {
      put(key.Visualize(false));
    }
  }
  out.put(')');
  --t_renderDepth;
  return ok;
}

// Empty when refused.
tarvo::basic_string<char> render(const ReferenceContents& contents) {
  tarvo::ostream_memory<char> out{tarvo::allocator()};
  if (!renderInto(contents, out)) return tarvo::basic_string<char>();
  if (out.size().v() > VisualizeData::kMaxChars) {
    refuseTooLargeToPrint();
    return tarvo::basic_string<char>();
  }
  return out.str(tarvo::allocator());
}

// Pairs of bodies found alike so far in the thread's outermost comparison of one kind
// (equality or order). A body may be named from several keys of the next (a stream names it
// again by its number), so descending once per path would take time exponential in the
// nesting: each pair met in keys is compared once. The values compared hold every body met
// until the outermost comparison returns.
struct AlikePairs {
  using Pair = std::pair<const ReferenceContents*, const ReferenceContents*>;
  struct PairHash {
    size_t operator()(const Pair& p) const {
      return std::hash<const void*>()(p.first) * 31 + std::hash<const void*>()(p.second);
    }
  };
  uint32_t depth = 0;
  std::unordered_set<Pair, PairHash> pairs;
  // What the pairs hold, held by the outermost comparison as they grow.
  run_budget::HeldLists* held = nullptr;
};
thread_local AlikePairs t_equalPairs, t_orderedPairs;

// Open while a comparison of its kind runs; the outermost one forgets the pairs.
class AlikeScope {
 public:
  explicit AlikeScope(AlikePairs& pairs) : m_pairs(pairs) {
    if (m_pairs.depth++ == 0) m_pairs.held = &m_held;
  }
  ~AlikeScope() {
    if (--m_pairs.depth != 0) return;
    if (!m_pairs.pairs.empty()) decltype(m_pairs.pairs)().swap(m_pairs.pairs);
    m_pairs.held = nullptr;
  }
  AlikeScope(const AlikeScope&) = delete;
  AlikeScope& operator=(const AlikeScope&) = delete;

 private:
  AlikePairs& m_pairs;
  run_budget::HeldLists m_held;  // the outermost scope's is the pairs'
};

// compare(x, y) for the bodies of two keys, unless the pair was found alike (alike) before;
// a result alike with nothing pending is remembered.
template <typename R, typename F>
R onceAlike(AlikePairs& known, const ReferenceContents& x, const ReferenceContents& y, R alike, F compare) {
  const AlikePairs::Pair pair(&x, &y);
  if (known.pairs.count(pair) != 0) return alike;
  const R result = compare(x, y);
  if (result == alike && !FlagStack::instance().m_errorPending && known.held->roomForOneIn(known.pairs))
    known.pairs.insert(pair);
  return result;
}

// Three-way order of two bodies. Keys that are references are compared the same way, so a
// chain of references nested in keys costs one visit per level (asking a < b and b < a at
// each level would double the work per level).
int compareBodies(const ReferenceContents& x, const ReferenceContents& y) {
  if (s_streamer_detail::nativeStackLow()) [[unlikely]] {
    refuseNesting("compare");
    return 0;
  }
  const AlikeScope scope(t_orderedPairs);
  if (x.IsLocal != y.IsLocal) return x.IsLocal ? 1 : -1;
  if (x.IsLocal) {
    if (!(x.ContextID == y.ContextID)) return x.ContextID < y.ContextID ? -1 : 1;
    if (x.SlotIndex != y.SlotIndex) return x.SlotIndex < y.SlotIndex ? -1 : 1;
  } else if (const int c = x.Base.compare(y.Base); c != 0) {
    return c < 0 ? -1 : 1;
  }
  const unsigned n = x.Arguments.size().v(), m = y.Arguments.size().v();
  for (unsigned i = 0; i < n && i < m; ++i) {
    const RTElement& a = keyAt(x.Arguments, i);
    const RTElement& b = keyAt(y.Arguments, i);
    const ReferenceContents* p = bodyOfKey(a);
    const ReferenceContents* q = p ? bodyOfKey(b) : nullptr;
    const int c = q ? onceAlike(t_orderedPairs, *p, *q, 0, compareBodies) : (a < b ? -1 : (b < a ? 1 : 0));
    if (c != 0 || FlagStack::instance().m_errorPending) return c;
  }
  return n < m ? -1 : (n > m ? 1 : 0);
}

// The text of a reference whose failure is pending. Printers stop at a pending failure (a
// key 0x09 would print as nothing), so the failure is set aside while it renders; and it
// renders only what cannot fail, as a failure raised now would replace the one being noted:
// a text past the printing bounds, nesting past the printers' limit or a key without a body
// leave it empty.
tarvo::basic_string<char> renderAside(const ReferenceContents& contents) {
  FlagStack& flags = FlagStack::instance();
  flags.m_errorPending = false;
  tarvo::basic_string<char> text;
  {
    FlagStack::FlagStackGuard scope;
    const PrintAdmission::Measure measure = PrintAdmission::measure(contents);
    if (measure.verdict == PrintAdmission::Verdict::kFits && measure.maxDepth < VisualizeRTESet::kMaxRenderNesting &&
        !flags.m_errorPending)
      text = render(contents);
  }
  flags.m_errorPending = true;
  return text;
}

// The context note of D_Reference::resolve and mutate, written whatever the error admits.
[[gnu::cold, gnu::noinline]] void noteContext(int line, const char* text, const ReferenceContents& contents) {
  if (ErrorStack::instance().isErrorFlowControl()) return;
  t_keysShown = true;
  const tarvo::basic_string<char> rendering = renderAside(contents);
  t_keysShown = false;
  ErrorStack::instance().addNote_force(kFile, line, text, ShownValue::cut(rendering.raw_data(), rendering.length().v()),
                                       ")");
}

}  // namespace

// ---- ReferenceContents --------------------------------------------------------------------

ReferenceContents::ReferenceContents()
    : ContextID(missingHashID()), SeriesID(missingHashID()), Base(), Arguments(noKeys()) {}

ReferenceContents::ReferenceContents(const GlobalID& series, const tarvo::basic_string<char>& name)
    : ContextID(missingHashID()), SeriesID(series), Base(name), Arguments(noKeys()) {}

ReferenceContents::ReferenceContents(const GlobalID& frame, int32_t slot, const tarvo::basic_string<char>& name)
    : ContextID(frame), SeriesID(missingHashID()), SlotIndex(slot), IsLocal(true), Base(name), Arguments(noKeys()) {}

ReferenceContents::ReferenceContents(const ReferenceContents& from, RTElementVector&& keys)
    : tarvo::RefCountableDecorator<ReferenceContents>(),
      ContextID(from.ContextID),
      SeriesID(from.SeriesID),
      SlotIndex(from.SlotIndex),
      IsLocal(from.IsLocal),
      Base(from.Base),
      Arguments(from.Arguments) {
  for (unsigned i = 0; i < keys.size().v(); ++i) {
    if (FlagStack::instance().m_errorPending) return;
    Arguments.push_back(RTElement(keyAt(keys, i)));
  }
}

int ReferenceContents::depth() const {
  if (m_depth != 0) return m_depth - 1;
  int deepest = -1;
  for (unsigned i = 0; i < Arguments.size().v(); ++i) {
    const int d = value_depth::of(keyAt(Arguments, i));
    if (d > deepest) deepest = d;
  }
  m_depth = static_cast<uint16_t>(deepest + 2);
  return deepest + 1;
}

bool ReferenceContents::operator==(const ReferenceContents& other) const {
  if (s_streamer_detail::nativeStackLow()) [[unlikely]] {
    refuseNesting("compare");
    return false;
  }
  const AlikeScope scope(t_equalPairs);
  if (IsLocal != other.IsLocal) return false;
  if (IsLocal) {
    if (!(ContextID == other.ContextID) || SlotIndex != other.SlotIndex) return false;
  } else if (!(Base == other.Base)) {
    return false;
  }
  const unsigned n = Arguments.size().v();
  if (n != other.Arguments.size().v()) return false;
  auto equal = [](const ReferenceContents& x, const ReferenceContents& y) { return x == y; };
  for (unsigned i = 0; i < n; ++i) {
    const RTElement& a = keyAt(Arguments, i);
    const RTElement& b = keyAt(other.Arguments, i);
    const ReferenceContents* p = bodyOfKey(a);
    const ReferenceContents* q = p ? bodyOfKey(b) : nullptr;
    if (!(q ? onceAlike(t_equalPairs, *p, *q, true, equal) : a == b)) return false;
  }
  return true;
}

bool ReferenceContents::operator<(const ReferenceContents& other) const { return compareBodies(*this, other) < 0; }

// The innermost frame when it is the one this local reference was made in; null after the
// foreign-frame error.
LambdaContext* ReferenceContents::localFrame(EvalContext& context) const {
  LambdaContext* frame = context.callStack().CurrentContext().get();
  if (!(frame->identifier == ContextID)) [[unlikely]] {
    refuse(context, "Error while resolving reference: reference to local variable ", Base,
           " that does not belong to the current lambda context");
    return nullptr;
  }
  return frame;
}

bool ReferenceContents::getReferenceBase(EvalContext& context, RTElement& out) const {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineGetBase)) return false;
  if (IsLocal) {
    LambdaContext* frame = localFrame(context);
    if (frame == nullptr) return false;
    const tarvo::int_e<unsigned int> slot(SlotIndex);
    if (barrier(kLineGetBase)) return false;
    out = frame->slots.at(slot);
    return !barrier(kLineGetBase);
  }
  if (!(context.packet().SeriesID == SeriesID)) [[unlikely]] {
    refuse(context, "Attempting to dereference a reference into a different packet");
    return false;
  }
  return context.packet().lookupGlobal(Base, out);
}

void ReferenceContents::updateReferenceBase(EvalContext& context, const RTElement& value) const {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineUpdateBase)) return;
  if (IsLocal) {
    // Checked again, though mutate read the base first: a store never lands in another frame.
    LambdaContext* frame = localFrame(context);
    if (frame == nullptr) return;
    const tarvo::int_e<unsigned int> slot(SlotIndex);
    if (barrier(kLineUpdateBase)) return;
    frame->slots.at(slot) = value;
    return;
  }
  if (!(context.packet().SeriesID == SeriesID)) [[unlikely]]
    return refuse(context, "Attempting to modify a reference into a different packet");
  context.packet().updateGlobal(Base, value);
}

RTElement ReferenceContents::resolve(EvalContext& context) const { return resolve(context, false); }

RTElement ReferenceContents::resolve(EvalContext& context, bool quiet) const {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineResolve)) return RTElement();
  RTElement current;
  if (!getReferenceBase(context, current)) {
    if (!FlagStack::instance().m_errorPending && !quiet)
      refuse(context, "Error while resolving reference: name ", Base, " does not exist");
    return RTElement();
  }
  const unsigned n = Arguments.size().v();
  for (unsigned i = 0; i < n; ++i) {
    if (!isDictionary(current)) {
      refuse(context, "Error while resolving reference: element ", i, " is not a dictionary");
      return RTElement();
    }
    RTElement next;
    const bool found = Domain::SimpleReduction(next, context, current, keyAt(Arguments, i));
    if (!found) {
      if (quiet && !FlagStack::instance().m_errorPending) return RTElement();
      // A failed lookup stays in the log before this error.
      refuse(context, "Error while resolving reference: failed at element ", i + 1);
      return RTElement();
    }
    current = next;
  }
  return current;
}

void ReferenceContents::mutate(EvalContext& context, const RTElement& value) const {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineMutate)) return;
  RTElement base;
  if (!getReferenceBase(context, base)) {
    if (!FlagStack::instance().m_errorPending)
      refuse(context, "Error while resolving reference for mutation: name ", Base, " does not exist");
    return;
  }
  const unsigned n = Arguments.size().v();
  // The values on the path, base first; the last key is never looked up.
  RTElementVector chain(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(n == 0 ? 1u : n));
  chain.push_back(RTElement(base));
  if (barrier(kLineMutateWalk)) return;
  for (unsigned i = 0; i + 1 < n; ++i) {
    const RTElement& last = keyAt(chain, i);
    if (!isDictionary(last))
      return refuse(context, "Error while resolving reference for mutation: element ", i, " is not a dictionary");
    RTElement next;
    if (!Domain::SimpleReduction(next, context, last, keyAt(Arguments, i)))
      return refuse(context, "Error while resolving reference for mutation: failed at element ", i + 1);
    chain.push_back(std::move(next));
    if (barrier(kLineMutateWalk)) return;
  }
  RTElement fresh(value);
  for (unsigned m = n; m >= 1; --m) {
    const RTElement& holder = keyAt(chain, m - 1);
    if (!isDictionary(holder))
      return refuse(context, "Error while resolving reference for mutation: element ", m - 1, " is not a dictionary");
    RTElement updated = D_ImmutableDictionary::immutableAdd(holder, keyAt(Arguments, m - 1), fresh);
    if (barrier(kLineMutateWrite)) return;
    fresh = updated;
  }
  updateReferenceBase(context, fresh);
  barrier(kLineMutateStore);
}

// ---- D_Reference ----------------------------------------------------------------------------

const ReferenceContents* D_Reference::body(const RTElement& ref) {
  const ReferenceContents* contents = ref.record<R_Data>().Contents.get();
  if (contents == nullptr) [[unlikely]]
    refuseBodyless();
  return contents;
}

void D_Reference::initData(RTElement& value) {
  makeRecord<R_Data>(value);
}

void D_Reference::emplaceData(const RTElement& source, RTElement& target) {
  makeRecord<R_Data>(target, source.record<R_Data>());
}

void D_Reference::destroyData(RTElement& value) {
  R_Data& record = value.record<R_Data>();
  if (const ReferenceContents* contents = record.Contents.get()) {
    contents->attach();
    record.Contents = ReferenceHandle();
    merkle_detail::releaseDeferred(contents);
  }
  record.~R_Data();
  std::memset(value.rawData(), 0, RTElement::kDataSize);
}

bool D_Reference::Equals(const RTElement& a, const RTElement& b) {
  const ReferenceContents* x = body(a);
  const ReferenceContents* y = x ? body(b) : nullptr;
  return x != nullptr && y != nullptr && *x == *y;
}

bool D_Reference::Less(const RTElement& a, const RTElement& b) {
  const ReferenceContents* x = body(a);
  const ReferenceContents* y = x ? body(b) : nullptr;
  return x != nullptr && y != nullptr && *x < *y;
}

tarvo::basic_string<char> D_Reference::Visualize(const RTElement& value, bool) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineVisualize)) return tarvo::basic_string<char>();
  const ReferenceContents* contents = body(value);
  if (contents == nullptr) return tarvo::basic_string<char>();
  const PrintAdmission admission(value);
  if (!admission.admitted()) return tarvo::basic_string<char>();
  tarvo::basic_string<char> text = render(*contents);
  if (barrier(kLineVisualize)) return tarvo::basic_string<char>();
  return text;
}

namespace {

// A new REFERENCE value over a body made on the current allocator; NIL on failure.
template <typename... A>
RTElement withBody(int line, A&&... args) {
  FlagStack::FlagStackGuard scope;
  if (barrier(line)) return RTElement();
  ReferenceContents* contents =
      tarvo::allocator()->allocate_and_construct<ReferenceContents>(1, std::forward<A>(args)...);
  ReferenceHandle handle(contents);
  if (barrier(line) || contents == nullptr) return RTElement();
  RTElement value(D_Reference::instance());
  value.record<R_Data>().Contents = handle;
  return value;
}

}  // namespace

RTElement D_Reference::createGlobal(EvalContext& context, const tarvo::basic_string<char>& name) {
  return withBody(kLineCreate, context.packet().SeriesID, name);
}

RTElement D_Reference::createLocal(const GlobalID& frame, int32_t slot, const tarvo::basic_string<char>& name) {
  return withBody(kLineCreate, frame, slot, name);
}

bool D_Reference::isLocal(const RTElement& ref) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineBody)) return false;
  const ReferenceContents* contents = body(ref);
  return contents != nullptr && contents->IsLocal;
}

RTElement D_Reference::resolve(EvalContext& context, const RTElement& ref) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineDResolve)) return RTElement();
  const ReferenceContents* contents = body(ref);
  if (contents == nullptr) return RTElement();
  RTElement result = contents->resolve(context);
  if (FlagStack::instance().m_errorPending) [[unlikely]] {
    noteContext(kLineDResolve, "(While trying to retrieve reference: ", *contents);
    return RTElement();
  }
  return result;
}

RTElement D_Reference::resolveQuiet(EvalContext& context, const RTElement& ref) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineDResolve)) return RTElement();
  const ReferenceContents* contents = body(ref);
  if (contents == nullptr) return RTElement();
  RTElement result = contents->resolve(context, true);
  if (FlagStack::instance().m_errorPending) [[unlikely]] {
    noteContext(kLineDResolve, "(While trying to retrieve reference: ", *contents);
    return RTElement();
  }
  return result;
}

void D_Reference::mutate(EvalContext& context, const RTElement& ref, const RTElement& value) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineDMutate)) return;
  const ReferenceContents* contents = body(ref);
  if (contents == nullptr) return;
  contents->mutate(context, value);
  if (FlagStack::instance().m_errorPending) [[unlikely]]
    noteContext(kLineDMutate, "(While trying to mutate reference: ", *contents);
}

RTElement D_Reference::expand(const RTElement& ref, RTElementVector&& keys) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineExpand)) return RTElement();
  const ReferenceContents* contents = body(ref);
  if (contents == nullptr) return RTElement();
  RTElement result = withBody(kLineExpandMake, *contents, std::move(keys));
  if (!result.isNil() && !value_depth::admit(value_depth::of(result))) return RTElement();
  return result;
}

RTElement D_Reference::expandOne(const RTElement& ref, const RTElement& key) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineExpand)) return RTElement();
  RTElementVector keys(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(1u));
  keys.push_back(RTElement(key));
  if (barrier(kLineExpand)) return RTElement();
  return expand(ref, std::move(keys));
}

void D_Reference::serializeBarrier() { ErrorStack::barrierHit(kFile, kLineSerialize); }
