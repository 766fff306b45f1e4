#pragma once

// The arithmetic of the person-segmentation network, in float32 over NHWC tensors of batch 1.
// Each routine trusts the shapes it is given; the graph reader checks them once when a model is
// loaded, so running a checked graph cannot read or write out of bounds.

#include <cstddef>
#include <span>
#include <vector>

namespace kelvara::segmentation {

struct Shape {
    int height = 1;
    int width = 1;
    int channels = 1;
    std::size_t count() const { return std::size_t(height) * std::size_t(width) * std::size_t(channels); }
    bool operator==(const Shape&) const = default;
};

enum class Padding { same, valid };
enum class Activation { none, relu, relu6 };

// Where the first window starts before the input's first row or column (TensorFlow Lite's rule:
// the total padding of "same" is split with the smaller half first), and the output's length.
struct Window {
    int outLength = 0;
    int before = 0;
};
Window windowAlong(int inLength, int kernel, int stride, Padding padding);

// A convolution's weights, laid out [kernelY][kernelX][in][out] so the innermost loop runs over
// output channels. Made from the file's [out][kernelY][kernelX][in] order.
struct ConvWeights {
    int outChannels = 0;
    int kernelHeight = 0;
    int kernelWidth = 0;
    int inChannels = 0;
    std::vector<float> weights;
    std::vector<float> bias; // outChannels
};
ConvWeights convWeightsFromOhwi(std::span<const float> ohwi, int out, int kh, int kw, int in, std::span<const float> bias);

struct Stride {
    int y = 1;
    int x = 1;
};

void conv2d(std::span<const float> in, Shape inShape, const ConvWeights& w, Stride stride, Padding padding,
            Activation activation, std::span<float> out, Shape outShape);

// Depth multiplier 1: `weights` is [kernelY][kernelX][channels] as in the file.
void depthwiseConv2d(std::span<const float> in, Shape inShape, std::span<const float> weights, int kh, int kw,
                     std::span<const float> bias, Stride stride, Padding padding, Activation activation,
                     std::span<float> out, Shape outShape);

// Transposed convolution with bias. `weights` is [out][kernelY][kernelX][in] as in the file; the
// output's size is given (input × stride for "same").
void transposeConv2dBias(std::span<const float> in, Shape inShape, std::span<const float> weights, int outChannels,
                         int kh, int kw, std::span<const float> bias, Stride stride, Padding padding,
                         std::span<float> out, Shape outShape);

// `b` has either a's shape or one value per channel (1×1×C), broadcast over a's pixels.
void add(std::span<const float> a, Shape aShape, std::span<const float> b, Shape bShape, Activation activation,
         std::span<float> out);
void multiply(std::span<const float> a, Shape aShape, std::span<const float> b, Shape bShape, Activation activation,
              std::span<float> out);

// The mean of each channel over all pixels: 1×1×C.
void globalAverage(std::span<const float> in, Shape inShape, std::span<float> out);

// Bilinear resizing as TensorFlow Lite's float kernel does it.
void resizeBilinear(std::span<const float> in, Shape inShape, std::span<float> out, Shape outShape, bool alignCorners,
                    bool halfPixelCentres);

void relu(std::span<const float> in, std::span<float> out);
void hardSwish(std::span<const float> in, std::span<float> out); // x · min(max(x + 3, 0), 6) / 6
void logistic(std::span<const float> in, std::span<float> out);

// IEEE half precision to single, exactly (subnormals, infinities and NaN included).
float halfToFloat(unsigned short half);

} // namespace kelvara::segmentation
