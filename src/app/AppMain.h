#pragma once

// The application: arguments, the one running instance, the editor controller and quitting.

#include "app/RecordingWiring.h"
#include "app/ShellWiring.h"
#include "ui/editor/EditorWindowController.h"
#include "ui/shell/QuitFlow.h"

#include <QObject>
#include <QString>

#include <memory>

namespace kelvara {

class EmptyWindowHolder;
class GlobalKey;

// The program's windows and controllers wired together, as one start of the program has them;
// made once the application object exists. Main thread.
class Application {
public:
    Application();
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Opens `path` (a project folder or a movie), or shows the recording bar when it is empty.
    void start(const QString& path);
    // A path (or nothing) another start of the program handed over.
    void received(const QString& path);
    // `ask` false for a quit nobody is there to answer.
    void quit(bool ask = true);

    EditorWindowController& editor() { return m_editor; }
    RecordingWiring& recording() { return m_recording; }

private:
    EditorWindowController m_editor;
    std::unique_ptr<EmptyWindowHolder> m_empty;
    RecordingWiring m_recording;
    QuitFlow m_quitting;
    Shell m_shell;
    // The stop key, held for the whole display while a take is under way.
    std::unique_ptr<GlobalKey> m_stopKey;
    ConnectionBag m_stopKeyConnections;
    // The receiver of the connections between them; last, so gone first, with them.
    QObject m_context;
};

int runApplication(int argc, char** argv);

} // namespace kelvara
