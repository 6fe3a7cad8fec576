/*
 * Gives a value that has no record its text, stores it under its global in a packet and enters its
 * name in a symbol table. All three paths read one set of static strings, bound through m_texts at
 * construction, and that set is what differs between the domains.
 */
#include "domains/intrinsic.h"

#include "eval/data_element.h"
#include "eval/eval_context.h"
#include "eval/packet.h"

namespace intrinsic_detail {

tarvo::basic_string<char> Base::Visualize(const RTElement&, bool) {
  return tarvo::basic_string<char>(m_texts.rendering,
                                   tarvo::int_e<unsigned int>(static_cast<unsigned int>(std::strlen(m_texts.rendering))),
                                   tarvo::allocator());
}

void Base::SetupReductionTable(EvalContext& context) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(17);
  const tarvo::basic_string<char> global(
      m_texts.global, tarvo::int_e<unsigned int>(static_cast<unsigned int>(std::strlen(m_texts.global))),
      tarvo::allocator());
  TARVO_BARRIER(21);
  // The element is built from the domain alone, as there is no record to fill.
  context.packet().updateGlobal(global, RTElement(*this));
}

void Base::SetupSymbolTable(ISymbolTableInterface& table) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(27);
  const tarvo::basic_string<char> name(
      m_texts.name, tarvo::int_e<unsigned int>(static_cast<unsigned int>(std::strlen(m_texts.name))), tarvo::allocator());
  TARVO_BARRIER(30);
  table.enterSymbol(name, SourceLocation(), 0, RTElement());
}

}  // namespace intrinsic_detail
