/*
 * Moves compiled units between memory and their binary form, and registers loaded ones so that
 * packets can run them. Reading fills a unit's name, sub-units, code tree and stored hash;
 * registration then checks the tree, hashes it again and accepts the unit only if both digests
 * agree, before descending into the sub-units. The registry maps are shared by the whole process,
 * and running a packet looks its code up there by hash. Errors are left pending, and the barriers
 * between steps keep later steps from working on half-made results.
 */
#include "eval/eval_unit.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "eval/eval_context.h"
#include "eval/packet.h"
#include "eval/stream_configurations.h"
#include "eval/tree/tree_stream.h"
#include "eval/tree_evaluator.h"
#include "eval/unit_check.h"
#include "general/containers/tarvo_istream_file.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "general/error_stack.h"
#include "general/log_accumulator.h"
#include "general/hex.h"
#include "general/member_pack.h"
#include "general/serialization/s_container_stream.h"
#include "general/serialization/s_core_hashing.h"
#include "general/serialization/s_core_safebinary.h"
#include "general/serialization/s_string_stream.h"
#include "general/shown_value.h"

namespace {

// A unit's name comes from the bytes or the caller that named it: escaped, so that it can
// start no line of its own in a message.
std::string shownName(const tarvo::basic_string<char>& name) {
  return escapedText(std::string_view(name.raw_data(), name.length().v()));
}

// Sub-units nest no deeper than this: registration walks them natively.
constexpr int kMaxUnitNesting = 64;

// The null check matters for a string without storage: std::string must not be built from a null
// pointer.
std::string text(const tarvo::basic_string<char>& s) { return std::string(s.raw_data() ? s.raw_data() : "", s.length().v()); }

tarvo::basic_string<char> hexOf(const HashCode& code) { return HexPrint(code.data(), HashCode::kDigestSize); }

// Only builds the text and signals nothing: runMainQuiet hands failures back as its return value.
[[gnu::cold, gnu::noinline]] tarvo::basic_string<char> notFound(const HashCode& code) {
  const tarvo::basic_string<char> hex = hexOf(code);
  const std::string text =
      "Eval unit with hash " + std::string(hex.raw_data(), hex.length().v()) + " was not found";
  return tarvo::basic_string<char>(text, tarvo::allocator());
}

// Replaces the file stream's own report, if any.
[[gnu::cold, gnu::noinline]] HashCode openFailed(const tarvo::basic_string<char>& path) {
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 44, "Failed to open file ", path);
  return HashCode::MissingHash0;
}

}  // namespace

EvalUnit::EvalUnit() : hash(HashCode::MissingHash0) {}

// The tree first, then the sub-units (declared before it).
EvalUnit::~EvalUnit() { root = tarvo::Handle<EvalNode>(); }

// One body serves writing, hashing and reading, so the member order cannot differ between them.
// The order and the keyword numbers are the file format: changing either makes existing unit files
// unreadable. The barrier after each member stops at the first failure, leaving the rest of a unit
// being read as it was.
template <typename S, typename U>
static void streamUnit(S& streamer, U& unit) {
  using member_pack_detail::memberKeyword;
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(59);
  PushGuard<S> members(streamer, kw::get(kw::Members), true);
  TARVO_BARRIER(61);
  streamer.template process<tarvo::basic_string<char>>(unit.name, memberKeyword(0), false);
  TARVO_BARRIER(63);
  streamer.template process<EvalUnit::SubUnits>(unit.subUnits, memberKeyword(1), false);
  TARVO_BARRIER(65);
  streamer.template process<tarvo::Handle<EvalNode>>(unit.root, memberKeyword(2), false);
  TARVO_BARRIER(67);
  streamer.template process<HashCode>(unit.hash, memberKeyword(3), false);
}

template <typename S>
void EvalUnit::doStream(S& streamer) const {
  static_assert(!S::kReading, "a reader fills the unit");
  streamUnit(streamer, *this);
}
template <typename S>
void EvalUnit::doStream(S& streamer) {
  streamUnit(streamer, *this);
}

bool EvalUnit::writeRecords(tarvo::basic_ostream<unsigned char, tarvo::int_e<unsigned int>>& out) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(83, false);
  BinaryWriterCore core(out);
  core.init();
  TARVO_BARRIER(86, false);
  {
    stream_configurations::CodeWriter streamer(core);
    streamer.process(*this, kw::get(kw::Top), false);
  }
  TARVO_BARRIER(91, false);
  core.flush();
  TARVO_BARRIER(93, false);
  // Both are asked because a write can fail without an error pending; the callers turn a plain
  // false into their own message.
  return core.good() && out.good();
}

void EvalUnit::saveToStream(tarvo::basic_ostream<unsigned char, tarvo::int_e<unsigned int>>& out) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(99);
  const bool good = writeRecords(out);
  TARVO_BARRIER(101);
  if (!good) [[unlikely]]
    ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 103,
                                                   "Failed to stream serialized binary data to output stream");
}

void EvalUnit::save(const tarvo::basic_string<char>& directory) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(109);
  const tarvo::basic_string<char> hex = hexOf(hash);
  const std::string fileName = std::string(hex.raw_data(), hex.length().v()) + ".vorno";
  const std::string path = text(directory) + "/" + fileName;
  // Opening comes first and truncates, so an earlier file of the same name loses its content even
  // when streaming fails afterwards. A failed open is not reported yet: it surfaces below through
  // the null check.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  // The records are collected in memory, so the file receives either the bytes of a complete run
  // or none from a failed one.
  tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
  const bool good = writeRecords(out);
  // Tested by hand instead of with a barrier, because the log has to be printed and the file
  // closed before returning.
  if (FlagStack::instance().m_errorPending) [[unlikely]] {
    ErrorStack::instance().addNote(TARVO_FILE, 117, "Caught(all) here");
    const std::string_view log = LogAccumulator::current().text();
    std::cerr.write(log.data(), static_cast<std::streamsize>(log.size())) << '\n';
    if (file != nullptr) std::fclose(file);
    return;
  }
  bool written = good && file != nullptr;
  if (written) {
    std::vector<unsigned char> bytes(out.size().v());
    out.dump(bytes.data());
    written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  }
  // Closing flushes the C library's buffer, so a full disk may show up only here, after fwrite has
  // reported every byte as taken. The file is closed whether or not the write succeeded.
  if (file != nullptr && std::fclose(file) != 0) written = false;
  if (!written) [[unlikely]] {
    ErrorStack::instance().signalError<CEvalError>(
        TARVO_FILE, 132, "Failed to stream serialized binary data to output file ", fileName.c_str());
    return;
  }
  std::cout << "SAVED TO FILE: <" << fileName << ">" << std::endl;
}

bool EvalUnit::readRecords(tarvo::basic_istream<unsigned char, tarvo::int_e<unsigned int>>& in) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(140, false);
  BinaryReaderCore core(in);
  TARVO_BARRIER(142, false);
  {
    stream_configurations::CodeReader streamer(core);
    streamer.process(*this, kw::get(kw::Top), false);
  }
  TARVO_BARRIER(147, false);
  core.finalize();
  TARVO_BARRIER(149, false);
  // Read only after finalize(), so that a problem found while finishing the stream counts too.
  return in.good() && core.good();
}

bool EvalUnit::readFromStream(tarvo::basic_istream<unsigned char, tarvo::int_e<unsigned int>>& in) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(155, false);
  if (!in.good()) [[unlikely]] {
    ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 157, "Failed to read input stream");
    return false;
  }
  const bool good = readRecords(in);
  TARVO_BARRIER(161, false);
  if (!good) [[unlikely]] {
    ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 163, "Failed to input-stream EvalUnit");
    return false;
  }
  return true;
}

bool EvalUnit::loadFromStream(tarvo::basic_istream<unsigned char, tarvo::int_e<unsigned int>>& in) {
  FlagStack::FlagStackGuard scope;
  // No barrier is needed above: with an error already pending, readFromStream returns false by its
  // own.
  if (!readFromStream(in)) return false;
  // The registry keeps handles to this very object, not a copy, so the unit must be one whose
  // lifetime is governed by its reference count.
  tarvo::Handle<EvalUnit> self(this);
  EvaluationUnitManager::instance().insertLoadedUnitAndAllSubunits(self);
  // Registration returns nothing; a refusal, of this unit or of a sub-unit, shows only as a
  // pending error.
  return !FlagStack::instance().m_errorPending;
}

HashCode EvalUnit::load(const tarvo::basic_string<char>& path) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(179, HashCode::MissingHash0);
  const std::string name = text(path);
  bool good = false;
  {
    tarvo::istream_file<> in(name.c_str(), tarvo::allocator());
    if (!in.good()) [[unlikely]] {
      return openFailed(path);
    }
    // Calls readRecords directly, not readFromStream, so that the failure message below can name
    // the path.
    good = readRecords(in);
  }
  TARVO_BARRIER(189, HashCode::MissingHash0);
  if (!good) [[unlikely]] {
    ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 191, "Failed to input-stream EvalUnit from: ",
                                                   path);
    return HashCode::MissingHash0;
  }
  tarvo::Handle<EvalUnit> self(this);
  EvaluationUnitManager::instance().insertLoadedUnitAndAllSubunits(self);
  TARVO_BARRIER(197, HashCode::MissingHash0);
  // This is the stored digest; registration has just found it equal to the computed one.
  return hash;
}

// Streams the root alone into the hasher. The unit's name, its sub-units and the stored hash do
// not enter the digest, so renaming a unit keeps its hash, and units with equal trees share one
// entry in the hash map.
HashCode EvalUnit::computeHash() const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(203, HashCode::MissingHash0);
  if (!root) [[unlikely]] {
    ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 205, "Eval unit ", shownName(name).c_str(), " has no root node");
    return HashCode::MissingHash0;
  }
  HasherCore core(Version1::V, DefaultHashType::instance(), HashGeneratorType::Normal);
  {
    stream_configurations::Hasher streamer(core);
    streamer.process<EvalNode>(*root, kw::get(kw::Top), false);
  }
  TARVO_BARRIER(213, HashCode::MissingHash0);
  return core.result();
}

// On the process-wide allocator: no allocator scope of the first caller owns the maps.
EvaluationUnitManager::EvaluationUnitManager()
    : m_byName(tarvo::allocator(tarvo::AllocatorStack::processWide())),
      m_byHash(tarvo::allocator(tarvo::AllocatorStack::processWide())) {}

EvaluationUnitManager& EvaluationUnitManager::instance() {
  static EvaluationUnitManager manager;
  return manager;
}

void EvaluationUnitManager::insertLoadedUnitAndAllSubunits(const tarvo::Handle<EvalUnit>& unit) {
  insertOne(unit, 0);
}

// Checks one unit, enters it in both maps, then recurses. The parent goes in before its sub-units,
// so one refused further down leaves the parent and the siblings handled earlier registered, while
// the barrier in the loop skips the remaining ones.
void EvaluationUnitManager::insertOne(const tarvo::Handle<EvalUnit>& unit, int depth) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(233);
  // The outermost unit has depth 0, so depth 64 still passes and 65 is refused: a chain may hold
  // 65 units in all.
  if (depth > kMaxUnitNesting) [[unlikely]] {
    ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 235, "Eval unit ", shownName(unit->name).c_str(),
                                                   " nests sub-units deeper than ", kMaxUnitNesting);
    return;
  }
  // Structure before hashing: a malformed body must never reach the code registrar.
  if (!unit->root) [[unlikely]] {
    ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 241, "Eval unit ", shownName(unit->name).c_str(), " has no root node");
    return;
  }
  if (!unit_check::checkUnit(*unit)) return;
  const HashCode computed = unit->computeHash();
  // A failed hashing run refuses the unit with its own error: nothing is compared.
  TARVO_BARRIER(247);
  if (!(computed == unit->hash)) [[unlikely]] {
    ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 249, "Hash code mismatch in loaded eval unit ",
                                                   shownName(unit->name).c_str(), " expected ", hexOf(unit->hash), " got ",
                                                   hexOf(computed));
    return;
  }
  // Creates the entry for a new name or replaces the handle under a known one. With a repeated
  // name the unit registered last wins, which is the order lastNamed reproduces.
  m_byName.at(unit->name) = unit;
  TARVO_BARRIER(255);
  m_byHash.at(unit->hash) = unit;
  TARVO_BARRIER(257);
  for (const auto& entry : unit->subUnits) {
    insertOne(entry.value, depth + 1);
    TARVO_BARRIER(260);
  }
}

tarvo::Handle<EvalUnit> EvaluationUnitManager::getUnit(const tarvo::basic_string<char>& name) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(266, tarvo::Handle<EvalUnit>());
  auto found = m_byName.find(name);
  if (found == m_byName.end()) [[unlikely]] {
    ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 269, "Eval unit name ", shownName(name).c_str(), " was not found");
    return tarvo::Handle<EvalUnit>();
  }
  return found->value;
}

// Has no barrier, so the lookup also works while an error is pending; a miss is an empty handle
// and signals nothing.
tarvo::Handle<EvalUnit> EvaluationUnitManager::findByHash(const HashCode& hash) const {
  auto found = m_byHash.find(hash);
  return found == m_byHash.end() ? tarvo::Handle<EvalUnit>() : found->value;
}

namespace {
// The last unit named name in registration order (the unit, then its sub-units in key order,
// depth first) below unit, or found as it was. Registered units nest no deeper than
// kMaxUnitNesting, so the recursion is bounded.
void lastNamed(const tarvo::Handle<EvalUnit>& unit, const tarvo::basic_string<char>& name, int depth,
               tarvo::Handle<EvalUnit>& found) {
  if (!unit || depth > kMaxUnitNesting) return;
  // Overwrites instead of stopping at the first match. If a unit "a" holds sub-units under keys
  // "x" and "y", both named "b", a search for "b" ends with the one under "y", as registration
  // would.
  if (unit->name == name) found = unit;
  for (const auto& entry : unit->subUnits) lastNamed(entry.value, name, depth + 1, found);
}
}  // namespace

tarvo::Handle<EvalUnit> EvaluationUnitManager::getUnitFor(const HashCode& owner,
                                                          const tarvo::basic_string<char>& name) const {
  tarvo::Handle<EvalUnit> found;
  // An owner that is not registered gives an empty handle, which lastNamed ignores, so the search
  // falls through to the process-wide names.
  lastNamed(findByHash(owner), name, 0, found);
  return found ? found : getUnit(name);
}

tarvo::basic_string<char> EvaluationUnitManager::runMainQuiet(Packet& packet, RTElement& result) {
  // The local handle keeps the unit and its tree alive through the evaluation, even if its
  // registry entry is replaced meanwhile.
  const tarvo::Handle<EvalUnit> unit = findByHash(packet.CodeID);
  if (!unit) [[unlikely]]
    return notFound(packet.CodeID);
  EvalContext context(packet, true);
  return TreeEvaluator::evaluateQuiet(context, unit->root, result);
}
