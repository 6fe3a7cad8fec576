// Cost of owning shared objects: a handle copied and dropped beside a raw pointer and a
// std::shared_ptr, and a counted block from an allocator beside malloc and make_shared.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <new>

#include "general/containers/refcounted.h"
#include "general/containers/tarvo_allocator.h"

namespace {

class Node : public tarvo::RefCountableDecorator<Node> {
 public:
  long m_payload[4] = {};
};

struct PlainNode {
  long m_payload[4] = {};
};

// Made out of sight of the loops, as engine objects are: no devirtualisation by knowing the type.
[[gnu::noinline]] Node* makeNode() { return new Node(); }
[[gnu::noinline]] std::shared_ptr<PlainNode> makeShared() { return std::make_shared<PlainNode>(); }

void BM_RawPointerCopy(benchmark::State& state) {
  PlainNode node;
  PlainNode* p = &node;
  for (auto _ : state) {
    PlainNode* copy = p;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_RawPointerCopy);

void BM_HandleCopyDestroy(benchmark::State& state) {
  tarvo::Handle<Node> h(makeNode());
  for (auto _ : state) {
    tarvo::Handle<Node> copy(h);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_HandleCopyDestroy);

void BM_ConstHandleCopyDestroy(benchmark::State& state) {
  tarvo::ConstHandle<Node> h(makeNode());
  for (auto _ : state) {
    tarvo::ConstHandle<Node> copy(h);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_ConstHandleCopyDestroy);

void BM_SharedPtrCopyDestroy(benchmark::State& state) {
  std::shared_ptr<PlainNode> p = makeShared();
  for (auto _ : state) {
    std::shared_ptr<PlainNode> copy(p);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_SharedPtrCopyDestroy);

// ---- creating and ending one shared object ------------------------------------------------

void BM_MallocFree(benchmark::State& state) {
  for (auto _ : state) {
    void* p = std::malloc(sizeof(Node));
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}
BENCHMARK(BM_MallocFree);

void BM_NothrowNewDelete(benchmark::State& state) {
  for (auto _ : state) {
    void* p = ::operator new(sizeof(Node), std::nothrow);
    benchmark::DoNotOptimize(p);
    ::operator delete(p);
  }
}
BENCHMARK(BM_NothrowNewDelete);

// The process-wide allocator, on the non-throwing operator new.
void BM_AllocatorBlock(benchmark::State& state) {
  tarvo::allocator a;
  for (auto _ : state) {
    void* p = a->allocate<Node>(1ul);
    benchmark::DoNotOptimize(p);
    a->deallocate_super(p);
  }
}
BENCHMARK(BM_AllocatorBlock);

// With another block live the allocator stays busy: no self reference to take and drop.
void BM_AllocatorBlockWhileBusy(benchmark::State& state) {
  tarvo::allocator a;
  void* keep = a->allocate_super(8);
  for (auto _ : state) {
    void* p = a->allocate<Node>(1ul);
    benchmark::DoNotOptimize(p);
    a->deallocate_super(p);
  }
  a->deallocate_super(keep);
}
BENCHMARK(BM_AllocatorBlockWhileBusy);

void BM_MallocAllocatorBlock(benchmark::State& state) {
  tarvo::allocator a(new tarvo::C_AllocatorBase());
  for (auto _ : state) {
    void* p = a->allocate<Node>(1ul);
    benchmark::DoNotOptimize(p);
    a->deallocate_super(p);
  }
}
BENCHMARK(BM_MallocAllocatorBlock);

void BM_HandleCreateDestroy(benchmark::State& state) {
  tarvo::allocator a;
  for (auto _ : state) {
    tarvo::Handle<Node> h(a->allocate_and_construct<Node>(1));
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_HandleCreateDestroy);

void BM_MakeSharedDestroy(benchmark::State& state) {
  for (auto _ : state) {
    std::shared_ptr<PlainNode> p = std::make_shared<PlainNode>();
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_MakeSharedDestroy);

}  // namespace

BENCHMARK_MAIN();
