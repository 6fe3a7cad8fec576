#pragma once
// Test support: evaluation units built from hand-made trees, with their code hash computed,
// their unit-file bytes and their files as EvalUnit::save writes them.

#include <string>
#include <vector>

#include "eval/eval_unit.h"
#include "general/containers/tarvo_istream_memory.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "general/hex.h"
#include "support/tree_builder.h"

namespace units {

// A unit named name over root, its stored hash the tree's code hash.
inline tarvo::Handle<EvalUnit> make(const std::string& name, const tarvo::Handle<EvalNode>& root) {
  tarvo::Handle<EvalUnit> unit = tree::make<EvalUnit>();
  unit->name = tree::text(name);
  unit->root = root;
  unit->hash = unit->computeHash();
  return unit;
}

inline void addSubUnit(EvalUnit& parent, const std::string& key, const tarvo::Handle<EvalUnit>& sub) {
  parent.subUnits.at(tree::text(key)) = sub;
}

// The unit file's bytes (empty after a failure, which stays pending).
inline std::vector<unsigned char> bytesOf(const EvalUnit& unit) {
  tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
  unit.saveToStream(out);
  if (FlagStack::instance().m_errorPending) return {};
  std::vector<unsigned char> bytes(out.size().v());
  out.dump(bytes.data());
  return bytes;
}

// The file EvalUnit::save writes into directory: its path, empty after a failure, which
// stays pending.
inline std::string save(const EvalUnit& unit, const std::string& directory) {
  unit.save(tree::text(directory));
  if (FlagStack::instance().m_errorPending) return {};
  const tarvo::basic_string<char> hex = HexPrint(unit.hash.data(), HashCode::kDigestSize);
  return directory + "/" + std::string(hex.raw_data(), hex.length().v()) + ".vorno";
}

// The unit read from bytes, registered when registering; empty after a failure, which stays
// pending.
inline tarvo::Handle<EvalUnit> readUnit(const std::vector<unsigned char>& bytes, bool registering = false) {
  tarvo::istream_memory<unsigned char> in(bytes.data(), tarvo::int_e<unsigned int>(static_cast<unsigned>(bytes.size())),
                                          tarvo::allocator());
  tarvo::Handle<EvalUnit> unit = tree::make<EvalUnit>();
  const bool ok = registering ? unit->loadFromStream(in) : unit->readFromStream(in);
  return ok ? unit : tarvo::Handle<EvalUnit>();
}
inline tarvo::Handle<EvalUnit> loadUnit(const std::vector<unsigned char>& bytes) { return readUnit(bytes, true); }

// The unit saved and loaded, so registered; empty after a failure, which stays pending.
inline tarvo::Handle<EvalUnit> load(const tarvo::Handle<EvalUnit>& unit) { return loadUnit(bytesOf(*unit)); }

}  // namespace units
