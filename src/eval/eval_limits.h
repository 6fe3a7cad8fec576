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
// or a node evaluation at the outside), and is shared by all work nested in it. A loop
// that does not nest (a function returning itself, applied to an argument) ends there:
// "Evaluation step limit exceeded", and every later charge of the same run fails too, so
// catching the error cannot extend the run; nor can a catch that ends the run turn it
// into a success (see stopped()).

#include <cstdint>

namespace tarvo {
inline constexpr uint32_t kMaxEvaluationDepth = 1000;
inline constexpr uint64_t kEvaluationStepBudget = 100'000'000;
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
    m_stopped = false;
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

  void beginRun() { ++m_runs; }
  void endRun() { --m_runs; }

  // Test-only: other bounds for the rest of the process (or until set again).
  void setForTesting(uint32_t maxDepth, uint64_t budget) {
    m_maxDepth = maxDepth;
    m_budget = budget;
  }
  uint32_t maxDepth() const { return m_maxDepth; }
  uint64_t budget() const { return m_budget; }

 private:
  constexpr EvaluationLimits() = default;

  uint32_t m_depth = 0;
  uint32_t m_runs = 0;
  uint32_t m_maxDepth = tarvo::kMaxEvaluationDepth;
  uint64_t m_budget = tarvo::kEvaluationStepBudget;
  uint64_t m_remaining = tarvo::kEvaluationStepBudget;
  bool m_stopped = false;
};

// Marks a tree evaluation or a reduction in progress; the outermost one arms the budget.
class EvaluationRun {
 public:
  EvaluationRun() {
    EvaluationLimits& limits = EvaluationLimits::instance();
    if (limits.idle()) limits.arm();
    limits.beginRun();
  }
  ~EvaluationRun() { EvaluationLimits::instance().endRun(); }
  EvaluationRun(const EvaluationRun&) = delete;
  EvaluationRun& operator=(const EvaluationRun&) = delete;
};
