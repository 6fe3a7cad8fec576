#pragma once
// Tag bases of the stream cores. A stream description that differs between writing,
// reading and hashing tests its streamer's core type against them at compile time.

#include <type_traits>

struct IsWriter {};
struct IsReader {};
struct IsHasher {};

template <typename Streamer>
inline constexpr bool is_hashing_streamer_v = std::is_base_of_v<IsHasher, typename Streamer::TCore>;
