#pragma once
// Test support: the sample of Unicode's NormalizationTest.txt in
// test/general/containers/normalization_sample.inc, each line's source, its NFC and its NFD
// as UTF-8.

struct NormalizationSampleLine {
  const char* source;
  const char* nfc;
  const char* nfd;
};

inline constexpr NormalizationSampleLine kNormalizationSample[] = {
#include "general/containers/normalization_sample.inc"
};
