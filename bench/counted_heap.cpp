// What counting costs at the allocator: the heap a sealed packet of 10^6 entries holds per
// entry, and the work of dictionary inserts, to compare with a build without counting.
//   bench_counted_heap dict [n]        a packet whose one global is {i -> i}, i < n (10^6)
//   bench_counted_heap globals [n]     a packet of n globals global_i = i
//   bench_counted_heap insert [n]      n inserts of fresh integer keys into a 100,000-entry
//                                      dictionary, each result dropped; run it under
//                                      callgrind --toggle-collect='*insertRound*' and divide
//                                      the instructions by n
// Heap is the C heap's bytes in use (mallinfo2) before the packet is made and after it is
// sealed, per entry; the blocks the engine made are counted with it.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "domains/all.h"
#include "domains/creators.h"
#include "eval/tarvo_wrap.h"

namespace {

const bool kEnvironment = TW_Environment::init(false);

tarvo::basic_string<char> text(const std::string& s) {
  return tarvo::basic_string<char>(s.data(), tarvo::int_e<unsigned int>(unsigned(s.size())), tarvo::allocator());
}

tarvo::Handle<Packet> emptyPacket() {
  unsigned char entropy[256] = {7};
  CarryEntropy carry(entropy, sizeof entropy);
  return tarvo::Handle<Packet>(
      tarvo::allocator()->allocate_and_construct<Packet>(1, GlobalID(), HashCode::MissingHash0, carry, false));
}

int64_t heapInUse() { return int64_t(mallinfo2().uordblks); }

void heapPerEntry(bool globals, size_t n) {
  const int64_t before = heapInUse();
  const uint32_t blocksBefore = tarvo::allocator()->liveCount();
  tarvo::Handle<Packet> p = emptyPacket();
  if (globals) {
    for (size_t i = 0; i < n; ++i) p->updateGlobal(text("global_" + std::to_string(i)), Create::NewInteger((long long)i));
  } else {
    RTElement d = Create::NewImmutableDictionary(false);
    for (size_t i = 0; i < n; ++i) d = D_ImmutableDictionary::immutableAdd(d, Create::NewInteger((long long)i), Create::NewInteger((long long)i));
    p->updateGlobal(text("d"), d);
  }
  p->seal();
  const int64_t after = heapInUse();
  std::printf("%s of %zu: %.1f heap bytes an entry, %.2f blocks of the process-wide allocator an entry\n",
              globals ? "globals" : "{i -> i}", n, double(after - before) / double(n),
              double(tarvo::allocator()->liveCount() - int32_t(blocksBefore)) / double(n));
}

[[gnu::noinline]] void insertRound(const RTElement& dict, const std::vector<RTElement>& keys, const RTElement& value) {
  for (const RTElement& key : keys) {
    RTElement next = D_ImmutableDictionary::immutableAdd(dict, key, value);
    asm volatile("" : : "r"(&next) : "memory");
  }
}

void inserts(size_t n) {
  std::mt19937_64 random(11);
  RTElement dict = Create::NewImmutableDictionary(false);
  for (size_t i = 0; i < 100000; ++i)
    dict = dict.set(Create::NewInteger((long long)(random() >> 1)), Create::NewInteger((long long)(random() % 1000000)));
  D_ImmutableDictionary::data(dict).HashID();
  std::vector<RTElement> keys;
  for (size_t i = 0; i < n; ++i) keys.push_back(Create::NewInteger((long long)(random() >> 1)));
  const RTElement value = Create::NewInteger(1LL);
  insertRound(dict, keys, value);  // the block cache warmed up
  insertRound(dict, keys, value);
  std::printf("%zu inserts twice\n", n);
}

}  // namespace

int main(int argc, char** argv) {
  const char* what = argc > 1 ? argv[1] : "dict";
  const size_t n = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000000;
  if (std::strcmp(what, "insert") == 0)
    inserts(argc > 2 ? n : 20000);
  else
    heapPerEntry(std::strcmp(what, "globals") == 0, n);
  return 0;
}
