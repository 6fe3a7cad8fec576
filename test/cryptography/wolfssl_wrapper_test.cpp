// The checked layer over wolfSSL: byte conversions at their edges, key import and export,
// the verification refusals, and the failure messages with their codes.
#include "cryptography/wolfssl_wrapper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "support/error_state.h"
#include "support/key_crypto_support.h"

namespace {

using namespace keytest;
using wolfssl_wrapper::sp_int;
using wolfssl_wrapper::sp_to_binary;

// The base point of secp256k1 in affine coordinates, and the order of the group it generates, each
// as 32 big-endian bytes in hex.
const char* kGx = "79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798";
const char* kGy = "483ADA7726A3C4655DA4FBFC0E1108A8FD17B448A68554199C47D08FFB10D4B8";
const char* kOrder = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141";

class WolfsslWrapperTest : public ErrorStateTest {};

TEST_F(WolfsslWrapperTest, ToBinaryPadsOnTheLeftAndRefusesWhatDoesNotFit) {
  sp_int v255(255L);
  EXPECT_EQ(hex(sp_to_binary(v255)), "FF");
  // The value keeps its place at the low end: 31 zero bytes, 62 hex digits, go in front of FF.
  EXPECT_EQ(hex(sp_to_binary(v255, 32)), std::string(62, '0') + "FF");
  // Zero: nothing without a fixed length, that many zero bytes with one.
  sp_int zero;
  EXPECT_EQ(sp_to_binary(zero).length().v(), 0u);
  EXPECT_EQ(hex(sp_to_binary(zero, 32)), std::string(64, '0'));
  EXPECT_FALSE(ErrorStack::instance().hasError());

  // This is 2^256, the smallest value that needs 33 bytes and so just misses a fixed length of 32.
  sp_int wide(unhex("01" + std::string(64, '0')));
  EXPECT_EQ(sp_to_binary(wide, 32).length().v(), 0u);
  EXPECT_NE(logText().find("wolfssl_wrapper:214: ASSERT_FAILED: Internal error: fixed length sp integer to binary "
                           "conversion failed. Fixed length is less than an actual length. Fixed: 32, actual: 33"),
            std::string::npos)
      << logText();
}

TEST_F(WolfsslWrapperTest, BytesLoadBigEndianAndTooManyAreRefused) {
  sp_int a(unhex("0102"));
  EXPECT_EQ(hex(sp_to_binary(a)), "0102");
  sp_int empty(Bytes{});
  EXPECT_EQ(sp_to_binary(empty).length().v(), 0u);
  // The leading byte is not zero, so all 4096 bytes count towards the size of the number.
  sp_int huge(raw(std::string(4096, '\x01')));  // beyond the library's capacity
  EXPECT_TRUE(ErrorStack::instance().hasError(CError::AssertFailed));
  EXPECT_NE(logText().find("Internal error: failed to load sp int from binary data. Error code: "), std::string::npos);
}

TEST_F(WolfsslWrapperTest, ModularCallsAndTheInverseOfZero) {
  sp_int n(unhex(kOrder)), a(5L), b(7L);
  // An integer can be built from a callable that fills it through the reference it is given.
  sp_int sum([&](sp_int& r) { wolfssl_wrapper::sp_addmod(a, b, n, r); });
  sp_int diff([&](sp_int& r) { wolfssl_wrapper::sp_submod(a, b, n, r); });
  EXPECT_EQ(hex(sp_to_binary(sum)), "0C");
  // 5 - 7 wraps round to the order minus 2, so the last digits go from 4141 to 413F.
  EXPECT_EQ(hex(sp_to_binary(diff)), "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD036413F");
  sp_int zero;
  // Zero has no inverse under any modulus above 1. Only the log is checked; the value left in the
  // result is not relied on.
  sp_int inverse([&](sp_int& r) { wolfssl_wrapper::sp_invmod(zero, n, r); });
  EXPECT_NE(logText().find("ASSERT_FAILED: Error in sp_invmod Error code: "), std::string::npos) << logText();
}

TEST_F(WolfsslWrapperTest, ImportedPointExportsRawAndCompressed) {
  wolfssl_wrapper::ecc_key key;
  // The prefix 04 marks an uncompressed point, with both coordinates following it.
  ASSERT_TRUE(wolfssl_wrapper::wc_ecc_import_x963_secp256k1(unhex(std::string("04") + kGx + kGy), key));
  EXPECT_EQ(hex(wolfssl_wrapper::wc_ecc_export_public_raw_secp256k1(key)), std::string(kGx) + kGy);
  // The compressed form replaces y by its parity in the prefix: y ends in B8, which is even, hence
  // 02.
  EXPECT_EQ(hex(wolfssl_wrapper::wc_ecc_export_x963_secp256k1(key, true)), std::string("02") + kGx);
}

TEST_F(WolfsslWrapperTest, VerificationRefusesOutOfRangeScalarsWithTheLibraryCode) {
  wolfssl_wrapper::ecc_key key;
  // Only x is given here, so the import has to recover y from the curve equation, taking the even
  // root because of the 02.
  ASSERT_TRUE(wolfssl_wrapper::wc_ecc_import_x963_secp256k1(unhex(std::string("02") + kGx), key));
  Bytes hash = unhex(std::string(64, '1'));
  // A signature scalar must lie from 1 to the order minus 1. These two values sit just outside at
  // either end, while s stays at a valid 1, so the refusal can only be due to r.
  for (const std::string& r : {std::string("00"), std::string(kOrder)}) {
    clearErrorState();
    sp_int rInt(unhex(r)), s(1L);
    EXPECT_FALSE(wolfssl_wrapper::wc_ecc_verify_hash_ex(rInt, s, key, hash));
    EXPECT_TRUE(ErrorStack::instance().hasError(CError::EvalError));
    // A search from the end limited to position 0 tests for a prefix. The minus sign is required,
    // the digits of the library's code are left open.
    EXPECT_EQ(logText().rfind("EVAL_ERROR:  Error code: -", 0), 0u) << logText();
  }
}

TEST_F(WolfsslWrapperTest, PendingErrorSkipsTheLibrary) {
  // Storage holding garbage, as a stack slot may: the integer must not trust its fields.
  alignas(sp_int) unsigned char storage[sizeof(sp_int)];
  std::memset(storage, 0xA5, sizeof storage);
  sp_int* a = nullptr;
  {
    FlagStack::FlagStackGuard scope;
    ErrorStack::instance().signalError<CAssertFailed>("test", 1, "earlier");
    // Built in the filled storage, which outlives the inner block, so the same object can be used
    // again after the error is cleared.
    a = new (storage) sp_int(3L);
    EXPECT_EQ(sp_to_binary(*a).length().v(), 0u);
    EXPECT_NE(logText().find("note: Error barrier was hit"), std::string::npos);
  }
  // Made under the error, the integer is still a sound zero once the error is handled.
  clearErrorState();
  {
    sp_int sum([&](sp_int& r) { wolfssl_wrapper::sp_addmod(*a, sp_int(5L), sp_int(7L), r); });
    // A true zero gives 0 + 5 = 5 modulo 7. Had the 3 been stored in spite of the error, the sum
    // would be 8 and the result 01.
    EXPECT_EQ(hex(sp_to_binary(sum)), "05");
  }
  // Placement new leaves destruction to the caller; the storage itself belongs to the stack and is
  // not freed.
  a->~sp_int();
  EXPECT_FALSE(ErrorStack::instance().hasError()) << logText();
}

}  // namespace
