#include "teleprompter/TeleprompterState.h"

#include "platform/system/UserDefaults.h"
#include "support/EventLoop.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QStringEncoder>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <limits>
#include <optional>
#include <vector>

using namespace kelvara;

namespace {

class TeleprompterStateTest : public test::TempHomeTest {
protected:
    UserDefaults& defaults() { return UserDefaults::standard(); }

    static QString paragraphs(int count, int wordsEach)
    {
        QStringList list;
        for (int p = 0; p < count; ++p)
            list << QStringList(wordsEach, QStringLiteral("word")).join(QLatin1Char(' '));
        return list.join(QStringLiteral("\n\n"));
    }
};

} // namespace

TEST_F(TeleprompterStateTest, withoutStoredKeysTheDefaultsApplyAndNothingIsWritten)
{
    TeleprompterState state;
    EXPECT_EQ(state.scriptText(), QString());
    EXPECT_EQ(state.scrollSpeed(), 1.0);
    EXPECT_EQ(state.fontSize(), 18.0);
    EXPECT_FALSE(state.isVisible());
    EXPECT_EQ(state.windowOpacity(), 1.0);
    EXPECT_EQ(state.scrollMode(), TeleprompterScrollMode::automatic);
    EXPECT_FALSE(state.isLive());
    EXPECT_EQ(state.wordCount(), 0);
    EXPECT_EQ(state.pointsPerSecond(), 0);
    EXPECT_EQ(state.readingTimeText(), QStringLiteral("0s"));
    EXPECT_TRUE(defaults().snapshot().isEmpty());
}

TEST_F(TeleprompterStateTest, storedSettingsAreReadBackUsableAndTheWindowStartsClosed)
{
    struct Case {
        const char* name;
        QVariantMap stored;
        double speed, font, opacity;
        TeleprompterScrollMode mode;
    };
    const std::vector<Case> cases = {
        {"stored as written",
         {{"teleprompter.scrollSpeed", 1.5}, {"teleprompter.fontSize", 24}, {"teleprompter.windowOpacity", 0.6},
          {"teleprompter.scrollMode", "manual"}, {"teleprompter.isVisible", true}},
         1.5, 24, 0.6, TeleprompterScrollMode::manual},
        {"wrong kinds count as absent",
         {{"teleprompter.scrollSpeed", "fast"}, {"teleprompter.fontSize", true}, {"teleprompter.windowOpacity", "x"},
          {"teleprompter.scrollMode", "Manual"}},
         1.0, 18, 1.0, TeleprompterScrollMode::automatic},
        {"out of range",
         {{"teleprompter.scrollSpeed", 0.0}, {"teleprompter.fontSize", 0.0}, {"teleprompter.windowOpacity", 0.0}},
         0.25, 18, 0.3, TeleprompterScrollMode::automatic},
        {"too large", {{"teleprompter.scrollSpeed", 40.0}, {"teleprompter.fontSize", 400.0}, {"teleprompter.windowOpacity", 7.0}},
         4, 18, 1, TeleprompterScrollMode::automatic},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(defaults().removeDomain());
        for (auto it = c.stored.begin(); it != c.stored.end(); ++it)
            ASSERT_TRUE(defaults().set(it.key(), it.value()));
        TeleprompterState state;
        EXPECT_EQ(state.scrollSpeed(), c.speed) << c.name;
        EXPECT_EQ(state.fontSize(), c.font) << c.name;
        EXPECT_EQ(state.windowOpacity(), c.opacity) << c.name;
        EXPECT_EQ(state.scrollMode(), c.mode) << c.name;
        EXPECT_FALSE(state.isVisible()) << c.name;
        EXPECT_FALSE(std::isnan(state.pointsPerSecond())) << c.name;
    }
}

TEST_F(TeleprompterStateTest, everySettingsAssignmentWritesItsKeyButOnlyAChangeNotifies)
{
    TeleprompterState state;
    int notifications = 0;
    ConnectionBag bag;
    bag += state.scrollSpeed.observe([&] { ++notifications; });
    state.scrollSpeed = 1.0;
    EXPECT_EQ(notifications, 0);
    EXPECT_EQ(defaults().object("teleprompter.scrollSpeed"), QVariant(1.0));
    state.scrollSpeed = 2.0;
    state.fontSize = 24.0;
    state.windowOpacity = 0.5;
    state.isVisible = true;
    state.scrollMode = TeleprompterScrollMode::manual;
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(defaults().doubleValue("teleprompter.scrollSpeed"), 2.0);
    EXPECT_EQ(defaults().doubleValue("teleprompter.fontSize"), 24.0);
    EXPECT_EQ(defaults().doubleValue("teleprompter.windowOpacity"), 0.5);
    EXPECT_TRUE(defaults().boolValue("teleprompter.isVisible"));
    EXPECT_EQ(defaults().string("teleprompter.scrollMode"), QStringLiteral("manual"));
}

TEST_F(TeleprompterStateTest, scriptEditsAreSavedOnceAfterTheLastEditOrAtOnceOnStopAndOnDestruction)
{
    {
        TeleprompterState state;
        state.scriptText = QStringLiteral("one");
        state.scriptText = QStringLiteral("two");
        state.scriptText = QStringLiteral("three");
        EXPECT_FALSE(defaults().contains("teleprompter.scriptText"));
        EXPECT_TRUE(state.hasPendingSave());
        ASSERT_TRUE(test::waitUntil([&] { return defaults().contains("teleprompter.scriptText"); }));
        EXPECT_EQ(defaults().string("teleprompter.scriptText"), QStringLiteral("three"));
        EXPECT_FALSE(state.hasPendingSave());

        state.scriptText = QStringLiteral("four");
        state.stop();
        EXPECT_EQ(defaults().string("teleprompter.scriptText"), QStringLiteral("four"));
        EXPECT_FALSE(state.hasPendingSave());

        state.scriptText = QStringLiteral("five");
    }
    EXPECT_EQ(defaults().string("teleprompter.scriptText"), QStringLiteral("five"));
    TeleprompterState restored;
    EXPECT_EQ(restored.scriptText(), QStringLiteral("five"));
}

TEST_F(TeleprompterStateTest, startGoesLiveOnlyWithAScriptAndScrollsAtReadingSpeed)
{
    TeleprompterState state;
    state.scriptText = QStringLiteral(" \n\t\n ");
    state.start();
    EXPECT_FALSE(state.isLive());
    EXPECT_FALSE(state.hasScrollTimer());

    state.scriptText = paragraphs(1, 150);
    state.scrollMode = TeleprompterScrollMode::manual;
    state.start();
    EXPECT_TRUE(state.isLive());
    EXPECT_FALSE(state.isAutoScrolling());
    EXPECT_FALSE(state.hasScrollTimer());
    state.stop();

    state.scrollMode = TeleprompterScrollMode::automatic;
    state.start();
    EXPECT_TRUE(state.isLive());
    EXPECT_TRUE(state.isAutoScrolling());
    EXPECT_TRUE(state.hasScrollTimer());
    ASSERT_TRUE(test::waitUntil([&] { return state.scrollOffset() > 0; }));

    state.stop();
    const double kept = state.scrollOffset();
    EXPECT_FALSE(state.isLive());
    EXPECT_FALSE(state.isAutoScrolling());
    EXPECT_FALSE(state.hasScrollTimer());
    state.advanceScroll();
    EXPECT_EQ(state.scrollOffset(), kept);

    double clock = 0.0;
    state.setClock([&] { return clock; });
    state.isPaused = true;
    state.start();
    EXPECT_FALSE(state.isPaused());
    EXPECT_EQ(state.scrollOffset(), kept);
    clock += 1.0 / 60;
    state.advanceScroll();
    EXPECT_DOUBLE_EQ(state.scrollOffset(), kept + state.pointsPerSecond() / 60);
    state.isPaused = true;
    const double paused = state.scrollOffset();
    state.advanceScroll();
    EXPECT_EQ(state.scrollOffset(), paused);

    state.stop();
    state.resetPosition();
    EXPECT_EQ(state.scrollOffset(), 0);
    EXPECT_EQ(state.currentPage(), 0);
}

TEST_F(TeleprompterStateTest, theScrollFollowsTheTimeThatReallyPassed)
{
    double clock = 100.0;
    TeleprompterState state;
    state.setClock([&] { return clock; });
    state.scriptText = paragraphs(1, 150);
    state.start();
    const double speed = state.pointsPerSecond();
    ASSERT_GT(speed, 0);
    double expected = 0;
    const auto scrolled = [&](double seconds) {
        expected += seconds * speed;
        return expected;
    };

    // The timer asks for 1/60 s but ticks every 16 ms or later; a second of ticks is not a second.
    for (int tick = 0; tick < 60; ++tick) {
        clock += 0.017;
        state.advanceScroll();
    }
    EXPECT_NEAR(state.scrollOffset(), scrolled(1.02), 1e-9);
    for (int tick = 0; tick < 30; ++tick) {
        clock += 0.016;
        state.advanceScroll();
    }
    EXPECT_NEAR(state.scrollOffset(), scrolled(0.48), 1e-9);

    // A pause holds the scroll from the moment it is set, between ticks too.
    clock += 0.010;
    state.isPaused = true;
    clock += 5.0;
    state.advanceScroll();
    clock += 0.5;
    state.isPaused = false;
    clock += 0.25;
    state.advanceScroll();
    EXPECT_NEAR(state.scrollOffset(), scrolled(0.26), 1e-9);

    // Time stopped or hidden is not read.
    state.stop();
    clock += 3.0;
    state.start();
    clock += 0.1;
    state.advanceScroll();
    EXPECT_NEAR(state.scrollOffset(), scrolled(0.1), 1e-9);
    state.suspendScrolling();
    clock += 2.0;
    state.advanceScroll();
    state.resumeScrollingIfNeeded();
    clock += 0.2;
    state.advanceScroll();
    EXPECT_NEAR(state.scrollOffset(), scrolled(0.2), 1e-9);
}

TEST_F(TeleprompterStateTest, hidingSuspendsTheTimerAndShowingResumesItAsItWas)
{
    TeleprompterState state;
    state.scriptText = QStringLiteral("words to read");
    state.resumeScrollingIfNeeded();
    EXPECT_FALSE(state.hasScrollTimer());
    state.start();
    state.isPaused = true;
    state.suspendScrolling();
    EXPECT_FALSE(state.hasScrollTimer());
    EXPECT_TRUE(state.isAutoScrolling());
    state.resumeScrollingIfNeeded();
    EXPECT_TRUE(state.hasScrollTimer());
    EXPECT_TRUE(state.isPaused());
}

TEST_F(TeleprompterStateTest, pagesTurnWithinTheScriptAndModesCarryThePosition)
{
    TeleprompterState state;
    state.scriptText = paragraphs(4, 40);
    ASSERT_EQ(state.pages().size(), 4u);
    state.previousPage();
    EXPECT_EQ(state.currentPage(), 0);
    for (int i = 0; i < 5; ++i)
        state.nextPage();
    EXPECT_EQ(state.currentPage(), 3);
    EXPECT_EQ(state.currentPageText(), state.pages()[3]);
    EXPECT_DOUBLE_EQ(state.progress(), 0);
    state.resetPosition();

    state.start();
    state.scrollOffset = state.contentHeight() / 2;
    state.setScrollMode(TeleprompterScrollMode::manual);
    EXPECT_EQ(state.currentPage(), 2);
    EXPECT_FALSE(state.isAutoScrolling());
    EXPECT_FALSE(state.hasScrollTimer());
    EXPECT_DOUBLE_EQ(state.progress(), 0.75);
    EXPECT_EQ(defaults().string("teleprompter.scrollMode"), QStringLiteral("manual"));

    state.scrollOffset = 0.0;
    state.setScrollMode(TeleprompterScrollMode::automatic);
    EXPECT_DOUBLE_EQ(state.scrollOffset(), state.contentHeight() / 2);
    EXPECT_TRUE(state.isAutoScrolling());
    EXPECT_TRUE(state.hasScrollTimer());

    ASSERT_TRUE(defaults().remove("teleprompter.scrollMode"));
    state.setScrollMode(TeleprompterScrollMode::automatic);
    EXPECT_FALSE(defaults().contains("teleprompter.scrollMode"));

    // A smaller font puts more words on a page, so there are fewer pages.
    state.currentPage = 3;
    state.fontSize = 12.0;
    EXPECT_EQ(state.pages().size(), 2u);
    EXPECT_EQ(state.currentPageText(), QString());
    state.stop();
}

TEST_F(TeleprompterStateTest, importReadsUtf8TextFilesAndLeavesTheScriptOnFailure)
{
    TeleprompterState state;
    state.scriptText = QStringLiteral("kept");
    const QString good = tempHome.path(QStringLiteral("script.txt"));
    const QString bad = tempHome.path(QStringLiteral("latin1.txt"));
    const QString fifo = tempHome.path(QStringLiteral("fifo"));
    const QString big = tempHome.path(QStringLiteral("big.txt"));
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    };
    write(good, QByteArray("Hello [PAUSE] caf\xc3\xa9\n"));
    write(bad, QByteArray("caf\xe9"));
    write(big, QByteArray(9 * 1024 * 1024, 'a'));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    struct Case {
        QString path;
        ErrorKind kind;
    };
    const std::vector<Case> failures = {
        {bad, ErrorKind::unreadable},
        {fifo, ErrorKind::unsupported},
        {big, ErrorKind::tooLarge},
        {tempHome.path(QStringLiteral("missing.txt")), ErrorKind::notFound},
    };
    for (const auto& f : failures) {
        const Status status = state.importScript(f.path);
        ASSERT_FALSE(status) << f.path.toStdString();
        EXPECT_EQ(status.error().kind, f.kind) << f.path.toStdString();
        EXPECT_EQ(state.scriptText(), QStringLiteral("kept"));
    }

    ASSERT_TRUE(state.importScript(good));
    EXPECT_EQ(state.scriptText(), QStringLiteral("Hello [PAUSE] caf\u00e9\n"));
    EXPECT_EQ(state.segments().size(), 3u);
    EXPECT_TRUE(state.hasPendingSave());
}

TEST_F(TeleprompterStateTest, importedScriptsAreLimitedToAboutAMegabyteAndDecodedByTheirMark)
{
    const QString text = QStringLiteral("Gr\u00fc\u00dfe [PAUSE] \u65e5\u672c");
    const auto utf16 = [&](QStringConverter::Encoding encoding) {
        QStringEncoder encoder(encoding, QStringEncoder::Flag::WriteBom);
        return QByteArray(encoder.encode(text));
    };
    QByteArray utf16NoMark = utf16(QStringConverter::Utf16LE).mid(2);
    struct Case {
        const char* name;
        QByteArray bytes;
        std::optional<ErrorKind> failure;
    };
    const std::vector<Case> cases = {
        {"utf8", text.toUtf8(), std::nullopt},
        {"utf8 with mark", QByteArray("\xef\xbb\xbf") + text.toUtf8(), std::nullopt},
        {"utf16 little-endian", utf16(QStringConverter::Utf16LE), std::nullopt},
        {"utf16 big-endian", utf16(QStringConverter::Utf16BE), std::nullopt},
        {"utf16 without a mark", utf16NoMark, ErrorKind::unreadable},
        {"exactly the limit", QByteArray(kMaxScriptFileBytes, 'a'), std::nullopt},
        {"one byte over", QByteArray(kMaxScriptFileBytes + 1, 'a'), ErrorKind::tooLarge},
    };
    for (const auto& c : cases) {
        TeleprompterState state;
        state.scriptText = QStringLiteral("kept");
        const QString path = tempHome.path(QStringLiteral("script.txt"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(c.bytes), c.bytes.size());
        file.close();
        const Status status = state.importScript(path);
        if (c.failure) {
            ASSERT_FALSE(status) << c.name;
            EXPECT_EQ(status.error().kind, *c.failure) << c.name;
            EXPECT_FALSE(status.error().message.isEmpty()) << c.name;
            EXPECT_EQ(state.scriptText(), QStringLiteral("kept")) << c.name;
        } else {
            ASSERT_TRUE(status) << c.name << ": " << status.error().message.toStdString();
            if (c.bytes.size() < 100)
                EXPECT_EQ(state.scriptText(), text) << c.name;
            else
                EXPECT_EQ(state.scriptText().size(), kMaxScriptFileBytes) << c.name;
        }
    }
}

TEST_F(TeleprompterStateTest, anEqualScriptAssignedAgainKeepsTheCountsRight)
{
    TeleprompterState state;
    state.scriptText = QStringLiteral("one two three");
    EXPECT_EQ(state.wordCount(), 3);
    // Equal text from another buffer: the counts stay those of the script.
    state.scriptText = QString::fromUtf8("one two three");
    EXPECT_EQ(state.wordCount(), 3);
    state.scriptText = QStringLiteral("one [CUT] two");
    EXPECT_EQ(state.wordCount(), 3);
    EXPECT_EQ(state.segments().size(), 3u);
    EXPECT_GT(state.contentHeight(), 0.0);
}

TEST_F(TeleprompterStateTest, aPendingScriptSaveIsWrittenWhenTheApplicationQuits)
{
    TeleprompterState state;
    state.scriptText = QStringLiteral("last words");
    ASSERT_TRUE(state.hasPendingSave());
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    EXPECT_FALSE(state.hasPendingSave());
    EXPECT_EQ(defaults().string("teleprompter.scriptText"), QStringLiteral("last words"));
}
