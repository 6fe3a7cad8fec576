/*
 * Encodes trees of strings and lists to RLP bytes, decodes such bytes into trees, and converts
 * trees to RTElement values. Encoding takes two passes: encodedSize works from the leaves up and
 * stores sizes in the lists, then write fills one buffer from those stored sizes, so it depends on
 * the sizing pass before it. Decoding recurses item by item and checks each header against the
 * bytes its parent has left. Conversion uses an explicit stack and remembers finished lists. All
 * three charge the run budget as they go and give an empty result on refusal.
 */
#include "general/rlp.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "general/containers/tarvo_allocator_impl.h"
#include "general/copy_rate.h"
#include "general/error_stack.h"
#include "general/held_lists.h"
#include "general/run_budget.h"

namespace {

using Bytes = tarvo::basic_string<unsigned char>;

// The longest encoding a byte string can hold.
constexpr uint64_t kMaxEncodedBytes = 0xFFFFFFFDu;

// Signals the error and nothing more: the caller must still return its own empty or false result.
template <typename... P>
[[gnu::cold, gnu::noinline]] void fail(const P&... parts) {
  ErrorStack::instance().signalError<CEvalError>("rlp", 0, parts...);
}

// The bytes of a prefix for a payload of n bytes.
unsigned prefixSize(uint64_t n) {
  // Must agree with what encodeLength writes, because the buffer is sized from this. A payload of
  // 1024 bytes needs two length bytes, so 3 in all.
  if (n <= 55) return 1;
  unsigned bytes = 0;
  for (; n != 0; n >>= 8) ++bytes;
  return 1 + bytes;
}

}  // namespace

// ---- items -------------------------------------------------------------------------------------

RLP_ItemString::RLP_ItemString(const unsigned char* bytes, unsigned long length, bool /*flag*/)
    : m_bytes(bytes, tarvo::int_e<unsigned int>(length), tarvo::allocator()), m_length(m_bytes.length().v()) {}

RLP_ItemString::RLP_ItemString(const Bytes& shared) : m_bytes(shared), m_length(shared.length().v()) {}

void RLP_ItemList::push(tarvo::Handle<RLP_ItemI> child) { m_children.push_back(std::move(child)); }

tarvo::Handle<RLP_ItemI>& RLP_ItemList::operator[](unsigned long index) {
  return m_children.at(tarvo::int_e<unsigned int>(index));
}

// ---- conversion to values ----------------------------------------------------------------------

RTElement RLP_ItemI::toRTElement() const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(54, RTElement());
  if (!isList()) return Create::NewBinary(static_cast<const RLP_ItemString&>(*this).bytes());

  // One frame per open list: the next child, the array so far and the levels below it.
  struct Frame {
    const RLP_ItemList* list;
    unsigned long next;
    RTElement array;
    // Levels of lists from this one down: 1 at first, raised as child lists finish.
    int height;
  };
  // Each list converted so far, with its levels: a list shared by many parents is converted
  // once, so a tree of shared lists costs its distinct lists only.
  struct Done {
    RTElement array;
    int height;
  };
  // Held as it grows: one entry per distinct list.
  std::unordered_map<const RLP_ItemList*, Done> done;
  run_budget::HeldLists held;
  std::vector<Frame> open;  // at most kRLPMaxDepth frames
  // Every list converted pays for the entries it makes.
  if (!run_budget::chargeEntriesMade(static_cast<const RLP_ItemList*>(this)->size())) return RTElement();
  open.push_back({static_cast<const RLP_ItemList*>(this), 0, Create::NewImmutableDictionary(true), 1});
  for (;;) {
    RTElement value;
    int height = 0;
    {
      // A push_back or pop_back on open ends the life of this reference, so neither branch uses it
      // afterwards and the parent is fetched afresh below.
      Frame& top = open.back();
      if (top.next < top.list->size()) {
        const RLP_ItemI& child = *top.list->children().at(tarvo::int_e<unsigned int>(top.next));
        if (child.isList()) {
          const auto* list = static_cast<const RLP_ItemList*>(&child);
          const auto known = done.find(list);
          height = known == done.end() ? 1 : known->second.height;
          // A finished list counts with its full height, a new one with 1. With 1000 lists open, a
          // known child of height 30 would reach level 1030 and is refused without walking it
          // again.
          if (open.size() + static_cast<size_t>(height) > static_cast<size_t>(kRLPMaxDepth)) {
            fail("RLP conversion: lists nested deeper than ", kRLPMaxDepth, " levels");
            return RTElement();
          }
          if (known == done.end()) {
            if (!run_budget::chargeEntriesMade(list->size())) return RTElement();
            open.push_back({list, 0, Create::NewImmutableDictionary(true), 1});
            // The parent's next stays put: once the child list is finished, its value is added
            // under that same index.
            continue;
          }
          value = known->second.array;
        } else {
          value = Create::NewBinary(static_cast<const RLP_ItemString&>(child).bytes());
        }
      } else {
        // All children are in, so this array now becomes the value to add to the list below it on
        // the stack, or the result if none is left.
        value = std::move(top.array);
        height = top.height;
        const RLP_ItemList* list = top.list;
        open.pop_back();
        if (open.empty()) return value;
        if (!held.roomForOneIn(done)) return RTElement();
        // A list is recorded when finished, not when opened. One that holds itself is therefore
        // not found here and keeps opening frames until the depth check stops it.
        done.emplace(list, Done{value, height});
      }
    }
    Frame& parent = open.back();
    parent.array =
        D_ImmutableDictionary::immutableAdd(parent.array, Create::NewInteger(static_cast<long long>(parent.next)), value);
    // A string has height 0 and leaves the parent at 1 or more; a child list of height 2 raises it
    // to at least 3.
    if (height + 1 > parent.height) parent.height = height + 1;
    ++parent.next;
    TARVO_BARRIER(113, RTElement());
  }
}

tarvo::Handle<RLP_ItemI> makeRLPString(const unsigned char* bytes, unsigned long length) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(119, tarvo::Handle<RLP_ItemI>());
  tarvo::Handle<RLP_ItemI> item(tarvo::allocator()->allocate_and_construct<RLP_ItemString>(1, bytes, length, false));
  TARVO_BARRIER(121, tarvo::Handle<RLP_ItemI>());
  return item;
}

tarvo::Handle<RLP_ItemI> makeRLPString(const RLP_ItemI::Bytes& shared) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(127, tarvo::Handle<RLP_ItemI>());
  tarvo::Handle<RLP_ItemI> item(tarvo::allocator()->allocate_and_construct<RLP_ItemString>(1, shared));
  TARVO_BARRIER(129, tarvo::Handle<RLP_ItemI>());
  return item;
}

tarvo::Handle<RLP_ItemList> makeRLPList() {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(135, tarvo::Handle<RLP_ItemList>());
  tarvo::Handle<RLP_ItemList> list(tarvo::allocator()->allocate_and_construct<RLP_ItemList>(1));
  TARVO_BARRIER(137, tarvo::Handle<RLP_ItemList>());
  return list;
}

// ---- encoding ----------------------------------------------------------------------------------

unsigned RLP_ItemI::encodeNum(uint64_t n, unsigned char out[8]) {
  unsigned count = 0;
  for (uint64_t v = n; v != 0; v >>= 8) ++count;
  // Most significant byte first: 1024 has count 2 and gives 04 00.
  for (unsigned i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(n >> (8 * (count - 1 - i)));
  return count;
}

unsigned RLP_ItemI::encodeLength(uint64_t length, unsigned char offset, unsigned char out[9]) {
  if (length <= 55) {
    out[0] = static_cast<unsigned char>(offset + length);
    return 1;
  }
  // The length digits go in behind the first byte, which can be set only once their count is
  // known. For a 1024-byte string that is 0x80 + 55 + 2 = 0xB9, then 04 00; a list starts with
  // 0xF9 instead.
  unsigned count = encodeNum(length, out + 1);
  out[0] = static_cast<unsigned char>(offset + 55 + count);
  return 1 + count;
}

RLP_ItemI::Bytes RLP_ItemI::encode() const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(162, Bytes());
  static uint64_t epoch = 0;
  uint64_t size = 0;
  // A fresh epoch makes the sizes stored by earlier calls stale, which matters because children
  // may have been pushed or replaced since. Lists start at epoch 0 and the first call uses 1, so a
  // new list is not mistaken for a sized one. This has to come before bulkBytes and write, which
  // read the stored figures.
  if (!encodedSize(0, ++epoch, size)) return Bytes();
  // A list met again is written again: the size, not the items held, is the work.
  const uint64_t bulk = bulkBytes();
  if (!run_budget::chargeBytes(size - bulk) || !run_budget::chargeSteps(copy_rate::steps(bulk, size))) return Bytes();
  Bytes out;
  unsigned char* p = out.reserve_for_overwrite(tarvo::int_e<unsigned int>(size), tarvo::allocator());
  TARVO_BARRIER(170, Bytes());
  // The storage is not cleared: the sizes above are exact, so every byte is written here.
  [[maybe_unused]] const unsigned char* end = write(p);
  assert(end == p + size);
  return out;
}

bool RLP_ItemString::encodedSize(int, uint64_t, uint64_t& size) const {
  // A single byte below 0x80 is its own encoding. So 7F takes 1 byte, 80 takes 2 (81 80), and the
  // empty string takes 1, the bare prefix 80.
  size = (m_length == 1 && m_bytes.raw_data()[0] < 0x80) ? 1 : prefixSize(m_length) + m_length;
  return true;
}

unsigned char* RLP_ItemString::write(unsigned char* out) const {
  const unsigned char* bytes = m_bytes.raw_data();
  // The same test as in encodedSize; if the two differed, the bytes written would not match the
  // size reserved.
  if (m_length == 1 && bytes[0] < 0x80) {
    *out = bytes[0];
    return out + 1;
  }
  out += encodeLength(m_length, 0x80, out);
  if (m_length > 0) std::memcpy(out, bytes, m_length);
  return out + m_length;
}

// Stores payload, bulk and height once per epoch and afterwards answers from them. Depth counts
// from 0, so a list at depth 1000 may have height 24 (its deepest list at depth 1023), but not 25.
bool RLP_ItemList::encodedSize(int depth, uint64_t epoch, uint64_t& size) const {
  // A list sized earlier in this call counts its full height wherever it is met again.
  if (depth >= kRLPMaxDepth || (m_epoch == epoch && depth + m_height > kRLPMaxDepth)) {
    fail("RLP encode: lists nested deeper than ", kRLPMaxDepth, " levels");
    return false;
  }
  if (m_epoch != epoch) {
    uint64_t payload = 0;
    uint64_t bulk = 0;
    int height = 1;
    const unsigned count = m_children.size().v();
    for (unsigned i = 0; i < count; ++i) {
      const RLP_ItemI* child = m_children.at(tarvo::int_e<unsigned int>(i)).get();
      if (child == nullptr) {
        fail("RLP encode: a list holds an empty item");
        return false;
      }
      uint64_t childSize = 0;
      if (!child->encodedSize(depth + 1, epoch, childSize)) return false;
      // The child's height is current, because its encodedSize has just succeeded in this epoch.
      if (child->isList()) height = std::max(height, 1 + static_cast<const RLP_ItemList*>(child)->m_height);
      payload += childSize;  // both at most kMaxEncodedBytes: no overflow
      bulk += child->bulkBytes();  // at most the payload
      if (payload > kMaxEncodedBytes) {
        fail("RLP encode: the encoding exceeds ", static_cast<unsigned long>(kMaxEncodedBytes), " bytes");
        return false;
      }
    }
    m_payload = payload;
    m_bulk = bulk;
    m_height = height;
    // Stamped last, once all children have been sized. A refused list thus keeps its old epoch,
    // and a list reached again through itself is still unstamped, so the recursion ends at the
    // depth bound.
    m_epoch = epoch;
  }
  // The payload may fit while the whole does not: 0xFFFFFFFD bytes of payload need 5 more for the
  // prefix, so the sum is tested again.
  size = prefixSize(m_payload) + m_payload;
  if (size > kMaxEncodedBytes) {
    fail("RLP encode: the encoding exceeds ", static_cast<unsigned long>(kMaxEncodedBytes), " bytes");
    return false;
  }
  return true;
}

// Relies on m_payload from this encode() call and on encodedSize having refused null children. A
// shared list is written in full at each place it occurs.
unsigned char* RLP_ItemList::write(unsigned char* out) const {
  out += encodeLength(m_payload, 0xC0, out);
  const unsigned count = m_children.size().v();
  for (unsigned i = 0; i < count; ++i) out = m_children.at(tarvo::int_e<unsigned int>(i))->write(out);
  return out;
}

// ---- decoding ----------------------------------------------------------------------------------

namespace {

// A byte below 0x80 is its own payload, so its header is 0 bytes long and its payload 1.
struct Header {
  bool list;
  uint64_t header;   // bytes before the payload
  uint64_t payload;  // bytes of the payload
};

// The header of the item at p, checked against the available bytes (at least 1).
bool readHeader(const unsigned char* p, uint64_t available, bool strict, Header& h) {
  const unsigned char b = p[0];
  uint64_t lengthBytes = 0;
  if (b < 0x80) {
    h = {false, 0, 1};
    return true;
  }
  // The first byte selects the form: 0x83 is a string of 3 bytes, 0xB9 a string with 2 length
  // bytes, 0xC0 the empty list and 0xF8 a list with 1 length byte. The long forms leave header and
  // payload to be set below.
  if (b <= 0xB7) {
    h = {false, 1, uint64_t(b - 0x80)};
  } else if (b <= 0xBF) {
    lengthBytes = b - 0xB7;
    h.list = false;
  } else if (b <= 0xF7) {
    h = {true, 1, uint64_t(b - 0xC0)};
  } else {
    lengthBytes = b - 0xF7;
    h.list = true;
  }
  if (lengthBytes > 0) {
    // At least one byte is available, so the subtraction cannot wrap. Passing this test also makes
    // p[1] readable for the strict check.
    if (lengthBytes > available - 1) {
      fail("RLPdecode: ", static_cast<unsigned long>(lengthBytes), " length bytes run past the end of the input");
      return false;
    }
    if (strict && p[1] == 0) {
      fail("RLPdecode: non-canonical length with a leading zero byte");
      return false;
    }
    uint64_t length = 0;
    // At most 8 length bytes occur (0xBF - 0xB7 or 0xFF - 0xF7), so the value fits 64 bits. B9 04
    // 00 gives 4, then 4 << 8 | 0 = 1024.
    for (uint64_t i = 1; i <= lengthBytes; ++i) length = length << 8 | p[i];
    if (strict && length <= 55) {
      fail("RLPdecode: non-canonical long form for a payload of ", static_cast<unsigned long>(length), " bytes");
      return false;
    }
    h.header = 1 + lengthBytes;
    h.payload = length;
  }
  // Compares by subtraction because header plus a claimed payload near 2^64 would wrap. The header
  // is already known to fit in available.
  if (h.payload > available - h.header) {
    fail("RLPdecode: an item of ", static_cast<unsigned long>(h.payload), " bytes runs past the end of its input (",
         static_cast<unsigned long>(available - h.header), " bytes left)");
    return false;
  }
  // Needs the bounds check above: 0x81 announces one payload byte, so p[1] exists here.
  if (strict && b == 0x81 && p[1] < 0x80) {
    fail("RLPdecode: non-canonical single byte below 0x80 behind a prefix");
    return false;
  }
  return true;
}

// The item at p within available bytes; used receives the bytes of its encoding. Native
// recursion is bounded by kRLPMaxDepth.
tarvo::Handle<RLP_ItemI> decodeItem(const unsigned char* p, uint64_t available, uint64_t& used, bool strict,
                                    int depth) {
  using Result = tarvo::Handle<RLP_ItemI>;
  Header h;
  if (!readHeader(p, available, strict, h)) return Result();
  used = h.header + h.payload;
  if (!h.list) {
    const unsigned char* payload = h.header == 0 ? p : p + h.header;
    // The payload is copied; whole steps only, so a list of short items pays by its entries,
    // and its pages where they may be fresh.
    if (!run_budget::chargeSteps(h.payload / EvaluationLimits::kBulkBytesPerStep + copy_rate::pageSteps(h.payload, h.payload)))
      return Result();
    return makeRLPString(payload, static_cast<unsigned long>(h.payload));
  }
  // Tested for lists alone, so strings inside the deepest permitted list still decode. Depth 0 is
  // level 1.
  if (depth >= kRLPMaxDepth) {
    fail("RLPdecode: lists nested deeper than ", kRLPMaxDepth, " levels");
    return Result();
  }
  tarvo::Handle<RLP_ItemList> list = makeRLPList();
  if (!list) return Result();
  const unsigned char* payload = p + h.header;
  // Each child sees just the rest of this payload, so it cannot reach past its parent, and it uses
  // at least one byte, so the loop ends. In C2 01 02 the children start at positions 0 and 1.
  for (uint64_t position = 0; position < h.payload;) {
    uint64_t childUsed = 0;
    if (!run_budget::chargeEntriesMade(1)) return Result();
    Result child = decodeItem(payload + position, h.payload - position, childUsed, strict, depth + 1);
    if (!child) return Result();
    list->push(std::move(child));
    // push returns nothing, so a failure inside it has to be read from the pending flag.
    if (FlagStack::instance().m_errorPending) return Result();
    position += childUsed;
  }
  return list;
}

}  // namespace

tarvo::Handle<RLP_ItemI> RLPdecode(const tarvo::basic_string<unsigned char>& input, uint64_t& counter, bool strict) {
  using Result = tarvo::Handle<RLP_ItemI>;
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(332, Result());
  const uint64_t length = input.length().v();
  // decodeItem reads the first byte unconditionally, so empty input must be turned away before it.
  if (length == 0) {
    fail("RLPdecode: empty input");
    return Result();
  }
  uint64_t used = 0;
  Result item = decodeItem(input.raw_data(), length, used, strict, 0);
  TARVO_BARRIER(340, Result());
  // Reached after a successful decode; a refused input leaves the caller's counter as it was.
  counter += used;
  return item;
}
