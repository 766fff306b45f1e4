#include "editor/EditorState.h"
#include "editor/DocumentRestore.h"
#include "editor/PlaybackRuntime.h"
#include "model/CameraPreset.h"
#include "support/EventLoop.h"
#include "support/Files.h"
#include "support/HeifFixtures.h"
#include "support/TempHome.h"
#include "ui/common/ColorWell.h"
#include "ui/common/PluralTexts.h"
#include "ui/common/Rows.h"
#include "ui/inspector/BackgroundPanel.h"
#include "ui/inspector/CanvasControls.h"
#include "ui/inspector/CanvasPanelRules.h"
#include "ui/inspector/CanvasPanels.h"
#include "ui/inspector/CursorPanel.h"
#include "ui/inspector/ScreenPanel.h"
#include "ui/inspector/PanelTestSupport.h"
#include "ui/inspector/SidebarView.h"
#include "ui/inspector/WallpaperLibrary.h"
#include "ui/inspector/ZoomPanel.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <clocale>
#include <numbers>

namespace kelvara {
namespace {

// Counts the notifications of one property while it lives.
template <typename P>
struct Writes {
    explicit Writes(P& property) : connection(property.observe([this] { ++count; })) {}
    int count = 0;
    Connection connection;
};

// The user moving a slider to a position (what a drag or a key press reports).
void moveSlider(DoubleSlider* slider, double fraction)
{
    slider->setSliderPosition(int(std::lround(fraction * slider->maximum())));
}

using test::dragSlider;

WallpaperLibrary& emptyLibrary()
{
    static WallpaperLibrary library(WallpaperSources{});
    return library;
}

template <typename Panel>
void place(Panel& panel)
{
    panel.resize(259, 1600);
    panel.show();
    QCoreApplication::processEvents();
}

// Each control writes its model field once; choosing what is already chosen writes nothing.
TEST(BackgroundPanel, ControlsWriteTheirFieldOnce)
{
    auto state = EditorState::create();
    BackgroundPanel panel(state, emptyLibrary());
    place(panel);

    Writes type(state->backgroundType);
    auto* picker = panel.typePicker();
    QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(0).center());
    EXPECT_EQ(type.count, 0) << "the chosen segment writes nothing";
    QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(1).center());
    EXPECT_EQ(state->backgroundType(), BackgroundType::gradient);
    EXPECT_EQ(type.count, 1);
    EXPECT_TRUE(panel.section(1)->isVisible());
    EXPECT_FALSE(panel.section(0)->isVisible());
    QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(0).center());

    // A preset tile chooses its preset and drops a chosen desktop picture; the quick row keeps it.
    DocumentRestore::set(state->systemWallpaperURL, QUrl::fromLocalFile(QStringLiteral("/usr/share/backgrounds/x.png")));
    Writes preset(state->wallpaperPreset);
    auto* grid = panel.presetGrid();
    EXPECT_EQ(grid->selected(), std::nullopt);
    QTest::mouseClick(panel.quickRow(), Qt::LeftButton, {}, panel.quickRow()->segmentRect(2).center());
    EXPECT_EQ(state->wallpaperPreset(), WallpaperPreset::sunset);
    EXPECT_TRUE(state->systemWallpaperURL().has_value());
    QTest::mouseClick(grid, Qt::LeftButton, {}, grid->tileRectAt(1).center().toPoint());
    EXPECT_EQ(state->wallpaperPreset(), WallpaperPreset::spring);
    EXPECT_FALSE(state->systemWallpaperURL().has_value());
    EXPECT_EQ(grid->selected(), 1);
    EXPECT_EQ(preset.count, 2);
    DocumentRestore::set(state->systemWallpaperURL, QUrl::fromLocalFile(QStringLiteral("/usr/share/backgrounds/x.png")));
    panel.randomButton()->click();
    EXPECT_FALSE(state->systemWallpaperURL().has_value()) << "the random button always returns to a preset";

    Writes blur(state->backgroundBlur);
    moveSlider(panel.blur()->slider(), 1.0);
    EXPECT_EQ(state->backgroundBlur(), 30);
    EXPECT_EQ(blur.count, 1);
    EXPECT_EQ(panel.blur()->row()->valueText(), QStringLiteral("30"));

    Writes colour(state->gradientColor2);
    emit panel.endWell()->colorPicked(QColor(10, 20, 30, 128));
    EXPECT_EQ(state->gradientColor2(), QColor(10, 20, 30, 128));
    EXPECT_EQ(colour.count, 1);
    EXPECT_EQ(panel.endWell()->color(), QColor(10, 20, 30, 128));
}

// A choice the user clicks eases from the old segment or tile to the new one; a second click in
// the middle carries on from where the first left every tile; a change made elsewhere (a preset,
// undo) shows at once. The model is written at the click, whatever the picture is doing.
TEST(BackgroundPanel, ClickedChoicesEaseAndOtherChangesShowAtOnce)
{
    auto state = EditorState::create();
    BackgroundPanel panel(state, emptyLibrary());
    place(panel);

    auto* picker = panel.typePicker();
    QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(1).center());
    EXPECT_EQ(state->backgroundType(), BackgroundType::gradient);
    EXPECT_EQ(picker->current(), 1);
    ASSERT_TRUE(picker->fade().isRunning());
    EXPECT_EQ(picker->fade().amount(1), 0);
    EXPECT_EQ(picker->fade().amount(0), 1);
    QSignalSpy pickerDone(&picker->fade(), &SelectionFade::finished);
    ASSERT_TRUE(pickerDone.wait(10000));
    EXPECT_EQ(picker->fade().amount(1), 1);
    EXPECT_EQ(picker->fade().amount(0), 0);

    DocumentRestore::set(state->backgroundType, BackgroundType::wallpaper);
    auto* grid = panel.presetGrid();
    DocumentRestore::set(state->wallpaperPreset, WallpaperPreset(2));
    EXPECT_FALSE(grid->fade().isRunning()) << "a change from elsewhere is not eased";
    EXPECT_EQ(grid->fade().amount(2), 1);

    QTest::mouseClick(grid, Qt::LeftButton, {}, grid->tileRectAt(4).center().toPoint());
    ASSERT_TRUE(grid->fade().isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(grid->fade().amount(4) > 0 || !grid->fade().isRunning(), 10000);
    const double fourth = grid->fade().amount(4);
    const double second = grid->fade().amount(2);
    QTest::mouseClick(grid, Qt::LeftButton, {}, grid->tileRectAt(7).center().toPoint());
    EXPECT_EQ(state->wallpaperPreset(), WallpaperPreset(7));
    EXPECT_DOUBLE_EQ(grid->fade().amount(4), fourth) << "the interrupted move does not jump";
    EXPECT_DOUBLE_EQ(grid->fade().amount(2), second);
    EXPECT_EQ(grid->fade().amount(7), 0);
    QSignalSpy gridDone(&grid->fade(), &SelectionFade::finished);
    ASSERT_TRUE(gridDone.wait(10000));
    for (int i = 0; i < grid->count(); ++i)
        EXPECT_EQ(grid->fade().amount(i), i == 7 ? 1 : 0) << i;

    // A change while a move runs ends it at once in the new place.
    QTest::mouseClick(grid, Qt::LeftButton, {}, grid->tileRectAt(3).center().toPoint());
    ASSERT_TRUE(grid->fade().isRunning());
    DocumentRestore::set(state->wallpaperPreset, WallpaperPreset(5));
    EXPECT_FALSE(grid->fade().isRunning());
    for (int i = 0; i < grid->count(); ++i)
        EXPECT_EQ(grid->fade().amount(i), i == 5 ? 1 : 0) << i;
}

// The panel follows changes made elsewhere in place, and a stored value outside a slider's range
// is shown as it is until the user moves the slider.
TEST(BackgroundPanel, FollowsTheModelWithoutBeingRebuilt)
{
    auto state = EditorState::create();
    BackgroundPanel panel(state, emptyLibrary());
    place(panel);
    QWidget* imageSection = panel.section(3);
    auto* slider = panel.blur()->slider();

    DocumentRestore::set(state->backgroundType, BackgroundType::image);
    EXPECT_EQ(panel.section(3), imageSection);
    EXPECT_TRUE(imageSection->isVisible());
    EXPECT_EQ(panel.typePicker()->current(), 3);
    EXPECT_EQ(panel.chooseButton()->text(), QStringLiteral("Choose Image"));
    EXPECT_FALSE(panel.removeButton()->isVisible());

    Writes blur(state->backgroundBlur);
    DocumentRestore::set(state->backgroundBlur, 45.7);
    EXPECT_EQ(panel.blur()->row()->valueText(), QStringLiteral("45"));
    EXPECT_EQ(slider->doubleValue(), 45.7);
    EXPECT_EQ(slider->sliderPosition(), slider->maximum());
    EXPECT_EQ(state->backgroundBlur(), 45.7) << "filling the slider writes nothing back";
    EXPECT_EQ(blur.count, 1);
    EXPECT_EQ(panel.blur()->slider(), slider);

    // A chosen desktop picture that cannot be read is reported under the choices.
    DocumentRestore::set(state->backgroundType, BackgroundType::wallpaper);
    EXPECT_TRUE(panel.note()->isHidden());
    DocumentRestore::set(state->systemWallpaperURL, QUrl::fromLocalFile(QStringLiteral("/usr/share/backgrounds/kelvara-missing-test.png")));
    QTRY_VERIFY_WITH_TIMEOUT(!panel.note()->isHidden(), 10000);
    panel.presetGrid()->tileClicked(3);
    EXPECT_TRUE(panel.note()->isHidden());
}

class BackgroundImageChoice : public test::TempHomeTest {};

// A chosen picture is copied into the project folder off the main thread; removing it returns to
// the wallpaper; a picture that cannot be read says so.
TEST_F(BackgroundImageChoice, ThePictureIsKeptInTheProject)
{
    const QString project = tempHome.path(QStringLiteral("P.kelvara"));
    ASSERT_TRUE(QDir().mkpath(project));
    const QString chosen = tempHome.path(QStringLiteral("Pictures/sky.png"));
    QDir().mkpath(tempHome.path(QStringLiteral("Pictures")));
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::cyan);
    ASSERT_TRUE(picture.save(chosen, "PNG"));

    auto state = EditorState::create();
    DocumentRestore::set(state->projectFolder, QUrl::fromLocalFile(project));
    DocumentRestore::set(state->backgroundType, BackgroundType::image);
    BackgroundPanel panel(state, emptyLibrary());
    place(panel);
    std::optional<QString> answer;
    panel.choosePicture = [&answer] { return answer; };

    panel.chooseButton()->click();
    EXPECT_FALSE(panel.isImporting()) << "a cancelled choice changes nothing";
    EXPECT_FALSE(state->backgroundImageURL().has_value());

    answer = chosen;
    QSignalSpy finished(&panel, &BackgroundPanel::importFinished);
    panel.chooseButton()->click();
    ASSERT_TRUE(finished.wait(10000));
    ASSERT_TRUE(state->backgroundImageURL().has_value());
    EXPECT_EQ(state->backgroundImageURL()->toLocalFile(), project + QStringLiteral("/Backgrounds/sky.png"));
    EXPECT_EQ(panel.chooseButton()->text(), QStringLiteral("Change Image"));
    EXPECT_TRUE(panel.removeButton()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(panel.imagePreview()->isShowingPicture(), 10000);

    answer = tempHome.path(QStringLiteral("Pictures/missing.png"));
    panel.chooseButton()->click();
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(state->backgroundImageURL()->toLocalFile(), project + QStringLiteral("/Backgrounds/sky.png"));
    EXPECT_FALSE(panel.note()->isHidden());
    EXPECT_FALSE(panel.note()->text().isEmpty());

    panel.removeButton()->click();
    EXPECT_FALSE(state->backgroundImageURL().has_value());
    EXPECT_EQ(state->backgroundType(), BackgroundType::wallpaper);
}

// A phone's HEIC photo is taken in like any picture: checked by content, kept in the project, shown
// upright in the preview tile.
TEST_F(BackgroundImageChoice, AHeicPhotoIsKeptAndShownUpright)
{
    const QString project = tempHome.path(QStringLiteral("P.kelvara"));
    ASSERT_TRUE(QDir().mkpath(project));
    ASSERT_TRUE(QDir().mkpath(tempHome.path(QStringLiteral("Pictures"))));
    const QString chosen = tempHome.path(QStringLiteral("Pictures/phone.HEIC"));
    QImage stored(64, 32, QImage::Format_RGB32);
    stored.fill(Qt::darkCyan);
    const QByteArray bytes = test::makeHeifPicture({stored, 8, false, 6});
    ASSERT_FALSE(bytes.isEmpty());
    test::writeFile(chosen, bytes);

    auto state = EditorState::create();
    DocumentRestore::set(state->projectFolder, QUrl::fromLocalFile(project));
    DocumentRestore::set(state->backgroundType, BackgroundType::image);
    BackgroundPanel panel(state, emptyLibrary());
    place(panel);
    panel.choosePicture = [&chosen]() -> std::optional<QString> { return chosen; };
    QSignalSpy finished(&panel, &BackgroundPanel::importFinished);
    panel.chooseButton()->click();
    ASSERT_TRUE(finished.wait(10000));
    ASSERT_TRUE(state->backgroundImageURL().has_value());
    const QString kept = project + QStringLiteral("/Backgrounds/phone.HEIC");
    EXPECT_EQ(state->backgroundImageURL()->toLocalFile(), kept);
    EXPECT_TRUE(panel.note()->isHidden()) << panel.note()->text().toStdString();
    QTRY_VERIFY_WITH_TIMEOUT(panel.imagePreview()->isShowingPicture(), 10000);
    EXPECT_FALSE(panel.imagePreview()->hasFailed());
    QTRY_VERIFY_WITH_TIMEOUT(ImageLoader::shared().request(kept, 64).has_value(), 10000);
    const auto tile = ImageLoader::shared().request(kept, 64);
    EXPECT_EQ(tile->size(), QSize(32, 64)) << "the stored quarter turn is applied";
}

TEST(CursorPanel, CardsFollowTheSwitchesAndKeepTheirValues)
{
    auto state = EditorState::create();
    CursorPanel panel(state);
    place(panel);
    EXPECT_EQ(panel.size()->row()->valueText(), QStringLiteral("3.0x"));
    EXPECT_FALSE(panel.colourRow()->isVisible());

    Writes highlight(state->cursorHighlight);
    panel.highlight()->toggle()->click();
    EXPECT_TRUE(state->cursorHighlight());
    EXPECT_EQ(highlight.count, 1);
    EXPECT_TRUE(panel.colourRow()->isVisible());

    panel.showCursor()->toggle()->click();
    for (int i = 1; i < 4; ++i)
        EXPECT_FALSE(panel.card(i)->isVisible()) << i;
    DocumentRestore::set(state->cursorSize, 2.46);
    DocumentRestore::set(state->cursorEnabled, true);
    EXPECT_TRUE(panel.card(1)->isVisible());
    EXPECT_EQ(panel.size()->row()->valueText(), QStringLiteral("2.5x"));
    EXPECT_TRUE(state->cursorHighlight());

    moveSlider(panel.size()->slider(), 1.0);
    EXPECT_EQ(state->cursorSize(), 7);
    EXPECT_EQ(panel.size()->row()->valueText(), QStringLiteral("7.0x"));
}

// Texts are cut toward zero and never follow the user's locale.
TEST(ScreenPanel, ValueTextsAndMenus)
{
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    auto state = EditorState::create();
    ScreenPanel panel(state);
    place(panel);
    EXPECT_EQ(panel.padding()->row()->valueText(), QStringLiteral("5%"));
    EXPECT_EQ(panel.cornerRadius()->row()->valueText(), QStringLiteral("12px"));
    EXPECT_EQ(panel.shadowSize()->row()->valueText(), QStringLiteral("20"));
    EXPECT_EQ(panel.aspectMenu()->text(), QStringLiteral("Original"));
    EXPECT_EQ(panel.deviceMenu()->text(), QStringLiteral("None"));
    EXPECT_FALSE(panel.reflection()->isVisible());

    DocumentRestore::set(state->shadowOpacity, 0.29);
    DocumentRestore::set(state->cornerRadius, 12.9);
    DocumentRestore::set(state->insetPadding, 0.57);
    EXPECT_EQ(panel.shadowOpacity()->row()->valueText(), QStringLiteral("28%"));
    EXPECT_EQ(panel.cornerRadius()->row()->valueText(), QStringLiteral("12px"));
    EXPECT_EQ(panel.inset()->row()->valueText(), QStringLiteral("56%"));

    Writes aspect(state->aspectRatio);
    Writes device(state->deviceFrame);
    panel.aspectMenu()->menu()->actions()[0]->trigger();
    panel.deviceMenu()->menu()->actions()[0]->trigger();
    EXPECT_EQ(aspect.count + device.count, 0) << "choosing the current case writes nothing";
    panel.aspectMenu()->menu()->actions()[4]->trigger();
    EXPECT_EQ(state->aspectRatio(), AspectRatio::square);
    EXPECT_EQ(panel.aspectMenu()->text(), QStringLiteral("1:1"));
    panel.deviceMenu()->menu()->actions()[1]->trigger();
    EXPECT_EQ(panel.deviceMenu()->text(), QStringLiteral("Laptop 16″"));
    EXPECT_TRUE(panel.reflection()->isVisible());
    EXPECT_EQ(aspect.count + device.count, 2);

    std::setlocale(LC_ALL, "C");
    QLocale::setDefault(QLocale::c());
}

// The camera section edits the selected region's look or the project's, and adding a region is
// the one step undo takes back.
TEST(ScreenPanel, CameraSectionEditsTheActiveLook)
{
    auto state = EditorState::create();
    PlaybackRuntime::set(state->duration, 20);
    PlaybackRuntime::set(state->currentSourceTime, 5);
    ScreenPanel panel(state);
    place(panel);
    EXPECT_FALSE(panel.resetButton()->isVisible());
    EXPECT_FALSE(panel.hint()->isVisible());
    EXPECT_FALSE(panel.editingNote()->isVisible());
    EXPECT_EQ(panel.addRegionButton()->text(), QStringLiteral("Add region at playhead"));

    panel.presetMenu()->menu()->actions()[1]->trigger();
    EXPECT_EQ(state->cameraTransform(), transform(CameraPreset::cinematic));
    EXPECT_EQ(panel.cameraSlider(0)->row()->valueText(), QStringLiteral("-8°"));
    EXPECT_EQ(panel.cameraSlider(1)->row()->valueText(), QStringLiteral("10°"));
    EXPECT_EQ(panel.cameraSlider(3)->row()->valueText(), QStringLiteral("0.95"));
    EXPECT_EQ(panel.cameraSlider(4)->row()->valueText(), QStringLiteral("5.0"));
    EXPECT_TRUE(panel.resetButton()->isVisible());
    EXPECT_TRUE(state->undoStack().empty()) << "presets of the project's look are not undone";

    // A flat look with only another depth gives a new region the cinematic look.
    DocumentRestore::set(state->cameraTransform, withCameraField(transform(CameraPreset::straight), 4, 10));
    EXPECT_FALSE(panel.resetButton()->isVisible());
    panel.addRegionButton()->click();
    ASSERT_EQ(state->cameraRegions().size(), 1u);
    EXPECT_EQ(state->cameraRegions()[0].transform, transform(CameraPreset::cinematic));
    EXPECT_TRUE(panel.editingNote()->isVisible());

    // The sliders now edit the region; one drag is one undo step.
    auto* yaw = panel.cameraSlider(1)->slider();
    const auto stepsBefore = state->undoStack().size();
    emit yaw->sliderPressed();
    moveSlider(yaw, 0.75);
    moveSlider(yaw, 1.0);
    emit yaw->sliderReleased();
    EXPECT_NEAR(state->cameraRegions()[0].transform.rotationY, 60 * std::numbers::pi / 180, 1e-9);
    EXPECT_EQ(state->undoStack().size(), stepsBefore + 1);
    EXPECT_EQ(panel.cameraSlider(1)->row()->valueText(), QStringLiteral("60°"));

    state->undo();
    EXPECT_EQ(panel.cameraSlider(1)->row()->valueText(), QStringLiteral("10°")) << "undo shows in place";
    state->undo();
    EXPECT_TRUE(state->cameraRegions().empty());
    EXPECT_FALSE(panel.hint()->isVisible());

    DocumentRestore::set(state->markIn, 1.0);
    DocumentRestore::set(state->markOut, 1.2);
    EXPECT_EQ(panel.addRegionButton()->text(), QStringLiteral("Apply to selected range"));
}

// A slider held by the user stays the same widget, with its focus, while the model changes.
TEST(ScreenPanel, ASliderBeingDraggedKeepsItsFocus)
{
    auto state = EditorState::create();
    ScreenPanel panel(state);
    place(panel);
    panel.activateWindow();
    // Focus belongs to the active window only; the window manager makes it active in its time.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    auto* slider = panel.padding()->slider();
    slider->setFocus(Qt::MouseFocusReason);
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(2, slider->height() / 2));
    moveSlider(slider, 0.5);
    EXPECT_DOUBLE_EQ(state->padding(), 0.1);
    DocumentRestore::set(state->padding, 0.15);
    DocumentRestore::set(state->cornerRadius, 3);
    state->undo();
    EXPECT_EQ(panel.padding()->slider(), slider);
    EXPECT_TRUE(slider->hasFocus());
    EXPECT_EQ(panel.padding()->row()->valueText(), QStringLiteral("15%"));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(2, slider->height() / 2));
}

// One gesture, one undo step: a hand dragging the selected region's level through many values,
// and "Apply to All Regions" writing every region's level.
TEST(ZoomPanel, ADraggedLevelAndApplyToAllAreOneUndoStepEach)
{
    auto state = EditorState::create();
    PlaybackRuntime::set(state->duration, 30);
    std::vector<ZoomRegion> regions;
    for (const auto& [start, level] : {std::pair{1.0, 7.5}, std::pair{10.0, 1.5}, std::pair{20.0, 5.0}}) {
        ZoomRegion region;
        region.startTime = start;
        region.zoomInTime = start + 0.3;
        region.zoomOutTime = start + 1.7;
        region.endTime = start + 2;
        region.zoomLevel = level;
        regions.push_back(region);
    }
    DocumentRestore::set(state->zoomRegions, regions);
    DocumentRestore::set(state->zoomLevel, 2);
    ZoomPanel panel(state);
    place(panel);
    state->selectZoomRegion(0);
    ASSERT_TRUE(panel.regionCard()->isVisible());
    const auto levels = [&] {
        std::vector<double> out;
        for (const ZoomRegion& r : state->zoomRegions())
            out.push_back(r.zoomLevel);
        return out;
    };

    const std::size_t steps = state->undoStack().size();
    dragSlider(panel.regionLevel()->slider(), 0.3);
    EXPECT_LT(state->zoomRegions()[0].zoomLevel, 7.0) << "the drag reached the region";
    EXPECT_EQ(state->undoStack().size(), steps + 1);
    state->undo();
    EXPECT_EQ(levels(), (std::vector<double>{7.5, 1.5, 5.0}));

    panel.applyToAll()->click();
    EXPECT_EQ(levels(), (std::vector<double>{2, 2, 2}));
    EXPECT_EQ(state->undoStack().size(), steps + 1);
    state->undo();
    EXPECT_EQ(levels(), (std::vector<double>{7.5, 1.5, 5.0})) << "one undo takes back every region";
}

TEST(ZoomPanel, CardsFollowTheSelectionAndLevelsGoThroughTheOperations)
{
    installEnglishPlurals(*QCoreApplication::instance());
    auto state = EditorState::create();
    PlaybackRuntime::set(state->duration, 30);
    ZoomRegion a;
    a.startTime = 1;
    a.zoomInTime = 1.3;
    a.zoomOutTime = 3.2;
    a.endTime = 3.5;
    a.zoomLevel = 7.5;
    a.centerX = 0.25;
    a.centerY = 0.755;
    ZoomRegion b = a;
    b.startTime = 10;
    b.endTime = 12;
    b.zoomLevel = 1.5;
    DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{a, b});
    CursorEvent click;
    click.isClick = true;
    DocumentRestore::set(state->cursorEvents, std::vector<CursorEvent>{click, CursorEvent{}, click});
    ZoomPanel panel(state);
    place(panel);
    EXPECT_FALSE(panel.regionCard()->isVisible());
    EXPECT_EQ(panel.countLine()->text(), QStringLiteral("2 regions from 2 clicks"));
    EXPECT_FALSE(panel.glideSpeed()->isVisible());

    state->selectZoomRegion(0);
    EXPECT_TRUE(panel.regionCard()->isVisible());
    EXPECT_EQ(panel.regionLevel()->row()->valueText(), QStringLiteral("7.50x")) << "the true level, outside the slider";
    EXPECT_EQ(panel.regionDuration()->text(), QStringLiteral("2.50s"));
    EXPECT_EQ(panel.regionCentre()->text(), QStringLiteral("(0.25, 0.76)"));
    EXPECT_EQ(state->zoomRegions()[0].zoomLevel, 7.5);

    moveSlider(panel.regionLevel()->slider(), 0.0);
    EXPECT_DOUBLE_EQ(state->zoomRegions()[0].zoomLevel, 1.1);
    EXPECT_EQ(state->zoomLevel(), 2) << "the default level is another field";
    state->undo();
    EXPECT_EQ(panel.regionLevel()->row()->valueText(), QStringLiteral("7.50x"));

    panel.applyToAll()->click();
    EXPECT_EQ(state->zoomRegions()[0].zoomLevel, 2);
    EXPECT_EQ(state->zoomRegions()[1].zoomLevel, 2);
    EXPECT_EQ(state->zoomRegions()[1].startTime, 10);

    static_cast<QAbstractButton*>(panel.deleteButton())->click();
    EXPECT_EQ(state->zoomRegions().size(), 1u);
    EXPECT_FALSE(state->selectedZoomIndex().has_value());
    EXPECT_FALSE(panel.regionCard()->isVisible());

    state->selectZoomRegion(5);
    EXPECT_FALSE(panel.regionCard()->isVisible()) << "an index naming no region shows no editor";
    panel.autoZoom()->toggle()->click();
    for (int i = 1; i < 5; ++i)
        EXPECT_FALSE(panel.card(i)->isVisible()) << i;
    DocumentRestore::set(state->glideEnabled, true);
    DocumentRestore::set(state->autoZoom, true);
    EXPECT_TRUE(panel.glideSpeed()->isVisible());
    EXPECT_EQ(panel.glideSpeed()->row()->valueText(), QStringLiteral("0.5"));
}

// The panels are installed in the sidebar in place of their placeholders, each made when it is
// first shown or asked for.
TEST(CanvasPanels, InstalledInTheSidebar)
{
    auto state = EditorState::create();
    SidebarView sidebar(state);
    installCanvasPanels(sidebar, state, emptyLibrary());
    EXPECT_NE(sidebar.findChild<ScreenPanel*>(), nullptr) << "the panel on show is made at once";
    EXPECT_EQ(sidebar.findChild<BackgroundPanel*>(), nullptr);
    state->showPanel(EditorPanel::background);
    auto* background = sidebar.findChild<BackgroundPanel*>();
    ASSERT_NE(background, nullptr);
    EXPECT_FALSE(background->isHidden());
    EXPECT_EQ(sidebar.findChild<ZoomPanel*>(), nullptr);
    EXPECT_NE(qobject_cast<ScreenPanel*>(sidebar.panel(EditorPanel::screen)), nullptr);
    EXPECT_NE(qobject_cast<BackgroundPanel*>(sidebar.panel(EditorPanel::background)), nullptr);
    EXPECT_NE(qobject_cast<ZoomPanel*>(sidebar.panel(EditorPanel::zoom)), nullptr);
    EXPECT_NE(qobject_cast<CursorPanel*>(sidebar.panel(EditorPanel::cursor)), nullptr);
}

TEST(TileGrid, AdaptiveColumnsAndHits)
{
    const auto layout = tileGridLayout(239);
    EXPECT_EQ(layout.columns, 4);
    EXPECT_NEAR(layout.tileWidth, 55.25, 1e-9);
    EXPECT_EQ(tileGridHeight(layout, 23), 6 * 36 + 5 * 6);
    EXPECT_EQ(tileAt(layout, 23, QPointF(70, 50)), 5);
    EXPECT_EQ(tileAt(layout, 23, QPointF(56, 10)), std::nullopt) << "the gap between tiles";
    EXPECT_EQ(tileAt(layout, 23, tileRect(layout, 22).center()), 22);
    EXPECT_EQ(tileAt(layout, 23, tileRect(layout, 23).center()), std::nullopt);
    EXPECT_EQ(tileGridLayout(40).columns, 1);
}

// Angles come back through radians on their own whole degree; every text ignores the locale.
TEST(CanvasPanelRules, ValueTexts)
{
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    constexpr double rad = std::numbers::pi / 180;
    struct Case {
        const char* name;
        QString text;
        const char* expected;
    } cases[] = {
        {"a slider's end", degreesText(60 * rad), "60°"},
        {"negative", degreesText(-8 * rad), "-8°"},
        {"cut toward zero", degreesText(-0.5 * rad), "0°"},
        {"a fraction of a degree", degreesText(33.3 * rad), "33°"},
        {"not a number", degreesText(std::numeric_limits<double>::quiet_NaN()), "0°"},
        {"one decimal", fixedText(2.46, 1), "2.5"},
        {"two decimals", fixedText(0.95, 2), "0.95"},
        {"an exact half to even", fixedText(0.125, 2), "0.12"},
        {"whole", wholeNumberText(12.7), "12"},
        {"infinite", wholeNumberText(std::numeric_limits<double>::infinity()), "0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, QString::fromUtf8(c.expected)) << c.name;
    std::setlocale(LC_ALL, "C");
}

// The zoom panel's count line: each number takes its own plural form, whatever the locale.
TEST(CanvasPanelRules, TheCountLineTakesThePluralOfEachNumber)
{
    installEnglishPlurals(*QCoreApplication::instance());
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    const struct {
        qsizetype regions, clicks;
        const char* expected;
    } cases[] = {
        {1, 0, "1 region from 0 clicks"},
        {0, 1, "0 regions from 1 click"},
        {3, 12, "3 regions from 12 clicks"},
        {1234, 1, "1234 regions from 1 click"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zoomCountText(c.regions, c.clicks), QString::fromUtf8(c.expected)) << c.regions << " " << c.clicks;
    std::setlocale(LC_ALL, "C");
}

} // namespace
} // namespace kelvara
