/*
 * Applies a producer to a list of arguments one step at a time. The loop in solveReduction hands
 * the whole context to the producer's domain, whose step takes arguments through the pops and
 * leaves its result as the next producer. Popping moves a cursor and removes nothing, so positions
 * given to argument and the assert methods count from that cursor. The typed pops share one
 * checked pop and then convert the value. Failures travel on the error stack beside a placeholder
 * result, so callers must test the pending error before using what they got.
 */
#include "eval/call_context.h"

#include <cstring>
#include <string>

#include "general/run_budget.h"

#include "domains/immutable_dictionary.h"
#include "domains/integers.h"
#include "domains/packets.h"
#include "domains/binary.h"
#include "domains/strings.h"
#include "domains/utf8.h"
#include "eval/value_in_message.h"

namespace {

// A NIL of one failing operation's own, reset on every failure.
template <int Which>
RTElement& failureNil() {
  // Static, so the returned reference stays valid after the failing call. Each Which has its own
  // slot, so a failing popArgument does not touch the NIL that argument handed out. The reset
  // below discards whatever a caller wrote through an earlier reference.
  static RTElement value;
  value = RTElement();
  return value;
}

[[gnu::cold, gnu::noinline]] void noArgument(EvalContext& context, int32_t i) {
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 27, context.currentLocation(),
                                                 "No argument at index ", i);
}

[[gnu::cold, gnu::noinline]] void notEnough(EvalContext& context, int32_t n) {
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 32, context.location,
                                                 "Not enough parameters, must be ", n);
}

// Serves popArguments, whose count is unsigned 64-bit. The literal 1 passed by the single pops is
// an int and picks the overload above.
[[gnu::cold, gnu::noinline]] void notEnough(EvalContext& context, uint64_t n) {
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 37, context.location,
                                                 "Not enough parameters, must be ", static_cast<unsigned long>(n));
}

[[gnu::cold, gnu::noinline]] void domainMismatch(EvalContext& context, Domain& expected, const RTElement& found) {
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 42, context.location,
                                                 "Parameter domain mismatch, expected ", expected.Name(),
                                                 " but found ", domainNameOf(found));
}

[[gnu::cold, gnu::noinline]] void wrongDomainAt(EvalContext& context, int32_t i, Domain& expected,
                                                const RTElement& found) {
  // Rendered before signalError, while this failure is not yet pending.
  const ShownValue rendering = shownInMessage(found);
  // The number shown is i + 1 counted from the cursor, not from the first argument: after two
  // arguments are consumed, i = 0 is still reported as "Parameter #1".
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 50, context.location, "Parameter #", i + 1,
                                                 " must be of domain ", expected.Name(), " but found ",
                                                 domainNameOf(found), " instead (argument value is ", rendering,
                                                 ")");
}

[[gnu::cold, gnu::noinline]] void notContainerAt(EvalContext& context, int32_t i, const RTElement& found) {
  const ShownValue rendering = shownInMessage(found);
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 58, context.location, "Parameter #", i + 1,
                                                 " must be a container, but found ", domainNameOf(found),
                                                 " instead (", rendering, ")");
}

// The cursor doubles as the zero-based index of the argument that could not be applied: after two
// consumed arguments the text says "(At argument 2)".
[[gnu::cold, gnu::noinline]] void nilProducer(EvalContext& context, uint64_t consumed) {
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 64, context.currentLocation(), "(At argument ",
                                                 static_cast<unsigned long>(consumed),
                                                 ") Encountered NIL as producer in reduction");
}

[[gnu::cold, gnu::noinline]] void outOfSteps(EvalContext& context) {
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 70, context.location,
                                                 "Evaluation step limit exceeded");
}

// Appends by pointer and length, so a NUL inside a rendering does not cut it short.
void appendRendering(std::string& text, const RTElement& value) {
  const tarvo::basic_string<char> rendering = value.Visualize(false);
  if (rendering.length().v() > 0) text.append(rendering.raw_data(), rendering.length().v());
}

}  // namespace

// Starts out solved, as cursor and size are both 0; solveReduction would return the producer
// unchanged until pushArgument adds something.
CallContext::CallContext(EvalContext& context, RTElement producer)
    : m_context(context),
      m_producer(producer),
      m_arguments(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u)),
      m_consumed(0) {}

// Takes over the caller's vector by move and starts with every argument unconsumed.
CallContext::CallContext(EvalContext& context, RTElement producer, RTElementVector arguments, RTElement product)
    : m_context(context),
      m_producer(producer),
      m_arguments(std::move(arguments)),
      m_product(product),
      m_consumed(0) {}

void CallContext::setProducer(const RTElement& value) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(96);
  m_producer = value;
}

void CallContext::setProduct(const RTElement& value) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(102);
  m_product = value;
}

// Pushing raises count() and leaves the cursor alone, so a context that was solved becomes
// unsolved again. solveReduction reads the size anew on each round, so a step that pushes
// arguments prolongs the loop.
void CallContext::pushArgument(RTElement value) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(108);
  m_arguments.push_back(std::move(value));
}

RTElement& CallContext::argument(int32_t i) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(114, failureNil<0>());
  // Compared in 64 bits against the arguments still left, not against the size of the vector.
  if (i < 0 || static_cast<uint64_t>(i) >= count()) [[unlikely]] {
    noArgument(m_context, i);
    return failureNil<0>();
  }
  // With three arguments and one consumed, i may be 0 or 1, and i = 1 reads element 2.
  return m_arguments.at(tarvo::int_e<unsigned int>(static_cast<unsigned int>(m_consumed + i)));
}

void CallContext::assertArgumentCount(int32_t n) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(124);
  // Signed: a negative n always passes.
  if (static_cast<int64_t>(count()) < n) [[unlikely]]
    notEnough(m_context, n);
}

RTElement& CallContext::popArgument() {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(132, failureNil<1>());
  if (count() < 1) [[unlikely]] {
    notEnough(m_context, 1);
    return failureNil<1>();
  }
  // The element is read at the old cursor and the cursor then moves on. The value stays in
  // m_arguments, so the reference still points at it and debugPrint can still show it.
  return m_arguments.at(tarvo::int_e<unsigned int>(static_cast<unsigned int>(m_consumed++)));
}

void CallContext::popArguments(uint64_t n) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(142);
  // All or nothing: when fewer than n remain, the cursor does not move.
  if (count() < n) [[unlikely]]
    return notEnough(m_context, n);
  m_consumed += n;
}

RTElement& CallContext::popArgumentAssert(Domain& domain) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(150, failureNil<2>());
  if (count() < 1) [[unlikely]] {
    notEnough(m_context, 1);
    return failureNil<2>();
  }
  // The cursor moves before the domain is tested, so a caller cannot pop the same argument again
  // as another domain. To look first without consuming, use assertArgumentDomain.
  RTElement& next = m_arguments.at(tarvo::int_e<unsigned int>(static_cast<unsigned int>(m_consumed++)));
  if (!next.matchDomain(domain)) [[unlikely]] {
    domainMismatch(m_context, domain, next);
    return failureNil<2>();
  }
  return next;
}

int64_t CallContext::popIntegerArgument() {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(165, 0);
  const RTElement& next = popArgumentAssert(D_Integers::instance());
  // After a failed pop, next refers to the placeholder NIL, so this barrier must come before the
  // conversion reads it.
  TARVO_BARRIER(167, 0);
  return D_Integers::getInt(next);
}

// The first barrier keeps an error from before the call from consuming an argument; the second
// keeps a failed pop from reaching a_str. The binary and UTF8 pops follow the same order.
tarvo::basic_string<char> CallContext::popStringArgument() {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(173, tarvo::basic_string<char>());
  const RTElement& next = popArgumentAssert(D_Strings::instance());
  TARVO_BARRIER(175, tarvo::basic_string<char>());
  return D_Strings::a_str(next);
}

tarvo::basic_string<unsigned char> CallContext::popBinaryArgument() {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(181, tarvo::basic_string<unsigned char>());
  const RTElement& next = popArgumentAssert(D_Binary::instance());
  TARVO_BARRIER(183, tarvo::basic_string<unsigned char>());
  return D_Binary::instance().c_bin(next);
}

tarvo::utf8_string CallContext::popUTF8Argument() {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(189, tarvo::utf8_string());
  const RTElement& next = popArgumentAssert(D_UTF8::instance());
  TARVO_BARRIER(191, tarvo::utf8_string());
  return D_UTF8::getUTF8(next);
}

void CallContext::assertArgumentDomain(int32_t i, Domain& domain) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(197);
  const RTElement& found = argument(i);
  // argument has already reported a missing position. Stopping here keeps its placeholder NIL from
  // being tested and reported a second time as a wrong domain.
  TARVO_BARRIER(199);
  if (!found.matchDomain(domain)) [[unlikely]]
    wrongDomainAt(m_context, i, domain, found);
}

void CallContext::assertArgumentIsContainerDomain(int32_t i) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(206);
  const RTElement& found = argument(i);
  TARVO_BARRIER(208);
  // Either domain is enough; the refusal needs both tests to fail.
  if (!found.matchDomain(D_Packets::instance()) && !found.matchDomain(D_ImmutableDictionary::instance())) [[unlikely]]
    notContainerAt(m_context, i, found);
}

void CallContext::assertArgumentTypeIntegerAtPos(int32_t i) { assertArgumentDomain(i, D_Integers::instance()); }
void CallContext::assertArgumentTypeStringAtPos(int32_t i) { assertArgumentDomain(i, D_Strings::instance()); }

RTElement CallContext::solveReduction() {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(218, RTElement());
  // Must live as long as the loop, since the steps below are charged to the budget it arms when no
  // evaluation is in progress.
  EvaluationRun run;
  EvaluationLimits& limits = EvaluationLimits::instance();
  // Nothing in the loop moves the cursor; that is left to the domain's step. A step that consumes
  // nothing is simply repeated, and the step budget is what ends such a run. With no arguments
  // left at entry, the producer is returned without a charge.
  while (!isSolved()) {
    // Charged before the producer is looked at, so an exhausted budget is reported even when the
    // producer is NIL.
    if (!limits.charge()) [[unlikely]] {
      outOfSteps(m_context);
      return RTElement();
    }
    if (m_producer.isNil()) [[unlikely]] {
      nilProducer(m_context, m_consumed);
      return RTElement();
    }
    Domain* domain = m_producer.getDomain();
    // Stops before domain is dereferenced if getDomain left an error pending.
    TARVO_BARRIER(231, RTElement());
    // The step works on this same context: it may pop some of the arguments and set a new
    // producer, which the next round then applies to the rest.
    domain->evaluateReduction(*this);
    // Tests the flag directly, since a barrier would add its own entry to the error stack.
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      return RTElement();  // flow control from a called function passes on untouched
  }
  return m_producer;
}

const char* CallContext::debugPrint() {
  static char buffer[20000];
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(242, "");
  std::string text = "PRODUCER/RESULT: ";
  appendRendering(text, m_producer);
  text += '\n';
  const uint64_t n = m_arguments.size().v();
  for (uint64_t i = 0; i < n; ++i) {
    // The arrow marks the argument at the cursor. Consumed arguments are listed as well, with
    // blanks, and once all are consumed no line has an arrow.
    text += i == m_consumed ? "--> " : "    ";
    text += "ARG ";
    appendRendering(text, m_arguments.at(tarvo::int_e<unsigned int>(static_cast<unsigned int>(i))));
    text += '\n';
  }
  appendRendering(text, m_product);
  // If a rendering above left an error pending, the partial text is dropped and the empty text
  // returned.
  TARVO_BARRIER(254, "");
  // One byte is held back for the terminator written below.
  const size_t length = text.size() < sizeof buffer - 1 ? text.size() : sizeof buffer - 1;
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return buffer;
}
