#pragma once
// Units carry raw (collection, index) pairs, and only a grab, which the packet records, may
// reach a dangerous built-in function: a constant naming one is refused when a unit loads.

#include "eval/data_element.h"

// Whether value, or any value nested in it through dictionaries (keys and values, blinded
// dictionaries' shown entries included), is a PRIMITIVE value naming a dangerous collection.
// Walks with a stack of its own, never recursing natively, each shared part once
// (domains/value_walk.h): a constant shared along 2^64 paths loads in time linear in its
// bytes. False with the error pending when the walk itself fails.
bool containsDangerousPrimitive(const RTElement& value);

class EvalNode;

// The unit check's rule for built-in function values: a PRIMITIVE constant naming a
// dangerous collection, or an EN_Constant or EN_ConfigLoad value holding one anywhere, gives
// "constant names a dangerous built-in function"; any other node passes (null).
const char* dangerousConstantRule(const EvalNode& node);
