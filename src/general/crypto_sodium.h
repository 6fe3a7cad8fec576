#pragma once
// The libsodium start-up state. libsodium is initialised once, when the module is loaded;
// a start that failed is reported by the BLAKE2b hash calculators, the one place that checks.

class CryptoManager {
 public:
  // Whether libsodium started at load. sodium_init returning 1 (another user of the
  // library in the process started it first) counts as a start.
  static bool isInitialized();

  // Nothing while libsodium is up. Otherwise the exception error "Sodium library not
  // initialized" (its line feed belongs to the message). Entered while an error is pending:
  // the note "Error barrier was hit" and nothing else. Callers test the error flag.
  static void checkState();
};
