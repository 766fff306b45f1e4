#include "app/screenshots/ShotSupport.h"

#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"
#include "editor/PlaybackRuntime.h"
#include "project/ProjectSaving.h"
#include "support/MediaFixtures.h"
#include "ui/editor/EditorWindow.h"
#include "ui/editor/EditorWindowController.h"
#include "ui/preview/PreviewView.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

namespace kelvara::shots {

namespace {

std::map<std::string, Page>& pages()
{
    static std::map<std::string, Page> all;
    return all;
}

// Whether the screen shows what `window` paints: nearly all pixels of its area on the screen match
// its own rendering (a few may differ where fonts are smoothed another way).
bool showsPainted(QWidget* window)
{
    if (!window->windowHandle() || !window->windowHandle()->isExposed())
        return false;
    // Premultiplied: with no compositor the server shows a translucent window's colours as they
    // are stored, as if laid over black.
    const QImage painted = window->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QRect area = window->geometry();
    const QImage shown = window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                             .toImage().convertToFormat(QImage::Format_RGB32);
    if (painted.isNull() || painted.size() != shown.size())
        return false;
    qint64 differing = 0;
    for (int y = 0; y < painted.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(painted.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
        for (int x = 0; x < painted.width(); ++x) {
            if (std::abs(qRed(a[x]) - qRed(b[x])) > 8 || std::abs(qGreen(a[x]) - qGreen(b[x])) > 8
                || std::abs(qBlue(a[x]) - qBlue(b[x])) > 8)
                ++differing;
        }
    }
    return differing * 100 <= qint64(painted.width()) * painted.height();
}

// Empty when the project cannot be written. Its recording is ten minutes of a still, soft grey
// texture: small, quick to make, and a project the editor opens as a user's.
QString makeDemoProject(const QString& parent, const QString& name)
{
    const QString folder = QDir(parent).filePath(name + QStringLiteral(".kelvara"));
    QDir().mkpath(folder);
    test::FixtureMovieSpec spec;
    spec.width = 1920;
    spec.height = 1080;
    spec.fps = 1;
    spec.duration = 600;
    // A frame every ten seconds: the still picture costs a few frames, not six hundred (the movie
    // then lasts a little under the document's ten minutes).
    for (int t = 0; t < 600; t += 10)
        spec.frameTimes.push_back(t);
    spec.container = QStringLiteral("mov");
    spec.locatorTexture = true;
    const QString movie = test::fixtureMovie(spec);
    // Pages share the home: a project made by an earlier page is made anew.
    const QString recording = QDir(folder).filePath(QStringLiteral("recording.mov"));
    QFile::remove(recording);
    if (movie.isEmpty() || !QFile::copy(movie, recording))
        return {};
    auto state = EditorState::create();
    DocumentRestore::set(state->recordingURL, std::optional<QUrl>(QUrl::fromLocalFile(recording)));
    DocumentRestore::set(state->projectFolder, std::optional<QUrl>(QUrl::fromLocalFile(folder)));
    PlaybackRuntime::set(state->duration, 600);
    DocumentRestore::set(state->screenWidth, 1920);
    DocumentRestore::set(state->screenHeight, 1080);
    if (!writeProjectDocument(makeProjectSnapshot(name, *state), QDir(folder).filePath(QStringLiteral("project.json"))))
        return {};
    return folder;
}

} // namespace

void settle(QWidget* window)
{
    if (window && window->windowHandle())
        window->windowHandle()->requestUpdate();
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QApplication::sync();
    }
}

bool save(const ShotContext& context, const QPixmap& pixmap, const QString& name)
{
    const QString path = context.outputFolder + QLatin1Char('/') + name;
    if (pixmap.save(path)) {
        std::printf("%s\n", qPrintable(path));
        return true;
    }
    std::fprintf(stderr, "kelvara_screenshots: %s could not be written\n", qPrintable(path));
    return false;
}

QPixmap grabOnScreen(QWidget* window)
{
    const QRect frame = window->frameGeometry();
    return window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
}

bool waitUntilShownPainted(QWidget* window)
{
    QDeadlineTimer deadline(std::chrono::seconds(30));
    while (!showsPainted(window)) {
        if (deadline.hasExpired()) {
            std::fprintf(stderr, "kelvara_screenshots: the screen does not show the window \"%s\" painted\n",
                         qPrintable(window->windowTitle()));
            return false;
        }
        // Returns on the next event from the server or the timer, whichever comes first.
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.processEvents(QEventLoop::WaitForMoreEvents);
        QApplication::sync();
    }
    return true;
}

DemoEditor::DemoEditor(const ShotContext& context, const QString& name)
    : m_controller(std::make_unique<EditorWindowController>(EditorPrompts::alerts())),
      m_folder(makeDemoProject(context.home, name))
{
    QString failure;
    // Held only while this constructor waits: the reason lives on its stack.
    const QMetaObject::Connection failed =
        QObject::connect(m_controller.get(), &EditorWindowController::openFailed, m_controller.get(),
                         [&failure](const QString& why) { failure = why.isEmpty() ? QStringLiteral("?") : why; });
    m_controller->openProject(m_folder);
    // The recording is read on a worker: the editor comes once it is.
    QDeadlineTimer deadline(std::chrono::seconds(60));
    while (!m_controller->window() && failure.isEmpty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    QObject::disconnect(failed);
    // A project plays once its recording is ready: the pictures show it paused at its start,
    // with the recording's frame drawn.
    if (EditorWindow* editor = m_controller->window()) {
        auto* preview = qobject_cast<PreviewView*>(editor->previewArea());
        QDeadlineTimer shown(std::chrono::seconds(30));
        while (preview && !preview->shownScreenFrameTime() && !shown.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        PlaybackRuntime::set(editor->state()->isPlaying, false);
        PlaybackRuntime::set(editor->state()->currentTime, 0);
        while (preview && !preview->isUpToDate() && !shown.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    if (!m_controller->window())
        std::fprintf(stderr, "kelvara_screenshots: the demo project \"%s\" did not open: %s\n", qPrintable(name),
                     qPrintable(failure.isEmpty() ? QStringLiteral("no editor within a minute") : failure));
}

DemoEditor::~DemoEditor() = default;

EditorWindow* DemoEditor::window() const
{
    return m_controller->window();
}

void DemoEditor::close()
{
    m_controller->requestClose();
    settle(nullptr);
}

bool registerPage(const char* name, Page page)
{
    pages().emplace(name, std::move(page));
    return true;
}

int runPages(const ShotContext& context)
{
    bool ok = true;
    bool ran = false;
    for (const auto& [name, page] : pages()) {
        if (!context.onlyPage.isEmpty() && context.onlyPage != QString::fromStdString(name))
            continue;
        ran = true;
        if (!page(context)) {
            std::fprintf(stderr, "kelvara_screenshots: the page \"%s\" failed\n", name.c_str());
            ok = false;
        }
        settle(nullptr);
    }
    if (!ran) {
        std::fprintf(stderr, "kelvara_screenshots: there is no page \"%s\"\n", qPrintable(context.onlyPage));
        return 1;
    }
    return ok ? 0 : 1;
}

} // namespace kelvara::shots
