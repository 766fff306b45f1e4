#pragma once

// The window picker: the windows worth recording as a grid of cards with a picture of each, taken
// on workers before the panel shows. The caller is answered once: with the window confirmed
// (double-click, "Record Window" or Return on a selected card) or with none (Cancel, Escape,
// closing, or a newer pick replacing this one).

#include "recording/RecordingServices.h"
#include "ui/recording/BarRules.h"
#include "ui/recording/PickerRules.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QScrollArea;

namespace kelvara {

class WindowPickerPanel : public QWidget {
    Q_OBJECT
public:
    using Answer = std::function<void(std::optional<ScreenWindow>)>;
    WindowPickerPanel(std::vector<WindowEntry> entries, Answer answer, QWidget* parent = nullptr);

    const std::vector<WindowEntry>& entries() const { return m_entries; }
    std::optional<int> selectedIndex() const { return m_selected; }
    void select(int index);
    // Answers with entry `index` and goes; an index outside the entries does nothing.
    void confirmIndex(int index);
    void cancel();
    QWidget* grid() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void answer(std::optional<ScreenWindow> window);

    std::vector<WindowEntry> m_entries;
    Answer m_answer;
    std::optional<int> m_selected;
    QScrollArea* m_scroll = nullptr;
};

// The recording controller's window picker.
class WindowPickerService : public WindowPicking {
public:
    WindowPickerService() = default;
    ~WindowPickerService() override;
    WindowPickerService(const WindowPickerService&) = delete;
    WindowPickerService& operator=(const WindowPickerService&) = delete;
    void pickWindow(const std::vector<ScreenWindow>& windows, QObject* context,
                    std::function<void(std::optional<ScreenWindow>)> done) override;
    WindowPickerPanel* panel() const { return m_panel; }

private:
    void showPanel(std::uint64_t ticket, std::vector<WindowEntry> entries);

    PendingPick<ScreenWindow> m_pending;
    QPointer<WindowPickerPanel> m_panel;
    std::shared_ptr<WindowPickerService*> m_alive = std::make_shared<WindowPickerService*>(this);
};

// A picture of one window, at most 400 pixels wide; null when it could not be taken. Not on the
// main thread.
QImage captureWindowThumbnail(const ScreenWindow& window);

} // namespace kelvara
