#include "general/crypto_sodium.h"

#include <sodium/core.h>

#include "general/error_stack.h"

namespace {

constexpr const char* kFile = "general/crypto_sodium";
constexpr int kLineBarrier = 14;
constexpr int kLineNotInitialized = 16;

// A function-local static, so that a hash made by another module's static initialiser
// still finds the library started.
bool startLibrary() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}
[[maybe_unused]] const bool g_startedAtLoad = startLibrary();

}  // namespace

bool CryptoManager::isInitialized() { return startLibrary(); }

void CryptoManager::checkState() {
  FlagStack::FlagStackGuard scope;
  if (FlagStack::instance().m_errorPending) [[unlikely]]
    return ErrorStack::barrierHit(kFile, kLineBarrier);
  if (!startLibrary()) [[unlikely]]
    ErrorStack::instance().signalError<CExceptionError>(kFile, kLineNotInitialized, "Sodium library not initialized");
}
