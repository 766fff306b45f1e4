#pragma once

// Quitting the application. A take under way (starting, recording, paused or stopping) is asked
// about first; once the user agrees it is stopped and kept in its project, and a take that could
// not be kept asks "Quit Anyway" or "Cancel". Then the editor leaves as closing it does (saving,
// asking after a failed save), and only then does the application quit. Every road out (the
// menus, Ctrl+Q, the bar's quit button, closing the last window, a termination signal) goes
// through one flow. Main thread.

#include "core/Result.h"
#include "editor/RecordingStatus.h"

#include <QObject>

#include <functional>
#include <memory>

class QMessageBox;
class QWidget;

namespace kelvara {

// What a quit asks about the take under way.
enum class QuitQuestion { none, stopRecording, waitForFinishing };
QuitQuestion quitQuestion(RecordingStatus status, bool starting);

// The questions, as the user answers them (the application shows alerts; tests answer).
struct QuitPrompts {
    // True: stop the take, keep it and quit.
    std::function<bool(QWidget* parent, QuitQuestion question)> confirm;
    // True: quit although the take could not be kept ("Quit Anyway").
    std::function<bool(QWidget* parent, const Error& error)> quitAnyway;

    static QuitPrompts alerts();
};

// The alerts, owned by the caller. The question: "stopAndQuit" (default) and "cancel"; after a
// take that could not be kept: "quitAnyway" and "cancel" (default).
QMessageBox* makeQuitQuestion(QWidget* parent, QuitQuestion question);
QMessageBox* makeTakeNotKeptAlert(QWidget* parent, const Error& error);
// A question asked from a window that floats above the others (the recording bar) stands beside
// it rather than over it, so the take's status and Stop stay in sight.
void placeQuestionBeside(QMessageBox* box, QWidget* parent);

// How the flow reaches the rest of the application.
struct QuitRoad {
    // The take under way, as a quit sees it.
    std::function<QuitQuestion()> question;
    // Stops the take and keeps it; `done` learns whether it was kept.
    std::function<void(std::function<void(Status)> done)> finishTake;
    // The editor leaves as closing it does; `done(false)` when the user kept it. `ask` false: nobody
    // is there to answer, so nothing waits for an answer.
    std::function<void(bool ask, std::function<void(bool proceed)> done)> leaveEditor;
    std::function<void()> quit;
    // The window the questions belong to.
    std::function<QWidget*()> parent;
};

class RecordingManager;

// The road of the running application: the take of the recording controller `recorder` gives
// (none before the bar has made one), then the editor, then the quit; questions belong to the
// active window.
QuitRoad applicationQuitRoad(std::function<std::shared_ptr<RecordingManager>()> recorder,
                             std::function<void(bool ask, std::function<void(bool proceed)> done)> leaveEditor,
                             std::function<void()> quit);

class QuitFlow : public QObject {
    Q_OBJECT
public:
    QuitFlow(QuitRoad road, QuitPrompts prompts, QObject* parent = nullptr);

    // `ask` false for a quit nobody is there to answer (a termination signal): the take is kept
    // without the first question, and the editor leaves without questions. A request while one is
    // under way is dropped.
    void request(bool ask = true);
    bool isUnderWay() const { return m_underWay; }

signals:
    // The quit was given up (the user cancelled); the application goes on.
    void cancelled();

private:
    void begin(bool ask);
    void leaveEditor();
    void giveUp();

    QuitRoad m_road;
    QuitPrompts m_prompts;
    bool m_underWay = false;
    bool m_ask = true;
    // A quit nobody answers that came while a question of this quit was open.
    bool m_unattendedWaiting = false;
    // Open dialogs and menus were closed; the quit goes on once their loops have returned.
    bool m_unwinding = false;
};

// Closes every dialog and menu of ours that holds a loop of its own (a question, a sheet, a file
// dialog, a menu): their callers go on as if the user had cancelled. Whether one was open.
bool closeOpenDialogsAndMenus();

} // namespace kelvara
