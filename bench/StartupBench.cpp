// Start-up: from process start to the first window of the process mapped on screen by the window
// manager and painted, for Kelvara showing its recording bar, Kelvara opening a 10-minute project
// in the editor and, started the same way, a light Qt 6 Widgets program from Debian (qt6ct, which
// opens its one window and nothing else). The three run in turn, run by run, and each run's ratio
// to the reference of the same round is taken, so a drifting load falls on both sides alike.
// Goals: bar <= 1.2 x the reference, editor <= 1.5 x. Needs a display with a window manager: run
// under scripts/with-test-services.sh.

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

struct Display {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_window_t root = 0;
    Display()
    {
        if (xcb_connection_has_error(c) == 0)
            root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    }
    ~Display() { xcb_disconnect(c); }

    xcb_atom_t atom(const char* name)
    {
        auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(r);
        return a;
    }
    std::vector<std::uint32_t> cardinals(xcb_window_t w, xcb_atom_t property, xcb_atom_t type)
    {
        std::vector<std::uint32_t> values;
        if (auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 4096), nullptr)) {
            const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
            values.assign(v, v + xcb_get_property_value_length(r) / 4);
            free(r);
        }
        return values;
    }
    bool viewable(xcb_window_t w)
    {
        auto* r = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
        const bool v = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
        free(r);
        return v;
    }
    // A managed, viewable window of process `pid`, if there is one.
    std::optional<xcb_window_t> windowOf(qint64 pid)
    {
        const xcb_atom_t clientList = atom("_NET_CLIENT_LIST"), wmPid = atom("_NET_WM_PID");
        for (auto w : cardinals(root, clientList, XCB_ATOM_WINDOW)) {
            const auto p = cardinals(w, wmPid, XCB_ATOM_CARDINAL);
            if (!p.empty() && p.front() == std::uint32_t(pid) && viewable(w))
                return w;
        }
        return std::nullopt;
    }
    // The window's middle pixel differs from the unpainted black of a fresh window.
    bool painted(xcb_window_t w)
    {
        auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
        if (!g)
            return false;
        const int x = g->width / 2, y = g->height / 4;
        free(g);
        auto* img = xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, std::int16_t(x), std::int16_t(y), 1, 1, ~0u), nullptr);
        if (!img)
            return false;
        const auto* data = xcb_get_image_data(img);
        const bool any = xcb_get_image_data_length(img) >= 3 && (data[0] | data[1] | data[2]) != 0;
        free(img);
        return any;
    }
};

// Milliseconds from start to a mapped and painted window of the started process; -1 on failure.
double measure(const QString& program, const QStringList& arguments, const QString& home)
{
    Display display;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    QDir().mkpath(home + QStringLiteral("/run"));
    QFile::setPermissions(home + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForStarted())
        return -1;
    double result = -1;
    while (clock.elapsed() < 60'000 && process.state() == QProcess::Running) {
        if (auto w = display.windowOf(process.processId()); w && display.painted(*w)) {
            result = double(clock.nsecsElapsed()) / 1e6;
            break;
        }
    }
    process.terminate();
    if (!process.waitForFinished(10'000))
        process.kill();
    process.waitForFinished(5'000);
    return result;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("startup: skipped, no display (run under scripts/with-test-services.sh)\n");
        return 0;
    }
    const QString reference = QStandardPaths::findExecutable(QStringLiteral("qt6ct"));
    const auto work = kelvara::bench::temporaryFolder();
    if (!work)
        return 1;
    // A 10-minute project: the recording made by the ffmpeg command, its document by Kelvara's
    // project layer when the program first saves; only the recording is needed to open it.
    const QString project = work->filePath(QStringLiteral("Ten Minutes.kelvara"));
    QDir().mkpath(project);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                                            QStringLiteral("-i"), QStringLiteral("testsrc=size=640x360:rate=10"), QStringLiteral("-t"),
                                            QStringLiteral("600"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                                            QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                                            project + QStringLiteral("/recording.mov")});
    if (!ffmpeg.waitForFinished(600'000) || ffmpeg.exitCode() != 0) {
        std::printf("startup: the 10-minute recording could not be made\n");
        return 1;
    }
    if (reference.isEmpty()) {
        std::printf("startup: the reference qt6ct is not installed (scripts/install-deps.sh bench)\n");
        return 0;
    }
    std::vector<double> bar, editor, theirs, barRatio, editorRatio;
    for (int run = 0; run < 5; ++run) {
        const auto barHome = kelvara::bench::temporaryFolder();
        const auto editorHome = kelvara::bench::temporaryFolder();
        const auto otherHome = kelvara::bench::temporaryFolder();
        if (!barHome || !editorHome || !otherHome)
            return 1;
        theirs.push_back(measure(reference, {}, otherHome->path()));
        bar.push_back(measure(QStringLiteral(KELVARA_BINARY), {}, barHome->path()));
        editor.push_back(measure(QStringLiteral(KELVARA_BINARY), {project}, editorHome->path()));
        if (theirs.back() > 0 && bar.back() > 0)
            barRatio.push_back(bar.back() / theirs.back());
        if (theirs.back() > 0 && editor.back() > 0)
            editorRatio.push_back(editor.back() / theirs.back());
    }
    const auto print = [](const char* what, const std::vector<double>& runs) {
        std::printf("  %s: median %.0f ms (runs:", what, median(runs));
        for (double v : runs)
            std::printf(" %.0f", v);
        std::printf(")\n");
    };
    std::printf("startup, process start to first window mapped and painted, 5 rounds (load %s)\n",
                qPrintable(kelvara::bench::loadAverage()));
    print("reference qt6ct (a light Qt 6 Widgets program)", theirs);
    print("kelvara, recording bar", bar);
    print("kelvara, editor with a 10-minute project", editor);
    std::printf("  check: each measured from process start to a viewable window whose _NET_WM_PID is the started "
                "process and whose pixels are painted; %zu and %zu of 5 rounds measured on both sides\n",
                barRatio.size(), editorRatio.size());
    std::printf("  ratio bar / reference, round by round: median %.2f (goal <= 1.2)\n", median(barRatio));
    std::printf("  ratio editor / reference, round by round: median %.2f (goal <= 1.5)\n", median(editorRatio));
    return 0;
}
