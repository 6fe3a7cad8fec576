#pragma once
// Stream annotations: an optional text trail of what one stream core saw in one traversal
// (every level it opened, every value it wrote, read or hashed, and for the hasher the type
// and digest of every level it closed), rendered on request as an indented tree.
//
// Every core owns one AnnotationHolder as its member `m_annotations`. A process-wide switch,
// read only when a holder is made, decides whether the holder records; a holder made while
// it is off ignores every call. Annotations never change a stream byte or a digest: the
// holder keeps a tree of its own and the cores work the same whether it records or not.
//
// Callers test m_enabled before they build a keyword's text, so an idle holder costs one
// test per call site. Every operation of an enabled holder follows the barrier form of
// error_stack.h: with an error pending on entry it adds the note and does nothing. The
// holder raises no errors of its own; failures come from allocations and the containers
// ("Attempting to get last() element of vector where it is empty" for an enabled holder
// made while an error was pending, which has no root).

#include <cstdint>
#include <type_traits>

#include "general/containers/refcounted.h"
#include "general/containers/tarvo_allocator.h"
#include "general/containers/tarvo_integer_impl.h"
#include "general/containers/tarvo_ostream_fixed.h"
#include "general/containers/tarvo_string_impl.h"
#include "general/containers/tarvo_vector_impl.h"
#include "general/error_stack.h"
#include "general/serialization/s_keywords.h"

class AnnotationHolder {
 public:
  using String = tarvo::basic_string<char>;

  // The characters an entry's line holds, and the reserve its tail is written in.
  static constexpr unsigned kLineCapacity = 1000;
  static constexpr unsigned kLineReserve = 100;

  // One level of the trail: its entries in recording order, its name (empty for the root)
  // and, once rendered, its lines. Made through the current allocator.
  class Item : public tarvo::RefCountableDecorator<Item> {
   public:
    // A finished text line (starting with "|"), or a nested level with empty text.
    struct TItem {
      String m_text;
      tarvo::Handle<Item> m_child;
    };

    Item();

    // Appends the entry "|", name, "=" and the value's rendering: "%d" for int, "%u" for
    // unsigned int and int_e<unsigned int>, "%hu", "%ld", "%lu" for unsigned short, long and
    // unsigned long, "1"/"0" for bool, "%ld" for enumerations (a 32-bit one sign-extended,
    // a narrower one zero-extended), the characters of a string as they are. The line is
    // composed in a 1000-character fixed buffer: at most 999 characters, a longer one keeps
    // its first 900 and the buffer's overflow rule decides the rest; it ends before its
    // first NUL.
    template <typename T>
    void addValue(const T& value, const String& name) {
      FlagStack::FlagStackGuard scope;
      TARVO_BARRIER(56);
      Line line;
      line << "|" << name << "=";
      render(line, value);
      appendLine(line);
    }

    // Appends the entry "|" followed by text.
    void addLine(const String& text);

    // Renders the entries into m_lines (after the header line "|--" and the name, unless the
    // name is empty) and releases them with their children. nested is false only for the
    // root: its entries go out without prefix and without separators. Stops at the first
    // error, leaving the remaining entries unrendered.
    void finalize(String prefix, bool nested);

    tarvo::vector<TItem> m_items;
    tarvo::vector<String> m_lines;
    String m_name;

   private:
    using Line = tarvo::ostream_memory_fixed<kLineCapacity>;

    static void render(Line& line, bool value) { line << (value ? "1" : "0"); }
    static void render(Line& line, const String& value) { line << value; }
    template <typename T>
    static void render(Line& line, const T& value) {
      if constexpr (std::is_enum_v<T>) {
        using U = std::underlying_type_t<T>;
        if constexpr (sizeof(U) >= 4)
          line << static_cast<long>(static_cast<std::make_signed_t<U>>(value));
        else
          line << static_cast<long>(static_cast<std::make_unsigned_t<U>>(value));
      } else {
        static_assert(std::is_same_v<T, int> || std::is_same_v<T, unsigned int> || std::is_same_v<T, unsigned short> ||
                          std::is_same_v<T, long> || std::is_same_v<T, unsigned long> ||
                          std::is_same_v<T, tarvo::int_e<unsigned int>>,
                      "no annotation rendering for this type");
        line << value;
      }
    }
    // The buffer's text up to its first NUL becomes a new text entry.
    void appendLine(const Line& line);
  };

  // The switch: 0 turns it off, 1 on, anything else leaves it. Returns its state after the
  // call. Holders made afterwards follow it; existing ones keep what they copied.
  static bool enableAnnotations(int32_t request);
  static bool isEnabled() { return s_enabled; }

  // Copies the switch. With an error pending: the note, and no root (an enabled holder then
  // fails every operation). Otherwise, when on, makes the empty-named root item.
  AnnotationHolder();
  ~AnnotationHolder() = default;
  AnnotationHolder(const AnnotationHolder&) = delete;
  AnnotationHolder& operator=(const AnnotationHolder&) = delete;

  // Opens a nested level under the current item and makes it current; its name is the name
  // given, after "{{" when flat.
  void push(const String& name, bool flat) {
    if (m_enabled) [[unlikely]]
      pushEnabled(name, flat);
  }
  // Closes the current level; a flat one first gets the line "|}}".
  void pop(bool flat) {
    if (m_enabled) [[unlikely]]
      popEnabled(flat);
  }
  // Appends "==" and text to the name of the level most recently closed under the current
  // item. Does nothing when the current item's last entry is not a level.
  void appendToName(const String& text) {
    if (m_enabled) [[unlikely]]
      appendToNameEnabled(text);
  }
  // Records the value in the current item under the keyword's text (Keyword::toString).
  template <typename T>
  void annotateValue(const T& value, const Keyword& keyword) {
    if (m_enabled) [[unlikely]] {
      FlagStack::FlagStackGuard scope;
      TARVO_BARRIER(135);
      Item* item = current();
      TARVO_BARRIER(137);
      item->addValue(value, keyword.toString());
    }
  }
  // Records the value in the current item under the name given.
  template <typename T>
  void annotateValue(const T& value, const String& name) {
    if (m_enabled) [[unlikely]] {
      FlagStack::FlagStackGuard scope;
      TARVO_BARRIER(146);
      Item* item = current();
      TARVO_BARRIER(148);
      item->addValue(value, name);
    }
  }

  // The hex digits of a block of bytes as an entry's line keeps them (Item::addValue): the
  // same line as with every digit, made from the block's first 500 bytes and its last 100
  // to 150. A line holds its first 900 characters, and past them the line's 100-character
  // writes leave the last two, so the digits between are left out a whole number of writes
  // at a time. Every digit of a 16 MiB block took 32 MiB and longer than hashing it.
  static String shownHex(const unsigned char* bytes, unsigned long length);

  // The rendered tree, one line per entry, each ended by "\n". Empty when the holder is off
  // or on failure. Rendering consumes the tree below the root; a second call returns the
  // same text from the root's lines.
  String get() const;

  // The open items, outermost first: the root, then the current path.
  tarvo::vector<tarvo::Handle<Item>> m_stack;
  // The switch as it was when the holder was made.
  bool m_enabled;

 private:
  [[gnu::noinline]] void pushEnabled(const String& name, bool flat);
  [[gnu::noinline]] void popEnabled(bool flat);
  [[gnu::noinline]] void appendToNameEnabled(const String& text);
  // The current item; null, with the container's error, when there is none.
  Item* current() const;

  static inline bool s_enabled = false;
};
