#pragma once
// Test support: an allocator on malloc that records every request and every returned block
// (with the bytes it held on return), can be told to refuse, and says when it is destroyed.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "general/containers/tarvo_allocator.h"

class RecordingAllocator : public tarvo::IAllocatorBase {
 public:
  explicit RecordingAllocator(bool* destroyed = nullptr) : m_destroyed(destroyed) {}
  ~RecordingAllocator() override {
    if (m_destroyed) *m_destroyed = true;
  }

  std::vector<uint64_t> m_requests;  // sizes asked for, refused ones included
  std::vector<void*> m_returned;     // blocks given back, in order
  std::vector<std::string> m_returnedBytes;  // their contents at the moment they came back
  bool m_refuse = false;

 protected:
  void* allocate_impl(uint64_t size) override {
    m_requests.push_back(size);
    if (m_refuse) {
      ErrorStack::instance().signalError<CEvalError>("recording_allocator", 29, "Recording allocator refused ",
                                                     static_cast<unsigned long>(size), " bytes");
      return nullptr;
    }
    void* block = std::malloc(size);
    m_sizes[block] = size;
    return block;
  }
  void deallocate_impl(void* block) override {
    m_returned.push_back(block);
    m_returnedBytes.emplace_back(static_cast<const char*>(block), m_sizes[block]);
    m_sizes.erase(block);
    std::free(block);
  }

 private:
  bool* m_destroyed;
  std::map<void*, uint64_t> m_sizes;
};
