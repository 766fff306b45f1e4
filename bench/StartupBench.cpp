// Start-up: from process start to the first window of the process mapped on screen by the window
// manager and painted, for Kelvara showing its recording bar, Kelvara opening a 10-minute project
// in the editor, Kelvara opening the same recording as a movie by itself and, started the same
// way, a light Qt 6 Widgets program from Debian (qt6ct, which opens its one window and nothing
// else). They run in turn, round by round, and each run's ratio to the reference of the same round
// is taken, so a drifting load falls on both sides alike. The editor keeps one home through the
// rounds, as a user does: round 1 is the project's first opening on the machine, the later rounds
// open it again; the two are told apart. A movie by itself has nothing kept, so each of its rounds
// is a first opening. qt6ct and the bar keep their homes in the same way.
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
#include <array>
#include <cmath>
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
    // The recording's colour bars show in the window: strongly coloured pixels of at least five
    // of the six hues of the reference pattern (yellow, cyan, green, magenta, red, blue), which
    // the editor around the preview does not have.
    bool showsColourBars(xcb_window_t w)
    {
        auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
        if (!g)
            return false;
        const auto width = g->width, height = g->height;
        free(g);
        auto* img = xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, width, height, ~0u), nullptr);
        if (!img)
            return false;
        const auto* data = xcb_get_image_data(img);
        const std::size_t length = std::size_t(xcb_get_image_data_length(img));
        std::array<int, 6> hues{};
        for (std::size_t i = 0; i + 3 <= length; i += 4 * 3) {
            const int b = data[i], gr = data[i + 1], r = data[i + 2];
            const int high = std::max({r, gr, b}), low = std::min({r, gr, b});
            if (high < 150 || high - low < 120)
                continue;
            // The hue in sixths of the circle, centred on the six pure colours.
            double hue = 0;
            if (high == r)
                hue = double(gr - b) / (high - low);
            else if (high == gr)
                hue = 2 + double(b - r) / (high - low);
            else
                hue = 4 + double(r - gr) / (high - low);
            ++hues[std::size_t(int(std::lround(hue < -0.5 ? hue + 6 : hue)) % 6)];
        }
        free(img);
        return std::count_if(hues.begin(), hues.end(), [](int n) { return n >= 20; }) >= 5;
    }
};

struct Measured {
    double painted = -1;  // ms to the first painted window
    double preview = -1;  // ms to the window showing the recording's frame (when asked for)
};

// Milliseconds from start to a mapped and painted window of the started process and, when
// `preview`, to that window showing the recording's frame; -1 on failure.
Measured measure(const QString& program, const QStringList& arguments, const QString& home, bool preview = false)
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
        return {};
    Measured result;
    while (clock.elapsed() < 60'000 && process.state() == QProcess::Running) {
        const auto w = display.windowOf(process.processId());
        if (!w || !display.painted(*w))
            continue;
        const double now = double(clock.nsecsElapsed()) / 1e6;
        if (result.painted < 0)
            result.painted = now;
        if (!preview)
            break;
        if (display.showsColourBars(*w)) {
            result.preview = now;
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
    // The same recording as a movie by itself: nothing is kept for a movie without a project, so
    // every round opens it the slow way, the media libraries loaded and the movie probed before
    // its window is built.
    const QString movie = work->filePath(QStringLiteral("Ten Minutes.mov"));
    if (!QFile::copy(project + QStringLiteral("/recording.mov"), movie)) {
        std::printf("startup: the movie could not be copied\n");
        return 1;
    }
    if (reference.isEmpty()) {
        std::printf("startup: the reference qt6ct is not installed (scripts/install-deps.sh bench)\n");
        return 0;
    }
    std::vector<double> bar, editor, editorPreview, movieOpened, theirs, barRatio, editorRatio, movieRatio;
    int heldAtFirstPaint = 0;
    // Each program keeps its own home from round to round, as a user's does: in round 1 each starts
    // for the first time (the editor opens the project for the first time on this machine,
    // nothing of it kept yet); in the later rounds each starts again.
    const auto barHome = kelvara::bench::temporaryFolder();
    const auto editorHome = kelvara::bench::temporaryFolder();
    const auto otherHome = kelvara::bench::temporaryFolder();
    const auto movieHome = kelvara::bench::temporaryFolder();
    if (!barHome || !editorHome || !otherHome || !movieHome)
        return 1;
    constexpr int kRounds = 7;
    for (int run = 0; run < kRounds; ++run) {
        theirs.push_back(measure(reference, {}, otherHome->path()).painted);
        bar.push_back(measure(QStringLiteral(KELVARA_BINARY), {}, barHome->path()).painted);
        const Measured opened = measure(QStringLiteral(KELVARA_BINARY), {project}, editorHome->path(), true);
        editor.push_back(opened.painted);
        editorPreview.push_back(opened.preview);
        const Measured alone = measure(QStringLiteral(KELVARA_BINARY), {movie}, movieHome->path(), true);
        movieOpened.push_back(alone.preview);
        // The first poll that found the window painted found the frame in it too.
        heldAtFirstPaint += opened.preview > 0 && opened.preview == opened.painted ? 1 : 0;
        heldAtFirstPaint += alone.preview > 0 && alone.preview == alone.painted ? 1 : 0;
        if (theirs.back() > 0 && alone.preview > 0)
            movieRatio.push_back(alone.preview / theirs.back());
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
    std::printf("startup, process start to first window mapped and painted, %d rounds (load %s)\n", kRounds,
                qPrintable(kelvara::bench::loadAverage()));
    print("reference qt6ct (a light Qt 6 Widgets program)", theirs);
    print("kelvara, recording bar", bar);
    print("kelvara, editor with a 10-minute project", editor);
    print("kelvara, editor with the recording's frame in its preview", editorPreview);
    print("kelvara, editor opening the recording as a movie by itself, its frame in the preview", movieOpened);
    std::printf("  check: each measured from process start to a viewable window whose _NET_WM_PID is the started "
                "process and whose pixels are painted; %zu, %zu and %zu of %d rounds (bar, project, movie) measured "
                "on both sides; ours and the reference started the same way, each with a home of its own kept "
                "through the rounds\n",
                barRatio.size(), editorRatio.size(), movieRatio.size(), kRounds);
    std::printf("  ratio bar / reference, round by round: median %.2f (goal <= 1.2)\n", median(barRatio));
    // Round 1 is the project's first opening here, the later ones open it again: two cases, not one.
    std::vector<double> firstRatio, againRatio, previewRatio;
    for (std::size_t i = 0; i < theirs.size(); ++i) {
        if (theirs[i] > 0 && editor[i] > 0)
            (i == 0 ? firstRatio : againRatio).push_back(editor[i] / theirs[i]);
        if (theirs[i] > 0 && editorPreview[i] > 0)
            previewRatio.push_back(editorPreview[i] / theirs[i]);
    }
    std::printf("  ratio editor opening the project again / reference, rounds 2-%d round by round: median %.2f (goal <= 1.5)\n",
                kRounds, median(againRatio));
    std::printf("  ratio editor opening the project the first time here / reference, round 1: %.2f (goal <= 1.5)\n",
                median(firstRatio));
    std::printf("  ratio editor with its preview frame / reference, all rounds: median %.2f\n", median(previewRatio));
    std::printf("  ratio editor opening a movie / reference, round by round: median %.2f over %zu rounds (goal <= 1.5)\n",
                median(movieRatio), movieRatio.size());
    std::printf("  check: the editor's first painted window held the recording's frame (its colour bars) in %d of %d openings\n",
                heldAtFirstPaint, 2 * kRounds);
    return 0;
}
