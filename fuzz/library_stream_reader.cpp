// The stream forms of the library types over hostile bytes: strings (local and shared,
// shared buffers, windows), UTF-8 strings, vectors, maps, pairs, hash codes and source
// locations. The first input byte picks a record; the input then either is the stream
// itself or, most of the time, a list of edits to that record's writer output, so that the
// fuzzing gets past the header. Nothing may crash, hang or allocate on the word of the
// input; after a clean read, writing the result again and reading that back must succeed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "domains/hash_code.h"
#include "general/containers/tarvo_istream_memory.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "general/crypto_hash_stream.h"
#include "general/serialization/s_container_stream.h"
#include "general/serialization/s_core.h"
#include "general/serialization/s_core_safebinary.h"
#include "general/serialization/s_string_stream.h"
#include "general/serialization/s_utf8_stream.h"
#include "general/source_location_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Text = tarvo::basic_string<char>;
using Binary = tarvo::basic_string<unsigned char>;
using SizeT = tarvo::int_e<unsigned int>;

using WriterCore = BinaryWriterCore;
using ReaderCore = BinaryReaderCore;
using Writer = Streamer<Config<WriterCore, Version1, false, FilterNone>>;
using Reader = Streamer<Config<ReaderCore, Version1, false, FilterNone>>;

void resetErrors() {
  ErrorStack::instance().reset();
  LogAccumulator::current().clear();
  FlagStack& flags = FlagStack::instance();
  flags.m_length = 0;
  flags.m_overflow = 0;
  flags.m_errorPending = false;
}
bool failed() { return FlagStack::instance().m_errorPending; }

Text text(const char* s) { return Text(s, tarvo::allocator()); }

// One record per type: shared and windowed strings, text, containers, codes, locations.
struct Record {
  Text shortText = text("short");
  Text longText = text("0123456789012345678901234567890123456789012345678901234567890123456789");
  Text sameBuffer = longText;
  Text window = text("ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZ!")
                    .substr(SizeT(3u), SizeT(70u));
  Binary bytes = Binary(std::string(80, '\x9c'), tarvo::allocator());
  tarvo::utf8_string utf8 = tarvo::utf8_string("gr\xC3\xBC\xC3\x9F" "e");
  tarvo::vector<Text> names{};
  tarvo::map<Text, int> numbers;
  tarvo::pair<tarvo::pair<int, unsigned short>, unsigned int> key{{1, 1}, 32};
  HashCode code = HashCode::NullIndicator0;
  SourceLocation first, second;

  Record() {
    names.push_back(shortText);
    names.push_back(longText);
    numbers.insert(text("b"), 2);
    numbers.insert(text("\xC3\xA9"), 3);
    tarvo::Handle<SourceFile> file(tarvo::allocator()->allocate_and_construct<SourceFile>(1, text("dir/main.vorn")));
    first.m_file = file;
    first.m_beginLine = 3;
    second.m_file = file;
    second.m_endColumn = 7;
  }

  // Every field in order, under Member with its index.
  template <typename S, typename R>
  static void stream(S& s, R& r, unsigned which) {
    auto member = [](uint64_t i) {
      Keyword k = kw::get(kw::Member);
      k.m_indexed = true;
      k.m_index = i;
      return k;
    };
    PushGuard<S> top(s, kw::get(kw::Top), false);
    switch (which % 6) {
      case 0:
        s.process(r.shortText, member(0), false);
        s.process(r.longText, member(1), false);
        s.process(r.sameBuffer, member(2), false);
        s.process(r.window, member(3), false);
        s.process(r.bytes, member(4), false);
        break;
      case 1:
        s.process(r.utf8, member(0), false);
        break;
      case 2:
        s.process(r.names, member(0), false);
        s.process(r.numbers, member(1), false);
        break;
      case 3:
        s.process(r.key, member(0), false);
        break;
      case 4:
        s.process(r.code, member(0), false);
        break;
      default:
        s.process(r.first, member(0), false);
        s.process(r.second, member(1), false);
        break;
    }
  }
};

Bytes writeRecord(const Record& record, unsigned which) {
  tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
  {
    WriterCore core(out);
    core.init();
    {
      Writer s(core);
      Record::stream(s, record, which);
    }
    if (!failed()) core.flush();
  }
  Bytes bytes(out.size().v());
  if (!bytes.empty()) out.dump(bytes.data());
  return bytes;
}

bool readRecord(const Bytes& bytes, Record& record, unsigned which) {
  tarvo::istream_memory<unsigned char> in(bytes.data(), SizeT(static_cast<unsigned>(bytes.size())),
                                          tarvo::allocator());
  ReaderCore core(in);
  {
    Reader s(core);
    Record::stream(s, record, which);
  }
  if (!failed()) core.finalize();
  return !failed();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const unsigned which = data[0];
  Bytes stream;
  if ((data[1] & 7) == 0) {
    stream.assign(data + 2, data + size);
  } else {
    // Edits to the writer's output: (offset low, offset high, value) triples; a final odd
    // byte cuts the stream there.
    static Record original;
    stream = writeRecord(original, which);
    resetErrors();
    size_t i = 2;
    for (; i + 3 <= size; i += 3) {
      const size_t at = (size_t(data[i]) | size_t(data[i + 1]) << 8) % (stream.size() + 1);
      if (at == stream.size())
        stream.push_back(data[i + 2]);
      else
        stream[at] = data[i + 2];
    }
    if (i < size) stream.resize(size_t(data[i]) * stream.size() / 256);
  }
  {
    Record record;
    if (readRecord(stream, record, which)) {
      // A record that was read is sound: it writes and reads back cleanly.
      const Bytes again = writeRecord(record, which);
      if (failed()) __builtin_trap();
      Record back;
      if (!readRecord(again, back, which)) __builtin_trap();
    }
  }
  resetErrors();
  return 0;
}
