// A segmentation model file: read, and when it is taken as a network, run once on a grey picture.
// The reader must refuse what it cannot check and never read past the bytes; a network it accepts
// must run inside its own buffers. Seeds: the fetched models (share/kelvara/models of a build).

#include "platform/segmentation/SegmentationNetwork.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace kelvara::segmentation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto network = SegmentationNetwork::fromBytes(
        QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (!network)
        return 0;
    // A picture small enough to keep each run short; bigger inputs are refused by their size.
    if ((*network)->inputShape().count() > (1u << 20))
        return 0;
    SegmentationNetwork::Runner runner(*network);
    const std::vector<float> input((*network)->inputShape().count(), 0.5f);
    (void)runner.run(input);
    return 0;
}
