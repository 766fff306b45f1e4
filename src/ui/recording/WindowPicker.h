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

#include <chrono>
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
    // The windows as they are now: cards of windows that closed or can no longer be picked go
    // (a selection on one with them), the others take the window's new title and place. Returns
    // the pickable windows that have no card yet.
    std::vector<ScreenWindow> takeCurrentWindows(const std::vector<ScreenWindow>& pickable);
    // Cards for windows that opened while the panel is up.
    void addEntries(std::vector<WindowEntry> entries);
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
    void entriesChanged(std::optional<std::uint32_t> selectedWindow);

    std::vector<WindowEntry> m_entries;
    Answer m_answer;
    std::optional<int> m_selected;
    QScrollArea* m_scroll = nullptr;
};

// The recording controller's window picker. While the panel is up, the windows are listed again
// every `relistInterval` (on a worker), so a window that closes leaves the panel and one that opens
// joins it.
class WindowPickerService : public WindowPicking {
public:
    using WindowLister = std::function<Result<std::vector<ScreenWindow>>()>;
    // `listWindows`: blocking; none lists the X server's windows (`fetchScreenContent`).
    explicit WindowPickerService(WindowLister listWindows = {},
                                 std::chrono::milliseconds relistInterval = std::chrono::milliseconds(1000));
    ~WindowPickerService() override;
    WindowPickerService(const WindowPickerService&) = delete;
    WindowPickerService& operator=(const WindowPickerService&) = delete;
    void pickWindow(const std::vector<ScreenWindow>& windows, QObject* context,
                    std::function<void(std::optional<ScreenWindow>)> done) override;
    WindowPickerPanel* panel() const { return m_panel; }

private:
    void showPanel(std::uint64_t ticket, std::vector<WindowEntry> entries);
    void relist();
    void windowsListed(const std::vector<ScreenWindow>& windows);

    WindowLister m_listWindows;
    std::chrono::milliseconds m_relistInterval;
    bool m_listing = false;
    // Windows that opened while the panel is up, whose pictures are being taken.
    std::vector<std::uint32_t> m_joining;

    PendingPick<ScreenWindow> m_pending;
    QPointer<WindowPickerPanel> m_panel;
    std::shared_ptr<WindowPickerService*> m_alive = std::make_shared<WindowPickerService*>(this);
};

// A picture of one window, at most 400 pixels wide; null when it could not be taken. Not on the
// main thread.
QImage captureWindowThumbnail(const ScreenWindow& window);

} // namespace kelvara
