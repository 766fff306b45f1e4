#pragma once

// The area selection overlay: a full-screen window over one display that shows a still picture of
// the screen, dimmed outside the rectangle the user drags. A pick covers every display with one. The user redraws by dragging again and
// answers with "Record Area" or Return (the rectangle in root pixels), or "Cancel" or
// Escape (none). On Wayland the still is the desktop portal's screenshot, taken on a worker before
// the overlays show (else they would be in it); without one the overlay says so over black.

#include "model/AppSettings.h"
#include "recording/RecordingServices.h"
#include "ui/recording/BarRules.h"
#include "ui/recording/PickerRules.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPushButton;

namespace kelvara {

class AreaOverlay : public QWidget {
    Q_OBJECT
public:
    using Answer = std::function<void(std::optional<QRect>)>;
    // `displayOrigin`: the display's top left in root pixels; `screenPicture`: what the screen
    // showed when the overlay opened (may be null).
    AreaOverlay(QPoint displayOrigin, QImage screenPicture, Answer answer, AppSettings& settings = AppSettings::shared(),
                QWidget* parent = nullptr);

    void setAnswer(Answer answer) { m_answer = std::move(answer); }
    const AreaSelection& selection() const { return m_selection; }
    // The screen under the veil; null when none could be had.
    const QImage& still() const { return m_picture; }
    static QString noStillText();
    QWidget* toolbar() const { return m_toolbar; }
    // Drops the rectangle drawn here: the user has started one on another display.
    void clearSelection();

signals:
    void drawingStarted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void showToolbar();
    void removeToolbar();
    void confirm();
    void cancel();

    QPoint m_origin;
    QImage m_picture;
    Answer m_answer;
    AppSettings& m_settings;
    AreaSelection m_selection;
    QWidget* m_toolbar = nullptr;
};

// The recording controller's area selector.
class AreaSelectorService : public AreaSelecting {
public:
    explicit AreaSelectorService(AppSettings& settings = AppSettings::shared()) : m_settings(settings) {}
    ~AreaSelectorService() override;
    AreaSelectorService(const AreaSelectorService&) = delete;
    AreaSelectorService& operator=(const AreaSelectorService&) = delete;

    // Covers every screen; the answer is the rectangle drawn on any of them.
    void selectArea(const ScreenDisplay& display, QObject* context, std::function<void(std::optional<QRect>)> done) override;
    // The overlay on the offered display, which has the keyboard.
    AreaOverlay* overlay() const { return m_overlay; }
    std::vector<AreaOverlay*> overlays() const;

private:
    void closeOverlays();
    // `desktop`: the portal's picture of the whole desktop; null to read each screen itself.
    void openOverlays(std::uint64_t ticket, const ScreenDisplay& display, const QImage& desktop);

    AppSettings& m_settings;
    PendingPick<QRect> m_pending;
    QPointer<AreaOverlay> m_overlay;
    std::vector<QPointer<AreaOverlay>> m_overlays;
    // A screenshot still under way answers only a selector that still exists.
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

} // namespace kelvara
