#pragma once
// The stream forms of SourceLocation and SourceFile, for the code writer and reader and
// the hasher. Each lives in the level its caller opens (a node's Location, a record's
// PtrObject).
//
//   SourceLocation, writer and reader: the pack Member[0] the source file (a pointer
//     record), Member[1..4] begin line, begin column, end line, end column.
//   SourceLocation, hasher: File (pointer hashing), LineBegin, ColBegin, LineEnd, ColEnd.
//   SourceFile, writer and reader: Member[0] its path. Hasher: Member[0] its file name
//     without directories, so moving the sources leaves code hashes unchanged.
//
// A location read back gets its fields only when the whole pack was read, and an empty
// prefix cache; a source file read back is not entered in SourceFile's registry. Every step
// follows the barrier form of error_stack.h.

#include "general/containers/tarvo_string_impl.h"
#include "general/error_stack.h"
#include "general/member_pack.h"
#include "general/serialization/s_core.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_streamer.h"
#include "general/serialization/s_string_stream.h"
#include "general/source_location.h"

namespace source_location_stream_detail {

using LocationPack = MemberPack<tarvo::Handle<SourceFile>, int, int, int, int>;
using FilePack = MemberPack<tarvo::basic_string<char>>;

// Opens the level and runs body inside it, with the entry barriers.
template <typename S, typename Body>
void inLevel(S& streamer, const Keyword& keyword, bool flat, Body&& body) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(34);
  PushGuard<S> guard(streamer, keyword, flat);
  TARVO_BARRIER(36);
  body();
}

}  // namespace source_location_stream_detail

template <typename S>
struct StreamerTraits<SourceLocation, S, void> {
  template <typename V>
  static void ProcessStream(S& streamer, V& location, const Keyword& keyword, bool flat) {
    source_location_stream_detail::inLevel(streamer, keyword, flat, [&] {
      if constexpr (S::kHashing)
        hash(streamer, location);
      else if constexpr (S::kReading)
        read(streamer, location);
      else
        write(streamer, location);
    });
  }

 private:
  static void write(S& streamer, const SourceLocation& location) {
    const source_location_stream_detail::LocationPack pack(location.m_file, location.m_beginLine,
                                                           location.m_beginColumn, location.m_endLine,
                                                           location.m_endColumn);
    pack.stream(streamer, 0);
  }

  static void read(S& streamer, SourceLocation& location) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(66);
    source_location_stream_detail::LocationPack pack;
    pack.stream(streamer, 0);
    TARVO_BARRIER(69);
    location.m_file = pack.get<0>();
    location.m_beginLine = pack.get<1>();
    location.m_beginColumn = pack.get<2>();
    location.m_endLine = pack.get<3>();
    location.m_endColumn = pack.get<4>();
    location.m_prefix[0] = '\0';  // recomputed on the next request
  }

  static void hash(S& streamer, const SourceLocation& location) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(80);
    streamer.template process<tarvo::Handle<SourceFile>>(location.m_file, kw::get(kw::File), false);
    TARVO_BARRIER(82);
    streamer.template process<int>(location.m_beginLine, kw::get(kw::LineBegin), false);
    TARVO_BARRIER(84);
    streamer.template process<int>(location.m_beginColumn, kw::get(kw::ColBegin), false);
    TARVO_BARRIER(86);
    streamer.template process<int>(location.m_endLine, kw::get(kw::LineEnd), false);
    TARVO_BARRIER(88);
    streamer.template process<int>(location.m_endColumn, kw::get(kw::ColEnd), false);
    TARVO_BARRIER(90);
  }
};

template <typename S>
struct StreamerTraits<SourceFile, S, void> {
  template <typename V>
  static void ProcessStream(S& streamer, V& file, const Keyword& keyword, bool flat) {
    source_location_stream_detail::inLevel(streamer, keyword, flat, [&] {
      if constexpr (S::kReading) {
        FlagStack::FlagStackGuard scope;
        source_location_stream_detail::FilePack pack;
        pack.stream(streamer, 0);
        TARVO_BARRIER(103);
        file.m_path = pack.get<0>();
        file.m_name = tarvo::basic_string<char>();
      } else {
        const source_location_stream_detail::FilePack pack(S::kHashing ? file.file_name_only() : file.m_path);
        pack.stream(streamer, 0);
      }
    });
  }
};
