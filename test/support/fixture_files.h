#pragma once
// Test support: committed unit files, checked against the trees they are built from, or
// rewritten from them when TARVO_WRITE_UNIT_FIXTURES is set (scripts/make_unit_fixtures.sh).

#include <gtest/gtest.h>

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

// Each file under directory holds its unit's bytes.
inline void expectRebuilt(const std::string& directory,
                          const std::vector<std::pair<std::string, tarvo::Handle<EvalUnit>>>& files) {
  const bool write = std::getenv("TARVO_WRITE_UNIT_FIXTURES") != nullptr;
  for (const auto& [name, unit] : files) {
    SCOPED_TRACE(name);
    const std::vector<unsigned char> bytes = units::bytesOf(*unit);
    ASSERT_FALSE(bytes.empty()) << logText();
    if (write) {
      std::ofstream(directory + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                              static_cast<std::streamsize>(bytes.size()));
    }
    EXPECT_EQ(read(directory + name), bytes);
  }
}

}  // namespace fixture_files
