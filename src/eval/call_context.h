#pragma once
// CallContext: one application of a value to arguments (a call, an index, a built-in
// function's invocation, a transaction's entry point). It holds the producer (the value
// being applied, replaced by every step's result, so it is also the result), all arguments
// with a cursor of those consumed, and a second value slot, the product, which it never
// interprets. Built-in functions pop their arguments here; a domain's evaluateReduction
// performs one step with it; solveReduction runs the steps until no argument is left.
//
// Every operation but the constructors and the plain accessors follows the barrier form of
// error_stack.h. Reference results of failing calls point at a NIL of the operation's own,
// reset on every failure: test the error flag before using one. Later domains add their
// typed pops beside popIntegerArgument.

#include <cstdint>

#include "eval/data_element.h"
#include "eval/eval_context.h"
#include "general/containers/tarvo_vector_impl.h"

class CallContext {
 public:
  // No arguments, product NIL.
  CallContext(EvalContext& context, RTElement producer);
  CallContext(EvalContext& context, RTElement producer, RTElementVector arguments, RTElement product);
  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;

  EvalContext& context() const { return m_context; }
  RTElement& producer() { return m_producer; }
  RTElement& result() { return m_producer; }
  RTElement& product() { return m_product; }
  void setProducer(const RTElement& value);
  void setResult(const RTElement& value) { setProducer(value); }
  void setProduct(const RTElement& value);

  // The host applies values itself (a function by name or value, a value's reduction):
  // dispatch then refuses the built-in functions only a grab may reach.
  void markHostCall() { m_hostCall = true; }
  bool hostCall() const { return m_hostCall; }

  bool isSolved() const { return m_consumed == m_arguments.size().v(); }
  // Arguments not yet consumed.
  uint64_t count() const { return m_arguments.size().v() - m_consumed; }
  // Appends after every other argument.
  void pushArgument(RTElement value);

  // The argument i places after the cursor. "No argument at index " + i (at the innermost
  // call location) when there is none.
  RTElement& argument(int32_t i);
  // "Not enough parameters, must be " + n (at the node location) when fewer than n remain.
  void assertArgumentCount(int32_t n);
  // The next argument, consumed; the count check first, which consumes nothing on failure.
  RTElement& popArgument();
  // Consumes n arguments after the count check.
  void popArguments(uint64_t n);
  // The next argument, consumed, which must be of domain: otherwise (the argument stays
  // consumed) "Parameter domain mismatch, expected " + name + " but found " + its name.
  RTElement& popArgumentAssert(Domain& domain);
  // popArgumentAssert with INTEGER; 0 on failure.
  int64_t popIntegerArgument();
  // popArgumentAssert with STRING: its string, sharing the buffer; the empty string on
  // failure.
  tarvo::basic_string<char> popStringArgument();
  // popArgumentAssert with BINARY: its bytes, sharing the buffer; empty on failure.
  tarvo::basic_string<unsigned char> popBinaryArgument();
  // popArgumentAssert with UTF8: its text, sharing the buffer; the empty text on failure.
  tarvo::utf8_string popUTF8Argument();
  // Argument i must be of domain: "Parameter #" + (i + 1) + " must be of domain " + name +
  // " but found " + its name + " instead (argument value is " + shownInMessage(value) + ")". Consumes
  // nothing.
  void assertArgumentDomain(int32_t i, Domain& domain);
  void assertArgumentTypeIntegerAtPos(int32_t i);
  void assertArgumentTypeStringAtPos(int32_t i);
  // Argument i must be a PACKET or an IMMUTABLE_DICTIONARY: "Parameter #" + (i + 1) + " must
  // be a container, but found " + its domain name + " instead (" + shownInMessage(value) + ")".
  void assertArgumentIsContainerDomain(int32_t i);

  // Runs the producer's domain's evaluateReduction until every argument is consumed and
  // returns the final producer. A NIL producer with arguments left: "(At argument " +
  // consumed + ") Encountered NIL as producer in reduction" (at the innermost call
  // location). NIL after any failure, with the producer and cursor as the failed step left
  // them.
  // Each step is charged against the evaluation's step budget (general/run_budget.h): past it,
  // "Evaluation step limit exceeded" at the node location. A reduction entered while no
  // evaluation is in progress arms the budget.
  RTElement solveReduction();

  // A text for debugging: "PRODUCER/RESULT: " + producer, then per argument "--> " (the
  // next one to consume) or four blanks, "ARG " + the argument, then the product with no
  // label, each rendered plainly. Lines end in a newline, the last one does not. The text
  // lives in one process-wide buffer of 20000 bytes (cut to 19999 characters), overwritten
  // by the next call; the empty text when entered with an error pending.
  const char* debugPrint();

 private:
  EvalContext& m_context;
  RTElement m_producer;
  RTElementVector m_arguments;
  RTElement m_product;
  uint64_t m_consumed;
  bool m_hostCall = false;
};
