// Binary access (collection 4): length, slices and the text rendering of a stream's items.
#include <cstdio>
#include <string>

#include "domains/binary.h"
#include "domains/creators.h"
#include "domains/integers.h"
#include "domains/strings.h"
#include "eval/primitives/primitives.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "general/held_lists.h"
#include "general/held_memory.h"
#include "general/hex.h"
#include "general/serialization/s_core_safebinary.h"
#include "general/run_budget.h"

namespace Primitives {
namespace {

constexpr const char* kFile = "binary_access";

[[gnu::cold, gnu::noinline]] void refuse(CallContext& call, const char* message) {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, call.context().location, message);
}

// One line per object boundary and field: "|name/code[index]|" labels, two blanks per
// open object. Indentation makes the text grow with depth times items, far past the
// bytes read: each line is paid as it is written, and the text is kept in paged output,
// which counts each page in the run's memory as it comes. Once the run cannot pay, nothing
// more is written and the error stays pending.
class ReaderHelper final : public GenericStreamReader::IGenericReaderCallback {
 public:
  void push(const Keyword& keyword, unsigned long) override {
    if (!line(keyword)) return;
    m_line += ":{\n";
    m_indent += "  ";
    write();
  }
  void pop() override {
    if (m_refused) return;
    if (m_indent.size() >= 2) m_indent.resize(m_indent.size() - 2);
    m_line = m_indent;
    m_line += "}\n";
    write();
  }
  void string(const Keyword& keyword, unsigned long length, const char* text) override {
    if (!line(keyword) || !room(length + 4)) return;
    m_line += ":\"";
    m_line.append(text, length > 0 ? length - 1 : 0);
    m_line += "\"\n";
    write();
  }
  void binary(const Keyword& keyword, unsigned long length, const unsigned char* data) override {
    static const char kDigits[] = "0123456789ABCDEF";
    if (!line(keyword) || !room(2 * uint64_t{length} + 4)) return;
    m_line += ":0x";
    for (unsigned long i = 0; i < length; ++i) {
      m_line += kDigits[data[i] >> 4];
      m_line += kDigits[data[i] & 15];
    }
    m_line += '\n';
    write();
  }
  void integer(const Keyword& keyword, unsigned long value) override {
    if (!line(keyword)) return;
    m_line += ':';
    m_line += std::to_string(value);
    m_line += '\n';
    write();
  }
  // The text written; empty, error pending, once the run could not pay for it.
  tarvo::basic_string<char> text() const {
    if (m_refused) return tarvo::basic_string<char>();
    return m_out.str(tarvo::allocator());
  }

 private:
  // Room in the line for bytes more, held before it grows; false once refused.
  bool room(uint64_t bytes) {
    if (m_heldLine.reserveFor(m_line, bytes)) return true;
    m_refused = true;
    return false;
  }

  // Starts a line with the indentation and the label; false once refused.
  bool line(const Keyword& keyword) {
    if (m_refused) return false;
    m_line.clear();
    if (!room(m_indent.size() + keyword.m_name.length().v() + 64)) return false;
    m_line = m_indent;
    m_line += '|';
    if (keyword.m_name.length().v() > 0) m_line.append(keyword.m_name.raw_data(), keyword.m_name.length().v());
    m_line += '/';
    m_line += std::to_string(keyword.m_code);
    if (keyword.m_indexed) {
      m_line += '[';
      m_line += std::to_string(keyword.m_index);
      m_line += ']';
    }
    m_line += '|';
    return true;
  }

  void write() {
    FlagStack::FlagStackGuard scope;
    if (!run_budget::chargeBytes(m_line.size())) {
      m_refused = true;
      return;
    }
    m_out.write(m_line.data(), tarvo::int_e<unsigned int>(static_cast<unsigned int>(m_line.size())));
    if (pending()) m_refused = true;
  }

  std::string m_indent;  // two blanks per open level
  std::string m_line;
  run_budget::HeldLists m_heldLine;
  tarvo::ostream_memory<char> m_out{tarvo::allocator()};
  bool m_refused = false;
};

}  // namespace

RTElement _binlen::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  const RTElement& source = call.popArgumentAssert(D_Binary::instance());
  if (pending()) return RTElement();
  return Create::NewInteger(static_cast<long long>(D_Binary::length(source).v()));
}

RTElement _binary_slice::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  call.assertArgumentCount(3);
  if (pending()) return RTElement();
  const RTElement source = call.popArgumentAssert(D_Binary::instance());
  if (pending()) return RTElement();
  const int64_t n = D_Binary::length(source).v();
  const int64_t start = call.popIntegerArgument();
  if (pending()) return RTElement();
  if (start < 0 || start >= n) {
    refuse(call, "Invalid start point for binary slice");
    return RTElement();
  }
  const int64_t length = call.popIntegerArgument();
  if (pending()) return RTElement();
  if (length < 0) {
    refuse(call, "Invalid negative length for binary slice");
    return RTElement();
  }
  const int64_t count = length < n - start ? length : n - start;
  // A window on the source's bytes: nothing is copied, so nothing more is paid.
  return D_Binary::slice(source, tarvo::int_e<unsigned int>(static_cast<unsigned int>(start)),
                         tarvo::int_e<unsigned int>(static_cast<unsigned int>(count)));
}

RTElement _examine_binary::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  if (!requireStrings(call, 1)) return RTElement();
  const tarvo::basic_string<char> hex = call.popStringArgument();
  if (pending()) return RTElement();
  const unsigned long characters = hex.length().v();
  // The count only: the text may be long or hold anything.
  if (characters % 2 != 0) {
    ErrorStack::instance().signalError<CEvalError>(
        kFile, 0, call.context().location, "Hex value must have an even number of characters, but got ", characters);
    return RTElement();
  }
  // The hex parse, a byte made from each two characters, and the copies (the text, the bytes
  // and the stream's pages), held while the call runs; then each byte before reading, given
  // back for the bytes never reached, as _read pays.
  run_budget::HeldMemory held;
  if (!run_budget::chargeBytes(characters / 2 + 16 * uint64_t{characters / 2}) ||
      !run_budget::chargeSteps(EvaluationLimits::bulkSteps(2 * uint64_t{characters})) ||
      !held.holdUpTo(uint64_t{characters} + 1 + characters / 2))
    return RTElement();
  std::string terminated(hex.raw_data() == nullptr ? "" : hex.raw_data(), characters);
  std::basic_string<unsigned char> bytes(characters / 2, 0);
  if (characters > 0) {
    HexParse(terminated.c_str(), bytes.data(), bytes.size());
    if (pending()) return RTElement();
  }
  tarvo::istream_memory<unsigned char> in(bytes.data(), tarvo::int_e<unsigned int>(static_cast<unsigned int>(bytes.size())),
                                          tarvo::allocator());
  const UnreadRefund refund(in, bytes.size(), 16);
  ReaderHelper helper;
  GenericStreamReader reader(in, helper);
  reader.run();
  if (pending()) return RTElement();
  const tarvo::basic_string<char> text = helper.text();
  if (pending()) return RTElement();
  return Create::NewString(text);
}

}  // namespace Primitives
