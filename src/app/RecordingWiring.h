#pragma once

// The recording side of the application: the recording controller with the real services and
// our windows (bar, area overlay, window picker), and the road from a finished recording into
// the editor.

#include <QObject>

#include <functional>
#include <memory>

class QWidget;

namespace kelvara {

class EditorWindowController;
class RecordingBar;
class RecordingManager;
class TeleprompterWindowController;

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

    EditorWindowController& m_editor;
    std::shared_ptr<RecordingManager> m_manager;
    std::unique_ptr<TeleprompterWindowController> m_teleprompter;
    std::unique_ptr<RecordingBar> m_bar;
    bool m_barWanted = false;
};

} // namespace kelvara
