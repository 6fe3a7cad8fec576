/*
 * Produces a value's digest, or the annotation trail of that hashing, through the shared hashing
 * helpers.
 */
#include "eval/data_element.h"
#include "eval/data_element_stream.h"
#include "general/helpers.h"

HashCode RTElement::getHash(const HashCode::Metadata& metadata) const { return getTarvoHash(*this, metadata); }

tarvo::basic_string<char> RTElement::getHashTree(const HashCode::Metadata& metadata) const {
  return getTarvoHashTree(*this, metadata);
}
