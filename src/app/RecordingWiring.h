#pragma once

// The recording side of the application: the recording controller with the real services and
// our windows (bar, area overlay, window picker), and the road from a finished recording into
// the editor.

#include <QObject>

#include "core/Property.h"

#include <functional>
#include <memory>

class QWidget;

namespace kelvara {

class EditorWindowController;
class RecordingBar;
class RecordingManager;
class TeleprompterWindowController;

// Which of the recording's windows show. A take under way keeps its bar (and the teleprompter and
// blur-zone frames the user has up) above everything, wherever it was started from; otherwise an
// open editor has the screen to itself: the bar and its companions wait until it closes.
struct RecordingWindowsShown {
    bool bar = false;
    bool companions = false;
    friend bool operator==(const RecordingWindowsShown&, const RecordingWindowsShown&) = default;
};
RecordingWindowsShown recordingWindowsShown(bool takeUnderWay, bool editorOpen, bool barWanted);

class RecordingWiring : public QObject {
    Q_OBJECT
public:
    explicit RecordingWiring(EditorWindowController& editor, QObject* parent = nullptr);
    ~RecordingWiring() override;

    RecordingBar* bar() const { return m_bar.get(); }
    std::shared_ptr<RecordingManager> manager() const { return m_manager; }
    void showBar();
    // The bar is the application's home: shown, or hidden only while a recording's editor is open.
    bool isBarWanted() const { return m_barWanted; }
    // Called once the bar exists (it is made on first show).
    std::function<void(QWidget* bar)> barCreated;
    // Called once the teleprompter's window exists.
    std::function<void(QWidget* teleprompter)> teleprompterCreated;
    // The bar's quit button.
    std::function<void()> quit;
    // Shows or hides the teleprompter, beside the bar while the bar shows; nothing before the
    // bar exists.
    void toggleTeleprompter();

protected:
    // Keys the bar has while the teleprompter shows drive the prompter.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void makeBar();
    // Shows and hides the bar, the teleprompter and the blur-zone frames as `recordingWindowsShown` says.
    void placeWindows();

    EditorWindowController& m_editor;
    std::shared_ptr<RecordingManager> m_manager;
    std::unique_ptr<TeleprompterWindowController> m_teleprompter;
    std::unique_ptr<RecordingBar> m_bar;
    bool m_barWanted = false;
    // The teleprompter was put aside for an editor and comes back with the bar.
    bool m_teleprompterAside = false;
    ConnectionBag m_connections;
};

} // namespace kelvara
