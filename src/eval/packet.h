#pragma once
// Packet: the whole state of one program instance: its series, the code it runs, its
// globals, its deterministic generator, its test-mode and secure marks and its content
// hash, plus the entropy of the operation running on it. Reference-counted, held by
// tarvo::Handle<Packet>; every change happens on a copy, unsealed, changed and sealed again.
//
// Byte and hashing forms: packet_stream.h, docs/packet_byte_form.md.
//
// Randomness (PacketRandomness): nextBytes draws from the generator; useEntropy draws the
// same stream for key material, and only when entropy was loaded for the current operation
// and was either supplied by the caller or the packet was made in test mode.

#include <cstdint>

#include "domains/vorn_time.h"
#include "eval/data_element.h"
#include "eval/data_element_stream.h"
#include "general/merkle_set_string.h"
#include "eval/packet_randomness.h"
#include "eval/random_generator.h"
#include "eval/transaction.h"
#include "general/containers/refcounted.h"
#include "general/crypto_hash.h"
#include "general/global_id.h"

class EvalContext;

class Packet : public tarvo::RefCountableDecorator<Packet>, public PacketRandomness {
 public:
  static constexpr uint64_t kEntropySize = 256;

  // An empty packet for the byte-form reader, which fills every persistent field: series
  // and code the missing hash, seed the null indicator, secure, open, no entropy.
  Packet();
  // A new program instance: SeriesID := BLAKE2b-256 of series, seed := SeriesID, the
  // process test mode recorded, then initEntropyBuffer(entropy), whose failure stays
  // pending for the caller (who then discards the packet).
  Packet(const GlobalID& series, const HashCode& code, CarryEntropy& entropy, bool secure);
  // The copy a transaction works on: series, code, globals, generator, marks, hash and seal.
  // Its generator starts a fresh block; it starts with no entropy.
  Packet(const Packet& other);
  Packet& operator=(const Packet&) = delete;
  // Wipes the entropy and returns the transaction time to its allocator.
  ~Packet() override;

  // ---- globals ---------------------------------------------------------------------------

  // True with out set to the value stored under name; false, out untouched, when there is
  // none (or on failure, error pending).
  bool lookupGlobal(const tarvo::basic_string<char>& name, RTElement& out) const;
  // The value under name, NIL when there is none.
  RTElement lookupGlobal(const tarvo::basic_string<char>& name) const;
  // Stores value under name, replacing what was there. On failure (a name with a zero
  // byte, the empty name, memory) the globals stay as they were, error pending.
  void updateGlobal(const tarvo::basic_string<char>& name, const RTElement& value);

  // ---- transactions ----------------------------------------------------------------------

  // The transaction stored under name; null when there is none.
  tarvo::Handle<Transaction> findTransaction(const tarvo::basic_string<char>& name) const;
  // Stores transaction under name. A name already defined: "Redefinition of transaction "
  // + name, the set unchanged.
  void defineTransaction(const tarvo::basic_string<char>& name, const tarvo::Handle<Transaction>& transaction);

  // ---- transaction requests (on an unsealed copy) ----------------------------------------

  // Calls the code's decoder "::__t_wrapper::process_transaction_envelope" on envelope and
  // reads from its result "is_signed", "is_encrypted", "has_envelope" (each TRUE or not),
  // "decoded_envelope" and "decoded_message", whose "name" and "targ" select the
  // transaction and its argument. Outputs written in that order; false, error pending, on
  // failure.
  bool processTransactionEnvelope(EvalContext& context, const RTElement& envelope, tarvo::basic_string<char>& name,
                                  RTElement& argument, RTElement& decoded, bool& isSigned, bool& isEncrypted,
                                  bool& hasEnvelope);
  // A request from the host: the envelope walked as every value entering a packet is
  // (admitTransactionParameter), entropy and time loaded, the envelope decoded, the named
  // transaction ("Transaction \"<name>\" is not valid for this container" when absent)
  // run on a clone (origin "user" without an envelope, else "external"), the clone stored
  // back. readOnly tells the caller to discard this copy. False, error pending, on failure.
  bool executeTransactionExternal(const RTElement& envelope, RTElement& result, CarryEntropy& entropy,
                                  const CarryTime& time, bool& readOnly);
  // A request from running code: the envelope walked (admitTransactionParameter) and
  // decoded before entropy and time are loaded, then the named transaction ("Not found
  // transaction name STRING of <n> bytes") run with origin
  // "local" and the packet-boundary checks.
  bool executeTransactionInternal(const RTElement& envelope, RTElement& result, CarryEntropy& entropy,
                                  const CarryTime& time, bool& readOnly);

  // ---- seal --------------------------------------------------------------------------------

  // Hashes the persistent fields under the default hash type and marks the packet sealed; a
  // sealed packet keeps its hash. On failure the note "While calculating HASH value" and the
  // packet stays open.
  void seal();
  void unSeal();
  // The content hash; an open packet: "Internal error: Invalid request for packet hash, the
  // packet was not sealed" and MissingHash0.
  const HashCode& getHash() const;

  // ---- stream form (packet_stream.h) ----------------------------------------------------

  // Writer: refuses an open packet, then the nine fields. Reader: the nine fields, then the
  // test mode, the recomputed hash and its comparison with the stored one. Hasher: the
  // stored hash of a sealed packet, else the fields in a level whose digest becomes Hash.
  template <typename S>
  void doStream(S& streamer) const;
  template <typename S>
  void doStream(S& streamer);

  // ---- grabbed built-ins and the transaction time -------------------------------------

  // Records that the built-in name was grabbed in this packet. A name grabbed before in
  // this packet (not in the one it was copied from): "Primitive: " + name + " has already
  // been grabbed in this packet." and nothing changes.
  void grabPrimitive(const tarvo::basic_string<char>& name);

  // Sets the transaction time: the carried time; else, in test mode or when the carrier
  // allows it, the system clock; else "initTransactionTime in nontest mode, but no time
  // provided." with the time unchanged. Replaces a time set before.
  void initTransactionTime(const CarryTime& time);
  // The time of the current transaction, or null: owned by the packet, never copied.
  const VornTime* transactionTime() const { return m_transactionTime; }

  // ---- randomness ------------------------------------------------------------------------

  void nextBytes(unsigned char* out, size_t n) override { RandGenerator.nextBytes(out, n); }
  // "Requesting secure entropy when none was supplied in this transaction" (nothing written,
  // nothing drawn) unless entropy is ready and supplied, or the packet is in test mode.
  void useEntropy(unsigned char* out, unsigned long n) override;
  // The next 32 bytes of the stream.
  GlobalID generateNewUniqueID();

  // Loads the entropy of a construction or a transaction:
  //   bytes given: exactly 256 ("initEntropyBuffer: entropy must be 256 bytes" otherwise,
  //     nothing changed); they become the buffer, supplied and ready; the first 32 re-seed
  //     the generator;
  //   none, in test mode or with allowGenerated: the buffer from the generator, ready;
  //   none otherwise: "initEntropyBuffer in nontest mode, but no entropy supplied".
  void initEntropyBuffer(CarryEntropy& entropy);
  // The next n bytes of supplied entropy, or null after "Not enough entropy in buffer".
  const unsigned char* consumeEntropy(uint64_t n);

  // ---- fields ----------------------------------------------------------------------------

  GlobalID SeriesID;
  HashCode CodeID;
  StringMerkleSet<RTElement> Globals;
  StringMerkleSet<tarvo::Handle<Transaction>> Transactions;
  // Empty in every copy: a transaction grabs afresh.
  StringMerkleSet<bool> GrabbedPrimitives;
  RandomNumberAndIDGenerator RandGenerator;
  bool TestMode = false;
  bool Secure = true;
  // Written by the hasher when it meets the packet open, which it sees as const.
  mutable HashCode Hash;
  bool sealed = false;
  // Of a sealed packet: a bound of its stream's weight (sealRunResult, packet_bytes.h), so
  // that a run from it measures only what it changed; 0 before it is known. Never copied.
  mutable uint64_t writtenWeight = 0;

  unsigned char entropyBuffer[kEntropySize] = {};
  bool entropySupplied = false;
  bool entropyReady = false;
  uint64_t entropyReadPosition = 0;

 private:
  void releaseTransactionTime();

  // On the allocator that was current when it was set, which it goes back to.
  VornTime* m_transactionTime = nullptr;
  tarvo::allocator m_timeAllocator{nullptr};
};
