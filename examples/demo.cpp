// A short tour of what the engine does so far: content hashes, a byte form written and read
// back through the stream framework, and a failure traced outward and read from the log.
#include <cstdio>
#include <string>

#include "general/base58.h"
#include "general/containers/tarvo_istream_memory.h"
#include "general/containers/tarvo_map_impl.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "general/error_stack.h"
#include "general/hash_calculator.h"
#include "general/hex.h"
#include "general/serialization/s_container_stream.h"
#include "general/serialization/s_core_hashing.h"
#include "general/serialization/s_core_safebinary.h"
#include "general/serialization/s_streamer.h"
#include "general/serialization/s_string_stream.h"

namespace {

using Text = tarvo::basic_string<char>;
using Ledger = tarvo::map<Text, int>;
using Writer = Streamer<Config<BinaryWriterCore, Version1, true, FilterNone>>;
using Reader = Streamer<Config<BinaryReaderCore, Version1, true, FilterNone>>;
using Hasher = Streamer<Config<HasherCore, Version1, true, FilterNone>>;

std::string hex(const unsigned char* data, unsigned long n) {
  Text t = HexPrint(data, n);
  return std::string(t.raw_data(), t.length().v());
}

// Reads the log as the failure's message and clears the failure state for good.
std::string takeFailure() {
  std::string message(LogAccumulator::current().text());
  ErrorStack::instance().reset();
  LogAccumulator::current().clear();
  return message;
}

void hashes() {
  std::puts("== content hashes of \"tarvo\"");
  std::puts("(S256 is SHA-256, BL2B is BLAKE2b with a 256-bit digest, KECCAK-256 is Ethereum's Keccak)");
  const char* names[] = {"", "S256", "BL2B"};
  for (HashType type : {HashType::S256, HashType::BL2B}) {
    HashCalculator calculator(type);
    calculator.addMessage("tarvo", 5);
    const HashCode& code = calculator.finalize();
    std::printf("%s  %s\n", names[int(type)], hex(code.data(), 32).c_str());
  }
  Keccak256Calculator::CTX ctx;
  unsigned char digest[32];
  Keccak256Calculator::keccak_init(ctx);
  Keccak256Calculator::keccak_update(ctx, "tarvo", 5);
  Keccak256Calculator::keccak_final(ctx, digest);
  std::printf("KECCAK-256  %s\n", hex(digest, 32).c_str());
}

void byteForm() {
  std::puts("\n== a map written as a byte form, read back and hashed");
  Ledger ledger;
  ledger.insert(Text("alice", tarvo::int_e<unsigned>(5u), tarvo::allocator()), 40);
  ledger.insert(Text("bob", tarvo::int_e<unsigned>(3u), tarvo::allocator()), 2);
  ledger.insert(Text("carol", tarvo::int_e<unsigned>(5u), tarvo::allocator()), -7);

  tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
  {
    BinaryWriterCore core(out);
    core.init();
    Writer writer(core);
    writer.process(ledger, kw::get(kw::Top), false);
  }
  std::vector<unsigned char> bytes(out.size().v());
  out.dump(bytes.data());
  std::printf("byte form: %zu bytes (a 96-byte header, then the map)\n", bytes.size());

  tarvo::istream_memory<unsigned char> in(bytes.data(), tarvo::int_e<unsigned>(unsigned(bytes.size())), tarvo::allocator());
  Ledger back;
  {
    BinaryReaderCore core(in);
    Reader reader(core);
    reader.process(back, kw::get(kw::Top), false);
    core.finalize();
  }
  for (auto it = back.begin(); it != back.end(); ++it)
    std::printf("  %s = %d\n", (*it).key.c_str(), (*it).value);

  for (HashType type : {HashType::BL2B, HashType::S256}) {
    HasherCore core(Version1::V, type);
    Hasher hasher(core);
    hasher.process(back, kw::get(kw::Top), false);
    const HashCode code = core.result();
    tarvo::basic_string<unsigned char> digest(code.data(), tarvo::int_e<unsigned>(32u), tarvo::allocator());
    Text base58 = Base58Encode(digest, _codecmapping{AlphaMap, Base58Map});
    std::printf("content hash (%s): %s\n", type == HashType::BL2B ? "BL2B" : "S256", base58.c_str());
  }

  std::puts("\n== a damaged byte form is refused with a message, never a crash");
  std::puts("(the refusal below is intended: the engine's log as a caller would read it)");
  bytes[bytes.size() - 3] ^= 0xFF;
  tarvo::istream_memory<unsigned char> bad(bytes.data(), tarvo::int_e<unsigned>(unsigned(bytes.size())), tarvo::allocator());
  {
    FlagStack::FlagStackGuard scope;
    BinaryReaderCore core(bad);
    Reader reader(core);
    Ledger damaged;
    reader.process(damaged, kw::get(kw::Top), false);
    if (!FlagStack::instance().m_errorPending) core.finalize();
  }
  if (ErrorStack::instance().hasError()) std::fputs(takeFailure().c_str(), stdout);
}

int parseDigit(char c) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(114, -1);
  if (c < '0' || c > '9') {
    ErrorStack::instance().signalError<CAssertFailed>("demo", 123, "not a digit: ", unsigned(c));
    return -1;
  }
  return c - '0';
}

int sumDigits(const char* text) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(124, -1);
  int sum = 0;
  for (const char* p = text; *p; ++p) {
    sum += parseDigit(*p);
    TARVO_BARRIER(128, -1);
  }
  return sum;
}

void failures() {
  std::puts("\n== a failure traced outward through the error stack");
  std::puts("(the second text is refused on purpose: ASSERT_FAILED and its notes are the trace, not a crash)");
  for (const char* text : {"20261214", "12x4"}) {
    int sum;
    {
      FlagStack::FlagStackGuard scope;
      sum = sumDigits(text);
    }
    if (!ErrorStack::instance().hasError())
      std::printf("sum of digits of \"%s\" = %d\n", text, sum);
    else
      std::printf("sum of digits of \"%s\" failed:\n%s", text, takeFailure().c_str());
  }
}

}  // namespace

int main() {
  hashes();
  byteForm();
  failures();
  return 0;
}
