// Hostile shapes against the memory budget at the engine's own bounds: each runs in a child
// process and prints the error it ended with, its time and the child's peak RSS beside the
// budget. Run: build/bench_memory_budget (no benchmark flags; one pass per shape).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "domains/binary.h"
#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "domains/primitives.h"
#include "domains/strings.h"
#include "eval/packet.h"
#include "eval/tree/binding.h"
#include "eval/tree/constructors.h"
#include "eval/tree/expressions.h"
#include "eval/tree/grab.h"
#include "eval/tree/iteration.h"
#include "eval/tree/reduction.h"
#include "eval/tree/sequence.h"
#include "eval/tree/sets.h"
#include "eval/tree/transactions.h"
#include "eval/tree_evaluator.h"
#include "general/containers/tarvo_allocator_impl.h"
#include "general/log_accumulator.h"
#include "general/run_budget.h"

namespace {

using H = tarvo::Handle<EvalNode>;

// Allocates room for one T, constructs it from the forwarded arguments and gives the pointer
// straight to an H, so the programs below are written as nested calls.
template <typename T, typename... A>
H node(A&&... fields) {
  return H(tarvo::allocator()->allocate_and_construct<T>(1, std::forward<A>(fields)...));
}
// The length is passed explicitly and narrowed to 32 bits, so a text must stay under 4 GiB; the
// largest here is 64 MiB.
tarvo::basic_string<char> text(const std::string& s) {
  return tarvo::basic_string<char>(s.data(), tarvo::int_e<unsigned int>(unsigned(s.size())), tarvo::allocator());
}
H c(const RTElement& v) { return node<EN_Constant>(v); }
H g(const char* name) { return node<EN_GlobalName>(text(name)); }
H bind(const char* name, H v) { return node<EN_BindingGlobal>(text(name), v); }
// The callee travels as item 0, a primitive named by its group and index, and the arguments follow
// in order. The reduction's second vector stays empty.
H call(int32_t group, int32_t index, std::initializer_list<H> arguments) {
  tarvo::vector<H> items(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  items.push_back(node<EN_PrimitiveConstant>(group, index));
  for (const H& a : arguments) items.push_back(a);
  return node<EN_Reduction>(items, tarvo::vector<H>(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u)));
}
// Loops body over a sequence that starts at 1 and is given no end, so a run is expected to stop at
// one of the evaluator's limits. The body can read the loop's key as the global k, which some
// shapes use to get a new value on each pass.
H forever(H body) {
  H open = node<EN_IntSequence>(c(Create::NewInteger(1LL)), H(), H(), false);
  return node<EN_Iteration>(open, text("k"), int32_t(-1), H(), H(), H(), H(), false, text("v"), int32_t(-1), H(), H(),
                            body, false, H());
}
RTElement bytes(size_t n, unsigned char fill) {
  std::string raw(n, static_cast<char>(fill));
  return Create::NewBinary(tarvo::basic_string<unsigned char>(reinterpret_cast<const unsigned char*>(raw.data()),
                                                              tarvo::int_e<unsigned int>(unsigned(n)), tarvo::allocator()));
}
// Callers must keep the returned dictionary, as in limits = add(limits, ...), since the addition
// comes back as the result.
RTElement add(RTElement d, const RTElement& k, const RTElement& v) { return D_ImmutableDictionary::immutableAdd(d, k, v); }

// Both steps are functions so that their inputs are built inside the child, leaving the parent
// small when it forks the next shape. setUp fills the packet's globals that program's tree then
// refers to by name.
struct Shape {
  const char* name;
  std::function<void(Packet&)> setUp;
  std::function<H()> program;
};

// This is the process's high-water mark, in KiB on Linux. It never falls, so a later reading
// includes everything reached before it.
long maxRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Needs a process of its own, because the peak RSS covers the whole process and would carry over
// from one shape to the next. How the run ended is read from the log's text.
void runShape(const Shape& shape) {
  Packet packet;
  shape.setUp(packet);
  const H program = shape.program();
  // Taken once the globals and the tree exist, so the cost of the input, such as a 64 MiB text,
  // shows apart from what evaluation adds.
  const long before = maxRssKiB();
  EvalContext context(packet, true);
  const auto start = std::chrono::steady_clock::now();
  RTElement out;
  {
    FlagStack::FlagStackGuard scope;
    TreeEvaluator::evaluate(context, program, out);
  }
  // The clock is read after the guard's scope has closed but while out still holds its result, so
  // releasing that result is not timed.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string log(LogAccumulator::current().text());
  // Memory is looked for first, so a log that mentions both limits is reported as memory.
  const char* ended = log.find("memory limit") != std::string::npos ? "memory"
                      : log.find("step limit") != std::string::npos ? "steps"
                                                                      : "other";
  std::printf("%-26s ended: %-6s %7.2f s  peak RSS %5ld MiB (before the run %4ld MiB)  counted peak %4llu MiB\n",
              shape.name, ended, seconds, maxRssKiB() / 1024, before / 1024,
              static_cast<unsigned long long>(EvaluationLimits::instance().memoryPeak() >> 20));
  // "other" also covers a run that hit no limit, so the start of the log is printed to tell the
  // cases apart. The std::string makes this a comparison of characters, not of pointers.
  if (std::string(ended) == "other") std::printf("  %s\n", log.substr(0, 300).c_str());
}

}  // namespace

int main() {
  const Shape shapes[] = {
      {"doubling STRING", [](Packet& p) { p.updateGlobal(text("s"), Create::NewString("a")); },
       [] { return forever(bind("s", node<EN_BinaryOp>(g("s"), g("s"), OP_ADD))); }},
      {"doubling BINARY", [](Packet& p) { p.updateGlobal(text("s"), bytes(1, 7)); },
       [] { return forever(bind("s", node<EN_BinaryOp>(g("s"), g("s"), OP_ADD))); }},
      {"growing dictionary", [](Packet& p) { p.updateGlobal(text("d"), Create::NewImmutableDictionary(false)); },
       [] { return forever(bind("d", node<EN_AppendOne>(g("d"), g("k"), g("k")))); }},
      {"_str_cut(t, 1), 64 MB", [](Packet& p) { p.updateGlobal(text("t"), Create::NewString(text(std::string(64u << 20, 'x')))); },
       [] { return call(5, 13, {g("t"), c(Create::NewInteger(1LL))}); }},
      {"_rlp_encode chain of 30",
       [](Packet& p) {
         // Both entries of each pair hold the same x, so 30 passes build only 30 pairs, yet
         // writing the value out in full meets 2^30 leaves, about 1.07 billion.
         RTElement x = bytes(1, 0x81);
         for (int i = 0; i < 30; ++i) {
           RTElement pair = add(Create::NewImmutableDictionary(true), Create::NewInteger(0LL), x);
           x = add(pair, Create::NewInteger(1LL), x);
         }
         p.updateGlobal(text("x"), x);
       },
       [] { return call(16, 4, {g("x")}); }},
      {"_to_json_with_limits chain",
       [](Packet& p) {
         RTElement x = Create::NewString("a");
         for (int i = 0; i < 30; ++i) {
           RTElement pair = add(Create::NewImmutableDictionary(true), Create::NewInteger(0LL), x);
           x = add(pair, Create::NewInteger(1LL), x);
         }
         p.updateGlobal(text("x"), x);
         RTElement limits = Create::NewImmutableDictionary(false);
         // At 2^62 these limits lie far beyond what the chain can expand to, so they should not be
         // what ends the run.
         for (const char* key : {"ws", "depth", "strlen", "keylen", "items"})
           limits = add(limits, Create::NewString(key), Create::NewInteger(1LL << 62));
         p.updateGlobal(text("limits"), limits);
       },
       [] { return call(9, 1, {g("limits"), g("x")}); }},
      {"_from_json_with_limits",
       [](Packet& p) {
         // Gives 4,000,000 items in 8,000,001 bytes: "[1", then 3,999,999 times ",1", then "]".
         // The limits of 100,000,000 below exceed both numbers.
         std::string json = "[1";
         for (int i = 1; i < 4000000; ++i) json += ",1";
         json += "]";
         p.updateGlobal(text("j"), Create::NewString(text(json)));
         RTElement limits = Create::NewImmutableDictionary(false);
         for (const char* key : {"ws", "depth", "strlen", "keylen", "items"})
           limits = add(limits, Create::NewString(key), Create::NewInteger(100000000LL));
         p.updateGlobal(text("limits"), limits);
       },
       [] { return call(9, 4, {g("limits"), g("j")}); }},
      // Keys past the inline key code, 4 KiB and the number: each entry's code is a copy of
      // its key's bytes.
      {"dictionary of 4 KiB keys", [](Packet& p) { p.updateGlobal(text("d"), Create::NewImmutableDictionary(false)); },
       [] {
         D_Primitives::PrimitiveInfo shown;
         D_Primitives::instance().find(text("_str"), shown);
         tarvo::vector<H> items(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
         items.push_back(c(Create::Primitive(shown.collection, static_cast<int>(shown.index))));
         items.push_back(g("k"));
         H number = node<EN_Reduction>(items, tarvo::vector<H>(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u)));
         // The 4,096 equal bytes come first and the text of k last, so keys differ only at their
         // end and each pass adds a new entry.
         H key = node<EN_BinaryOp>(c(Create::NewString(text(std::string(4096, 's')))), number, OP_ADD);
         return forever(bind("d", node<EN_AppendOne>(g("d"), key, g("k"))));
       }},
      {"1 MiB key in 1-entry dicts",
       [](Packet& p) { p.updateGlobal(text("d"), Create::NewImmutableDictionary(false)); },
       [] {
         // This is an expression inside the loop's body, so the one-entry dictionary is made again
         // on each pass and stored under a new k, while its 1 MiB key is a single constant in the
         // tree.
         H one = node<EN_AppendOne>(node<EN_EmptySet>(false), c(Create::NewString(text(std::string(1u << 20, 'k')))),
                                    c(RTElement::True()));
         return forever(bind("d", node<EN_AppendOne>(g("d"), g("k"), one)));
       }},
      {"100,000 transactions", [](Packet&) {},
       [] {
         tarvo::vector<H> steps(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
         for (int i = 0; i < 100000; ++i)
           steps.push_back(node<EN_Transaction>(text("transaction" + std::to_string(i)), c(Create::NewInteger(1LL)), false));
         return node<EN_Sequence>(steps);
       }},
      {"appending to a text", [](Packet& p) { p.updateGlobal(text("s"), Create::NewString("a")); },
       [] { return forever(bind("s", node<EN_BinaryOp>(g("s"), c(Create::NewString("12345678")), OP_ADD))); }},
  };
  std::printf("memory budget %llu MiB\n", static_cast<unsigned long long>(tarvo::kEvaluationMemoryBudget >> 20));
  for (const Shape& shape : shapes) {
    // Text still buffered at the fork would be copied into the child and printed twice when stdout
    // is a pipe or a file.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      runShape(shape);
      // _exit does not flush stdio, so without this the child's report could be lost. It also
      // skips exit handlers and static destructors, and keeps the child from going on with the
      // parent's loop.
      std::fflush(stdout);
      _exit(0);
    }
    int status = 0;
    // Waiting here keeps to one child at a time, so shapes do not compete for memory or processor
    // time.
    waitpid(child, &status, 0);
    if (!WIFEXITED(status)) std::printf("%-26s ended by signal %d\n", shape.name, WTERMSIG(status));
  }
  return 0;
}
