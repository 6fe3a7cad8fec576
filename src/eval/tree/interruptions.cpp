/*
 * Carries BREAK and CONTINUE up the tree as pending errors, gives interruption markers their
 * numbers and turns failures into values. An interruption node signals its Flow with its marker,
 * and the error passes upward until a guard of the same kind with a fitting marker clears it.
 * Marker nodes hash their kind, location and own field into an identity, which MarkerIdentity
 * computes once and keeps, and store its low 32 bits in a global or a frame slot. The two catching
 * nodes at the end clear failures of their body and go on with the log text or NIL.
 */
#include "eval/tree/interruptions.h"

#include <sodium/crypto_generichash.h>

#include <cstring>

#include "domains/creators.h"
#include "general/run_budget.h"
#include "eval/packet.h"
#include "general/crypto_hash.h"
#include "general/error_stack.h"

namespace {

// BLAKE2b with a 32-byte digest over the parts in order: one level of the code hash.
class Level {
 public:
  // No key is used. The 32 given here enters the starting state of BLAKE2b, so it shapes the
  // digest and has to equal the size that close passes to the final call.
  Level() { crypto_generichash_init(&m_state, nullptr, 0, 32); }
  // Adds neither length nor separator: feeding "ab" and then "c" gives the same digest as feeding
  // "abc". Callers keep fields apart by feeding pieces of fixed size or digests.
  Level& feed(const void* data, size_t n) {
    crypto_generichash_update(&m_state, static_cast<const unsigned char*>(data), n);
    return *this;
  }
  // Writes the low byte first whatever the byte order of the machine, so the digest does not
  // depend on it: 258 becomes 2, 1, 0, 0.
  Level& feed32(int32_t v) {
    unsigned char b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * i));
    return feed(b, 4);
  }
  // Ends the level; nothing may be fed to it afterwards.
  HashDigest close() {
    HashDigest out{};
    crypto_generichash_final(&m_state, out.data(), out.size());
    return out;
  }

 private:
  crypto_generichash_state m_state;
};

// A text field: its own level holding the signedness byte, the 32-bit 4 and the bytes.
HashDigest textContribution(const unsigned char* data, size_t n, bool isText) {
  // Hashing the text on its own gives the parent level a fixed 32 bytes, however long the text is.
  const unsigned char sign = isText ? 1 : 0;
  return Level().feed(&sign, 1).feed32(4).feed(data, n).close();
}

HashDigest locationDigest(const SourceLocation& at) {
  Level level;
  // Both branches feed exactly 32 bytes, so the four positions that follow start at the same
  // offset with or without a file.
  if (at.m_file.get() == nullptr) {
    level.feed(hash_code_detail::kNullIndicator0.data(), 32);
  } else {
    const tarvo::basic_string<char> name = at.file_name_only();
    const HashDigest text =
        textContribution(reinterpret_cast<const unsigned char*>(name.raw_data()), name.length().v(), true);
    const HashDigest file = Level().feed(text.data(), 32).close();
    level.feed(file.data(), 32);
  }
  level.feed32(at.m_beginLine).feed32(at.m_beginColumn).feed32(at.m_endLine).feed32(at.m_endColumn);
  return level.close();
}

// Keeps the low 32 bits and reads them as a signed number: 4294967301, which is 2^32 + 5, becomes
// 5, and 4294967295 becomes -1.
int64_t storedNumber(int64_t identity) {
  return static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(identity))));
}

}  // namespace

int64_t MarkerIdentity::get(const EvalNode& node, const unsigned char* field, size_t fieldSize,
                            bool fieldIsText) const {
  // Once the identity is known the arguments are ignored, so a node has to pass the same field on
  // each call.
  if (m_known) [[likely]]
    return m_identity;
  const HashDigest location = locationDigest(node.location());
  Level level;
  // Kind and location go in ahead of the field, so two markers with the same name at different
  // places get different hash input. Changing the order of these feeds would change the
  // identities.
  level.feed32(node.kind()).feed(location.data(), 32);
  if (fieldIsText) {
    const HashDigest text = textContribution(field, fieldSize, true);
    level.feed(text.data(), 32);
  } else {
    level.feed(field, fieldSize);
  }
  const HashDigest digest = level.close();
  uint64_t bits = 0;
  // Takes the first eight digest bytes with byte 0 as the lowest: a digest starting 1, 2 and then
  // six zeros gives 2 * 256 + 1 = 513.
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | digest[i];
  m_identity = static_cast<int64_t>(bits);
  m_known = true;
  return m_identity;
}

// ---- break and continue ----------------------------------------------------------------

template <typename Class, EvalNode::Kind K, typename Flow>
RTElement InterruptionNode<Class, K, Flow>::EvaluateImpl(EvalContext& /*context*/) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(96, RTElement());
  // The interruption is an error left pending, and the NIL returned beside it is no result.
  ErrorStack::instance().signalError<Flow>(TARVO_FILE, 97, marker());
  return RTElement();
}

template <typename Class, EvalNode::Kind K, typename Flow>
void InterruptionNode<Class, K, Flow>::Print(PrintStream& out, bool /*top*/) const {
  out << (Flow::kKind == CError::Break ? "BREAK" : "CONTINUE");
  // An empty marker prints the bare word; a marker named outer gives "BREAK(outer)".
  if (marker().length().v() > 0) out << "(" << marker() << ")";
}

template <typename Class, EvalNode::Kind K, typename Flow>
RTElement InterruptionGuardNode<Class, K, Flow>::EvaluateImpl(EvalContext& context) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(110, RTElement());
  if (!this->requireChild(body(), "guard without a body")) return RTElement();
  RTElement value = body()->Evaluate(context);
  if (!FlagStack::instance().m_errorPending) [[likely]]
    return value;
  ErrorStack& errors = ErrorStack::instance();
  // A CONTINUE that reaches a break guard, or an evaluation error, is only noted here and stays
  // pending for the nodes above.
  if (errors.errorKind() != Flow::kKind) {
    ErrorStack::barrierHit(TARVO_FILE, 117);
    return RTElement();
  }
  errors.addNote(TARVO_FILE, 120, "Caught here");
  const char* carried = static_cast<const FlowControlWithMarker&>(errors.currentError()).marker();
  // An empty carried marker matches a guard of its kind whatever the guard's own marker is.
  // Otherwise the texts must be equal: "outer" stops at "outer", while "out" fails on the length,
  // 3 against 5, before bytes are compared.
  const size_t carriedLength = std::strlen(carried);
  const tarvo::basic_string<char>& own = marker();
  const size_t ownLength = own.length().v();
  // The carried marker holds at most 127 bytes and no zero byte: a longer or zero-holding
  // own marker cannot match it.
  const bool matches = carriedLength == 0 || (carriedLength == ownLength &&
                                              std::memcmp(carried, own.raw_data(), ownLength) == 0);
  // The comparison is finished before this point because carried was obtained from the current
  // error. A match ends in plain NIL; without one the same NIL goes up with the error still
  // pending.
  if (matches) ErrorStack::instance().clearFailure();
  return RTElement();
}

template <typename Class, EvalNode::Kind K, typename Flow>
void InterruptionGuardNode<Class, K, Flow>::Print(PrintStream& out, bool /*top*/) const {
  out << (Flow::kKind == CError::Break ? "BREAK" : "CONTINUE") << "-G(" << marker() << ")";
  EvalNode::PrintChild(out, body());
}

// The member templates are defined in this source file, so these instantiations provide them to
// the rest of the program. A further node class built on them needs its own line here, or it will
// not link.
template class InterruptionNode<EN_InterruptionBreak, EvalNode::InterruptionBreak, Break>;
template class InterruptionNode<EN_InterruptionContinue, EvalNode::InterruptionContinue, Continue>;
template class InterruptionGuardNode<EN_InterruptionGuardBreak, EvalNode::InterruptionGuardBreak, Break>;
template class InterruptionGuardNode<EN_InterruptionGuardContinue, EvalNode::InterruptionGuardContinue, Continue>;

// ---- markers -------------------------------------------------------------------------------

int64_t EN_InterruptionMarkerGlobal::identity() const {
  const tarvo::basic_string<char>& text = name();
  return m_identity.get(*this, reinterpret_cast<const unsigned char*>(text.raw_data()), text.length().v(), true);
}

RTElement EN_InterruptionMarkerGlobal::EvaluateImpl(EvalContext& context) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(153, RTElement());
  // Evaluating a marker matters for its effect: the number goes into the packet's global, and the
  // node itself yields NIL.
  RTElement number = Create::NewInteger(static_cast<long long>(storedNumber(identity())));
  context.packet().updateGlobal(textToZero(name()), number);
  return RTElement();
}

void EN_InterruptionMarkerGlobal::Print(PrintStream& /*out*/, bool /*top*/) const {
  const tarvo::basic_string<char> text = textToZero(name());
  // The name is printed by explicit length, and null data is replaced by "" because %s must not be
  // given a null pointer.
  PrintHelper("$$%.*s=%d$$", static_cast<int>(text.length().v()), text.raw_data() == nullptr ? "" : text.raw_data(),
              static_cast<int>(storedNumber(identity())));
}

int64_t EN_InterruptionMarkerLocal::identity() const {
  unsigned char b[4];
  // The slot number is hashed as four bytes, low byte first, so slot 3 gives 3, 0, 0, 0.
  const uint32_t v = static_cast<uint32_t>(slot());
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  return m_identity.get(*this, b, 4, false);
}

RTElement EN_InterruptionMarkerLocal::EvaluateImpl(EvalContext& context) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(174, RTElement());
  // The barrier below has to pass before place is written, since the lookup may have failed.
  RTElement& place = context.scope(static_cast<uint64_t>(static_cast<int64_t>(slot())));
  TARVO_BARRIER(176, RTElement());
  place = Create::NewInteger(static_cast<long long>(storedNumber(identity())));
  return RTElement();
}

void EN_InterruptionMarkerLocal::Print(PrintStream& out, bool /*top*/) const {
  out << "$$^" << static_cast<int>(slot()) << "=" << static_cast<long>(identity()) << "$$";
}

// ---- failures as values --------------------------------------------------------------------

RTElement EN_CatchProvisionalAbort::EvaluateImpl(EvalContext& context) const {
  if (!requireChild(body(), "catch without a body")) return RTElement();
  // The value of the body is dropped: a body that succeeds yields NIL, so a text result means that
  // a provisional abort was caught.
  body()->Evaluate(context);
  if (!FlagStack::instance().m_errorPending) return RTElement();
  ErrorStack& errors = ErrorStack::instance();
  // The kind is tested first because m_provisional may be read only from a CEvalError. Other
  // failures, a Break or Return among them, stay pending.
  if (errors.errorKind() != CError::EvalError || !static_cast<const CEvalError&>(errors.currentError()).m_provisional)
    return RTElement();
  // This is a view of the log, not a copy, so the text below has to be built before clearFailure
  // runs.
  const std::string_view log = LogAccumulator::current().text();
  // The log is copied out as the value: paid as a copy, ending the run when it cannot be.
  if (!run_budget::chargeBytes(log.size())) return RTElement();
  tarvo::basic_string<char> text(log.data(), tarvo::int_e<unsigned int>(static_cast<unsigned>(log.size())),
                                 tarvo::allocator());
  // The text becomes the value only when the failure was really cleared.
  if (!ErrorStack::instance().clearFailure()) return RTElement();
  return Create::NewString(text);
}

void EN_CatchProvisionalAbort::Print(PrintStream& out, bool /*top*/) const {
  out << "#CATCH_PROVISIONAL_ABORT { ";
  PrintChild(out, body());
  out << "}";
}

RTElement EN_ErrIgnore::EvaluateImpl(EvalContext& context) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(209, RTElement());
  if (!requireChild(body(), "ERR_IGNORE without a body")) return RTElement();
  RTElement value = body()->Evaluate(context);
  if (!FlagStack::instance().m_errorPending) return value;
  // The error kind is not looked at, so a pending Break, Continue or Return is treated here like
  // an evaluation error. Unlike the catch above, a body that succeeds keeps its value.
  ErrorStack::instance().clearFailure();
  return RTElement();
}

void EN_ErrIgnore::Print(PrintStream& out, bool /*top*/) const {
  out << "ERR_IGNORE { ";
  PrintChild(out, body());
  out << "}";
}
