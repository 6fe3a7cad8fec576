#pragma once
// The printed text of container values. Printing runs in two stages: a printer turns the
// value into a flat list of pieces (VisualizeData: group begin, group end, comma, arrow,
// literal text), every domain appending through its VisualizeEx; then one layout pass over
// the whole list decides line breaks and indentation and writes the text.
//
// The form: "(" key "->" value "," ... ")" for dictionaries (a TRUE value prints its key
// alone; every entry, the last included, is followed by a comma, so the empty dictionary is
// "(,)"), "[" value "," value "]" for arrays (an index that does not follow the previous one
// is written as "index->"). A group whose text fits in 120 columns runs on one line without
// spaces; a wider one is broken: its opening bracket is followed by a space, its lines hold
// at most 120 counted columns (indentation is not counted), continuation lines are indented
// by two spaces per open group and its closing bracket stands on a line of its own.
//
// Printing never recurses natively into nested dictionaries: the printer walks them with
// work lists, and groups deeper than kMaxRenderNesting are refused (the text of such a
// value would grow with the square of its depth).

#include <cstdint>

#include "general/containers/tarvo_string_impl.h"
#include "general/containers/tarvo_vector_impl.h"

class RTElement;
struct ID_Data;

class VisualizeData {
 public:
  enum Kind : int32_t { kBegin = 0, kEnd = 1, kComma = 2, kArrow = 3, kSubstance = 4 };

  // One piece. Indices refer to positions in the same list; 0 (always the outermost
  // opening bracket) stands for none in keyIndex and valueIndex.
  struct VisualizeItem {
    tarvo::basic_string<char> text;
    int32_t kind = kSubstance;
    bool newlineAfter = false;
    bool newlineBefore = false;
    bool tooWide = false;
    uint64_t keyIndex = 0;    // first piece of a value: the first piece of its key
    uint64_t valueIndex = 0;  // first piece of a key: the first piece of its value
    uint64_t width = 0;       // a Substance: its length; a Begin: its whole group's
    uint64_t endIndex = 0;    // a Begin: its End; a Substance: itself
    uint64_t beginIndex = 0;  // an End: its Begin; a Substance: itself
  };
  using Items = tarvo::vector<VisualizeItem, tarvo::int_e<unsigned int>, 32>;

  // Sharing lets a few bytes name a value whose text grows with the power of its nesting:
  // a list past either bound is refused ("Value too large to print") and takes no more.
  static constexpr uint64_t kMaxPieces = uint64_t(1) << 20;
  static constexpr uint64_t kMaxChars = uint64_t(1) << 26;

  VisualizeData() = default;

  void Begin(const tarvo::basic_string<char>& text) { append(text, kBegin, 0); }
  void End(const tarvo::basic_string<char>& text) { append(text, kEnd, 0); }
  void Comma();
  void Arrow();
  void Substance(const tarvo::basic_string<char>& text) { append(text, kSubstance, text.length().v()); }
  // Appends copies of other's pieces, fields included; the first one appended gets as width
  // the total text length of all of them.
  void Combine(const VisualizeData& other);

  // The piece at index `begin` (the first of a group) gets the width of everything appended
  // since charsBefore, as if the group had been printed apart and merged with Combine.
  void closeGroupWidth(uint64_t begin, uint64_t charsBefore);

  uint64_t size() const { return m_items.size().v(); }
  Items& items() { return m_items; }
  const Items& items() const { return m_items; }
  // Total text length of all pieces appended so far.
  uint64_t chars() const { return m_chars; }
  // Whether the list passed a bound; its pieces then stop at that point.
  bool refused() const { return m_refused; }

 private:
  void append(const tarvo::basic_string<char>& text, int32_t kind, uint64_t width);
  // Refuses the list once it passes a bound; true when it is refused.
  bool overBound();

  Items m_items{tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u)};
  uint64_t m_chars = 0;
  bool m_refused = false;
};

// Fills keyIndex, valueIndex, endIndex and beginIndex of a balanced piece list.
void associateItems(VisualizeData& list);
// Lays out a piece list (at most 120 columns a line) and returns its text; the empty text
// when the list was refused or an error is pending (the list may then be cut short).
tarvo::basic_string<char> layoutVisualization(VisualizeData& list);

// The whole text of value as print (a printer's VisualizeEx) puts it in pieces, laid out
// once. The empty text with an error pending on entry (noted as a barrier), when the text
// would pass the printing bounds (refused before it is built, see print_admission.h) and
// when printing failed.
tarvo::basic_string<char> visualizeWhole(const RTElement& value, void (*print)(const RTElement&, VisualizeData&, bool));

// Refuses a print whose text would pass the bounds: "Value too large to print".
[[gnu::cold, gnu::noinline]] void refuseTooLargeToPrint();

// Whether every key of record is a non-negative INTEGER, as the array form needs.
bool keysAllowArray(const ID_Data& record);

// `n` copies of c; the empty text for 0. A negative n fails the checked length conversion.
tarvo::basic_string<char> replicate(char c, int n);

// The printer of a container domain T (T::VisualizeEx appends a value's pieces): the whole
// text of a value, laid out once at the top. The flag is not used.
template <typename T>
class VisualizerBase {
 public:
  static void associateItems(VisualizeData& list) { ::associateItems(list); }
  static tarvo::basic_string<char> Visualize(const RTElement& value, bool /*asCode*/) {
    return visualizeWhole(value, &T::VisualizeEx);
  }
};

// The printer of immutable dictionaries and arrays.
class VisualizeRTESet : public VisualizerBase<VisualizeRTESet> {
 public:
  // Groups nested deeper than this are refused: "Value nested too deeply to print".
  static constexpr uint32_t kMaxRenderNesting = 4096;

  // The array form when the value's IsArray is set, else the dictionary form.
  static void VisualizeEx(const RTElement& value, VisualizeData& out, bool asCode);
  static void PrintDictionary(const ID_Data& record, VisualizeData& out);
  // The array form, or the dictionary form when a key is not a non-negative INTEGER.
  static void PrintArray(const ID_Data& record, VisualizeData& out);
};
