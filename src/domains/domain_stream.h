#pragma once
// The per-domain stream proxies of the value byte form. Streaming a value writes, reads or
// hashes its "Id", then calls the proxy in slot "Id" of its configuration's table, and the
// proxy streams the domain's record. Each of the seven stream configurations has its own
// table of 1024 slots, built the first time that configuration streams a value; slots no
// domain takes hold the invalid proxy, which fails with "Invalid domain ID " and the slot
// number (an assertion with the stream path in the binary cores, an exception error in
// the hasher). The tables are built in domains/all_stream.cpp for exactly the seven
// configurations, from the rows of domains/all.h.

#include <cstdint>
#include <type_traits>

#include "general/serialization/s_core_tags.h"

class RTElement;

template <typename S>
class IDomainSerializationVirtualProxy {
 public:
  // The value as the configuration takes it: read-only for writers and the hasher, the
  // value being filled for readers.
  using Arg = std::conditional_t<std::is_base_of_v<IsReader, typename S::TCore>, RTElement, const RTElement>;

  virtual ~IDomainSerializationVirtualProxy() = default;
  // Streams the record of value; number is the slot. Failures stay pending.
  virtual void process(int number, S& streamer, Arg& value) = 0;
};

// The table of configuration S, built on first use; index it with 0 to 1023.
template <typename S>
IDomainSerializationVirtualProxy<S>* const* domainProxyTable();

// Whether S's table has been built (the first value streamed in S builds it).
template <typename S>
bool domainProxyTableBuilt();
