#pragma once
// A reader's constructor that builds nothing: what the JSON reader costs alone.

#include <cstdint>

#include "general/json_reader.h"

class NothingBuilt final : public FromJsonConstructor {
 public:
  bool pushObject() override { return true; }
  bool popObject() override { return true; }
  bool pushArray() override { return true; }
  bool popArray() override { return true; }
  bool setKey(const tarvo::basic_string<char>&) override { return true; }
  bool createValue(const tarvo::basic_string<char>&) override { return true; }
  bool createValue(int64_t) override { return true; }
  bool createValue(bool) override { return true; }
};
