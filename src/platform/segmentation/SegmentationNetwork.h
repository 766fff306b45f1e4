#pragma once

// A person-segmentation network read from a TensorFlow Lite flatbuffer: its constant weights in
// float32, its operations in file order, and a plan of the working buffers. Only the operations
// the selfie-segmentation models use are understood; any other, or any shape that does not fit its
// operation, refuses the file. Every offset in the file is checked before it is followed.

#include "core/Result.h"
#include "platform/segmentation/NetworkOps.h"

#include <QByteArrayView>

#include <memory>
#include <span>
#include <vector>

namespace kelvara::segmentation {

class SegmentationNetwork {
public:
    // The file's bytes. Errors: `unreadable` (not a model, damaged offsets), `unsupported` (an
    // operation, type or shape outside what is understood), `tooLarge`.
    static Result<std::shared_ptr<const SegmentationNetwork>> fromBytes(QByteArrayView bytes);

    Shape inputShape() const { return m_inputShape; }   // height × width × 3
    Shape outputShape() const { return m_outputShape; } // height × width × 1

    struct Operation;
    struct Impl;

    // Working buffers for one run at a time; one per thread.
    class Runner {
    public:
        explicit Runner(std::shared_ptr<const SegmentationNetwork> network);
        // `input`: inputShape().count() values, RGB in [0, 1], rows top first. Returns the
        // person probability of each output pixel.
        std::span<const float> run(std::span<const float> input);
        const SegmentationNetwork& network() const { return *m_network; }

    private:
        std::shared_ptr<const SegmentationNetwork> m_network;
        std::vector<std::vector<float>> m_slots;
    };

    ~SegmentationNetwork();
    SegmentationNetwork(const SegmentationNetwork&) = delete;
    SegmentationNetwork& operator=(const SegmentationNetwork&) = delete;

private:
    SegmentationNetwork();
    Shape m_inputShape;
    Shape m_outputShape;
    std::unique_ptr<Impl> m_impl;
};

} // namespace kelvara::segmentation
