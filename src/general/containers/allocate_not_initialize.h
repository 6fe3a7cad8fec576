#pragma once
// The tag that picks a container's reserving constructor: room for a number of elements,
// none of them constructed.

namespace tarvo {

struct AllocateNotInitialize {};

}  // namespace tarvo
