#pragma once
// Whether a value may be printed, known before its text is built. A value may hold one
// dictionary, view or reference body in many places (a stream names it again by its
// number), so a few hundred bytes can name a value whose text grows with the power of its
// nesting: building such a text up to the printing bounds of VisualizeData before refusing
// it would cost seconds and tens of megabytes per print. The size of the piece list is
// measured first, each shared part once per measurement, and a value past the bounds is
// refused at once.
//
// The measurement is exact for the pieces and characters of a piece list; a reference's
// text counts a dictionary key by its pieces' characters, a lower bound of its laid-out
// text (the printers keep their own late checks for the rest). It signals nothing: a
// scalar whose own text fails to build leaves that failure pending.

#include <cstdint>

class RTElement;
class ReferenceContents;

class PrintAdmission {
 public:
  enum class Verdict {
    kFits,         // within the bounds, and no part is known to fail
    kTooLarge,     // past 2^20 pieces in one list or 2^26 characters in all
    kUnprintable,  // a reference without a body, or a part whose text failed
  };
  struct Measure {
    Verdict verdict = Verdict::kFits;
    uint64_t pieces = 0;     // of the value's own piece list (a reference is one piece)
    uint64_t chars = 0;      // of all pieces, references' texts and their keys included
    uint32_t maxDepth = 0;   // most containers and trie nodes open at once
  };

  // The measurement of value printed on its own, or of a reference's text. Linear in the
  // distinct parts met and in the characters counted, which stop at the bound.
  static Measure measure(const RTElement& value);
  static Measure measure(const ReferenceContents& body);

  // Admits a print of value: not with an error pending on entry (the caller's barrier notes
  // it), nor when the text would pass the bounds ("Value too large to print"). Inside
  // an admitted print, nested prints (a dictionary key of a reference, a reference inside
  // a dictionary) are admitted at once: the outer measurement counted them.
  explicit PrintAdmission(const RTElement& value);
  ~PrintAdmission();
  PrintAdmission(const PrintAdmission&) = delete;
  PrintAdmission& operator=(const PrintAdmission&) = delete;

  bool admitted() const { return m_admitted; }

 private:
  bool m_admitted = false;
};
