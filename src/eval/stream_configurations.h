#pragma once
// The seven stream configurations values, packets and code travel in.

#include "eval/external_filter.h"
#include "general/serialization/s_core_hashing.h"
#include "general/serialization/s_core_safebinary.h"
#include "general/serialization/s_streamer.h"

namespace stream_configurations {

using DataWriter = Streamer<Config<BinaryWriterCore, Version1, true, FilterNone>>;
using DataReader = Streamer<Config<BinaryReaderCore, Version1, true, FilterNone>>;
using ExternalWriter = Streamer<Config<BinaryWriterCore, Version1, true, ExternalMessageTypeFilter>>;
using ExternalReader = Streamer<Config<BinaryReaderCore, Version1, true, ExternalMessageTypeFilter>>;
using CodeWriter = Streamer<Config<BinaryWriterCore, Version1, false, FilterNone>>;
using CodeReader = Streamer<Config<BinaryReaderCore, Version1, false, FilterNone>>;
using Hasher = Streamer<Config<HasherCore, Version1, true, FilterNone>>;

}  // namespace stream_configurations
