#include "eval/transaction.h"

#include <cstring>

namespace {

bool isInitName(const tarvo::basic_string<char>& name) {
  constexpr char kInit[] = "__init";
  constexpr unsigned kLength = sizeof kInit - 1;
  return name.length().v() == kLength && std::memcmp(name.raw_data(), kInit, kLength) == 0;
}

}  // namespace

Transaction::Transaction(const tarvo::basic_string<char>& name, const RTElement& entryPoint, bool readOnly)
    : Name(name), EntryPoint(entryPoint), ReadOnly(readOnly), Kind(isInitName(name) ? Initialization : Ordinary) {}

Transaction::Transaction(const Transaction& other)
    : tarvo::RefCountableDecorator<Transaction>(),
      Name(other.Name),
      EntryPoint(other.EntryPoint),
      ReadOnly(other.ReadOnly),
      Kind(other.Kind),
      InvocationCount(other.InvocationCount) {}

tarvo::Handle<Transaction> Transaction::clone() const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(tarvo::Handle<Transaction>());
  Transaction* copy = tarvo::allocator()->allocate_and_construct<Transaction>(1, *this);
  TARVO_BARRIER(tarvo::Handle<Transaction>());
  return tarvo::Handle<Transaction>(copy);
}
