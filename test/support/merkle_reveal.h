#pragma once
// Test support: a blinded set revealed from a source set, showing the entries of the given
// key codes (each must be present) and hiding every other subtree under the given type.

#include <gtest/gtest.h>

#include <vector>

#include "general/merkle_set_blinded.h"

template <typename Source, typename Blinded>
Blinded revealCodes(const Source& set, const std::vector<TidbitVector>& codes, HashType type,
                    tarvo::function<typename Blinded::Datum(const HashCode&)> hide,
                    tarvo::function<typename Blinded::Datum(const typename Source::Datum&)> show) {
  using Reveal = HashRevealVis<Source, Blinded>;
  using Index = tarvo::int_e<unsigned int>;
  // Every unit on a shown entry's path, its leaf whole.
  typename Reveal::RevealMap map;
  for (const TidbitVector& k : codes) {
    typename Source::Path path(tarvo::AllocateNotInitialize{}, Index(0u));
    EXPECT_TRUE(set.FindSpecial(k, path));
    for (unsigned i = 0; i < path.size().v(); ++i) {
      const bool last = i + 1 == path.size().v();
      auto it = map.find(path.at(Index(i)));
      if (it == map.end())
        map.insert(path.at(Index(i)), last);
      else if (last)
        it->value = true;
    }
  }
  if (set.empty()) return Blinded(HashCode::Metadata(type));
  Reveal visitor(map, type, hide, show, show);
  typename Blinded::UnitHandle root = visitor.visit(*set.ptr());
  EXPECT_EQ(map.size(), 0u);
  return Blinded(root, type, VersionNumber{1, 0});
}
