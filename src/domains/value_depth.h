#pragma once
// How deeply values may nest: one bound, checked where a value is made (dictionary insert
// and set, a dictionary or blinded view made from a set, the value readers), so that every
// walk over a value that exists (hash, compare, print, write, read back) gets through it.
//
// Depth: a value holding no value is 0 deep (an empty dictionary 1); a dictionary is one
// deeper than its deepest key or value; a reference one deeper than its deepest key; a
// function value one deeper than the deepest value of its frame (checked where it is made:
// lambda expression, proxy lambda, reader; eval/lambda_wrapper.h). A
// blinded view's trie nests in the byte form, two objects per node: the view is as deep as
// its deepest shown key or value plus a kObjectsPerValueLevel-th, rounded up, of the
// objects the form opens above that value (eight, and two for every node on the way down).
//
// Each level costs at most kObjectsPerValueLevel of the byte form's nested objects (a
// function value's six: its record, PtrObject, the frame's record, PtrObject, the slots and
// the slot), so a value of depth d opens at most 6 d + 5 objects under "Top". The stream
// holds 4,094.

class RTElement;

namespace tarvo {

// The walks recurse on the native stack, a few KB a level (several times that in the
// sanitizer build); what 256 levels take is part of the stack a thread must have
// (general/native_stack.h). Dictionaries and function values are released without
// recursing per level. They open at most 1,285 of the
// stream's 4,094 objects, leaving a packet plenty for its own levels around a value.
inline constexpr int kMaxValueDepth = 256;

// The byte form's nested objects per value level: a dictionary's value object, Contents,
// Root, Member and the entry's PtrObject.
inline constexpr int kObjectsPerValueLevel = 5;

// The deepest trie (nodes from the root to a leaf) of a blinded view holding no nested
// value: its own level, its record's three objects, two per node and four around the
// leaf's entry, within kMaxValueDepth levels.
inline constexpr int kMaxBlindedTrieDepth = (kObjectsPerValueLevel * kMaxValueDepth - 8) / 2;

}  // namespace tarvo

namespace value_depth {

// The depth of value; O(1) for values whose parts were measured before, otherwise the
// units of a set not measured yet are walked once (no native recursion).
int of(const RTElement& value);

// Signals the evaluation error "Value nested deeper than 256 levels" and returns false
// when depth is past the bound; true otherwise.
bool admit(int depth);

}  // namespace value_depth
