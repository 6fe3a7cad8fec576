// The facade's evaluation units: loading from a file or from bytes, registration, copies.
#include "eval/eval_unit.h"
#include "eval/tarvo_wrap.h"
#include "eval/tarvo_wrap_detail.h"
#include "general/containers/tarvo_istream_file.h"
#include "general/containers/tarvo_istream_memory.h"
#include "general/shown_value.h"

using namespace tw_detail;

namespace {

// A blank unit; it has no contents until loadFromStream fills it.
tarvo::Handle<EvalUnit> newUnit() {
  return tarvo::Handle<EvalUnit>(tarvo::allocator()->allocate_and_construct<EvalUnit>(1));
}

}  // namespace

// A TW_EvaluationUnit carries just a hash, so passing that on is the whole copy.
std::string TW_EvaluationUnit::Clone(TW_EvaluationUnit& copy) const {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  copy.hash.reset_ptr(hash);
  return std::string();
}

// Loads a unit and keeps only its hash: the local handle goes at return, and CreatePacket later
// names the code by that hash. The open and load errors are raised inside the step, so they share
// the prefix with the escaped path.
std::string TW_EvaluationUnit::LoadFromFile(TW_EvaluationUnit& unit, const std::string& path) {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  if (stackShort()) [[unlikely]]
    return TW_Environment::stackRefusal();
  const std::string prefix = "while loading tarvo evaluation unit " + escapedText(path) + ": ";
  tarvo::Handle<EvalUnit> loaded;
  std::string message = step(prefix, [&] {
    // A zero byte would open another file than the one named.
    if (path.find('\0') != std::string::npos) {
      ErrorStack::instance().signalError<CEvalError>("tarvo_wrap", 0, "Failed to open file ", toEngine(escapedText(path)));
      return;
    }
    tarvo::istream_file<unsigned char> in(path.c_str(), tarvo::allocator());
    if (pending()) return;
    loaded = newUnit();
    if (pending()) return;
    // The loader may return false without an error. One is signalled then, so that step does not
    // report success; an error already pending is left as the reason.
    if (!loaded->loadFromStream(in) && !pending())
      ErrorStack::instance().signalError<CEvalError>("tarvo_wrap", 0, "Failed to input-stream EvalUnit from: ",
                                                     toEngine(escapedText(path)));
  });
  if (!message.empty()) return message;
  // loaded is set here: the paths in the step that leave it empty return with an error pending,
  // and those have already returned a message.
  unit.hash.reset(loaded->hash);
  return message;
}

// Same result as LoadFromFile, from bytes in memory.
std::string TW_EvaluationUnit::LoadFromContents(TW_EvaluationUnit& unit, const unsigned char* data,
                                                uint64_t length) {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  if (stackShort()) [[unlikely]]
    return TW_Environment::stackRefusal();
  const char* prefix = "TW_EvaluationUnit::LoadFromContents: ";
  // Tested before the cast to unsigned int, which would turn 4294967296 into 0. The step exists
  // just to give this error the usual prefix and clean-up.
  if (length > UINT32_MAX) {
    return step(prefix, [] {
      ErrorStack::instance().signalError<CEvalError>("tarvo_wrap", 0, "Evaluation unit contents are too long");
    });
  }
  tarvo::Handle<EvalUnit> loaded;
  std::string message = step(prefix, [&] {
    tarvo::istream_memory<unsigned char> in(data, tarvo::int_e<unsigned int>(static_cast<unsigned int>(length)),
                                            tarvo::allocator());
    if (pending()) return;
    loaded = newUnit();
    if (pending()) return;
    loaded->loadFromStream(in);
  });
  if (!message.empty()) return message;
  unit.hash.reset(loaded->hash);
  return message;
}
