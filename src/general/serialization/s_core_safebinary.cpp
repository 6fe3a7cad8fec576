/*
 * Writes and reads a binary stream of nested objects, in which a field is a keyword, a type and a
 * value. The writer puts out placeholder counts and limits and seeks back to fill them in as
 * objects close. The reader first tries to match a field's start in the memory page and otherwise
 * goes through the stream, where failures are reported. Both keep a stack of open objects above
 * one base entry, with m_top pointing at the innermost, so pushes and pops must pair. The generic
 * reader walks a stream without knowing its records and hands what it finds to a callback.
 */
#include "general/serialization/s_core_safebinary.h"

#include <algorithm>

#include "general/containers/tarvo_allocator_impl.h"
#include "general/containers/tarvo_growing_buffer.h"
#include "general/containers/tarvo_ostream_memory.h"

namespace d = s_core_safebinary_detail;
using Position = tarvo::int_e<unsigned int>;

// ---- shared ------------------------------------------------------------------------------

void d::reportStreamFailure() {
  ErrorStack::instance().signalError<CAssertFailed>(kFile, kLineStreamFailure, "Stream failure");
}

void d::reportInvalidKeyword(const Keyword& keyword) {
  ErrorStack::instance().signalError<CAssertFailed>(kFile, kLineInvalidKeyword, "Invalid keyword ", keyword);
}

void d::assignKeyword(Keyword& last, const Keyword& keyword) { last = keyword; }

// Joins the last keyword seen in each open object, outermost first. Entry 0 is the level outside
// the root and is skipped, so three open entries give two parts. The depth argument matters for
// the reader, whose stack still holds entries of closed objects past its current depth.
tarvo::basic_string<char> d::buildPath(const tarvo::vector<BinaryNodeStateBase>& stack, bool withIndex, uint32_t depth) {
  FlagStack::FlagStackGuard scope;
  tarvo::allocator alloc;
  tarvo::ostream_memory<char> text(alloc);
  TARVO_CHECK(28, tarvo::basic_string<char>());
  const Keyword none;
  const uint32_t entries = std::min(depth, stack.size().v());
  for (unsigned i = 1; i < entries; ++i) {
    const BinaryNodeStateBase& entry = stack.at(Position(i));
    // An entry shows the keyword of a field it has read; a reused one still holds its last.
    const Keyword& keyword = entry.m_items == 0 ? none : entry.m_keyword;
    text << "/";
    if (withIndex)
      text << keyword.toString();
    else
      text << keyword.m_name;
    TARVO_CHECK(40, tarvo::basic_string<char>());
  }
  return text.str(alloc);
}

namespace {

// Whether the k bytes at p, of n there, are those at expected: one word compare when the
// page holds a word, as the field starts read in page almost always fit one.
// REQUIRES: k <= n; expected holds at least 8 bytes when k <= 8.
inline bool sameStart(const unsigned char* p, uint32_t n, const unsigned char* expected, unsigned k) {
  if (k <= 8 && n >= 8) [[likely]] {
    uint64_t got, want;
    std::memcpy(&got, p, sizeof got);
    std::memcpy(&want, expected, sizeof want);
    // Keeps the first k bytes in memory order, which are the low ones on a little-endian machine:
    // k = 3 gives 0xFFFFFF. A full word is a case of its own because shifting a 64-bit value by 64
    // is undefined.
    const uint64_t mask = k == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * k)) - 1;
    return ((got ^ want) & mask) == 0;
  }
  return std::memcmp(p, expected, k) == 0;
}

// A field header or patch composed in memory, written with one call.
bool writeOut(d::OutStream& out, const unsigned char* p, unsigned n) {
  out.write(p, Position(n));
  TARVO_BARRIER(64, false);
  // A stream can turn bad without signalling anything; this makes it an error, so callers only
  // have to return on false.
  if (!out.good()) [[unlikely]] {
    d::reportStreamFailure();
    return false;
  }
  return true;
}

}  // namespace

// ---- BinaryWriterCore ----------------------------------------------------------------------

BinaryWriterCore::BinaryWriterCore(OutStream& out, VersionNumber version)
    : m_version(version),
      m_out(out),
      m_memOut(dynamic_cast<d::MemoryOutStream*>(&out)),
      m_stack(tarvo::AllocateNotInitialize{}, Position(32u)) {
  // The base entry stands for the level outside the root; it is never removed.
  pushEntry(Position(0u), 1);
}

void BinaryWriterCore::Test(const VersionNumber& v) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(87);
  // Only the major and minor numbers take part in the comparison.
  if (v.m_major != m_version.m_major || v.m_minor != m_version.m_minor) [[unlikely]]
    ErrorStack::instance().signalError<CAssertFailed>(d::kFile, d::kLineWrongVersion, "Wrong version");
}

// Call this after the object's header has been recorded, since from here on m_top is the new
// object and no longer its parent. m_top is taken afresh from push_back because growth may move
// the entries.
void BinaryWriterCore::pushEntry(Position countPosition, uint32_t declared) {
  BinaryNodeStateBase& entry = m_stack.push_back(BinaryNodeStateBase{});
  TARVO_BARRIER(94);
  entry.m_countPosition = countPosition;
  entry.m_declared = declared;
  m_top = &entry;
}

// Needs an entry below the one removed, as m_top is set to the new last one; popExact ensures this
// by stopping at the base.
void BinaryWriterCore::popEntry() {
  m_stack.pop_back();
  m_top = &m_stack.last();
}

bool BinaryWriterCore::writeBytes(const unsigned char* p, unsigned n) { return writeOut(m_out, p, n); }

// Opens the root and leaves it open, then writes the Version and Limits objects inside it. The
// limits are unknown until the stream ends, so their fields are placeholders whose positions are
// kept for recordActualLimits.
void BinaryWriterCore::init() {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(109);
  push(kw::get(kw::RootKeyword));
  TARVO_BARRIER(111);
  push(kw::get(kw::Version));
  TARVO_BARRIER(113);
  process(m_version.m_major, kw::get(kw::VersionMajor));
  TARVO_BARRIER(115);
  process(m_version.m_minor, kw::get(kw::VersionMinor));
  TARVO_BARRIER(117);
  pop();
  TARVO_BARRIER(119);
  push(kw::get(kw::Limits));
  TARVO_BARRIER(121);
  // Header order: string, binary, depth, items, object; positions kept in record order.
  static constexpr struct {
    kw::Entry entry;
    unsigned slot;
  } kFields[] = {{kw::LimitStringMax, 0}, {kw::LimitBinaryMax, 1}, {kw::LimitDepthMax, 3},
                 {kw::LimitItemsMax, 4},  {kw::LimitObjectMax, 2}};
  for (const auto& field : kFields) {
    // The slot is the index recordActualLimits uses, not the place in the header: the depth limit
    // is written third but kept in slot 3, and the object limit is written last but kept in slot
    // 2.
    m_limitPositions[field.slot] = processForLater(0ul, kw::get(field.entry)).v();
    TARVO_BARRIER(130);
  }
  pop();
  TARVO_BARRIER(133);
  // Set only after the header, when the base and the root make the depth 2. Closing Version and
  // Limits also came back to that depth and must not be taken for the end of the record.
  m_rootDepth = depth();
}

// Writes the keyword alone and records it in the innermost object. The type, the value and the
// call to countItem are left to the caller.
void BinaryWriterCore::processFieldHeader(const Keyword& keyword) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(139);
  if (!keyword.check_valid()) [[unlikely]]
    return d::reportInvalidKeyword(keyword);
  keyword.write(m_out);
  TARVO_BARRIER(143);
  recordInObjectState(keyword);
}

// As with processFieldHeader, the caller still has to write the contents and call countItem.
void BinaryWriterCore::processFieldHeaderKnownLength(const Keyword& keyword, StreamType::Kind kind,
                                                     unsigned int length) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(150);
  processFieldHeader(keyword);
  TARVO_BARRIER(152);
  StreamType::write(m_out, kind);
  TARVO_BARRIER(154);
  save_varnum<uint32_t>(m_out, length);
  TARVO_BARRIER(156);
}

void BinaryWriterCore::processFieldHeaderUnknownLength(const Keyword& keyword, StreamType::Kind kind,
                                                       Position& position) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(162);
  if (!keyword.check_valid()) [[unlikely]]
    return d::reportInvalidKeyword(keyword);
  d::FieldBytes field;
  keyword.write(field);
  StreamType::write(field, kind);
  TARVO_BARRIER(168);
  // Offset of the count's own type byte, which patchCount rewrites together with the four count
  // bytes. With a 3-byte keyword and one OBJECT byte it is 4, so a field starting at 100 yields
  // position 104. The caller's position is assigned only once the header has been written.
  const unsigned countAt = field.m_length;
  FixedLengthIntegerAdaptor<uint32_t>::write(field, 0u);
  const Position start = m_out.tellp();
  if (!writeBytes(field.m_data, field.m_length)) return;
  recordInObjectState(keyword);
  position = Position(start.v() + countAt);
}

void BinaryWriterCore::processVarnum(const Keyword& keyword, uint64_t value) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(179);
  writeVarnumField(keyword, value);
}

// Builds keyword, type and varnum in memory so that they go out in one write. The field is
// recorded and counted after that write, so a refused or failed one is not. The flag guard is the
// caller's job, as in processVarnum.
void BinaryWriterCore::writeVarnumField(const Keyword& keyword, uint64_t value) {
  if (!keyword.check_valid()) [[unlikely]]
    return d::reportInvalidKeyword(keyword);
  d::FieldBytes field;
  d::putKeyword(field, keyword);
  field.m_data[field.m_length++] = StreamType::VARNUM;
  d::putVarnum(field, value);
  if (!writeBytes(field.m_data, field.m_length)) return;
  recordInObjectState(keyword);
  countItem();
}

void BinaryWriterCore::pushExact(const Keyword& keyword) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(197);
  Position position(0u);
  // The header goes first because it belongs to the parent, which is still m_top at this point.
  // Its count is zero until popExact patches it.
  processFieldHeaderUnknownLength(keyword, StreamType::OBJECT, position);
  TARVO_BARRIER(200);
  pushEntry(position, 0);
  TARVO_BARRIER(202);
  // The base entry is included, so a stream with only its root open has depth 2.
  const uint64_t entries = depth();
  if (entries > m_limitsActual.m_depth_max) m_limitsActual.m_depth_max = entries;
  if (m_limitsActual.m_depth_max > kMaxDepth) [[unlikely]]
    return streamingFailed("BinaryWriterCore: object nesting too deep in the stream");
  countItem();
}

// Overwrites a placeholder with a field of the same width, so nothing after it moves. The write
// position is saved and restored, which lets the caller go on appending; after a failed write it
// is not restored, and the error is left pending.
void BinaryWriterCore::patchCount(Position at, uint32_t count) {
  d::FieldBytes field;
  FixedLengthIntegerAdaptor<uint32_t>::write(field, count);
  TARVO_BARRIER(213);
  const Position back = m_out.tellp();
  m_out.seekp(at);
  TARVO_BARRIER(216);
  if (!writeBytes(field.m_data, field.m_length)) return;
  m_out.seekp(back);
  TARVO_BARRIER(219);
  if (!m_out.good()) [[unlikely]]
    d::reportStreamFailure();
}

void BinaryWriterCore::popExact() {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(226);
  // The base entry has no count in the stream to patch, so closing it does nothing.
  if (depth() <= 1) return;
  const uint32_t items = m_top->m_items;
  patchCount(m_top->m_countPosition, items);
  TARVO_BARRIER(230);
  if (items > m_limitsActual.m_object_max) m_limitsActual.m_object_max = items;
  if (m_limitsActual.m_object_max > kMaxObject) [[unlikely]]
    return streamingFailed("BinaryWriterCore: object too long in the stream");
  popEntry();
  // The root has just closed, so the observed maxima are final and can replace the header's
  // placeholders.
  if (depth() == 1) {
    recordActualLimits();
    TARVO_BARRIER(237);
  }
  // With base and root open the depth is 2. Closing the record's object takes it from 3 to 2, and
  // flush then pops the root, which brings it to 1 and records the limits. The mark is dropped
  // first so that this automatic close happens once.
  if (depth() == m_rootDepth) {
    // An object directly inside the root has closed: the stream is complete.
    m_rootDepth = 0xFFFFFFFF;
    flush();
    TARVO_BARRIER(243);
  }
}

void BinaryWriterCore::recordActualLimits() {
  // This order must match the slots assigned in init, since values[i] goes to m_limitPositions[i].
  // Each value has the placeholder's fixed width and so fits in its place.
  const uint64_t values[5] = {m_limitsActual.m_string_max, m_limitsActual.m_binary_max,
                              m_limitsActual.m_object_max, m_limitsActual.m_depth_max,
                              m_limitsActual.m_items_max};
  const Position back = m_out.tellp();
  for (unsigned i = 0; i < 5; ++i) {
    d::FieldBytes field;
    FixedLengthIntegerAdaptor<uint64_t>::write(field, values[i]);
    TARVO_BARRIER(255);
    m_out.seekp(Position(m_limitPositions[i]));
    TARVO_BARRIER(257);
    if (!writeBytes(field.m_data, field.m_length)) return;
  }
  m_out.seekp(back);
  TARVO_BARRIER(261);
  if (!m_out.good()) [[unlikely]]
    d::reportStreamFailure();
}

void BinaryWriterCore::flush() {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(268);
  // Each pop patches one count and removes one entry. A pop that fails leaves the depth unchanged,
  // so it is the barrier that ends the loop then.
  while (depth() > 1) {
    pop();
    TARVO_BARRIER(271);
  }
}

void BinaryWriterCore::processMemoryExact(const unsigned char* data, unsigned long length, const Keyword& keyword) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(277);
  // Checked first: a length cut to 32 bits would make the stream unreadable.
  if (length > kMaxBinary) [[unlikely]]
    return streamingFailed("BinaryWriterCore: binary is too long in the stream");
  if (!keyword.check_valid()) [[unlikely]]
    return d::reportInvalidKeyword(keyword);
  d::FieldBytes field;
  d::putKeyword(field, keyword);
  field.m_data[field.m_length++] = StreamType::BINARY;
  d::putVarnum(field, length);
  if (!writeBytes(field.m_data, field.m_length)) return;
  recordInObjectState(keyword);
  // An empty block is just its header, and data is not read. The cast to 32 bits relies on the
  // length check at the top.
  if (length != 0 && !writeBytes(data, static_cast<unsigned>(length))) return;
  if (length > m_limitsActual.m_binary_max) m_limitsActual.m_binary_max = length;
  countItem();
}

BinaryWriterCore::Position BinaryWriterCore::processForLater(const unsigned long& value, const Keyword& keyword) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(296, Position(0u));
  processFieldHeader(keyword);
  TARVO_BARRIER(298, Position(0u));
  // Taken after the keyword, so the returned position is where the fixed-width value starts and a
  // later write there leaves the keyword alone. On failure the result is 0, which only the pending
  // error tells apart from a real position.
  const Position at = m_out.tellp();
  if (!m_out.good()) [[unlikely]] {
    d::reportStreamFailure();
    return Position(0u);
  }
  d::FieldBytes field;
  FixedLengthIntegerAdaptor<uint64_t>::write(field, value);
  TARVO_BARRIER(306, Position(0u));
  if (!writeBytes(field.m_data, field.m_length)) return Position(0u);
  countItem();
  TARVO_BARRIER(309, Position(0u));
  return at;
}

// No depth is passed, because the writer removes an entry as its object closes and the stack holds
// open ones only.
tarvo::basic_string<char> BinaryWriterCore::calcPath() const { return d::buildPath(m_stack, false); }

void BinaryWriterCore::tooManyItems() { streamingFailed("BinaryWriterCore: too many items in stream"); }

void BinaryWriterCore::enumOutOfRange(uint64_t value, const Keyword& keyword, uint64_t min, uint64_t max) {
  streamingFailed("write: value ", static_cast<unsigned long>(value), " of field ", keyword,
                  " in stream falls outside of enum's limits [", static_cast<unsigned long>(min), ",",
                  static_cast<unsigned long>(max), ")");
}

// ---- BinaryReaderCore ----------------------------------------------------------------------

BinaryReaderCore::BinaryReaderCore(InStream& in)
    : m_in(in),
      m_memIn(dynamic_cast<d::MemoryInStream*>(&in)),
      m_firstByte(in.tellg().v()),
      m_stack(tarvo::AllocateNotInitialize{}, Position(32u)) {
  // Enough for the header itself (10 items, objects of up to 5, depth 3) until the
  // header's own declarations replace them.
  m_limitsDeclared.m_string_max = 0;
  // Until the header declares its own limit, processMemory refuses any block that is not empty.
  m_limitsDeclared.m_binary_max = 0;
  m_limitsDeclared.m_object_max = 10;
  // The depth includes the bottom entry, so the root with Version or Limits inside it reaches 3.
  m_limitsDeclared.m_depth_max = 4;
  // The header's ten items are the root, Version and its two numbers, and Limits and its five
  // fields.
  m_limitsDeclared.m_items_max = 15;
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(338);
  pushEntry(1);  // the bottom entry: the level outside the root, which holds one item
  TARVO_BARRIER(340);
  readHeader();
}

// Compares the bytes of text handed out with the bytes consumed since the reader was made, not
// with the stream's absolute position. The result is false in every case, so a check can return it
// directly.
bool BinaryReaderCore::textBudgetExceeded() const {
  streamingFailed("Stream holds more string and binary bytes than ", static_cast<unsigned long>(kTextBytesPerByte),
                  " times its length: ", static_cast<unsigned long>(m_textBytes), " after ",
                  static_cast<unsigned long>(uint64_t(m_in.tellg().v()) - m_firstByte), " bytes");
  return false;
}

// Entries left by closed objects are reused as they are: the keyword an entry kept is most
// often the one its next first field has, which then needs no copy of the name.
void BinaryReaderCore::pushEntry(uint32_t declared) {
  // m_depth, not the vector's size, is the number of open objects; the vector grows only when the
  // nesting goes deeper than it has been before.
  if (m_depth == m_stack.size().v()) [[unlikely]] {
    m_stack.push_back(BinaryNodeStateBase{});
    TARVO_BARRIER(356);
  }
  BinaryNodeStateBase& entry = m_stack.at(Position(m_depth));
  // The old keyword is left in place. While m_items is 0, buildPath shows an empty one instead, so
  // the leftover does not appear in a path.
  entry.m_items = 0;
  entry.m_declared = declared;
  ++m_depth;
  m_top = &entry;
}

// Reads back what the writer's init produced, in the same order: string, binary, depth, items,
// object. The last pop closes Limits only; the root stays open for the record that follows.
void BinaryReaderCore::readHeader() {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(367);
  push(kw::get(kw::RootKeyword));
  TARVO_BARRIER(369);
  push(kw::get(kw::Version));
  TARVO_BARRIER(371);
  process(m_version.m_major, kw::get(kw::VersionMajor));
  TARVO_BARRIER(373);
  process(m_version.m_minor, kw::get(kw::VersionMinor));
  TARVO_BARRIER(375);
  pop();
  TARVO_BARRIER(377);
  push(kw::get(kw::Limits));
  TARVO_BARRIER(379);
  readLimit(m_limitsDeclared.m_string_max, kw::get(kw::LimitStringMax), GlobalLimits::GLOBAL_STRING_MAX,
            "Limit m_limitsDeclared.m_string_max exceeds a global setting GlobalLimits::GLOBAL_STRING_MAX in the stream");
  TARVO_BARRIER(382);
  readLimit(m_limitsDeclared.m_binary_max, kw::get(kw::LimitBinaryMax), GlobalLimits::GLOBAL_BINARY_MAX,
            "Limit m_limitsDeclared.m_binary_max exceeds a global setting GlobalLimits::GLOBAL_BINARY_MAX in the stream");
  TARVO_BARRIER(385);
  readLimit(m_limitsDeclared.m_depth_max, kw::get(kw::LimitDepthMax), GlobalLimits::GLOBAL_DEPTH_MAX,
            "Limit m_limitsDeclared.m_depth_max exceeds a global setting GlobalLimits::GLOBAL_DEPTH_MAX in the stream");
  TARVO_BARRIER(388);
  readLimit(m_limitsDeclared.m_items_max, kw::get(kw::LimitItemsMax), GlobalLimits::GLOBAL_ITEMS_MAX,
            "Limit m_limitsDeclared.m_items_max exceeds a global setting GlobalLimits::GLOBAL_ITEMS_MAX in the stream");
  TARVO_BARRIER(391);
  readLimit(m_limitsDeclared.m_object_max, kw::get(kw::LimitObjectMax), GlobalLimits::GLOBAL_OBJECT_MAX,
            "Limit m_limitsDeclared.m_object_max exceeds a global setting GlobalLimits::GLOBAL_OBJECT_MAX in the stream");
  TARVO_BARRIER(394);
  pop();
}

void BinaryReaderCore::readLimit(uint64_t& field, const Keyword& keyword, uint64_t global, const char* message) {
  // Read straight into the declared limits: each governs the stream from this field on,
  // the items limit already the item that declares it.
  process(field, keyword);
  TARVO_BARRIER(402);
  // A declared limit equal to the global one is accepted.
  if (field > global) [[unlikely]]
    streamingFailed(message);
}

void BinaryReaderCore::Test(const VersionNumber& v) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(409);
  // m_version came from the stream in readHeader, so this compares the data's version with the one
  // the caller supports.
  if (v.m_major != m_version.m_major || v.m_minor != m_version.m_minor) [[unlikely]]
    streamingFailed("Wrong version");
}

// The page bytes from the read position when they start with keyword and the type bytes
// given, hold `after` more bytes past those, and the innermost object holds a field more;
// else null, with nothing taken. k receives the bytes matched, n the bytes in the page.
const unsigned char* BinaryReaderCore::fieldInPage(const Keyword& keyword, const unsigned char* types,
                                                   unsigned typeCount, unsigned after, unsigned& k, uint32_t& n) {
  d::MemoryInStream* in = m_memIn;
  // Every state that would need an error, or a stream that is not in memory, ends in null here.
  // The caller then takes the ordinary path, which reads the same bytes and does the reporting.
  if (in == nullptr || !keyword.check_valid() || !in->good() || m_top->m_items >= m_top->m_declared) [[unlikely]]
    return nullptr;
  const unsigned char* p = in->window(n);
  // The two extra bytes hold the type bytes, so typeCount may be at most 2.
  unsigned char expected[d::kMaxKeyword + 2] = {};
  unsigned char* end = d::putKeyword(expected, keyword);
  for (unsigned i = 0; i < typeCount; ++i) *end++ = types[i];
  k = static_cast<unsigned>(end - expected);
  // With a 3-byte keyword, two type bytes and a 4-byte count, k is 5 and the page must hold 9
  // bytes. A header cut by the end of the page is left to the stream path. This test also gives
  // sameStart its k <= n.
  if (n < k + after || !sameStart(p, n, expected, k)) return nullptr;
  return p;
}

// Takes the bytes of a field read from the page and counts it in the innermost object.
void BinaryReaderCore::takeFieldInPage(unsigned bytes, const Keyword& keyword) {
  m_memIn->commit(bytes);
  // This is the count within the object, which pop compares with the declared one. The stream's
  // total is kept by countItem, which the callers run themselves.
  ++m_top->m_items;
  d::rememberKeyword(m_top->m_keyword, keyword);
}

// An object header taken whole from the page: keyword, the OBJECT and FIXED4 type bytes
// and the count. False with nothing taken whenever processFieldHeader could have something
// to report; it then reads the same bytes.
bool BinaryReaderCore::readObjectHeaderInPage(const Keyword& keyword, uint32_t& count) {
  static constexpr unsigned char kTypes[] = {StreamType::OBJECT, StreamType::FIXED4};
  unsigned k = 0;
  uint32_t n = 0;
  const unsigned char* p = fieldInPage(keyword, kTypes, 2, 4, k, n);
  if (p == nullptr) return false;
  // The count is stored low byte first: 2C 01 00 00 gives 0x2C + 0x100 = 300.
  count = uint32_t(p[k]) | uint32_t(p[k + 1]) << 8 | uint32_t(p[k + 2]) << 16 | uint32_t(p[k + 3]) << 24;
  takeFieldInPage(k + 4, keyword);
  return true;
}

// A BINARY field's header taken whole from the page: keyword, type byte and length.
bool BinaryReaderCore::readBlockHeaderInPage(const Keyword& keyword, uint64_t& length) {
  static constexpr unsigned char kTypes[] = {StreamType::BINARY};
  unsigned k = 0;
  uint32_t n = 0;
  const unsigned char* p = fieldInPage(keyword, kTypes, 1, 1, k, n);
  if (p == nullptr) return false;
  // One byte past the type was asked for, but a length may take more. A result of 0 means it could
  // not be taken from the page, and since nothing has been committed yet, the stream path can
  // start over at the keyword.
  const unsigned used = d::takeVarnum(p + k, n - k, length);
  if (used == 0) return false;
  takeFieldInPage(k + used, keyword);
  return true;
}

// Turns one object's bytes, as just read from the page, into a pattern: fixed stretches to
// compare, separated by cuts where values may differ. Offsets in the run count from its start,
// while those in the image count from the end of the keyword, hence the subtractions of
// keywordLength. The zero length set first marks the pattern as empty, and an early return leaves
// it so.
void BinaryReaderCore::RecordPattern::record(const PageRun& run, const Keyword& keyword) {
  m_length = 0;
  uint64_t codeWord = 0, keywordWord = 0;
  const unsigned codeLength = d::varnumWord(keyword.m_code, codeWord);
  // The object's start as the steps matched it: the keyword and two type bytes in a word.
  const unsigned keywordLength = d::fieldStartWord(keyword, 0, 0, keywordWord);
  // Length of the whole run, keyword included.
  const size_t end = static_cast<size_t>(run.m_p - run.m_start);
  if (!run.m_valid || run.m_depth != 0 || run.m_open[0].m_items != 1 || run.m_cutCount > kMaxCuts ||
      !keyword.check_valid() || keywordLength == 0 || keywordLength + 2 > 8 || end <= keywordLength ||
      end - keywordLength > kMaxImage)
    return;
  unsigned varnums = 0;
  uint32_t at = 0;  // in the image
  // One step for the stretch before each cut and one for the tail. With a 3-byte keyword, a cut
  // from 10 to 12 and an end at 40, the first step covers image bytes 0 to 6 and skips 2, and the
  // second covers 9 to 36.
  for (unsigned i = 0; i <= run.m_cutCount; ++i) {
    Step& step = m_steps[i];
    const uint32_t to = i < run.m_cutCount ? run.m_cuts[i].m_from - keywordLength : end - keywordLength;
    step.m_from = static_cast<uint16_t>(at);
    step.m_length = static_cast<uint16_t>(to - at);
    // The stretch is covered by m_words whole words and one last word that may overlap them. For
    // 28 bytes that is 3 words for bytes 0 to 23 and a last one at 20; for 16 it is one word and a
    // last one at 8. Under 8 bytes, the mask cuts a single word down to the length.
    step.m_words = static_cast<uint8_t>(step.m_length >= 8 ? (step.m_length - 1) / 8 : 0);
    step.m_lastAt = static_cast<uint8_t>(step.m_length >= 8 ? step.m_length - 8 : 0);
    step.m_mask = step.m_length >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * step.m_length)) - 1;
    if (i == run.m_cutCount) break;
    const PageRun::Cut& cut = run.m_cuts[i];
    step.m_bytes = cut.m_kind == PageRun::Cut::kBytes;
    step.m_skip = static_cast<uint16_t>(cut.m_to - cut.m_from);
    // Adding the bias moves the signed 32-bit range onto 0 to 0xFFFFFFFF, so one unsigned
    // comparison with m_limit checks both ends. The 64-bit pattern of -1 wraps to 0x7FFFFFFF and
    // passes; 2^31 becomes 2^32 and does not.
    step.m_bias = cut.m_kind == PageRun::Cut::kSigned32 ? uint64_t(0x80000000u) : 0;
    step.m_limit = cut.m_kind == PageRun::Cut::kAny    ? ~uint64_t(0)
                   : cut.m_kind == PageRun::Cut::kBool ? 1
                                                       : uint64_t(0xFFFFFFFFu);
    // Feeds m_bound below: a 40-byte body with two varnums gives 8 + 40 + 16 + 9 = 73 bytes.
    if (!step.m_bytes) ++varnums;
    // The next stretch starts behind the value that was recorded at the cut.
    at = cut.m_to - keywordLength;
  }
  m_code = keyword.m_code;
  m_indexed = keyword.m_indexed;
  m_codeWord = codeWord;
  m_codeLength = static_cast<uint8_t>(codeLength);
  m_cutCount = static_cast<uint8_t>(run.m_cutCount);
  m_outerItems = run.m_open[0].m_items;
  m_items = run.m_items;
  m_deepest = run.m_deepest;
  m_objectMax = run.m_objectMax;
  m_binaryMax = run.m_binaryMax;
  // The whole body is copied, the varying values included, so that the steps' offsets index the
  // image directly.
  std::memcpy(m_image, run.m_start + keywordLength, end - keywordLength);
  // A replay's loads: the keyword's word, the image, each varnum up to 8 bytes longer than
  // the image's, and a word past the last byte.
  m_bound = 8 + static_cast<uint32_t>(end - keywordLength) + 8 * varnums + 9;
  // Set last, and not zero because end lies past the keyword, so the pattern counts as filled only
  // when all the rest is in place.
  m_length = static_cast<uint16_t>(end - keywordLength);
}

void BinaryReaderCore::push(const Keyword& keyword) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(516);
  uint32_t count = 0;
  // When the page cannot give the whole header, nothing has been taken, and processFieldHeader
  // reads the field from its start or reports why it cannot.
  if (!readObjectHeaderInPage(keyword, count)) [[unlikely]] {
    processFieldHeader(keyword, StreamType::OBJECT, count);
    TARVO_BARRIER(520);
  }
  pushEntry(count);
  TARVO_BARRIER(523);
  const uint64_t entries = depth();
  if (entries > m_limitsActual.m_depth_max) m_limitsActual.m_depth_max = entries;
  // The entry just pushed is already included. Under the starting limit of 4, the bottom entry and
  // three nested objects pass and a fourth object fails.
  if (m_limitsDeclared.m_depth_max < m_limitsActual.m_depth_max) [[unlikely]]
    return streamingFailed("BinaryReaderCore: object nesting depth exceeds depth ",
                           static_cast<unsigned long>(m_limitsDeclared.m_depth_max), " declared in this stream");
  // This is the declared count, so an object that is too large is refused at its header, before
  // its items are read.
  if (count > m_limitsActual.m_object_max) m_limitsActual.m_object_max = count;
  if (m_limitsDeclared.m_object_max < m_limitsActual.m_object_max) [[unlikely]]
    return streamingFailed("BinaryReaderCore: number of items in an object ", keyword, " (",
                           static_cast<unsigned long>(m_limitsActual.m_object_max), ") exceeds value ",
                           static_cast<unsigned long>(m_limitsDeclared.m_object_max), " declared in this stream");
  countItem();
}

void BinaryReaderCore::pop() {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(539);
  if (depth() <= 1) return;
  // An object may be closed only after exactly its declared items have been read, so a record that
  // skips a trailing field fails here.
  if (m_top->m_declared != m_top->m_items) [[unlikely]]
    return streamingFailed("Item count mismatch in reader and in stream: expected ", m_top->m_declared,
                           " items, but found ", m_top->m_items, " items");
  // The entry stays in the vector for the next object at this depth; only m_depth and m_top
  // change.
  --m_depth;
  m_top = &m_stack.at(Position(m_depth - 1));
}

void BinaryReaderCore::finalize() {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(550);
  // Closes the root and whatever else is open, so unread items anywhere on the stack make this
  // fail. A failed pop does not lower the depth, and the barrier ends the loop.
  while (depth() > 1) {
    pop();
    TARVO_BARRIER(553);
  }
}

// Reads the value bytes only; the false argument says that the type byte has been consumed
// already. Going through an unsigned variable of the exact width zero-extends the value, so a
// single byte FF becomes 255. A width other than 1, 2 or 4 is read as 8 bytes.
bool BinaryReaderCore::readFixed(d::Replay& in, uint64_t& bits, unsigned width) {
  switch (width) {
    case 1: {
      uint8_t v = 0;
      FixedLengthIntegerAdaptor<uint8_t>::read(in, v, false);
      bits = v;
      break;
    }
    case 2: {
      uint16_t v = 0;
      FixedLengthIntegerAdaptor<uint16_t>::read(in, v, false);
      bits = v;
      break;
    }
    case 4: {
      uint32_t v = 0;
      FixedLengthIntegerAdaptor<uint32_t>::read(in, v, false);
      bits = v;
      break;
    }
    default: {
      uint64_t v = 0;
      FixedLengthIntegerAdaptor<uint64_t>::read(in, v, false);
      bits = v;
      break;
    }
  }
  return !FlagStack::instance().m_errorPending;
}

void BinaryReaderCore::processMemory(unsigned char* data, unsigned long capacity, unsigned long& length,
                                     const Keyword& keyword) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(590);
  uint64_t n = 0;
  if (!readBlockHeaderInPage(keyword, n)) [[unlikely]] {
    processFieldHeader(keyword, StreamType::BINARY, n);
    TARVO_BARRIER(594);
  }
  // The observed maximum is raised first and then compared, so the limit test covers this block
  // too.
  if (n > m_limitsActual.m_binary_max) m_limitsActual.m_binary_max = n;
  if (m_limitsDeclared.m_binary_max < m_limitsActual.m_binary_max) [[unlikely]]
    return streamingFailed("BinaryReaderCore: binary ", keyword, " exceeds declared length limit of ",
                           static_cast<unsigned long>(m_limitsDeclared.m_binary_max), ". Observed length: ",
                           static_cast<unsigned long>(n));
  countItem();
  TARVO_BARRIER(602);
  // Checked before the read, so a block larger than the caller's buffer leaves it untouched.
  if (capacity < n) [[unlikely]]
    return streamingFailed("processMemory: binary in stream is too long for the buffer (length ", capacity,
                           ") provided. Seen length ", static_cast<unsigned long>(n));
  if (n != 0) {
    // No stream position reaches 2^32, so such a block cannot be supplied.
    if (n > 0xFFFFFFFFu) [[unlikely]]
      return d::reportStreamFailure();
    // The memory stream's read is final: called on it, it needs no virtual dispatch.
    if (m_memIn != nullptr)
      m_memIn->read(data, Position(static_cast<unsigned>(n)));
    else
      m_in.read(data, Position(static_cast<unsigned>(n)));
    TARVO_BARRIER(615);
    if (!m_in.good()) [[unlikely]]
      return d::reportStreamFailure();
  }
  // Assigned last: a call that fails leaves the caller's length as it was.
  length = n;
}

tarvo::basic_string<char> BinaryReaderCore::calcPath() const { return d::buildPath(m_stack, true, m_depth); }

void BinaryReaderCore::tooManyItems() {
  streamingFailed("BinaryReaderCore: too many items in stream. Declared with m_items_max set to ",
                  static_cast<unsigned long>(m_limitsDeclared.m_items_max));
}

void BinaryReaderCore::invalidKeyword(const Keyword& keyword) { streamingFailed("Invalid keyword ", keyword); }

void BinaryReaderCore::readPastEnd(const Keyword& keyword) {
  // Counted but not remembered: an object's first field leaves it showing no keyword.
  if (m_top->m_items == 1) m_top->m_keyword = Keyword();
  // The bottom entry is left out of the reported depth, so a field directly in the root is at
  // depth 1.
  streamingFailed("Object ", keyword, " at depth ", depth() - 1, " was declared with item count ",
                  m_top->m_declared, " but reader attempted to read past the end");
}

void BinaryReaderCore::invalidIntegerType(StreamType::Kind kind) {
  streamingFailed("Invalid stream type for integer: ", static_cast<unsigned>(kind));
}

void BinaryReaderCore::integerOverflow() { streamingFailed("Integer overflow in stream"); }

void BinaryReaderCore::invalidBool() { streamingFailed("Failure to invert a value in the stream"); }

void BinaryReaderCore::invalidItemType() { streamingFailed("Internal error: invalid item type in stream"); }

void BinaryReaderCore::enumOutOfRange(uint64_t value, const Keyword& keyword, uint64_t min, uint64_t max) {
  streamingFailed("value ", static_cast<unsigned long>(value), " of field ", keyword,
                  " in stream falls outside of enum's limits [", static_cast<unsigned long>(min), ",",
                  static_cast<unsigned long>(max), ")");
}

void BinaryReaderCore::blockedByFilter(const char* refusal) {
  // The refusal shows in the reader's own state as well as in the pending error.
  m_good = false;
  ErrorStack::instance().signalError<CEvalError>(d::kFile, d::kLineFilter,
                                                 "Serialization failure - blocked by filter with message: ", refusal);
}

// ---- GenericStreamReader -------------------------------------------------------------------

namespace {

template <typename... P>
[[gnu::cold, gnu::noinline]] void genericFailed(const P&... parts) {
  ErrorStack::instance().signalError<CAssertFailed>(d::kFile, d::kLineGeneric, parts...);
}

}  // namespace

// Reads the root's header by hand and leaves the rest to runObject. Version and Limits reach the
// callback as ordinary objects, so the limits a stream declares are not applied here.
void GenericStreamReader::run() {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(673);
  const Keyword& root = kw::get(kw::RootKeyword);
  root.confirm(m_in);
  TARVO_BARRIER(676);
  StreamType::confirm(m_in, StreamType::OBJECT);
  TARVO_BARRIER(678);
  uint32_t count = 0;
  FixedLengthIntegerAdaptor<uint32_t>::read(m_in, count, true);
  TARVO_BARRIER(681);
  runObject(root, count);
}

// Walks the tree with an explicit stack of item counts, so deep nesting does not use up the
// machine stack. For a root with one empty object inside, the callback sees push(root, 1),
// push(inner, 0), pop, pop. Each push the callback gets is matched by a pop unless an error ends
// the walk.
void GenericStreamReader::runObject(const Keyword& keyword, unsigned int count) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(687);
  // Items still to read in each open object, outermost first.
  tarvo::vector<uint32_t> remaining(tarvo::AllocateNotInitialize{}, Position(32u));
  TARVO_BARRIER(690);
  m_callback.push(keyword, count);
  TARVO_BARRIER(692);
  remaining.push_back(count);
  TARVO_BARRIER(694);
  while (remaining.size() != Position(0u)) {
    uint32_t& left = remaining.last();
    // Also the path of an object declared with no items, which is closed on the next round.
    if (left == 0) {
      remaining.pop_back();
      m_callback.pop();
      TARVO_BARRIER(700);
      continue;
    }
    // Counted off before the item is read, because push_back further down may move the storage
    // that left refers to.
    --left;
    Keyword item;
    item.read(m_in);
    TARVO_BARRIER(706);
    StreamType::Kind kind = StreamType::Kind(0);
    StreamType::read(m_in, kind);
    TARVO_BARRIER(709);
    if (kind != StreamType::OBJECT) {
      readItem(item, kind);
      TARVO_BARRIER(712);
      continue;
    }
    uint32_t inner = 0;
    FixedLengthIntegerAdaptor<uint32_t>::read(m_in, inner, true);
    TARVO_BARRIER(717);
    // Open objects plus the level outside the root, as the reader core counts depth.
    if (remaining.size().v() + 2 > GlobalLimits::GLOBAL_DEPTH_MAX) [[unlikely]] {
      // This only signals; the barrier after it leaves the loop before the callback sees the
      // object.
      genericFailed("GenericStreamReader: object nesting too deep in the stream");
      TARVO_BARRIER(721);
    }
    m_callback.push(item, inner);
    TARVO_BARRIER(724);
    remaining.push_back(inner);
    TARVO_BARRIER(726);
  }
}

// Brings integers of every width to 64 bits by zero extension, so the callback learns neither the
// stored width nor a sign. runObject does not look at the returned flag and relies on the pending
// error.
bool GenericStreamReader::readItem(const Keyword& keyword, StreamType::Kind kind) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(732, false);
  uint64_t value = 0;
  switch (kind) {
    case StreamType::FIXED1: {
      uint8_t v = 0;
      FixedLengthIntegerAdaptor<uint8_t>::read(m_in, v, false);
      value = v;
      break;
    }
    case StreamType::FIXED2: {
      uint16_t v = 0;
      FixedLengthIntegerAdaptor<uint16_t>::read(m_in, v, false);
      value = v;
      break;
    }
    case StreamType::FIXED4: {
      uint32_t v = 0;
      FixedLengthIntegerAdaptor<uint32_t>::read(m_in, v, false);
      value = v;
      break;
    }
    case StreamType::FIXED8:
      FixedLengthIntegerAdaptor<uint64_t>::read(m_in, value, false);
      break;
    case StreamType::VARNUM:
      load_varnum<uint64_t>(m_in, value, ~uint64_t(0));
      break;
    case StreamType::CSTRING:
    case StreamType::BINARY:
      return readBlock(keyword, kind);
    // Objects are handled by runObject before this call, so what arrives here is a type this
    // reader has no case for.
    default:
      genericFailed("Invalid Stream Type read from stream: ", static_cast<unsigned>(kind));
      return false;
  }
  TARVO_BARRIER(766, false);
  m_callback.integer(keyword, value);
  TARVO_BARRIER(768, false);
  return true;
}

bool GenericStreamReader::readBlock(const Keyword& keyword, StreamType::Kind kind) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(774, false);
  uint64_t length = 0;
  load_varnum<uint64_t>(m_in, length, ~uint64_t(0));
  TARVO_BARRIER(777, false);
  const bool text = kind == StreamType::CSTRING;
  // A string's length includes its closing NUL, so "ab" has length 3 and the empty string length
  // 1; 0 cannot occur.
  if (text && length == 0) {
    genericFailed("String length is 0 in stream");
    return false;
  }
  // The stream's read takes a 32-bit count; the none byte lands here too.
  if (length > 0xFFFFFFFFu) [[unlikely]] {
    genericFailed("GenericStreamReader: item length ", static_cast<unsigned long>(length),
                  " in stream exceeds 4294967295");
    return false;
  }
  tarvo::GrowingBuffer buffer;
  uint64_t have = 0;
  while (have < length) {
    // The buffer is enlarged only once it is full, so a long item is read in rounds and a stream
    // that ends early fails in the round that runs short.
    if (have == buffer.capacity() && !buffer.grow(have, length)) {
      TARVO_BARRIER(793, false);
      return false;
    }
    // Fills the buffer or finishes the item, whichever is less. With length 100 and capacity 64
    // the first round reads 64 bytes; if the capacity then becomes 128, the second reads 36.
    const uint64_t chunk = (length < buffer.capacity() ? length : buffer.capacity()) - have;
    m_in.read(buffer.data() + have, Position(static_cast<unsigned>(chunk)));
    TARVO_BARRIER(798, false);
    if (!m_in.good()) {
      d::reportStreamFailure();
      return false;
    }
    have += chunk;
  }
  if (!text) {
    // Gives the callback a valid address for an empty block, for which the buffer was not filled.
    static const unsigned char kNone = 0;
    m_callback.binary(keyword, length, length != 0 ? buffer.data() : &kNone);
    TARVO_BARRIER(808, false);
    return true;
  }
  const unsigned char* bytes = buffer.data();
  // Covers all bytes but the last, which has to be the terminator. A NUL earlier would make the
  // text look shorter than its length.
  for (uint64_t i = 0; i + 1 < length; ++i) {
    if (bytes[i] == 0) {
      // The offending byte is the NUL, which adds no character of its own.
      genericFailed("Invalid character read as part of a string from a stream: '\\", "'");
      return false;
    }
  }
  if (bytes[length - 1] != 0) {
    genericFailed("String not properly terminated in the stream");
    return false;
  }
  // The length passed on still counts the closing NUL, and the bytes belong to the local buffer,
  // which ends with this call.
  m_callback.string(keyword, length, reinterpret_cast<const char*>(bytes));
  TARVO_BARRIER(824, false);
  return true;
}
