#pragma once

// The whole content of the teleprompter window: header, the main area (countdown, script editor or
// one of the prompter displays), progress and status, and the controls. Built once per window; it
// follows the state in place. Edits go through the state's properties and operations.

#include "teleprompter/Script.h"
#include "ui/teleprompter/TeleprompterRules.h"

#include <QString>
#include <QWidget>

class QLabel;
class QMimeData;
class QPlainTextEdit;
class QStackedWidget;

namespace kelvara {

class TeleprompterState;
class ScrollingDisplay;
class PageDisplay;

class TeleprompterView : public QWidget {
    Q_OBJECT
public:
    explicit TeleprompterView(TeleprompterState& state, QWidget* parent = nullptr);
    ~TeleprompterView() override;

    TeleprompterState& state() const { return m_state; }
    void setRecording(bool isRecording);
    bool isRecording() const { return m_recording; }
    TeleprompterMainArea mainArea() const;

    // Reads a script file on a worker and makes it the script; a refused file leaves the script
    // as it was and says why in `message()`. `importFinished` follows either way.
    void importFile(const QString& path);
    // Appends " [MARKER] " to the script.
    void insertCue(CueMarker marker);
    // Dropped data as the editor takes it: the first file when it is a ".txt" file, else text.
    void dropScript(const QMimeData& data);
    QString message() const;

    QPlainTextEdit* editor() const { return m_editor; }
    ScrollingDisplay* scrollingDisplay() const { return m_scrolling; }
    PageDisplay* pageDisplay() const { return m_pages; }

signals:
    void closeRequested();
    void importFinished();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeEditorArea();
    QWidget* makeStatusArea();
    QWidget* makeControlsArea();
    void updateArea();
    void updateScriptTexts();
    void updateStatus();
    void setMessage(const QString& message);

    TeleprompterState& m_state;
    bool m_recording = false;
    quint64 m_importGeneration = 0;
    QPoint m_dragOffset;
    bool m_dragging = false;

    QLabel* m_wordCount = nullptr;
    QLabel* m_readingTime = nullptr;
    QStackedWidget* m_mainArea = nullptr;
    QWidget* m_countdown = nullptr;
    QWidget* m_editorArea = nullptr;
    QPlainTextEdit* m_editor = nullptr;
    QLabel* m_placeholder = nullptr;
    QLabel* m_message = nullptr;
    QWidget* m_clearButton = nullptr;
    ScrollingDisplay* m_scrolling = nullptr;
    PageDisplay* m_pages = nullptr;
    QWidget* m_statusArea = nullptr;
    QWidget* m_progressBar = nullptr;
    QLabel* m_statusLeft = nullptr;
    QLabel* m_statusRight = nullptr;
    QWidget* m_speedRow = nullptr;
    QWidget* m_pauseButton = nullptr;
    QWidget* m_hints = nullptr;
    QLabel* m_speedReadout = nullptr;
    QLabel* m_opacityReadout = nullptr;
    QWidget* m_grip = nullptr;
};

// The script moving up under the reading band (continuous mode). Paints only the rows in view.
class ScrollingDisplay : public QWidget {
    Q_OBJECT
public:
    ScrollingDisplay(TeleprompterState& state, QWidget* parent = nullptr);
    ~ScrollingDisplay() override;
    // Paints one frame into `painter` at the widget's size (also used by the benchmark).
    void paintFrame(QPainter& painter);
    // Where the script's first line begins and the reading band, for a display `height` high.
    static double scriptTop(double height) { return 0.4 * height; }
    static QRectF readingBand(double width, double height, double fontSize);
    static double fadeHeight(double height) { return 0.2 * height; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void syncColumn();
    struct Impl;
    std::unique_ptr<Impl> d;
};

// One page of the script with the page bar (page mode).
class PageDisplay : public QWidget {
    Q_OBJECT
public:
    PageDisplay(TeleprompterState& state, QWidget* parent = nullptr);
    ~PageDisplay() override;
    PageBarModel pageBar() const;
    // The segments shown for the current page.
    const std::vector<ScriptSegment>& shownSegments() const;
    QRect previousButtonRect() const;
    QRect nextButtonRect() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace kelvara
