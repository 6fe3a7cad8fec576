#pragma once
// A packet as a whole stream: the header, then the packet's pointer record under Top, the
// first pointer-tracked object of the stream (PtrID 1). Data configuration.

#include <cstdint>

#include "eval/packet.h"
#include "general/containers/tarvo_istream.h"
#include "general/containers/tarvo_ostream_memory.h"

// Appends the stream of packet to out. An open packet: "Internal error: writing packet
// that has not been sealed". False, error pending, on failure; out then holds a partial
// stream.
bool writePacketBytes(const Packet& packet, tarvo::ostream_memory<unsigned char>& out);

// The sealed packet held by a whole stream; null, error pending, when any check fails
// (header, record, test mode, hash), and for a record that holds no packet ("A packet
// stream must hold a packet"). A packet left half read is released with the stream.
tarvo::Handle<Packet> readPacketBytes(const unsigned char* bytes, uint64_t length);

// The same over a stream read from its current position (a file, for instance).
tarvo::Handle<Packet> readPacketStream(tarvo::basic_istream<unsigned char, tarvo::int_e<unsigned int>>& in);

// Whether packet's stream stays within the writer's limits (items, fields in one object,
// nesting, block and stream length): the real writer runs into a sink that keeps no byte.
// False, with the evaluation error "Packet state too large to be written: " and the
// writer's own message pending, when it does not. The stream's items go to items when
// given, its weight to packet.writtenWeight. REQUIRES: packet sealed.
bool admitPacketBytes(const Packet& packet, uint64_t* items = nullptr);

// An upper bound of the items (with a 256th of the bytes) the writer takes for packet, from the entry bounds each trie
// unit caches (ItemsVis): what a run made is measured, what it kept is not walked again.
// Shared values count once per place they are held; a dictionary past the fields of one
// object, or anything the writer refuses, gives kItemsMax.
uint64_t packetItemsBound(const Packet& packet);
// A bound of what packet's stream weighs beyond the stream of from, the packet it was made
// from: the entries of its sets that from does not hold (a replaced dictionary by the
// entries it changed, down to 64 levels), found in time proportional to the change.
uint64_t changedItemsBound(const Packet& packet, const Packet& from);
// Items the writers of admission (measurements and whole passes) have written on this
// thread: their cost, for tests.
inline thread_local uint64_t t_itemsWeighed = 0;
// Bounds up to this need no exact count: the stream's item limit less what the bound's
// rounding may hide. Each value weighs its items and a 256th of its bytes, so a stream of
// this weight is also under 4 GiB.
inline constexpr uint64_t kItemsBoundTrusted = 0xFFFFFF - 0xFFFFFF / 256;

// The end of a run that leaves packet as its result: first pays for hashing and measuring
// every entry the run made since the last such end (run_budget.h), then seals it, then admits its stream
// (admitPacketBytes), so that no run leaves a state the host could not save. A packet whose
// digest is that of from (the sealed packet the run started from) was admitted before and is
// not written again. The writer runs only when neither the cached bound nor from's weight
// plus what the run changed (changedItemsBound) is within kItemsBoundTrusted; the weight
// found is kept in packet.writtenWeight for the runs from it. The run in progress pays one
// step per trie unit the change walks and one per two items of the entries it changed (all
// of them for a packet without from). On failure the packet is left unsealed with the error
// pending; the caller keeps the packet it had. What the run made that the state keeps holds
// only its own bytes (tarvo::KeptBytes): a small window on a larger text becomes a copy.
void sealRunResult(Packet& packet, const Packet* from = nullptr);

// A value a run hands back past its end (a transaction's or a call's result to the host):
// its small windows, in the parts no end of a run has measured yet, become copies of their
// bytes (tarvo::KeptBytes), paid by the run in progress. False, error pending, when the run
// cannot pay. Call it before the run ends.
bool keepRunResult(const RTElement& value);
