/*
 * Sets up and closes a hashing walk. Each constructor settles which stream to feed, the hash type
 * and whether unit caches count, then opens the Top level that the destructor pops. The visit
 * templates feed digests in between, under the keywords built here.
 */
#include "general/merkle_set_visitors.h"

namespace merkle_detail {

namespace {

Keyword indexedKeyword(kw::Entry entry, uint64_t index) {
  Keyword keyword = kw::get(entry);
  keyword.m_indexed = true;
  keyword.m_index = index;
  return keyword;
}

}  // namespace

const VisitorKeywords& VisitorKeywords::get() {
  // Built on the first call and shared afterwards. The initialisers are positional, so their order
  // must match the members' declaration in VisitorKeywords.
  static const VisitorKeywords keywords{kw::get(kw::Top),
                                        indexedKeyword(kw::Node, 0),
                                        indexedKeyword(kw::Node, 1),
                                        indexedKeyword(kw::Leaf, 0),
                                        indexedKeyword(kw::Leaf, 1),
                                        kw::get(kw::NoTerminal),
                                        kw::get(kw::NoBranch)};
  return keywords;
}

}  // namespace merkle_detail

namespace {

bool cachesUsable(HashType type, HashGeneratorType generator) {
  return generator == HashGeneratorType::Normal && type == DefaultHashType::instance();
}

}  // namespace

HashVis::HashVis(HashStreamer& streamer)
    : m_streamer(&streamer),
      m_hashType(streamer.core().hashType()),
      m_useCaches(cachesUsable(streamer.core().hashType(), streamer.core().generatorType())) {
  openTop();
}

HashVis::HashVis(HashType type) : HashVis(type, HashGeneratorType::Normal) {}

HashVis::HashVis(HashType type, HashGeneratorType generator)
    : m_streamer(nullptr), m_hashType(type), m_useCaches(cachesUsable(type, generator)) {
  // The core must exist before the stream built over it, and m_streamer must be set before openTop
  // uses it.
  m_ownCore.emplace(VersionNumber{1, 0}, type, generator);
  m_ownStreamer.emplace(*m_ownCore);
  m_streamer = &*m_ownStreamer;
  openTop();
}

void HashVis::openTop() {
  FlagStack::FlagStackGuard scope;
  if (FlagStack::instance().m_errorPending) return;
  m_streamer->push(merkle_detail::VisitorKeywords::get().top, false);
  // An error raised by push leaves this false, so the destructor pops nothing.
  m_topOpen = !FlagStack::instance().m_errorPending;
}

HashVis::~HashVis() {
  if (m_topOpen) m_streamer->pop(false);
}
