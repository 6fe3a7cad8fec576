/*
 * Runs a block's items in order and keeps the latest value, and prints the block with one item per
 * line.
 */
#include "eval/tree/sequence.h"

#include "general/error_stack.h"

RTElement EN_Sequence::EvaluateImpl(EvalContext& context) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(7, RTElement());
  const auto& list = items();
  const unsigned n = list.size().v();
  RTElement last;
  for (unsigned i = 0; i < n; ++i) {
    const EvalNode* item = list.at(tarvo::int_e<unsigned int>(i)).get();
    // Leaves last untouched, so a, empty entry, b, empty entry yields the value of b.
    if (item == nullptr) continue;
    last = item->Evaluate(context);
    TARVO_BARRIER(15, RTElement());
  }
  return last;
}

void EN_Sequence::Print(PrintStream& out, bool top) const {
  if (!top) out << "{";
  {
    // Scoped to the items, so the indentation is restored before the closing brace is written.
    IndentationGuard deeper;
    const auto& list = items();
    const unsigned n = list.size().v();
    for (unsigned i = 0; i < n; ++i) {
      const EvalNode* item = list.at(tarvo::int_e<unsigned int>(i)).get();
      PrintStream& line = (i == 0 && top) ? Printable::empty(out) : Printable::new_line(out);
      PrintChild(line, item);
      if (item == nullptr || !item->IsCommandSequence()) out << ".";
    }
  }
  out.put('\n');
  Printable::empty(out);
  if (!top) out << "}";
}
