#pragma once
// The settings a program can change for the rest of the process: the default hash type and
// the stream-annotation switch. Test mode is fixed by the host before any run; the stream and
// JSON limits are per call. A successful run's change stands; a failed run's is put back, so
// that nothing of it reaches the next request.

#include "general/hash_type.h"

// Takes the settings when a host call starts a run and puts them back when it ends, unless
// keep() said the run succeeded. Only a checkpoint made while no run is in progress acts:
// inside a run, the outermost call decides.
//
// A nested run (a transaction executed on a packet value, a packet made with its "__init")
// takes a Nested checkpoint, which acts inside a run too: a nested run that fails takes its
// changes with it, even when the run around it catches the failure and goes on.
class SettingsCheckpoint {
 public:
  struct Nested {};
  SettingsCheckpoint();
  explicit SettingsCheckpoint(Nested);
  ~SettingsCheckpoint();
  SettingsCheckpoint(const SettingsCheckpoint&) = delete;
  SettingsCheckpoint& operator=(const SettingsCheckpoint&) = delete;
  // The run succeeded: what it changed stands.
  void keep() { m_active = false; }

 private:
  bool m_active;
  bool m_annotations;
  HashType m_hashType;
};
