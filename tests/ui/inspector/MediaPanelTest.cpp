#include "ui/inspector/MediaPanel.h"

#include "editor/EditorState.h"
#include "editor/MediaFileCheck.h"
#include "editor/MediaLibraryItem.h"
#include "editor/PlaybackRuntime.h"
#include "support/EventLoop.h"
#include "support/HeifFixtures.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"
#include "ui/common/Card.h"
#include "ui/common/PanelControls.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

using namespace std::chrono_literals;

TEST(MediaPanel, DurationText)
{
    const std::pair<double, const char*> cases[] = {
        {65.4, "1:05"}, {59.5, "1:00"}, {0.4, "0:00"}, {3700, "61:40"}, {0, ""}, {-3, ""}, {std::nan(""), ""},
        {std::numeric_limits<double>::infinity(), ""},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(mediaDurationText(seconds), QLatin1String(text)) << seconds;
}

QString writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

TEST(MediaPanel, FilesAreTakenInByTheirContentAndAClickPutsOneOnTheTimeline)
{
    test::ScopedTempHome home;
    test::FixtureMovieSpec spec;
    spec.audioTracks.push_back(test::FixtureTone{});
    const QString movie = test::fixtureMovie(spec);
    ASSERT_FALSE(movie.isEmpty());
    const QString picture = home.path(QStringLiteral("still.png"));
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(picture));
    // Named like media, but not: a playlist and a text.
    const QString playlist = writeFile(home.path(QStringLiteral("list.mp4")), "#EXTM3U\n#EXTINF:1,\nfile:///etc/passwd\n");
    const QString text = writeFile(home.path(QStringLiteral("notes.png")), "just some words\n");

    auto state = EditorState::create();
    MediaPanel panel(state);
    panel.resize(275, 600);
    panel.show();
    EXPECT_FALSE(panel.emptyCard()->isHidden());
    EXPECT_TRUE(panel.grid()->isHidden());

    bool finished = false;
    const auto urlsOf = [](std::initializer_list<QString> paths) {
        std::vector<QUrl> urls;
        for (const QString& path : paths)
            urls.push_back(QUrl::fromLocalFile(path));
        return urls;
    };
    panel.importFiles(urlsOf({playlist, movie, text, picture}), [&] { finished = true; });
    ASSERT_TRUE(test::waitUntil([&] { return finished; }, 60s));
    const auto& library = state->mediaLibrary();
    ASSERT_EQ(library.size(), 2u);
    EXPECT_EQ(library[0]->url().toLocalFile(), movie);
    EXPECT_EQ(library[0]->kind(), MediaLibraryKind::video);
    EXPECT_EQ(library[1]->kind(), MediaLibraryKind::image);
    EXPECT_TRUE(panel.emptyCard()->isHidden());
    EXPECT_FALSE(panel.grid()->isHidden());
    // Details load on workers; the cells follow.
    ASSERT_TRUE(test::waitUntil([&] { return library[0]->duration() > 0 && library[1]->thumbnail().has_value(); }, 60s));

    // The same file again adds nothing.
    finished = false;
    panel.importFiles(urlsOf({picture}), [&] { finished = true; });
    ASSERT_TRUE(test::waitUntil([&] { return finished; }, 60s));
    EXPECT_EQ(state->mediaLibrary().size(), 2u);

    const auto cells = panel.grid()->findChildren<QWidget*>(QStringLiteral("mediaCell"));
    ASSERT_EQ(cells.size(), 2);
    PlaybackRuntime::set(state->currentTime, 12);
    QTest::mouseClick(cells[1], Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_EQ(state->timelineItems().size(), 1u);
    const auto added = state->timelineItems().front();
    EXPECT_EQ(added->type(), TimelineItemType::imageOverlay);
    EXPECT_DOUBLE_EQ(added->startTime(), 12);
    EXPECT_EQ(state->selectedItemID(), added->id());
    EXPECT_EQ(state->mediaLibrary().size(), 2u);

    // Removing the library entry leaves the timeline item; the last removal brings the empty card.
    state->removeMediaLibraryItem(library[1]->id);
    state->removeMediaLibraryItem(state->mediaLibrary()[0]->id);
    EXPECT_EQ(state->timelineItems().size(), 1u);
    EXPECT_FALSE(panel.emptyCard()->isHidden());
}

// The file that refusals are shown in, once it is up.
QMessageBox* shownRefusals()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->objectName() == QLatin1String("fileRefusals") && box->isVisible())
            return box;
    return nullptr;
}

// Import Media through Qt's own file dialog, as a user drives it: several names typed, then
// Return. The pictures come in; the text named like a picture is named in a message.
TEST(MediaPanel, ImportMediaTakesTheFilesChosenInTheDialog)
{
    test::ScopedTempHome home;
    const QString folder = home.path(QStringLiteral("Pictures"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(folder + QStringLiteral("/first.png")));
    ASSERT_TRUE(image.save(folder + QStringLiteral("/second.png")));
    writeFile(folder + QStringLiteral("/notes.png"), "just some words\n");

    auto state = EditorState::create();
    QWidget window;
    auto* panel = new MediaPanel(state, &window);
    window.resize(275, 600);
    window.show();
    auto* import = panel->findChild<QAbstractButton*>(QStringLiteral("importMedia"));
    ASSERT_NE(import, nullptr);
    QTest::mouseClick(import, Qt::LeftButton, {}, import->rect().center());
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        dialog = window.findChild<QFileDialog*>(QStringLiteral("importMediaDialog"));
        return dialog && dialog->isVisible();
    }));
    dialog->setDirectory(folder);
    dialog->selectFile(QStringLiteral("\"first.png\" \"notes.png\" \"second.png\""));
    static_cast<QDialog*>(dialog)->accept(); // as the Open button does

    ASSERT_TRUE(test::waitUntil([&] { return state->mediaLibrary().size() == 2 && shownRefusals(); }, 60s));
    EXPECT_EQ(state->mediaLibrary()[0]->url().toLocalFile(), folder + QStringLiteral("/first.png"));
    EXPECT_EQ(state->mediaLibrary()[1]->url().toLocalFile(), folder + QStringLiteral("/second.png"));
    QMessageBox* refusals = shownRefusals();
    EXPECT_TRUE(refusals->text().contains(QStringLiteral("\"notes.png\" was not added"))) << refusals->text().toStdString();
    EXPECT_FALSE(refusals->text().contains(QStringLiteral("first.png")));
    EXPECT_EQ(refusals->parentWidget(), &window);
    refusals->close();
    test::waitForBackgroundWork();
}

// A picture is taken in when the still-image reader can read it, whatever Qt's readers know.
TEST(MediaPanel, PicturesAreCheckedByTheStillImageReader)
{
    test::ScopedTempHome home;
    QImage image(48, 32, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QByteArray heic = test::makeHeifPicture({image});
    ASSERT_FALSE(heic.isEmpty());
    struct Case {
        const char* name;
        QByteArray content;
        bool taken;
    };
    const Case cases[] = {
        {"phone.heic", heic, true},
        {"phone.HEIF", heic, true},
        {"cut.heic", heic.left(heic.size() / 2), false},
        {"words.heic", "just some words\n", false},
    };
    for (const Case& c : cases) {
        const QString path = home.path(QString::fromLatin1(c.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.content);
        file.close();
        EXPECT_EQ(checkMediaFile(QUrl::fromLocalFile(path)).hasValue(), c.taken) << c.name;
    }
}

} // namespace
} // namespace kelvara
