#pragma once
// A format version: 16-bit major and minor. The stream header carries one and every core
// tests it; hash metadata names the version of the hashing format with one.

#include <cstdint>

#include "general/log_accumulator.h"

struct VersionNumber {
  uint16_t m_major;
  uint16_t m_minor;

  friend constexpr bool operator==(const VersionNumber&, const VersionNumber&) = default;
};

// As a message part: "{minor, major}", minor first.
inline void writeMessagePart(tarvo::LogStream& log, const VersionNumber& v) {
  log << "{" << static_cast<unsigned>(v.m_minor) << ", " << static_cast<unsigned>(v.m_major) << "}";
}
