// The inspector's content panels in their main states: empty, filled, an item selected, a scan
// running.

#include "app/screenshots/ShotSupport.h"

#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"
#include "editor/MediaLibraryItem.h"
#include "editor/PlaybackRuntime.h"
#include "model/TimelineItemWrite.h"
#include "ui/editor/EditorWindow.h"
#include "ui/inspector/SidebarView.h"

#include <QImage>
#include <QScrollArea>

#include <algorithm>

#include <functional>

namespace kelvara::shots {
namespace {

std::shared_ptr<TimelineItem> audioItem(const QString& name)
{
    auto item = std::make_shared<TimelineItem>(QUuid::createUuid(), TimelineItemType::audioClip, 2, 8, 0);
    AudioClipData clip;
    clip.name = name;
    clip.volume = 0.8;
    clip.fadeInDuration = 0.5;
    clip.fadeOutDuration = 1.5;
    TimelineItemWrite::set(item->audioClip, clip);
    return item;
}

bool contentPanelsPage(const ShotContext& context)
{
    DemoEditor demo(context);
    EditorWindow* editor = demo.window();
    if (!editor)
        return false;
    const std::shared_ptr<EditorState> state = editor->state();
    auto* sidebar = editor->findChild<SidebarView*>();
    if (!sidebar)
        return false;
    bool ok = true;
    // The panel column as it scrolls: title and every card, however long.
    const auto shoot = [&](EditorPanel panel, const QString& name) {
        state->showPanel(panel);
        settle(editor);
        QWidget* column = sidebar->panel(panel)->parentWidget();
        column->adjustSize();
        settle(editor);
        ok &= save(context, column->grab(), QStringLiteral("panel-%1.png").arg(name));
    };

    DocumentRestore::set(state->sourceMicrophoneTrackIndex, 1);
    shoot(EditorPanel::audio, QStringLiteral("audio-empty"));
    auto music = audioItem(QStringLiteral("Background Music"));
    DocumentRestore::modify(state->timelineItems, [&](auto& items) { items.push_back(music); });
    state->selectItem(music->id());
    DocumentRestore::set(state->micWasCapturedWithVoiceIsolation, true);
    DocumentRestore::set(state->autoAudioEnhance, true);
    PlaybackRuntime::set(state->audioEnhanceProgress, 0.42);
    shoot(EditorPanel::audio, QStringLiteral("audio-clip-selected"));
    PlaybackRuntime::set(state->audioEnhanceProgress, std::nullopt);

    state->clearSelection();
    shoot(EditorPanel::effects, QStringLiteral("effects-empty"));
    state->addBlurRegion();
    shoot(EditorPanel::effects, QStringLiteral("effects-blur-selected"));
    state->addFocusRegion();
    shoot(EditorPanel::effects, QStringLiteral("effects-focus-selected"));
    auto found = std::make_shared<TimelineItem>(QUuid::createUuid(), TimelineItemType::blurRegion, 1, 3, 0);
    BlurRegionData tracked;
    tracked.isContentSpace = true;
    tracked.extraPadding = 0.012;
    TimelineItemWrite::set(found->blurRegion, tracked);
    TimelineItemWrite::set(found->label, QStringLiteral("maria.lopez@example.org"));
    DocumentRestore::modify(state->timelineItems, [&](auto& items) { items.push_back(found); });
    state->selectItem(found->id());
    state->recordSensitiveScanFindings(3, false);
    shoot(EditorPanel::effects, QStringLiteral("effects-scan-result"));
    state->clearSelection();
    state->beginSensitiveScan();
    state->reportSensitiveScanProgress(0.37);
    shoot(EditorPanel::effects, QStringLiteral("effects-scan-running"));
    state->endSensitiveScan(std::nullopt);
    // Cuts with transitions at them, and three speed ramps.
    DocumentRestore::set(state->cutRegions, std::vector<CutPair>{{4, 5}, {9, 10}});
    shoot(EditorPanel::effects, QStringLiteral("effects-cuts-without-transitions"));
    for (const auto& [type, at] : {std::pair{std::optional(TransitionType::dissolve), 4.0},
                                   std::pair{std::optional(TransitionType::wipe), 8.0},
                                   std::pair{std::optional<TransitionType>(), 11.0}}) {
        auto transition = std::make_shared<TimelineItem>(QUuid::createUuid(), TimelineItemType::transition, at, 0.5, 0);
        if (type)
            TimelineItemWrite::set(transition->transition, TransitionData{*type, 0.5, 0});
        DocumentRestore::modify(state->timelineItems, [&](auto& items) { items.push_back(transition); });
    }
    const auto ramp = [](double start, double end, double speed) {
        SpeedSegment segment;
        segment.startTime = start;
        segment.endTime = end;
        segment.speed = speed;
        return segment;
    };
    DocumentRestore::set(state->speedSegments, {ramp(1.5, 4, 2), ramp(6, 7.25, 0.5), ramp(12, 13, 1)});
    shoot(EditorPanel::effects, QStringLiteral("effects-transitions-and-speed-ramps"));
    DocumentRestore::set(state->cutRegions, std::vector<CutPair>{});
    DocumentRestore::set(state->speedSegments, std::vector<SpeedSegment>{});

    shoot(EditorPanel::text, QStringLiteral("text-empty"));
    state->addTextOverlay();
    PlaybackRuntime::set(state->currentTime, 6.5);
    state->addTextOverlay();
    if (auto item = state->selectedItem())
        TimelineItemWrite::modify(item->textOverlay, [](auto& text) {
            text->text = QStringLiteral("Welcome to the demo");
            text->backgroundColor = QColor::fromRgbF(0, 0, 0, 0.6f);
        });
    shoot(EditorPanel::text, QStringLiteral("text-selected"));

    shoot(EditorPanel::webcam, QStringLiteral("webcam"));
    DocumentRestore::modify(state->cameras, [](auto& tracks) {
        tracks[1].enabled = true;
        tracks[1].borderWidth = 2;
        tracks[1].fullscreenRegions.push_back(WebcamFullscreenRegion{QUuid::createUuid(), 12, 12.5, 17.5, 18});
    });
    shoot(EditorPanel::webcam, QStringLiteral("webcam-both-cameras"));

    shoot(EditorPanel::sounds, QStringLiteral("sounds-empty"));
    DocumentRestore::set(state->clickSoundEnabled, true);
    DocumentRestore::set(state->keyboardSoundEnabled, true);
    DocumentRestore::set(state->zoomSoundEnabled, true);
    shoot(EditorPanel::sounds, QStringLiteral("sounds-all-on"));

    state->clearSelection();
    shoot(EditorPanel::annotations, QStringLiteral("annotations-empty"));
    state->addAnnotation(AnnotationShape::callout);
    shoot(EditorPanel::annotations, QStringLiteral("annotations-callout-selected"));

    shoot(EditorPanel::media, QStringLiteral("media-empty"));
    // Two pictures in the library; their thumbnails load on a worker.
    std::vector<QUrl> pictures;
    for (const auto& [name, colour] : {std::pair{QStringLiteral("Title Card"), QColor(70, 140, 170)},
                                       std::pair{QStringLiteral("Company Logo with a Rather Long Name"), QColor(200, 120, 60)}}) {
        QImage picture(320, 180, QImage::Format_RGB32);
        picture.fill(colour);
        const QString path = context.home + QLatin1Char('/') + name + QStringLiteral(".png");
        if (picture.save(path))
            pictures.push_back(QUrl::fromLocalFile(path));
    }
    const auto added = state->importMediaFiles(pictures);
    for (int i = 0; i < 200 && std::any_of(added.begin(), added.end(), [](const auto& item) { return !item->thumbnail(); }); ++i)
        settle(editor);
    shoot(EditorPanel::media, QStringLiteral("media-filled"));

    demo.close();
    return ok;
}

} // namespace

KELVARA_SCREENSHOT_PAGE("content-panels", contentPanelsPage);

} // namespace kelvara::shots
