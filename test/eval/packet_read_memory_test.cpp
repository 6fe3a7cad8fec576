// A packet read from bytes holds memory in proportion to its bytes: the re-seal after the
// read hashes hundreds of thousands of levels, which must not stay behind in the read's region.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "domains/creators.h"
#include "eval/packet_bytes.h"
#include "general/containers/tarvo_read_region.h"
#include "support/error_state.h"
#include "support/tree_builder.h"

namespace {

using PacketReadMemory = ErrorStateTest;

TEST_F(PacketReadMemory, TheReadsRegionHoldsAboutTheBytesRead) {
  std::vector<unsigned char> entropy(256, 9);
  CarryEntropy carry(entropy.data(), entropy.size());
  tarvo::Handle<Packet> source = tree::make<Packet>(GlobalID(), HashCode::MissingHash0, carry, true);
  for (int i = 0; i < 4000; ++i)
    source->updateGlobal(tree::text("global_" + std::to_string(i)), Create::NewInteger(static_cast<long long>(i)));
  source->seal();
  tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
  ASSERT_TRUE(writePacketBytes(*source, out)) << logText();
  std::vector<unsigned char> bytes(out.size().v());
  out.dump(bytes.data());

  tarvo::Handle<Packet> read = readPacketBytes(bytes.data(), bytes.size());
  ASSERT_TRUE(read) << logText();
  const auto* region =
      dynamic_cast<const tarvo::ReadRegion*>(read->Globals.begin().datum()->getAllocator().get());
  ASSERT_NE(region, nullptr);
  // The objects of a read and the region's doubling chunks take some six times its bytes;
  // the re-seal's seven hash levels per global, left behind, took eighteen.
  EXPECT_LT(region->chunkBytes(), 10 * bytes.size()) << region->chunkBytes() << " for " << bytes.size();
}

}  // namespace
