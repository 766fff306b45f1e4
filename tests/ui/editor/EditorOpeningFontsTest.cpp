#include "ui/common/Rows.h"
#include "ui/editor/EditorWindow.h"
#include "ui/editor/EditorWindowController.h"
#include "ui/preview/PreviewView.h"

#include "support/ChildProcess.h"
#include "support/EventLoop.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"

#include <QProcessEnvironment>

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct Matches {
    std::mutex mutex;
    std::vector<std::string> faces;
    std::atomic<bool> watching = false;
    std::thread::id watched;
};

Matches& matches()
{
    static Matches m;
    return m;
}

std::vector<std::string> takeMatches()
{
    std::lock_guard lock(matches().mutex);
    return std::exchange(matches().faces, {});
}

std::string listed(const std::vector<std::string>& faces)
{
    std::string text;
    for (const auto& face : faces)
        text += "\n  " + face;
    return text;
}

} // namespace

// Stands in for the font configuration's own: Qt asks it once for each font it loads, so what the
// watched thread asks for is what it loaded.
extern "C" FcPattern* FcFontMatch(FcConfig* config, FcPattern* pattern, FcResult* result)
{
    using Match = FcPattern* (*)(FcConfig*, FcPattern*, FcResult*);
    static const auto real = reinterpret_cast<Match>(dlsym(RTLD_NEXT, "FcFontMatch"));
    Matches& m = matches();
    if (m.watching && std::this_thread::get_id() == m.watched) {
        FcChar8* family = nullptr;
        double pixels = 0;
        FcPatternGetString(pattern, FC_FAMILY, 0, &family);
        FcPatternGetDouble(pattern, FC_PIXEL_SIZE, 0, &pixels);
        std::lock_guard lock(m.mutex);
        m.faces.push_back((family ? reinterpret_cast<const char*>(family) : "?") + std::string(" at ") + std::to_string(pixels) + " px");
    }
    return real(config, pattern, result);
}

namespace kelvara {
namespace {

using test::waitUntil;

constexpr char kChild[] = "KELVARA_OPENING_FONTS_CHILD";

// A new editor window finds every font it sets text in loaded when they were loaded ahead: nothing
// it lays out or paints on opening a recording with its sound asks the font configuration for
// another. Run in a process of its own, which no other test has made load fonts.
TEST(EditorOpeningFonts, AWindowOpenedAfterTheFontsWereLoadedAheadLoadsNoOther)
{
    if (!qEnvironmentVariableIsSet(kChild)) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChild), QStringLiteral("1"));
        test::runCurrentTestAsProgram(env);
        return;
    }
    test::ScopedTempHome home;
    test::FixtureMovieSpec spec;
    spec.container = QStringLiteral("mov");
    spec.width = 1280;
    spec.height = 720;
    spec.duration = 3;
    spec.audioTracks = {test::FixtureTone{.microphone = true}};
    const QString movie = test::fixtureMovie(spec);
    ASSERT_FALSE(movie.isEmpty());

    matches().watched = std::this_thread::get_id();
    matches().watching = true;
    QObject context;
    const std::vector<QFont> fonts = EditorWindow::openingFonts();
    std::size_t turns = 0;
    loadFontsAhead(&context, fonts, [&] {
        ++turns;
        return true;
    });
    // Each turn loads its font as soon as it is let go on.
    ASSERT_TRUE(waitUntil([&] { return turns == fonts.size(); }));
    ASSERT_FALSE(takeMatches().empty()) << "nothing was loaded ahead: the count does not see Qt load fonts";

    EditorWindowController controller(EditorPrompts{});
    controller.openVideoFile(movie);
    ASSERT_TRUE(waitUntil([&] { return controller.window() && controller.window()->isVisible(); }));
    auto* preview = qobject_cast<PreviewView*>(controller.window()->previewArea());
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(waitUntil([&] { return preview->showsScreenFrame(); }));
    // Every part of the window painted, as the first paint on screen does.
    [[maybe_unused]] const QPixmap painted = controller.window()->grab();
    matches().watching = false;
    const auto loaded = takeMatches();
    EXPECT_TRUE(loaded.empty()) << "the window loaded fonts not loaded ahead:" << listed(loaded);
}

} // namespace
} // namespace kelvara
