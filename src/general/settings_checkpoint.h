#pragma once
// The settings a program can change for the rest of the process: the default hash type and
// the stream-annotation switch. Test mode is fixed by the host before any run; the stream and
// JSON limits are per call. A successful run's change stands; a failed run's is put back, so
// that nothing of it reaches the next request.

#include "general/hash_type.h"

// Takes the settings when a host call starts a run and puts them back when it ends, unless
// keep() said the run succeeded. Only a checkpoint made while no run is in progress acts:
// inside a run, the outermost call decides.
class SettingsCheckpoint {
 public:
  SettingsCheckpoint();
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
