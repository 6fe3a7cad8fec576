# System libraries from the distribution's -dev packages, gathered in one interface target.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(WOLFSSL REQUIRED IMPORTED_TARGET wolfssl)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(SECP256K1 REQUIRED IMPORTED_TARGET libsecp256k1)
find_path(GMP_INCLUDE_DIR gmp.h REQUIRED)
find_library(GMP_LIBRARY gmp REQUIRED)

add_library(tarvo_deps INTERFACE)
add_library(tarvo::deps ALIAS tarvo_deps)
target_include_directories(tarvo_deps INTERFACE ${GMP_INCLUDE_DIR})
target_link_libraries(tarvo_deps INTERFACE PkgConfig::SODIUM PkgConfig::WOLFSSL PkgConfig::UTF8PROC PkgConfig::SECP256K1
                                          ${GMP_LIBRARY})

# The engine needs these wolfCrypt features; fail early and clearly when the installed build lacks one.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_INCLUDES ${WOLFSSL_INCLUDE_DIRS})
set(CMAKE_REQUIRED_LIBRARIES ${WOLFSSL_LINK_LIBRARIES})
check_cxx_source_compiles([[
#include <wolfssl/options.h>
#include <wolfssl/wolfcrypt/settings.h>
#include <wolfssl/wolfcrypt/ripemd.h>
#include <wolfssl/wolfcrypt/sha512.h>
#include <wolfssl/wolfcrypt/hmac.h>
#include <wolfssl/wolfcrypt/pwdbased.h>
#include <wolfssl/wolfcrypt/sha3.h>
#include <wolfssl/wolfcrypt/ecc.h>
#include <wolfssl/wolfcrypt/wolfmath.h>
#if !defined(WOLFSSL_RIPEMD) || !defined(WOLFSSL_SHA512) || !defined(WOLFSSL_SHA3)
#error missing feature
#endif
#if !defined(WOLFSSL_HASH_FLAGS) || !defined(HAVE_ECC) || !defined(HAVE_ECC_KOBLITZ)
#error missing feature
#endif
#if !defined(WOLFSSL_PUBLIC_MP) || defined(NO_HMAC) || defined(NO_PWDBASED)
#error missing feature
#endif
int main() {
  RipeMd r; wc_InitRipeMd(&r);
  wc_Sha3 s; wc_InitSha3_256(&s, nullptr, INVALID_DEVID); wc_Sha3_SetFlags(&s, WC_HASH_SHA3_KECCAK256);
  byte out[32]; wc_PBKDF2(out, out, 1, out, 1, 1, 32, WC_SHA512);
  mp_int m; mp_init(&m);
  return wc_ecc_get_curve_idx(ECC_SECP256K1);
}
]] TARVO_WOLFSSL_HAS_FEATURES)
unset(CMAKE_REQUIRED_INCLUDES)
unset(CMAKE_REQUIRED_LIBRARIES)
if(NOT TARVO_WOLFSSL_HAS_FEATURES)
  message(FATAL_ERROR "The installed wolfSSL lacks a feature the engine needs: RIPEMD-160, SHA-512, HMAC, "
                      "PBKDF2, SHA-3 with the Keccak flag, ECC with secp256k1 or the public big-integer "
                      "functions. Install Debian's libwolfssl-dev (5.5 or later).")
endif()

# Secret scalars are multiplied in constant time by libsecp256k1; recovery is a separate module of it.
set(CMAKE_REQUIRED_INCLUDES ${SECP256K1_INCLUDE_DIRS})
set(CMAKE_REQUIRED_LIBRARIES ${SECP256K1_LINK_LIBRARIES})
check_cxx_source_compiles([[
#include <secp256k1.h>
#include <secp256k1_recovery.h>
int main() {
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  secp256k1_pubkey key;
  secp256k1_ecdsa_recoverable_signature sig;
  int ok = secp256k1_ecdsa_recover(ctx, &key, &sig, nullptr);
  secp256k1_context_destroy(ctx);
  return ok;
}
]] TARVO_SECP256K1_HAS_RECOVERY)
unset(CMAKE_REQUIRED_INCLUDES)
unset(CMAKE_REQUIRED_LIBRARIES)
if(NOT TARVO_SECP256K1_HAS_RECOVERY)
  message(FATAL_ERROR "The installed libsecp256k1 lacks its recovery module. Install Debian's libsecp256k1-dev "
                      "(0.2 or later).")
endif()
