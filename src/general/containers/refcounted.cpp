#include "general/containers/refcounted.h"

#include "general/containers/tarvo_allocator.h"

namespace tarvo {

void RefCountable::destroy() {
  Handle<IAllocatorBase> allocator = getAllocator();
  if (!allocator) {
    delete this;
    return;
  }
  // The block starts at the most derived object, wherever this base sits in it.
  void* block = dynamic_cast<void*>(this);
  // The destructor releases the recorded allocator; the local handle keeps it alive until
  // the block is back in it.
  this->~RefCountable();
  allocator->deallocate_super(block);
}

}  // namespace tarvo
