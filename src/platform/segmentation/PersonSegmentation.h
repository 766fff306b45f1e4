#pragma once

// Where the person is in a camera picture: the selfie-segmentation models installed beside the
// program, chosen by the picture's shape (a wide camera gets the landscape model), each loaded
// once per process and shared by every segmenter.

#include "core/Result.h"
#include "platform/segmentation/SegmentationNetwork.h"

#include <QImage>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace kelvara {

// The person probability of each cell of a grid laid over the whole picture, rows top first.
struct PersonMask {
    int width = 0;
    int height = 0;
    std::vector<float> values;
    bool isNull() const { return width < 1 || height < 1; }
    float at(int x, int y) const { return values[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

// Where sample i of `samples` spread evenly over `cells` falls between two cells, centres aligned
// and clamped to the outer cells: bilinear resampling either way, the picture to the model's input
// and the mask back to the picture.
struct LinearTap {
    int low;
    int high;
    float weight; // of `high`
};
std::vector<LinearTap> linearTaps(int samples, int cells);

enum class SegmentationModel { square, landscape };

// The model for a picture of this size: the landscape one for pictures at least 1.5 times as
// wide as high.
SegmentationModel segmentationModelFor(QSize picture);
QString segmentationModelFileName(SegmentationModel model);

// The folder the models are read from: share/kelvara/models beside the program's folder, unless
// another was set (tests set the build's).
QString segmentationModelFolder();
void setSegmentationModelFolder(const QString& folder);

// Why the background cannot be removed, when a model file is missing from the folder; nothing
// when both are there. Looks only at the files, so it is cheap enough for a window to ask.
std::optional<QString> segmentationModelsMissing();

// The model, read on first use; later calls give the same network, or the same error, whose
// message says why "Remove Background" cannot be used.
Result<std::shared_ptr<const segmentation::SegmentationNetwork>> personSegmentationNetwork(SegmentationModel model);

// One camera's segmenter; not to be shared between threads.
class PersonSegmenter {
public:
    explicit PersonSegmenter(std::shared_ptr<const segmentation::SegmentationNetwork> network);
    // The picture is stretched to the model's input, as the model was trained.
    PersonMask segment(const QImage& picture);
    const segmentation::SegmentationNetwork& network() const { return m_runner.network(); }

private:
    segmentation::SegmentationNetwork::Runner m_runner;
    std::vector<float> m_input;
};

} // namespace kelvara
