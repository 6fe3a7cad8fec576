// Hostile streams read through the file stream, as units and packets arrive: a record of
// strings, a byte string, UTF-8 text, a vector and a map, then the schema-less walk. The
// input is the stream itself or edits to the record's writer output (fuzz_support.h).
// Nothing may crash or allocate on the word of the input, and the file must read exactly as
// the same bytes do from memory: the same verdict, the same first error, the same values.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "general/containers/tarvo_istream_file.h"
#include "general/containers/tarvo_istream_memory.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "general/serialization/s_container_stream.h"
#include "general/serialization/s_core.h"
#include "general/serialization/s_core_safebinary.h"
#include "general/serialization/s_string_stream.h"
#include "general/serialization/s_utf8_stream.h"
#include "fuzz_support.h"

namespace {

using fuzz_support::failed;
using fuzz_support::resetErrors;
using Bytes = std::vector<uint8_t>;
using Text = tarvo::basic_string<char>;
using Binary = tarvo::basic_string<unsigned char>;
using SizeT = tarvo::int_e<unsigned int>;
using InStream = tarvo::basic_istream<unsigned char, SizeT>;
using Writer = Streamer<Config<BinaryWriterCore, Version1, true, FilterNone>>;
using Reader = Streamer<Config<BinaryReaderCore, Version1, true, FilterNone>>;

Text text(const char* s) { return Text(s, tarvo::allocator()); }
Keyword member(uint64_t i) {
  Keyword k = kw::get(kw::Member);
  k.m_indexed = true;
  k.m_index = i;
  return k;
}

struct Record {
  Text shortText = text("short");
  Text longText = text("0123456789012345678901234567890123456789012345678901234567890123456789");
  Binary bytes = Binary(std::string(70, '\x5a'), tarvo::allocator());
  tarvo::utf8_string utf8 = tarvo::utf8_string("gr\xC3\xBC\xC3\x9F" "e");
  tarvo::vector<Text> names{};
  tarvo::map<Text, int> numbers;

  static Record sample() {
    Record r;
    r.names.push_back(r.shortText);
    r.names.push_back(r.longText);
    r.numbers.insert(text("b"), 2);
    return r;
  }

  template <typename S, typename R>
  static void stream(S& s, R& r) {
    PushGuard<S> top(s, kw::get(kw::Top), false);
    s.process(r.shortText, member(0), false);
    s.process(r.longText, member(1), false);
    s.process(r.bytes, member(2), false);
    s.process(r.utf8, member(3), false);
    s.process(r.names, member(4), false);
    s.process(r.numbers, member(5), false);
  }
};

Bytes writeRecord(const Record& record) {
  tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
  {
    BinaryWriterCore core(out);
    core.init();
    {
      Writer s(core);
      Record::stream(s, record);
    }
    if (!failed()) core.flush();
  }
  Bytes bytes(out.size().v());
  if (!bytes.empty()) out.dump(bytes.data());
  return bytes;
}

// What a read came to: its verdict, the first log line, and on success the record as the
// writer gives it back.
struct Outcome {
  bool ok = false;
  std::string firstError;
  Bytes rewritten;
  bool operator==(const Outcome&) const = default;
};

Outcome readFrom(InStream& in) {
  Outcome outcome;
  Record record;
  {
    BinaryReaderCore core(in);
    {
      Reader s(core);
      Record::stream(s, record);
    }
    if (!failed()) core.finalize();
  }
  outcome.ok = !failed();
  const std::string log(LogAccumulator::current().text());
  outcome.firstError = log.substr(0, log.find('\n'));
  resetErrors();
  if (outcome.ok) {
    outcome.rewritten = writeRecord(record);
    if (failed()) __builtin_trap();
  }
  return outcome;
}

struct Ignore final : GenericStreamReader::IGenericReaderCallback {
  void push(const Keyword&, unsigned long) override {}
  void pop() override {}
  void string(const Keyword&, unsigned long, const char*) override {}
  void binary(const Keyword&, unsigned long, const unsigned char*) override {}
  void integer(const Keyword&, unsigned long) override {}
};

// One scratch file name per process, the file made for each input and removed after it; on
// a memory file system where there is one, since a disk write per input slows fuzzing tenfold.
const char* scratchPath() {
  static std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    for (std::string dir : {std::string("/dev/shm"), std::string(tmp != nullptr ? tmp : "/tmp")}) {
      std::string p = dir + "/tarvo_fuzz_file_XXXXXX";
      const int fd = mkstemp(p.data());
      if (fd < 0) continue;
      close(fd);
      return p;
    }
    std::abort();
  }();
  return path.c_str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  resetErrors();
  static const Bytes original = writeRecord(Record::sample());
  const Bytes stream = fuzz_support::streamFrom(data, size, original);

  std::FILE* file = std::fopen(scratchPath(), "wb");
  if (file == nullptr) std::abort();
  if (!stream.empty() && std::fwrite(stream.data(), 1, stream.size(), file) != stream.size()) std::abort();
  std::fclose(file);

  Outcome fromFile;
  {
    tarvo::istream_file<> in(scratchPath(), tarvo::allocator());
    fromFile = readFrom(in);
  }
  Outcome fromMemory;
  {
    tarvo::istream_memory<unsigned char> in(stream.data(), SizeT(static_cast<unsigned>(stream.size())),
                                            tarvo::allocator());
    fromMemory = readFrom(in);
  }
  if (!(fromFile == fromMemory)) __builtin_trap();

  {
    tarvo::istream_file<> in(scratchPath(), tarvo::allocator());
    Ignore ignore;
    GenericStreamReader walk(in, ignore);
    walk.run();
  }
  std::remove(scratchPath());
  resetErrors();
  return 0;
}
