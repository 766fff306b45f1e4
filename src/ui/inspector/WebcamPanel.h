#pragma once

// The Webcam panel: per camera its switch and, while it is on, its place, shape, size, border,
// beam, shadow, mirroring and full-screen moments. Both cameras alike, addressed by index; an
// index the project does not have shows nothing.

#include <QWidget>

#include <functional>
#include <memory>

namespace kelvara {

class EditorState;

class WebcamPanel : public QWidget {
    Q_OBJECT
public:
    // `seek` moves the preview to an edited time.
    WebcamPanel(const std::shared_ptr<EditorState>& state, std::function<void(double)> seek, QWidget* parent = nullptr);

    // The block of camera `index` (0 or 1).
    QWidget* cameraBlock(int index) const;

private:
    QWidget* m_blocks[2] = {nullptr, nullptr};
};

} // namespace kelvara
