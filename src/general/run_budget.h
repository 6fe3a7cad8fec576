#pragma once
// The bounds of every evaluation, the same in every build.
//
// Depth: node evaluations nested in one another, counted process-wide (nested contexts and
// nested packets included). A program can nest calls as deep as it likes; without a bound
// the native stack overflows and takes the host with it. Past the bound the node is not
// run: "Evaluation depth limit exceeded" at its location. kMaxEvaluationDepth is measured
// on a function calling itself (a node and a function body per call, through the call
// context and the function value): about 2.9 KB of stack and 5 flag scopes per level in
// the sanitizer build, so 1000 levels take about 2.9 MB, under half of an 8 MB stack, and
// 5000 scopes, far under half of the flag stack.
//
// Steps: every node evaluation and reduction step is charged against a budget that is
// armed when an evaluation starts while none is in progress (a tree evaluator, a reduction
// or a node evaluation at the outside), and is shared by all work nested in it. A run is
// everything one outside call sets going: a host transaction (the envelope's decoding and
// the transaction) and packet creation ("main" and "__init") each hold one EvaluationRun
// over all their evaluations; a direct call or a reduction is one already. A loop
// that does not nest (a function returning itself, applied to an argument) ends there:
// "Evaluation step limit exceeded", and every later charge of the same run fails too, so
// catching the error cannot extend the run; nor can a catch that ends the run turn it
// into a success (see stopped()).
//
// Work: an operation whose cost grows with its input (bytes read, written, copied, compared,
// hashed or searched; entries made or walked) charges the same step budget in proportion,
// one step per kWorkBytesPerStep bytes, one per kWorkEntriesPerStep entries walked and
// kWorkStepsPerEntryMade per entry made, so a run of a few nodes over large values ends as a
// long run of cheap nodes does.
//
// Calibration (release build, this project's 8-core build host): a node costs 0.27 to 0.4
// us (a self-returning function: 1.3 s for 5,000,000 steps; an open scan: 2.0 s), so a
// budget of 5,000,000 steps ends any run of nodes within about 2 s, and within 5 s on a
// host twice as slow. A work step costs no more than a node: 64 bytes compared, copied or
// hashed take 5 to 150 ns, one entry walked about 0.3 us, one entry made about 1.2 us (four
// steps). Work dearer per byte charges a multiple where it is done (Unicode mappings,
// Base58, regular expressions); work measured cheaper charges a fraction where it is done
// (SHA-256, hex digits read, UTF-8 checks, ASCII lowercasing), so that a run
// of it over texts in the cache still takes 0.5 s or more.
//
// Memory: a run may hold at most kEvaluationMemoryBudget bytes more than it started with,
// counted in sizes the engine decides (never the allocator's), so where a run ends depends
// only on the program and its inputs. Past it: "Evaluation memory limit exceeded", and the
// run has ended as it does at the step limit. What a run makes (text and byte buffers,
// dictionary entries and trie units, codec output, printed text) is charged where it is
// made; an object records the serial of the run that charged it and gives the charge back
// only when it goes during that same run, so what the host held before the run, or keeps
// after it, never moves the count. 128 MiB: the charges stand for at least what the heap
// gives for them, so a run's peak stays within the budget plus what the host held. The
// step budget alone lets a run copy about 320 MB (5,000,000 steps of 64 bytes) or make
// about 700,000 entries (330 MB at their charge); a memory budget well under that is the
// one that binds for what a run keeps, far above the state one request is meant to add and
// far below the memory of the hosts the engine runs on.
//
// Outside a run (the host reading or writing values itself) nothing is charged.

#include <cstdint>

namespace tarvo {
inline constexpr uint32_t kMaxEvaluationDepth = 1000;
inline constexpr uint64_t kEvaluationStepBudget = 5'000'000;
inline constexpr uint64_t kWorkBytesPerStep = 64;
inline constexpr uint64_t kWorkEntriesPerStep = 1;
inline constexpr uint64_t kWorkStepsPerEntryMade = 4;
inline constexpr uint64_t kEvaluationMemoryBudget = uint64_t(128) << 20;
// Run serials fit this many bits (trie units keep theirs beside three flags); 0 marks an
// object charged to no run.
inline constexpr uint32_t kRunSerialBits = 29;
}  // namespace tarvo

class EvaluationLimits {
 public:
  static EvaluationLimits& instance() {
    static constinit EvaluationLimits limits;
    return limits;
  }

  // Whether no evaluation is in progress: the next one arms the budget.
  bool idle() const { return m_depth == 0 && m_runs == 0; }
  void arm() {
    m_remaining = m_budget;
    m_memoryHeld = 0;
    m_memoryPeak = 0;
    m_memoryExhausted = false;
    m_stopped = false;
    m_serial = (m_serial + 1) & ((uint32_t(1) << tarvo::kRunSerialBits) - 1);
    if (m_serial == 0) m_serial = 1;
    ++m_runNumber;
    m_entriesMade = 0;
    clearCarriedState();
  }

  // One step; false once the budget is spent (and for the rest of the run).
  [[gnu::always_inline]] bool charge() {
    if (m_remaining == 0) [[unlikely]] {
      m_stopped = true;
      return false;
    }
    --m_remaining;
    return true;
  }

  // n steps at once (work in proportion to its input); false once the budget cannot pay
  // them, which ends the run as a failed charge() does.
  [[gnu::always_inline]] bool charge(uint64_t n) {
    if (n > m_remaining) [[unlikely]] {
      m_remaining = 0;
      m_stopped = true;
      return false;
    }
    m_remaining -= n;
    return true;
  }

  // Whether a run is in progress: only then is work or memory charged.
  bool active() const { return !idle(); }

  // Entries the run in progress has made (chargeEntriesMade) since the last take: what the
  // end of a run that keeps state pays for hashing and measuring (sealRunResult), whether
  // or not the state keeps them, so that the charge depends on the run alone.
  void noteEntriesMade(uint64_t entries) {
    m_entriesMade = entries > UINT64_MAX - m_entriesMade ? UINT64_MAX : m_entriesMade + entries;
  }
  uint64_t takeEntriesMade() {
    const uint64_t made = m_entriesMade;
    m_entriesMade = 0;
    return made;
  }

  // Memory of the run in progress: bytes more, or bytes given back. chargeMemory is false
  // once the run would hold more than its budget (the run has then ended, as at the step
  // limit); nothing is counted outside a run.
  [[gnu::always_inline]] bool chargeMemory(uint64_t bytes) {
    if (!active()) return true;
    if (bytes > m_memoryBudget - m_memoryHeld) [[unlikely]] {
      m_remaining = 0;
      m_stopped = true;
      return false;
    }
    m_memoryHeld += bytes;
    if (m_memoryHeld > m_memoryPeak) m_memoryPeak = m_memoryHeld;
    return true;
  }
  [[gnu::always_inline]] void releaseMemory(uint64_t bytes) {
    m_memoryHeld = bytes < m_memoryHeld ? m_memoryHeld - bytes : 0;
  }
  uint64_t memoryHeld() const { return m_memoryHeld; }
  // Whether the run in progress could hold bytes more within its budget (always outside a
  // run): for what takes spare room only where the budget leaves it.
  bool couldHold(uint64_t bytes) const {
    return !active() || (m_memoryHeld <= m_memoryBudget && bytes <= m_memoryBudget - m_memoryHeld);
  }
  // Once the run has met its memory limit, reporting that end (messages, notes) may still
  // need a little memory: up to kMemoryReserve bytes past the budget are taken without a
  // second error; false beyond.
  static constexpr uint64_t kMemoryReserve = uint64_t(1) << 20;
  bool memoryExhausted() const { return m_memoryExhausted; }
  void noteMemoryExhausted() { m_memoryExhausted = true; }
  bool chargeReserve(uint64_t bytes) {
    if (bytes > m_memoryBudget + kMemoryReserve - m_memoryHeld) return false;
    m_memoryHeld += bytes;
    return true;
  }
  // The most the run in progress has held so far (since arm()).
  uint64_t memoryPeak() const { return m_memoryPeak; }

  // The serial of the run in progress, 0 outside a run: what an object charged to the run
  // records, so that only its release during the same run gives the charge back.
  uint32_t runMark() const { return active() ? m_serial : 0; }
  // The number of the run in progress, 0 outside a run: runs are numbered from 1 over the
  // process's life and, unlike serials, never again (for what may be held across many runs).
  uint64_t runNumber() const { return active() ? m_runNumber : 0; }
  // Gives bytes back when mark is the run in progress's (see runMark).
  [[gnu::always_inline]] void releaseMarked(uint64_t bytes, uint32_t mark) {
    if (mark == m_serial && mark != 0 && active()) releaseMemory(bytes);
  }

  // One nesting level more; false past the bound (the level is counted all the same, and
  // given back by leave()).
  [[gnu::always_inline]] bool enter() { return ++m_depth <= m_maxDepth; }
  [[gnu::always_inline]] void leave() { --m_depth; }
  uint32_t depth() const { return m_depth; }

  // Ends the run in progress as a spent budget does: every later charge of it fails.
  void stopRun() {
    m_remaining = 0;
    m_stopped = true;
  }

  // Whether the run in progress has ended (a charge failed, or stopRun): a catch inside it
  // leaves the error pending, so an ended run never finishes as a success.
  bool stopped() const { return m_stopped; }

  // The run in progress set aside, as if none were (its nesting returned), and taken up
  // again: for work the run has paid by a fixed charge (run_budget::PrepaidWork).
  uint64_t setAside() {
    const uint64_t held = uint64_t(m_runs) << 32 | m_depth;
    m_runs = 0;
    m_depth = 0;
    return held;
  }
  void takeUp(uint64_t held) {
    m_runs = uint32_t(held >> 32);
    m_depth = uint32_t(held);
  }

  void beginRun() { ++m_runs; }
  void endRun() { --m_runs; }
  // Called when the outermost EvaluationRun ends: drops what a run kept for itself alone
  // (compiled patterns).
  void setRunEndHook(void (*hook)()) { m_runEndHook = hook; }
  void runEnded() const {
    if (m_runEndHook != nullptr && idle()) m_runEndHook();
  }

  // Test-only: other bounds for the rest of the process (or until set again).
  void setForTesting(uint32_t maxDepth, uint64_t budget) {
    m_maxDepth = maxDepth;
    m_budget = budget;
  }
  void setMemoryBudgetForTesting(uint64_t bytes) { m_memoryBudget = bytes; }
  uint32_t maxDepth() const { return m_maxDepth; }
  uint64_t budget() const { return m_budget; }
  // Steps the current (or last) run has left.
  uint64_t remaining() const { return m_remaining; }

  // Bulk byte work, done by memcpy, memmove, memchr, memcmp and the like, is far cheaper
  // than per-byte work (hashing, encoding, Unicode, loops over single bytes), which stays at
  // kWorkBytesPerStep. Two rates, as a copy writes pages that a scan only reads:
  //   copies (concatenations, copying slices and conversions, key codes): kBulkBytesPerStep;
  //   scans that make nothing (plain comparisons, memchr searches): kScanBytesPerStep.
  // Calibration (release build, this 8-core host, median CPU time of 9 to 15 passes over 4
  // to 64 MiB): memchr 0.025 ns a byte in the cache to 0.065 from memory, memcmp 0.04 to
  // 0.11, memcpy 0.04 to 0.13 into a buffer in use and 0.9 to 1.3 into fresh pages (every
  // buffer of 32 MiB or more comes from the system), 30 to 40 times apart: no one rate holds
  // both within 0.25 to 5 s of a budget. At 640 bytes a step the budget copies 3.2 GB: 0.8 to
  // 1.3 s over 16 MiB texts, 2.7 to 3.8 s into fresh pages, but 0.1 to 0.25 s for copies of
  // 1 MiB that stay in the cache (a rate that held those to 0.25 s would let copies into
  // fresh pages run past 10 s); at 4096 it scans 20 GB: 0.4 s (memchr in the cache) to 3.2 s
  // (memcmp from memory).
  static constexpr uint64_t kBulkBytesPerStep = 640;
  static constexpr uint64_t kScanBytesPerStep = 4096;
  // The steps of bytes copied, and of bytes scanned, for run_budget::chargeSteps.
  static constexpr uint64_t bulkSteps(uint64_t bytes) {
    return bytes / kBulkBytesPerStep + (bytes % kBulkBytesPerStep != 0);
  }
  static constexpr uint64_t scanSteps(uint64_t bytes) {
    return bytes / kScanBytesPerStep + (bytes % kScanBytesPerStep != 0);
  }

  // Process-wide state a program can read, put back as a fresh process holds it when a run
  // is armed, so that nothing of one run (or of the host's own calls) reaches the next.
  static void clearCarriedState();

  // Steps paid up front for work that turned out smaller (a reader that stopped early) given
  // back; nothing once the run has stopped, so no refund revives it.
  void refund(uint64_t steps) {
    if (m_stopped) return;
    const uint64_t spent = m_budget > m_remaining ? m_budget - m_remaining : 0;
    m_remaining += steps < spent ? steps : spent;
  }

 private:
  constexpr EvaluationLimits() = default;

  uint32_t m_depth = 0;
  uint32_t m_runs = 0;
  uint32_t m_maxDepth = tarvo::kMaxEvaluationDepth;
  uint64_t m_budget = tarvo::kEvaluationStepBudget;
  uint64_t m_remaining = tarvo::kEvaluationStepBudget;
  uint64_t m_memoryBudget = tarvo::kEvaluationMemoryBudget;
  uint64_t m_memoryHeld = 0;
  uint64_t m_memoryPeak = 0;
  uint32_t m_serial = 0;
  uint64_t m_runNumber = 0;
  uint64_t m_entriesMade = 0;
  bool m_memoryExhausted = false;
  bool m_stopped = false;
  void (*m_runEndHook)() = nullptr;
};

// Marks a tree evaluation or a reduction in progress; the outermost one arms the budget.
class EvaluationRun {
 public:
  EvaluationRun() {
    EvaluationLimits& limits = EvaluationLimits::instance();
    if (limits.idle()) limits.arm();
    limits.beginRun();
  }
  ~EvaluationRun() {
    EvaluationLimits& limits = EvaluationLimits::instance();
    limits.endRun();
    limits.runEnded();
  }
  EvaluationRun(const EvaluationRun&) = delete;
  EvaluationRun& operator=(const EvaluationRun&) = delete;
};

// Charges for the work and memory of an operation inside a run, each signalling its error
// (an evaluation error, the run then ended) and returning false when the run cannot pay.
// Free outside a run.
namespace run_budget {
// steps as they are: "Evaluation step limit exceeded".
bool chargeSteps(uint64_t steps);
// ceil(bytes / kWorkBytesPerStep) steps: "Evaluation step limit exceeded".
bool chargeBytes(uint64_t bytes);
// What chargeBytes(paid) took beyond chargeBytes(due) given back, when the work paid up
// front turned out to be due bytes (EvaluationLimits::refund).
void settleBytes(uint64_t paid, uint64_t due);
// ceil(entries / kWorkEntriesPerStep) steps for entries walked: "Evaluation step limit exceeded".
bool chargeEntries(uint64_t entries);
// entries * kWorkStepsPerEntryMade steps for entries made: "Evaluation step limit exceeded".
bool chargeEntriesMade(uint64_t entries);
// bytes more held by the run: "Evaluation memory limit exceeded".
bool chargeMemory(uint64_t bytes);
// The cold half of a memory charge the run could not pay: the error, signalled once per run,
// or bytes taken from the reserve that reporting it may need (true).
[[gnu::cold, gnu::noinline]] bool memoryRefused(uint64_t bytes);
// The memory limit's error, signalled as it is (for a refusal that finds none pending).
[[gnu::cold, gnu::noinline]] void signalMemoryLimit();
// chargeMemory for an object that gives its charge back when released: mark is set to the
// run's serial (0 outside a run, nothing charged) for releaseHeld. False, mark 0, when the
// run cannot pay.
[[gnu::always_inline]] inline bool chargeHeld(uint64_t bytes, uint32_t& mark) {
  EvaluationLimits& limits = EvaluationLimits::instance();
  mark = limits.runMark();
  if (mark == 0 || limits.chargeMemory(bytes)) [[likely]]
    return true;
  if (memoryRefused(bytes)) return true;
  mark = 0;
  return false;
}
// chargeHeld's bytes back, when released during the run that charged them.
[[gnu::always_inline]] inline void releaseHeld(uint64_t bytes, uint32_t mark) {
  if (mark != 0) EvaluationLimits::instance().releaseMarked(bytes, mark);
}
}  // namespace run_budget

namespace run_budget {
// Work a run has paid for by a fixed charge made up front (the hashing and measuring at its
// end, whose real cost depends on what caches of earlier work spare): inside the scope
// nothing is charged or counted, as outside a run, so the run pays the same whatever ran
// before. A PaidAgain inside takes the run up again for what such work must still pay
// itself (what it makes that outlives it). REQUIRES: nothing inside starts or ends a run.
class PrepaidWork {
 public:
  PrepaidWork() : m_held(EvaluationLimits::instance().setAside()), m_outer(t_innermost) { t_innermost = this; }
  ~PrepaidWork() {
    t_innermost = m_outer;
    EvaluationLimits::instance().takeUp(m_held);
  }
  PrepaidWork(const PrepaidWork&) = delete;
  PrepaidWork& operator=(const PrepaidWork&) = delete;

 private:
  friend class PaidAgain;
  uint64_t m_held;
  PrepaidWork* m_outer;
  static inline thread_local PrepaidWork* t_innermost = nullptr;
};

class PaidAgain {
 public:
  PaidAgain() : m_work(PrepaidWork::t_innermost) {
    if (m_work != nullptr) EvaluationLimits::instance().takeUp(m_work->m_held);
  }
  ~PaidAgain() {
    if (m_work != nullptr) EvaluationLimits::instance().setAside();
  }
  PaidAgain(const PaidAgain&) = delete;
  PaidAgain& operator=(const PaidAgain&) = delete;

 private:
  PrepaidWork* m_work;
};
}  // namespace run_budget

namespace tarvo {
// Bytes only moved or scanned in memory (copied, compared, searched for one byte) run at
// memory speed, some 100 ns a KiB out of cache: one step, about a node's cost, pays for this
// many. Work that does more per byte (hashing, decoding, mapping) pays per kWorkBytesPerStep.
inline constexpr uint64_t kMovedBytesPerStep = 1024;
}  // namespace tarvo

namespace run_budget {
// ceil(bytes / kMovedBytesPerStep) steps for bytes copied, compared or scanned:
// "Evaluation step limit exceeded".
inline bool chargeMoved(uint64_t bytes) {
  return bytes == 0 || chargeSteps((bytes + tarvo::kMovedBytesPerStep - 1) / tarvo::kMovedBytesPerStep);
}
}  // namespace run_budget
