// The recording bar's windows on the test X server with its window manager: stacking and
// desktops through EWMH, the window picker over a real client window, the area overlay under
// XTest drags, and a recording made with the bar's buttons that leaves our windows out and blurs
// the blur zone.

#include "editor/EditorState.h"
#include "platform/capture/BlurZones.h"
#include "platform/capture/ScreenContent.h"
#include "platform/media/ThumbnailGenerator.h"
#include "recording/RecordingFakes.h"
#include "support/CaptureServices.h"
#include "support/EventLoop.h"
#include "support/TempHome.h"
#include "support/TestWindows.h"
#include "ui/recording/AreaOverlay.h"
#include "ui/recording/BarWidgets.h"
#include "ui/recording/BlurZoneWindows.h"
#include "ui/recording/RecordingBar.h"
#include "ui/recording/WindowPicker.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <sys/uio.h>

#include <gtest/gtest.h>

#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace kelvara {
namespace {

// The display as the window manager keeps it.
class Display {
public:
    Display() : m_c(xcb_connect(qgetenv("KELVARA_TEST_DISPLAY").constData(), nullptr))
    {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
    }
    ~Display() { xcb_disconnect(m_c); }
    xcb_atom_t atom(const char* name)
    {
        auto* reply = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }
    std::vector<std::uint32_t> cardinals(xcb_window_t window, const char* property, xcb_atom_t type)
    {
        std::vector<std::uint32_t> values;
        auto cookie = xcb_get_property(m_c, 0, window, atom(property), type, 0, 1024);
        if (auto* reply = xcb_get_property_reply(m_c, cookie, nullptr)) {
            const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            values.assign(data, data + xcb_get_property_value_length(reply) / 4);
            std::free(reply);
        }
        return values;
    }
    bool hasState(xcb_window_t window, const char* state)
    {
        const auto states = cardinals(window, "_NET_WM_STATE", XCB_ATOM_ATOM);
        return std::find(states.begin(), states.end(), atom(state)) != states.end();
    }
    // Managed windows, bottom to top.
    std::vector<std::uint32_t> stacking() { return cardinals(m_root, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW); }
    // The window's rectangle on the root as the server has it.
    QRect geometry(xcb_window_t window)
    {
        QRect rect;
        if (auto* g = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, window), nullptr)) {
            if (auto* t = xcb_translate_coordinates_reply(m_c, xcb_translate_coordinates(m_c, window, m_root, 0, 0), nullptr)) {
                rect = QRect(t->dst_x, t->dst_y, g->width, g->height);
                std::free(t);
            }
            std::free(g);
        }
        return rect;
    }

private:
    xcb_connection_t* m_c;
    xcb_window_t m_root = 0;
};

// Our monitors' names on the test display.
constexpr const char* splitNames[] = {"KELVARA-LEFT", "KELVARA-RIGHT"};

// Deletes our monitors from the test display on a connection of its own, so that another thread or
// a dying process may call it too. The server keeps a monitor after the client that made it has
// gone, so a split left in place would reach every later test on the display.
void deleteSplitMonitors()
{
    xcb_connection_t* c = xcb_connect(std::getenv("KELVARA_TEST_DISPLAY"), nullptr);
    if (!xcb_connection_has_error(c)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        for (const char* name : splitNames) {
            auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, std::uint16_t(std::strlen(name)), name), nullptr);
            if (reply && reply->atom != XCB_ATOM_NONE)
                std::free(xcb_request_check(c, xcb_randr_delete_monitor_checked(c, root, reply->atom)));
            std::free(reply);
        }
    }
    xcb_disconnect(c);
}

// The test display split into two RandR monitors side by side while it lives: the left one keeps
// the screen's output, the right one has none. The split is undone when it goes, whether the test
// passed or not, and then the application's screens are back as they were; a run that overruns
// undoes it before the test's time runs out, and a sanitizer's fatal report undoes it too.
class SplitMonitors {
public:
    SplitMonitors() : m_c(xcb_connect(qgetenv("KELVARA_TEST_DISPLAY").constData(), nullptr))
    {
        if (xcb_connection_has_error(m_c))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        m_root = screen->root;
        auto* version = xcb_randr_query_version_reply(m_c, xcb_randr_query_version(m_c, 1, 5), nullptr);
        const bool monitors = version && (version->major_version > 1 || version->minor_version >= 5);
        std::free(version);
        if (!monitors)
            return;
        if (auto* resources = xcb_randr_get_screen_resources_current_reply(
                m_c, xcb_randr_get_screen_resources_current(m_c, m_root), nullptr)) {
            if (xcb_randr_get_screen_resources_current_outputs_length(resources) > 0)
                m_output = xcb_randr_get_screen_resources_current_outputs(resources)[0];
            std::free(resources);
        }
        const int half = screen->width_in_pixels / 2;
        left = QRect(0, 0, half, screen->height_in_pixels);
        right = QRect(half, 0, screen->width_in_pixels - half, screen->height_in_pixels);
        m_names = {atom(splitNames[0]), atom(splitNames[1])};
#if defined(__SANITIZE_ADDRESS__)
        __sanitizer_set_death_callback(&deleteSplitMonitors);
#endif
        m_watchdog = std::thread([this] {
            std::unique_lock lock(m_mutex);
            if (!m_done.wait_for(lock, std::chrono::seconds(240), [this] { return m_finished; })) {
                deleteSplitMonitors();
                std::fprintf(stderr, "The split monitors test overran: the test display is whole again.\n");
            }
        });
        m_ready = split();
    }
    ~SplitMonitors()
    {
        join();
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        if (m_watchdog.joinable())
            m_watchdog.join();
#if defined(__SANITIZE_ADDRESS__)
        __sanitizer_set_death_callback(nullptr);
#endif
        xcb_disconnect(m_c);
    }
    SplitMonitors(const SplitMonitors&) = delete;
    SplitMonitors& operator=(const SplitMonitors&) = delete;

    bool isReady() const { return m_ready; }
    // Two monitors again, once the application sees both.
    bool split()
    {
        if (m_names.size() != 2 || !set(m_names[0], left, m_output, true) || !set(m_names[1], right, XCB_NONE, false))
            return false;
        return test::waitUntil([&] { return seenByTheApplication() == std::vector<QRect>{left, right}; });
    }
    // The display whole, once the application sees the monitors the server now has.
    bool join()
    {
        if (m_names.empty())
            return true;
        deleteSplitMonitors();
        return test::waitUntil([&] {
            const std::vector<QRect> seen = seenByTheApplication();
            return seen == onTheServer() && std::find(seen.begin(), seen.end(), right) == seen.end();
        });
    }
    QRect left;
    QRect right;

private:
    xcb_atom_t atom(const char* name)
    {
        auto* reply = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }
    // The active monitors' rectangles, left to right.
    std::vector<QRect> onTheServer()
    {
        std::vector<QRect> rects;
        if (auto* reply = xcb_randr_get_monitors_reply(m_c, xcb_randr_get_monitors(m_c, m_root, 1), nullptr)) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem; xcb_randr_monitor_info_next(&it))
                rects.emplace_back(it.data->x, it.data->y, it.data->width, it.data->height);
            std::free(reply);
        }
        std::sort(rects.begin(), rects.end(), [](QRect a, QRect b) { return a.x() < b.x(); });
        return rects;
    }
    static std::vector<QRect> seenByTheApplication()
    {
        std::vector<QRect> rects;
        for (const QScreen* screen : QGuiApplication::screens())
            rects.push_back(screen->geometry());
        std::sort(rects.begin(), rects.end(), [](QRect a, QRect b) { return a.x() < b.x(); });
        return rects;
    }
    // Sent as raw bytes: this libxcb's own encoder of the request miscounts its length.
    bool set(xcb_atom_t name, QRect rect, xcb_randr_output_t output, bool primary)
    {
        const int outputs = output == XCB_NONE ? 0 : 1;
        const std::size_t header = 8;  // opcode, length and the root window
        std::vector<std::uint8_t> request(header + sizeof(xcb_randr_monitor_info_t) + sizeof(xcb_randr_output_t) * outputs);
        std::memcpy(request.data() + 4, &m_root, sizeof(m_root));
        auto* info = reinterpret_cast<xcb_randr_monitor_info_t*>(request.data() + header);
        info->name = name;
        info->primary = primary;
        info->automatic = 0;
        info->nOutput = std::uint16_t(outputs);
        info->x = std::int16_t(rect.x());
        info->y = std::int16_t(rect.y());
        info->width = std::uint16_t(rect.width());
        info->height = std::uint16_t(rect.height());
        info->width_in_millimeters = std::uint32_t(rect.width() / 4);
        info->height_in_millimeters = std::uint32_t(rect.height() / 4);
        if (outputs)
            std::memcpy(request.data() + header + sizeof(xcb_randr_monitor_info_t), &output, sizeof(output));
        // The first two parts are libxcb's own.
        iovec parts[4] = {{nullptr, 0}, {nullptr, 0}, {request.data(), request.size()}, {nullptr, 0}};
        xcb_protocol_request_t protocol{2, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
        const xcb_void_cookie_t cookie{xcb_send_request(m_c, XCB_REQUEST_CHECKED, parts + 2, &protocol)};
        xcb_generic_error_t* error = xcb_request_check(m_c, cookie);
        std::free(error);
        return error == nullptr && !xcb_connection_has_error(m_c);
    }

    xcb_connection_t* m_c;
    xcb_window_t m_root = 0;
    xcb_randr_output_t m_output = XCB_NONE;
    std::vector<xcb_atom_t> m_names;
    bool m_ready = false;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_watchdog;
};

class RealBarTest : public test::TempHomeTest {
public:
    void makeBar(RecordingServices services)
    {
        services.areaSelector = std::make_unique<AreaSelectorService>(*settings);
        services.windowPicker = std::make_unique<WindowPickerService>();
        auto editors = std::make_unique<test::FakeEditorWindows>(journal);
        this->editors = editors.get();
        services.editorWindows = std::move(editors);
        services.notices = std::make_unique<test::FakeNotices>(journal);
        // The machine's own free space must not decide whether a take may start.
        services.freeSpace = [](const QString&) { return std::int64_t{1} << 40; };
        manager = RecordingManager::create(std::move(services), *settings);
        bar = std::make_unique<RecordingBar>(manager, UserDefaults::standard(), *settings);
        bar->show();
        ASSERT_TRUE(test::waitUntil([&] { return manager->selectedSource().has_value(); }))
            << manager->errorMessage().value_or(QString()).toStdString();
    }
    RecordingServices fakeServices()
    {
        RecordingServices services;
        services.timeline = std::make_shared<CaptureTimeline>();
        auto capture = std::make_unique<test::FakeCapture>(journal, services.timeline);
        capture->displays = {ScreenDisplay{1, QStringLiteral("screen"), QRect(0, 0, 1920, 1080), true}};
        services.capture = std::move(capture);
        services.pointer = std::make_unique<test::FakePointer>(journal);
        services.keys = std::make_unique<test::FakeKeys>(journal);
        services.camera = std::make_unique<test::FakeCamera>(journal, "camera", "Kelvara_webcam_");
        services.camera2 = std::make_unique<test::FakeCamera>(journal, "camera2", "Kelvara_webcam2_");
        services.microphones = std::make_unique<test::FakeMicrophones>(journal);
        services.teleprompter = std::make_unique<test::FakeTeleprompter>(journal);
        services.exporter = std::make_unique<test::FakeExporter>(journal);
        services.projects = makeProjectStore(*settings);
        return services;
    }
    static QPoint centreOf(QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }
    void click(test::XTestDriver& input, QPoint at)
    {
        input.movePointer(at.x(), at.y());
        input.button(1, true);
        input.button(1, false);
    }

    std::unique_ptr<AppSettings> settings = std::make_unique<AppSettings>(UserDefaults::standard());
    test::Journal journal;
    test::FakeEditorWindows* editors = nullptr;
    std::shared_ptr<RecordingManager> manager;
    std::unique_ptr<RecordingBar> bar;
};

TEST_F(RealBarTest, TheBarStaysAboveOtherWindowsOnEveryDesktop)
{
    KELVARA_REQUIRE_TEST_WINDOW_MANAGER();
    ASSERT_NO_FATAL_FAILURE(makeBar(fakeServices()));
    Display display;
    const auto barWindow = static_cast<std::uint32_t>(bar->winId());
    // On every desktop: by the sticky state, or by the desktop "all" where the window manager keeps
    // that instead (Openbox does).
    auto onEveryDesktop = [&] {
        const auto desktop = display.cardinals(barWindow, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL);
        return display.hasState(barWindow, "_NET_WM_STATE_STICKY") || (desktop.size() == 1 && desktop[0] == 0xFFFFFFFFu);
    };
    ASSERT_TRUE(test::waitUntil([&] { return display.hasState(barWindow, "_NET_WM_STATE_ABOVE") && onEveryDesktop(); }))
        << display.hasState(barWindow, "_NET_WM_STATE_ABOVE") << onEveryDesktop();
    // An ordinary window opened and activated afterwards still stacks under the bar.
    QWidget other;
    other.setWindowTitle(QStringLiteral("Other"));
    other.resize(400, 300);
    other.show();
    other.activateWindow();
    const auto otherWindow = static_cast<std::uint32_t>(other.winId());
    ASSERT_TRUE(test::waitUntil([&] {
        const auto order = display.stacking();
        const auto b = std::find(order.begin(), order.end(), barWindow);
        const auto o = std::find(order.begin(), order.end(), otherWindow);
        return b != order.end() && o != order.end() && o < b;
    }));
}

TEST_F(RealBarTest, TheBarWindowTakesTheSizeOfEachFace)
{
    KELVARA_REQUIRE_TEST_WINDOW_MANAGER();
    ASSERT_NO_FATAL_FAILURE(makeBar(fakeServices()));
    bar->raise();
    bar->activateWindow();
    Display display;
    const auto barWindow = static_cast<std::uint32_t>(bar->winId());
    QWidget* idleFace = bar->findChild<QWidget*>(QStringLiteral("idleFace"));
    QWidget* recordingFace = bar->findChild<QWidget*>(QStringLiteral("recordingFace"));
    ASSERT_TRUE(idleFace && recordingFace);
    // A face's size within its own fixed height.
    auto sizeOf = [](QWidget* face) { return face->sizeHint().expandedTo(face->minimumSize()).boundedTo(face->maximumSize()); };
    const QSize idleSize = sizeOf(idleFace);
    const QSize recordingSize = sizeOf(recordingFace);
    ASSERT_LT(recordingSize.width(), idleSize.width());
    // The window as the server has it, and as Qt has it: Qt takes the window manager's answers to
    // each resize in turn, so it may hold an earlier face's size for a moment after the server.
    QRect onServer;
    auto settlesAt = [&](QSize size) {
        return test::waitUntil([&] {
            onServer = display.geometry(barWindow);
            return bar->windowHandle()->isExposed() && onServer.size() == size && bar->size() == size;
        });
    };
    auto seen = [&](QSize wanted) {
        return QStringLiteral("%1x%2 on the server, %3x%4 in Qt, for %5x%6")
            .arg(onServer.width())
            .arg(onServer.height())
            .arg(bar->width())
            .arg(bar->height())
            .arg(wanted.width())
            .arg(wanted.height())
            .toStdString();
    };
    ASSERT_TRUE(settlesAt(idleSize)) << seen(idleSize);
    const int centre = onServer.center().x();

    // Record pressed as a person would, through the server, once it can be: at the button's place
    // in the window as the server has it, which Qt may learn of only after a move by the window
    // manager.
    test::XTestDriver input;
    ASSERT_TRUE(input.isReady());
    QWidget* record = bar->findChild<QWidget*>(QStringLiteral("record"));
    ASSERT_TRUE(record);
    ASSERT_TRUE(test::waitUntil([&] { return record->isEnabled(); }));
    click(input, display.geometry(barWindow).topLeft() + record->mapTo(bar.get(), record->rect().center()));
    ASSERT_TRUE(test::waitUntil([&] { return manager->status() == RecordingStatus::recording; }))
        << manager->errorMessage().value_or(QString()).toStdString();
    EXPECT_TRUE(settlesAt(recordingSize)) << seen(recordingSize);
    EXPECT_EQ(bar->size(), recordingSize);

    // Back to idle while the bar is away (as while the editor is open), then shown again.
    bar->hide();
    manager->stopRecording();
    ASSERT_TRUE(test::waitUntil([&] { return manager->status() == RecordingStatus::idle; }, std::chrono::seconds(30)))
        << manager->errorMessage().value_or(QString()).toStdString();
    bar->show();
    EXPECT_TRUE(settlesAt(idleSize)) << seen(idleSize);
    EXPECT_EQ(bar->size(), idleSize);
    EXPECT_NEAR(onServer.center().x(), centre, 1);
}

TEST_F(RealBarTest, TheWindowPickerListsAClientWindowWithItsTitleAndAPicture)
{
    KELVARA_REQUIRE_TEST_WINDOW_MANAGER();
    test::TestWindow client(QRect(200, 200, 480, 320), test::green, false, true);
    ASSERT_TRUE(client.isReady());
    client.setTitle("Quarterly Figures", true);
    client.setClass("figures", "Figures");
    client.setProcessID(1);
    client.map();
    WindowPickerService picker;
    std::optional<std::optional<ScreenWindow>> answer;
    ASSERT_TRUE(test::waitUntil([&] {
        const Result<ScreenContent> content = fetchScreenContent();
        return content && std::any_of(content->windows.begin(), content->windows.end(),
                                      [&](const ScreenWindow& w) { return w.id == client.id() && w.onScreen; });
    }));
    QObject context;
    picker.pickWindow(fetchScreenContent()->windows, &context, [&](std::optional<ScreenWindow> w) { answer = w; });
    ASSERT_TRUE(test::waitUntil([&] { return picker.panel() && picker.panel()->isVisible(); }, std::chrono::seconds(20)));
    WindowPickerPanel* panel = picker.panel();
    const auto& entries = panel->entries();
    const auto entry = std::find_if(entries.begin(), entries.end(), [&](const WindowEntry& e) { return e.window.id == client.id(); });
    ASSERT_NE(entry, entries.end());
    EXPECT_EQ(entry->title, QStringLiteral("Quarterly Figures"));
    EXPECT_EQ(entry->appName, QStringLiteral("Figures"));
    ASSERT_FALSE(entry->thumbnail.isNull());
    EXPECT_LE(entry->thumbnail.width(), 400);
    const QColor middle = entry->thumbnail.pixelColor(entry->thumbnail.width() / 2, entry->thumbnail.height() / 2);
    EXPECT_GT(middle.green(), 200);
    EXPECT_LT(middle.red(), 60);
    // Our own windows are never offered.
    for (const WindowEntry& e : entries)
        EXPECT_NE(e.window.processID, QCoreApplication::applicationPid());
    // A double-click on the card answers with its window at once.
    const int index = int(entry - entries.begin());
    QWidget* grid = panel->grid();
    QTest::mouseDClick(grid, Qt::LeftButton, {}, pickerGrid::cardRect(index, grid->width()).center().toPoint());
    ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ((*answer)->id, client.id());
}

// A window no wider than a card is pictured at its own size; the picture is the window's own copy,
// still whole after the grab that took it has ended and given its memory back.
TEST_F(RealBarTest, APictureOfAWindowAtItsOwnSizeOutlivesTheGrab)
{
    KELVARA_REQUIRE_TEST_WINDOW_MANAGER();
    for (const QSize size : {QSize(400, 300), QSize(240, 160)}) {
        test::TestWindow client(QRect(QPoint(180, 160), size), test::green, false, true);
        ASSERT_TRUE(client.isReady());
        client.map();
        ASSERT_TRUE(test::waitUntil([&] {
            const Result<ScreenContent> content = fetchScreenContent();
            return content && std::any_of(content->windows.begin(), content->windows.end(),
                                          [&](const ScreenWindow& w) { return w.id == client.id() && w.onScreen; });
        }));
        const Result<ScreenContent> content = fetchScreenContent();
        ASSERT_TRUE(content);
        ScreenWindow window;
        for (const ScreenWindow& w : content->windows) {
            if (w.id == client.id())
                window = w;
        }
        const QImage picture = captureWindowThumbnail(window);
        ASSERT_EQ(picture.size(), size);
        int green = 0;
        for (int y = 0; y < picture.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
            for (int x = 0; x < picture.width(); ++x)
                green += qGreen(row[x]) > 200 && qRed(row[x]) < 60 ? 1 : 0;
        }
        EXPECT_GT(green, picture.width() * picture.height() * 9 / 10) << size.width() << " px wide";
    }
}

// The panel stays true to the desktop while it is up: a window that opens joins it, one that
// closes leaves it, and a selection on the closed one goes with it.
TEST_F(RealBarTest, TheWindowPickerFollowsWindowsThatOpenAndClose)
{
    KELVARA_REQUIRE_TEST_WINDOW_MANAGER();
    const auto makeClient = [](const QRect& rect, std::uint32_t colour, const QByteArray& title) {
        auto client = std::make_unique<test::TestWindow>(rect, colour, false, true);
        client->setTitle(title, true);
        client->setClass("notes", "Notes");
        client->setProcessID(1);
        client->map();
        return client;
    };
    const auto listed = [](std::uint32_t id) {
        const Result<ScreenContent> content = fetchScreenContent();
        return content && std::any_of(content->windows.begin(), content->windows.end(),
                                      [&](const ScreenWindow& w) { return w.id == id && w.onScreen; });
    };
    auto first = makeClient(QRect(150, 150, 400, 300), test::green, "First notes");
    ASSERT_TRUE(first->isReady());
    ASSERT_TRUE(test::waitUntil([&] { return listed(first->id()); }));
    WindowPickerService picker({}, std::chrono::milliseconds(100));
    QObject context;
    std::optional<std::optional<ScreenWindow>> answer;
    picker.pickWindow(fetchScreenContent()->windows, &context, [&](std::optional<ScreenWindow> w) { answer = w; });
    ASSERT_TRUE(test::waitUntil([&] { return picker.panel() && picker.panel()->isVisible(); }, std::chrono::seconds(20)));
    WindowPickerPanel* panel = picker.panel();
    const auto cardOf = [&](std::uint32_t id) -> std::optional<int> {
        const auto& entries = panel->entries();
        const auto entry = std::find_if(entries.begin(), entries.end(), [&](const WindowEntry& e) { return e.window.id == id; });
        return entry == entries.end() ? std::nullopt : std::optional<int>(int(entry - entries.begin()));
    };
    ASSERT_TRUE(cardOf(first->id()));
    panel->select(*cardOf(first->id()));

    auto second = makeClient(QRect(600, 200, 420, 320), test::blue, "Second notes");
    ASSERT_TRUE(test::waitUntil([&] { return cardOf(second->id()).has_value(); }, std::chrono::seconds(20)))
        << "a window that opened joins the panel";
    const WindowEntry& joined = panel->entries()[std::size_t(*cardOf(second->id()))];
    EXPECT_EQ(joined.title, QStringLiteral("Second notes"));
    EXPECT_FALSE(joined.thumbnail.isNull());
    ASSERT_TRUE(panel->selectedIndex());
    EXPECT_EQ(panel->entries()[std::size_t(*panel->selectedIndex())].window.id, first->id()) << "the selection stays on its window";

    const std::uint32_t closed = first->id();
    first.reset();
    ASSERT_TRUE(test::waitUntil([&] { return !cardOf(closed).has_value(); }, std::chrono::seconds(20)))
        << "a window that closed leaves the panel";
    EXPECT_FALSE(panel->selectedIndex()) << "its selection went with it";
    EXPECT_FALSE(answer.has_value());
    // The window still open is chosen as before.
    panel->confirmIndex(*cardOf(second->id()));
    ASSERT_TRUE(answer.has_value() && answer->has_value());
    EXPECT_EQ((*answer)->id, second->id());
}

TEST_F(RealBarTest, TheAreaOverlayAnswersWithTheDraggedRectangle)
{
    KELVARA_REQUIRE_TEST_WINDOW_MANAGER();
    AreaSelectorService selector(*settings);
    test::XTestDriver input;
    ASSERT_TRUE(input.isReady());
    QObject context;
    std::vector<std::optional<QRect>> answers;
    const ScreenDisplay display{1, QString(), QRect(0, 0, input.screenWidth(), input.screenHeight()), true};
    selector.selectArea(display, &context, [&](std::optional<QRect> r) { answers.push_back(r); });
    AreaOverlay* first = selector.overlay();
    ASSERT_NE(first, nullptr);
    // A second pick while the first is open answers the first with none.
    selector.selectArea(display, &context, [&](std::optional<QRect> r) { answers.push_back(r); });
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].has_value());
    AreaOverlay* overlay = selector.overlay();
    ASSERT_NE(overlay, first);
    // The replaced overlay's late answer reaches nobody: the second pick still waits.
    QTest::keyClick(first, Qt::Key_Escape);
    EXPECT_EQ(answers.size(), 1u);
    ASSERT_TRUE(test::waitUntil([&] { return overlay->isVisible() && overlay->windowHandle()->isExposed(); }));

    input.movePointer(300, 200);
    input.button(1, true);
    for (int step = 1; step <= 10; ++step)
        input.movePointer(300 + step * 50, 200 + step * 40);
    input.button(1, false);
    ASSERT_TRUE(test::waitUntil([&] { return overlay->toolbar() != nullptr; }));
    EXPECT_EQ(overlay->selection().selectedRect(), QRectF(300, 200, 500, 400));
    auto* record = overlay->toolbar()->findChild<QPushButton*>(QStringLiteral("recordArea"));
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return record->isVisible(); }));
    click(input, centreOf(record));
    ASSERT_TRUE(test::waitUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers[1], QRect(300, 200, 500, 400));
}

// Blur zones are drawn over what they are to hide: the drawing surface shows the screen as it was
// under its veil (a window without a compositor shows nothing of what lies behind it).
TEST_F(RealBarTest, TheBlurDrawingSurfaceShowsTheScreenUnderItsVeil)
{
    KELVARA_REQUIRE_TEST_WINDOW_MANAGER();
    ASSERT_NO_FATAL_FAILURE(makeBar(fakeServices()));
    // Something to hide: a bright window in the middle of the screen, away from the bar.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QWidget secret;
    secret.setWindowTitle(QStringLiteral("Secret"));
    secret.setAutoFillBackground(true);
    QPalette pal = secret.palette();
    pal.setColor(QPalette::Window, QColor(40, 220, 60));
    secret.setPalette(pal);
    secret.setGeometry(QRect(screen.center() - QPoint(200, 100), QSize(400, 200)));
    secret.show();
    const QPoint probe = secret.geometry().center();
    const auto shownAt = [](QPoint at) {
        return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0);
    };
    ASSERT_TRUE(test::waitUntil([&] { return shownAt(probe).green() > 200; })) << "the window to hide did not show";

    bar->blurZones().beginDrawing();
    BlurDrawingSurface* surface = bar->blurZones().drawingSurface();
    ASSERT_NE(surface, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return surface->isVisible() && surface->windowHandle()->isExposed(); }));
    // Veiled, yet green: the window to hide is seen through the surface.
    QColor seen;
    EXPECT_TRUE(test::waitUntil([&] {
        seen = shownAt(probe);
        return seen.green() > 120 && seen.green() > seen.red() + 60 && seen.green() < 220;
    })) << seen.name().toStdString();
    QTest::keyClick(surface, Qt::Key_Escape);
    EXPECT_EQ(bar->blurZones().drawingSurface(), nullptr);
}

// While an editor has the screen the zones' frames are put aside, and the zones still blur; they
// come back as they were.
TEST_F(RealBarTest, BlurZoneFramesGoAsideAndComeBackWithTheirZones)
{
    KELVARA_REQUIRE_TEST_WINDOW_MANAGER();
    ASSERT_NO_FATAL_FAILURE(makeBar(fakeServices()));
    BlurZoneManager& zones = bar->blurZones();
    zones.zones = std::vector<QRect>{QRect(300, 300, 120, 90), QRect(600, 300, 120, 90)};
    ASSERT_EQ(zones.frames().size(), 2u);
    const auto allShown = [&](bool shown) {
        const std::vector<QWidget*> frames = zones.frames();
        return std::all_of(frames.begin(), frames.end(), [&](QWidget* frame) {
            return frame->isVisible() == shown && (!shown || frame->windowHandle()->isExposed());
        });
    };
    ASSERT_TRUE(test::waitUntil([&] { return allShown(true); }));
    zones.setFramesShown(false);
    EXPECT_TRUE(allShown(false));
    // Zones drawn meanwhile wait aside with the others.
    zones.zones = std::vector<QRect>{QRect(300, 300, 120, 90), QRect(600, 300, 120, 90), QRect(900, 300, 120, 90)};
    ASSERT_EQ(zones.frames().size(), 3u);
    EXPECT_TRUE(allShown(false));
    EXPECT_EQ(BlurZoneList::shared().snapshot().zones.size(), 3u) << "the zones stopped blurring";
    zones.setFramesShown(true);
    EXPECT_TRUE(test::waitUntil([&] { return allShown(true); }));
}

TEST_F(RealBarTest, TheAreaOverlayCoversEveryMonitorAndAnAreaDrawnOnAnotherChoosesIt)
{
    KELVARA_REQUIRE_TEST_WINDOW_MANAGER();
    SplitMonitors split;
    ASSERT_TRUE(split.isReady());
    // The monitors as the capture reports them (the application already sees them).
    std::vector<ScreenDisplay> displays;
    ASSERT_TRUE(test::waitUntil([&] {
        const auto content = fetchScreenContent();
        displays = content ? content->displays : std::vector<ScreenDisplay>{};
        return displays.size() == 2;
    }));
    ASSERT_EQ(displays[1].geometry, split.right);

    RecordingServices services = fakeServices();
    static_cast<test::FakeCapture&>(*services.capture).displays = displays;
    ASSERT_NO_FATAL_FAILURE(makeBar(std::move(services)));
    EXPECT_EQ(manager->selectedSource(), CaptureSource::ofDisplay(displays[0]));
    test::XTestDriver input;
    ASSERT_TRUE(input.isReady());

    bool answered = false;
    manager->selectArea([&] { answered = true; });
    std::vector<AreaOverlay*> overlays;
    ASSERT_TRUE(test::waitUntil([&] {
        overlays.clear();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* overlay = qobject_cast<AreaOverlay*>(w); overlay && overlay->isVisible() && overlay->windowHandle()->isExposed())
                overlays.push_back(overlay);
        return overlays.size() == 2;
    }));
    std::sort(overlays.begin(), overlays.end(), [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
    EXPECT_EQ(overlays[1]->geometry(), split.right);

    // A rectangle on the left, then one on the right: only the last one stays.
    auto drag = [&](QPoint from, QPoint to) {
        input.movePointer(from.x(), from.y());
        input.button(1, true);
        for (int step = 1; step <= 8; ++step)
            input.movePointer(from.x() + step * (to.x() - from.x()) / 8, from.y() + step * (to.y() - from.y()) / 8);
        input.button(1, false);
    };
    drag(QPoint(100, 100), QPoint(400, 300));
    ASSERT_TRUE(test::waitUntil([&] { return overlays[0]->toolbar() != nullptr; }));
    const QPoint start = split.right.topLeft() + QPoint(200, 150);
    drag(start, start + QPoint(320, 240));
    ASSERT_TRUE(test::waitUntil([&] { return overlays[1]->toolbar() != nullptr; }));
    EXPECT_EQ(overlays[0]->toolbar(), nullptr);
    EXPECT_FALSE(overlays[0]->selection().selectedRect());
    auto* record = overlays[1]->toolbar()->findChild<QPushButton*>(QStringLiteral("recordArea"));
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return record->isVisible(); }));
    click(input, centreOf(record));
    ASSERT_TRUE(test::waitUntil([&] { return answered; }));
    EXPECT_EQ(manager->selectedSource(), CaptureSource::ofArea(displays[1], QRect(start, QSize(320, 240))));
    // Both overlays go with the answer.
    ASSERT_TRUE(test::waitUntil([&] {
        const QWidgetList windows = QApplication::topLevelWidgets();
        return std::none_of(windows.begin(), windows.end(), [](QWidget* w) { return qobject_cast<AreaOverlay*>(w) && w->isVisible(); });
    }));
}

TEST_F(RealBarTest, OurWindowsKeepWorkingWhileMonitorsComeAndGo)
{
    KELVARA_REQUIRE_TEST_WINDOW_MANAGER();
    ASSERT_NO_FATAL_FAILURE(makeBar(fakeServices()));
    // The bar, a bubble and a blur zone's frame, the last two on what becomes the right monitor.
    bar->bubbles().show(CameraBubbleSlot::primary, nullptr);
    CameraBubble* bubble = bar->bubbles().bubble(CameraBubbleSlot::primary);
    bubble->move(1500, 700);
    bar->blurZones().zones = std::vector<QRect>{QRect(1200, 400, 120, 90)};
    ASSERT_EQ(bar->blurZones().frames().size(), 1u);
    const std::vector<QWidget*> ours{bar.get(), bubble, bar->blurZones().frames().front()};
    auto allShown = [&] {
        return std::all_of(ours.begin(), ours.end(), [](QWidget* w) { return w->isVisible() && w->windowHandle()->isExposed(); });
    };
    ASSERT_TRUE(test::waitUntil(allShown));
    test::XTestDriver input;
    ASSERT_TRUE(input.isReady());
    auto openPick = [&](bool& answered, std::size_t count) {
        answered = false;
        manager->selectArea([&answered] { answered = true; });
        std::vector<AreaOverlay*> overlays;
        const bool shown = test::waitUntil([&] {
            overlays.clear();
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* overlay = qobject_cast<AreaOverlay*>(w); overlay && overlay->isVisible() && overlay->windowHandle()->isExposed())
                    overlays.push_back(overlay);
            return overlays.size() == count;
        });
        return shown ? overlays : std::vector<AreaOverlay*>{};
    };

    // A monitor comes while our windows are shown, then a pick covers both.
    SplitMonitors split;
    ASSERT_TRUE(split.isReady());
    EXPECT_TRUE(test::waitUntil(allShown));
    bool answered = false;
    std::vector<AreaOverlay*> overlays = openPick(answered, 2);
    ASSERT_EQ(overlays.size(), 2u);

    // Both monitors' screens go while the overlays are up (the one left is new to the application);
    // the pick is still answered from the overlay under the pointer.
    ASSERT_TRUE(split.join());
    ASSERT_TRUE(test::waitUntil(allShown));
    input.movePointer(100, 100);
    input.button(1, true);
    for (int step = 1; step <= 8; ++step)
        input.movePointer(100 + step * 40, 100 + step * 25);
    input.button(1, false);
    QPushButton* record = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        for (AreaOverlay* overlay : overlays)
            if (overlay->toolbar())
                record = overlay->toolbar()->findChild<QPushButton*>(QStringLiteral("recordArea"));
        return record && record->isVisible();
    }));
    click(input, centreOf(record));
    ASSERT_TRUE(test::waitUntil([&] { return answered; }));
    ASSERT_TRUE(manager->selectedSource());
    EXPECT_EQ(manager->selectedSource()->area, QRect(100, 100, 320, 200));

    // Two monitors again: our windows stay, and the next pick covers both and is cancelled.
    ASSERT_TRUE(split.split());
    EXPECT_TRUE(test::waitUntil(allShown));
    overlays = openPick(answered, 2);
    ASSERT_EQ(overlays.size(), 2u);
    QTest::keyClick(overlays.front(), Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return answered; }));
    EXPECT_EQ(manager->selectedSource()->area, QRect(100, 100, 320, 200));
}

TEST_F(RealBarTest, RecordingAnAreaWithTheBarLeavesOurWindowsOutAndBlursTheZone)
{
    KELVARA_REQUIRE_TEST_WINDOW_MANAGER();
    KELVARA_REQUIRE_TEST_SOUND_SERVER();
    settings->projectDirectory = tempHome.path("Projects");
    settings->quickExportFrameRate = QuickExportFrameRate::fps30;
    // Four coloured quarters meeting at (420, 340), under everything we put on screen.
    const QRect area(100, 100, 640, 480);
    test::TestWindow scene(area);
    ASSERT_TRUE(scene.isReady());
    scene.fillQuarters(test::red, test::green, test::blue, test::yellow);
    ASSERT_NO_FATAL_FAILURE(makeBar(makeRecordingServices(UserDefaults::standard(), *settings)));
    test::XTestDriver input;
    ASSERT_TRUE(input.isReady());

    // The area, chosen with the bar's Area button and a drag on the overlay.
    QTest::mouseClick(bar->findChild<QAbstractButton*>(QStringLiteral("areaSource")), Qt::LeftButton);
    auto shownOverlay = []() -> AreaOverlay* {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* overlay = qobject_cast<AreaOverlay*>(w); overlay && overlay->isVisible())
                return overlay;
        return nullptr;
    };
    ASSERT_TRUE(test::waitUntil([&] { return shownOverlay() && shownOverlay()->windowHandle()->isExposed(); }));
    input.movePointer(area.left(), area.top());
    input.button(1, true);
    for (int step = 1; step <= 8; ++step)
        input.movePointer(area.left() + step * area.width() / 8, area.top() + step * area.height() / 8);
    input.button(1, false);
    QPushButton* record = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        if (AreaOverlay* overlay = shownOverlay(); overlay && overlay->toolbar())
            record = overlay->toolbar()->findChild<QPushButton*>(QStringLiteral("recordArea"));
        return record && record->isVisible();
    }));
    click(input, centreOf(record));
    ASSERT_TRUE(test::waitUntil([&] {
        return manager->selectedSource() && manager->selectedSource()->kind == CaptureSource::Kind::area;
    }));
    EXPECT_EQ(manager->selectedSource()->area, area);
    EXPECT_EQ(manager->sourceMode(), SourceMode::area);

    // Our windows over the area: the bar, a bubble and a blur zone's frame on the quarters' meeting point.
    bar->move(area.left() + 20, area.top() + 20);
    bar->bubbles().show(CameraBubbleSlot::primary, nullptr);
    CameraBubble* bubble = bar->bubbles().bubble(CameraBubbleSlot::primary);
    bubble->move(area.left() + 40, area.bottom() - 220);
    const QRect zone(380, 300, 80, 80);
    bar->blurZones().zones = std::vector<QRect>{zone};
    ASSERT_EQ(bar->blurZones().frames().size(), 1u);
    QWidget* frame = bar->blurZones().frames().front();
    ASSERT_TRUE(test::waitUntil([&] {
        return bar->windowHandle()->isExposed() && bubble->windowHandle()->isExposed() && frame->windowHandle()->isExposed()
               && bar->frameGeometry().topLeft() == QPoint(area.left() + 20, area.top() + 20);
    }));
    // Our windows lie over the scene on the screen itself.
    scene.lower();
    ASSERT_TRUE(test::waitUntil([&] {
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        return screen.pixelColor(bar->frameGeometry().topLeft() + QPoint(40, 20)) != QColor(Qt::red)
               && screen.pixelColor(bubble->frameGeometry().center()) != QColor(Qt::blue);
    })) << bubble->frameGeometry().x() << "," << bubble->frameGeometry().y();

    QTest::mouseClick(bar->findChild<QAbstractButton*>(QStringLiteral("record")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return manager->status() == RecordingStatus::recording; }))
        << manager->errorMessage().value_or(QString()).toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return manager->elapsedTime() >= 1.0; }));
    const QRect barPlace = bar->frameGeometry();
    QTest::mouseClick(bar->findChild<QAbstractButton*>(QStringLiteral("stop")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return editors->open.has_value(); }, std::chrono::seconds(30)))
        << manager->errorMessage().value_or(QString()).toStdString();
    ASSERT_TRUE(editors->open->state->recordingURL());
    const QString movie = editors->open->state->recordingURL()->toLocalFile();

    const auto frames = ThumbnailGenerator::create(movie);
    const Result<Thumbnail> picture = frames->frameAt(0.5);
    ASSERT_TRUE(picture) << picture.error().message.toStdString();
    const QImage image = picture->image;
    ASSERT_EQ(image.size(), area.size());
    if (!qEnvironmentVariableIsEmpty("KELVARA_SAVE_FRAME"))
        image.save(qEnvironmentVariable("KELVARA_SAVE_FRAME"));
    auto at = [&](QPoint rootPoint) { return image.pixelColor(rootPoint - area.topLeft()); };
    auto near = [](QColor c, int r, int g, int b) {
        return std::abs(c.red() - r) < 50 && std::abs(c.green() - g) < 50 && std::abs(c.blue() - b) < 50;
    };
    // Where the bar and the bubble lie, the quarters under them.
    const QPoint underBar = barPlace.topLeft() + QPoint(40, 20);
    EXPECT_TRUE(near(at(underBar), 255, 0, 0)) << at(underBar).name().toStdString();
    const QPoint underBubble = bubble->frameGeometry().center();
    EXPECT_TRUE(near(at(underBubble), 0, 0, 255)) << at(underBubble).name().toStdString();
    // The zone's frame is not there, and inside it the quarters run together.
    const QPoint onFrame(zone.left() + 1, zone.center().y() - 20);
    EXPECT_TRUE(near(at(onFrame), 255 * 0.85, 0, 0)) << at(onFrame).name().toStdString();
    const QColor blurred = at(QPoint(zone.center().x() - 8, zone.center().y() - 8));
    EXPECT_GT(blurred.green(), 60) << blurred.name().toStdString();
    EXPECT_GT(blurred.blue(), 30) << blurred.name().toStdString();
    // Outside the zone the picture is sharp.
    EXPECT_TRUE(near(at(QPoint(zone.left() - 30, zone.center().y() - 20)), 255, 0, 0));
}

TEST_F(RealBarTest, TheBarsStopPressedThroughTheServerIsNoClickAndMakesNoZoom)
{
    KELVARA_REQUIRE_TEST_WINDOW_MANAGER();
    KELVARA_REQUIRE_TEST_SOUND_SERVER();
    settings->projectDirectory = tempHome.path("Projects");
    settings->quickExportFrameRate = QuickExportFrameRate::fps30;
    settings->createZoomsAutomatically = true;
    // Something of another program's to click on during the take.
    const QRect sceneRect(700, 500, 300, 200);
    test::TestWindow scene(sceneRect);
    ASSERT_TRUE(scene.isReady());
    scene.takeButtonPresses();
    ASSERT_NO_FATAL_FAILURE(makeBar(makeRecordingServices(UserDefaults::standard(), *settings)));
    ASSERT_EQ(manager->selectedSource()->kind, CaptureSource::Kind::display);
    bar->raise();
    Display display;
    const auto barWindow = static_cast<std::uint32_t>(bar->winId());
    test::XTestDriver input;
    ASSERT_TRUE(input.isReady());
    QWidget* record = bar->findChild<QWidget*>(QStringLiteral("record"));
    ASSERT_TRUE(record);
    ASSERT_TRUE(test::waitUntil([&] { return record->isEnabled() && bar->windowHandle()->isExposed(); }));
    // Every press as a person's, through the server, at the button's place as the server has it.
    auto onServer = [&](QWidget* button) { return display.geometry(barWindow).topLeft() + button->mapTo(bar.get(), button->rect().center()); };
    click(input, onServer(record));
    ASSERT_TRUE(test::waitUntil([&] { return manager->status() == RecordingStatus::recording; }))
        << manager->errorMessage().value_or(QString()).toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return manager->elapsedTime() >= 1.0; }));
    scene.raise();
    click(input, sceneRect.center());
    // The pointer rests on the click for a second of the take at least (the bar counts whole
    // seconds): a click, not the start of a drag.
    const double clicked = manager->elapsedTime();
    ASSERT_TRUE(test::waitUntil([&] { return manager->elapsedTime() > clicked + 1.0; }));
    QWidget* stop = bar->findChild<QWidget*>(QStringLiteral("stop"));
    ASSERT_TRUE(stop && stop->isVisible());
    ASSERT_TRUE(test::waitUntil([&] { return display.geometry(barWindow).size() == bar->size(); }));
    click(input, onServer(stop));
    ASSERT_TRUE(test::waitUntil([&] { return editors->open.has_value(); }, std::chrono::seconds(30)))
        << manager->errorMessage().value_or(QString()).toStdString();

    // The click on the other program is the take's one click and makes its one zoom.
    const std::shared_ptr<EditorState> state = editors->open->state;
    const std::vector<CursorEvent> events = state->cursorEvents();
    std::vector<CursorEvent> clicks;
    std::copy_if(events.begin(), events.end(), std::back_inserter(clicks), [](const CursorEvent& e) { return e.isClick; });
    ASSERT_EQ(clicks.size(), 1u) << "the press on Stop was recorded as a click";
    const QRect screen = manager->lastRecordingSource()->display.geometry;
    const double across = double(sceneRect.center().x() - screen.x()) / screen.width();
    EXPECT_NEAR(clicks.front().x / state->screenWidth(), across, 0.01);
    const std::vector<ZoomRegion> zooms = state->zoomRegions();
    ASSERT_EQ(zooms.size(), 1u);
    EXPECT_NEAR(zooms.front().centerX, across, 0.01);
}

} // namespace
} // namespace kelvara
