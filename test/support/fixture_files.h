#pragma once
// Test support: committed unit files, checked against the trees they are built from, or
// rewritten from them when TARVO_WRITE_UNIT_FIXTURES is set (scripts/make_unit_fixtures.sh).

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "support/error_state.h"
#include "support/unit_builder.h"

namespace fixture_files {

inline std::vector<unsigned char> read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each file under directory holds its unit's bytes, as EvalUnit::save writes them.
inline void expectRebuilt(const std::string& directory,
                          const std::vector<std::pair<std::string, tarvo::Handle<EvalUnit>>>& files) {
  const bool write = std::getenv("TARVO_WRITE_UNIT_FIXTURES") != nullptr;
  char pattern[] = "/tmp/tarvo-fixtures-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string scratch = pattern;
  for (const auto& [name, unit] : files) {
    SCOPED_TRACE(name);
    testing::internal::CaptureStdout();
    const std::string saved = units::save(*unit, scratch);
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(saved.empty()) << logText();
    const std::vector<unsigned char> bytes = read(saved);
    std::remove(saved.c_str());
    EXPECT_EQ(bytes, units::bytesOf(*unit));
    if (write) {
      std::ofstream(directory + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                              static_cast<std::streamsize>(bytes.size()));
    }
    EXPECT_EQ(read(directory + name), bytes);
  }
  rmdir(scratch.c_str());
}

}  // namespace fixture_files
