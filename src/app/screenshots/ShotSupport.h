#pragma once

// What the screenshot program's pages share: waiting for a window to be painted, saving, and the
// list of pages. Each window's screenshots live in their own file of this folder and register a
// page with KELVARA_SCREENSHOT_PAGE; the program runs the pages in name order.

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace kelvara {
class EditorWindow;
class EditorWindowController;
} // namespace kelvara

namespace kelvara::shots {

// Where the pages write and what they may use: a temporary home for settings and projects.
struct ShotContext {
    QString outputFolder;
    QString home;
    QString onlyPage;  // when given, the one page to run
};

// Runs what was queued for the window (layouts, the model's updates). It does not wait for the
// screen: see waitUntilShownPainted.
void settle(QWidget* window);
// Writes the picture as outputFolder/name (a ".png" file name) and prints the path.
bool save(const ShotContext& context, const QPixmap& pixmap, const QString& name);
// The window with its frame as the screen shows it (the dialogs over it included).
QPixmap grabOnScreen(QWidget* window);
// Waits until the screen shows the window painted: it is mapped by the window manager and exposed,
// and its first picture reaches the server, some time after show() returns.
bool waitUntilShownPainted(QWidget* window);
// A new project folder "<name>.kelvara" under the context's home, with an empty 10-minute
// 1920×1080 recording, open in an editor window, as the editor's pages begin. window() is null
// when it could not be opened; close() takes the user's close road and lets it finish.
class DemoEditor {
public:
    explicit DemoEditor(const ShotContext& context, const QString& name = QStringLiteral("Product Demo"));
    ~DemoEditor();
    DemoEditor(const DemoEditor&) = delete;
    DemoEditor& operator=(const DemoEditor&) = delete;

    EditorWindow* window() const;
    const QString& folder() const { return m_folder; }
    void close();

private:
    std::unique_ptr<EditorWindowController> m_controller;
    QString m_folder;
};

using Page = std::function<bool(const ShotContext&)>;
bool registerPage(const char* name, Page page);
int runPages(const ShotContext& context);

} // namespace kelvara::shots

#define KELVARA_SCREENSHOT_CONCAT2(a, b) a##b
#define KELVARA_SCREENSHOT_CONCAT(a, b) KELVARA_SCREENSHOT_CONCAT2(a, b)
// Registers `function` (bool(const ShotContext&)) as the page `name`.
#define KELVARA_SCREENSHOT_PAGE(name, function)                                                  \
    static const bool KELVARA_SCREENSHOT_CONCAT(kelvaraScreenshotPage, __LINE__) =               \
        ::kelvara::shots::registerPage(name, function)
