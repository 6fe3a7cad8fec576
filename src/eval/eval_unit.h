#pragma once
// EvalUnit: one compiled module of vorn code as it arrives in a unit file: a name, the
// units it contains by key, the root of its code tree and the code hash stored with it.
// The file is one code stream whose Top is the unit record (docs/unit_format.md):
//   Member[0] name, Member[1] sub-units (Size, then Key and Value per entry, in key order,
//   each Value a unit pointer record), Member[2] the root's node record, Member[3] the hash.
//
// EvaluationUnitManager: the process-wide registry of loaded units, by name and by code
// hash. Registering a unit hashes its tree afresh (function bodies enter the code
// registrar on the way), refuses it when that digest differs from the stored one, then
// registers its sub-units in key order, depth first. Entries are replaced, never removed.

#include "eval/data_element.h"
#include "eval/tree/node.h"
#include "general/containers/refcounted.h"
#include "general/containers/tarvo_istream.h"
#include "general/containers/tarvo_map_impl.h"
#include "general/containers/tarvo_ostream.h"
#include "general/containers/tarvo_string_impl.h"
#include "general/crypto_hash.h"

class Packet;

class EvalUnit : public tarvo::RefCountableDecorator<EvalUnit> {
 public:
  using SubUnits = tarvo::map<tarvo::basic_string<char>, tarvo::Handle<EvalUnit>>;

  // Empty name and map, no root, the missing hash.
  EvalUnit();
  ~EvalUnit() override;

  // Writes the unit file to directory + "/" + the stored digest in 64 upper-case hex digits
  // + ".vorno", truncating the file first, then prints "SAVED TO FILE: <" name ">". A unit
  // that fails to stream: the note "Caught(all) here", the whole log on standard error, the
  // error pending and the file left empty. A file that cannot be written: "Failed to stream
  // serialized binary data to output file " + the file name.
  void save(const tarvo::basic_string<char>& directory) const;
  // The unit file's bytes, appended to out. Failures stay pending (nothing useful in out).
  void saveToStream(tarvo::basic_ostream<unsigned char, tarvo::int_e<unsigned int>>& out) const;
  // Fills this new unit from the unit file at path and registers it; its hash, or
  // MissingHash0 with the error pending. "Failed to open file " + path for a file that does
  // not open; "Failed to input-stream EvalUnit from: " + path for one failing after reading.
  HashCode load(const tarvo::basic_string<char>& path);
  // Fills this new unit from the unit file in the stream and registers it. True on success.
  // "Failed to read input stream" for a stream that is not good on entry; stream failures of
  // the records; "Failed to input-stream EvalUnit" for a stream failed after reading.
  bool loadFromStream(tarvo::basic_istream<unsigned char, tarvo::int_e<unsigned int>>& in);
  // Only reads the unit file, registering nothing.
  bool readFromStream(tarvo::basic_istream<unsigned char, tarvo::int_e<unsigned int>>& in);

  // The code hash of the root's tree under the default hash type; function bodies below the
  // root are told their digests. MissingHash0 with the error pending on failure, and
  // "Eval unit " name " has no root node" for an empty root.
  HashCode computeHash() const;

  // Stream description: the four members under Top or a PtrObject.
  template <typename S>
  void doStream(S& streamer) const;
  template <typename S>
  void doStream(S& streamer);

  tarvo::basic_string<char> name;
  SubUnits subUnits;
  tarvo::Handle<EvalNode> root;
  HashCode hash;

 private:
  // The file's records into out, levels closed: false with the error pending when a record
  // failed; otherwise whether the core and out stayed good.
  bool writeRecords(tarvo::basic_ostream<unsigned char, tarvo::int_e<unsigned int>>& out) const;
  // Reads the records from in, levels closed: false with the error pending when a record
  // failed; otherwise whether the core and in stayed good.
  bool readRecords(tarvo::basic_istream<unsigned char, tarvo::int_e<unsigned int>>& in);
};

class EvaluationUnitManager {
 public:
  static EvaluationUnitManager& instance();

  // Hashes unit's tree, refuses a mismatch ("Hash code mismatch in loaded eval unit " name
  // " expected " stored " got " computed, upper-case hex), then registers the unit under its
  // name and stored hash and its sub-units the same way, in key order, depth first. Nothing
  // of a unit is compared or registered while an error is pending.
  void insertLoadedUnitAndAllSubunits(const tarvo::Handle<EvalUnit>& unit);

  // The unit registered under name; "Eval unit name " name " was not found" otherwise.
  tarvo::Handle<EvalUnit> getUnit(const tarvo::basic_string<char>& name) const;
  // The unit registered under hash's digest, or an empty handle. Never fails.
  tarvo::Handle<EvalUnit> findByHash(const HashCode& hash) const;
  // The unit named name as code running under owner (a packet's CodeID) sees it: among the
  // unit registered under owner and its sub-units, the one registration met last; only when
  // none is named so, getUnit(name). A packet's nested code so never depends on which
  // program of that name the process loaded last.
  tarvo::Handle<EvalUnit> getUnitFor(const HashCode& owner, const tarvo::basic_string<char>& name) const;

  // Evaluates, quietly, the root of the unit registered under the packet's CodeID on a
  // context forbidding non-deterministic functions: empty text on success, the failure text
  // otherwise ("Eval unit with hash " hex " was not found" when none is registered). A by-hash
  // lookup, so a packet always runs the code it names.
  tarvo::basic_string<char> runMainQuiet(Packet& packet, RTElement& result);

 private:
  EvaluationUnitManager();
  void insertOne(const tarvo::Handle<EvalUnit>& unit, int depth);

  tarvo::map<tarvo::basic_string<char>, tarvo::Handle<EvalUnit>> m_byName;
  tarvo::map<HashCode, tarvo::Handle<EvalUnit>> m_byHash;
};
