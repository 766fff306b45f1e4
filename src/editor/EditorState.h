#pragma once

// The editor model of one open recording: one observable object that holds everything the editor
// knows about it. Views read its properties; they change the edit through its operations (an
// `OwnedProperty` only the model writes). Every write follows the rules of `Property` (an equal
// write stores silently, lists of records notify on every write).
//
// Created through `EditorState::create()` only: background work holds the model weakly, and the
// last reference may drop on another thread, in which case destruction moves to the main thread.

#include "core/Property.h"
#include "editor/EditorSelection.h"
#include "editor/PlaybackServices.h"
#include "editor/PreviewCamera.h"
#include "editor/TimeMap.h"
#include "editor/UndoHistory.h"
#include "model/AudioTrack.h"
#include "model/BakedCursorMotion.h"
#include "model/CameraRegion.h"
#include "model/CameraTrack.h"
#include "model/CameraTransform.h"
#include "model/CursorEvent.h"
#include "model/SystemColors.h"
#include "model/EditorLookEnums.h"
#include "model/ExportEnums.h"
#include "model/KeyPressEvent.h"
#include "model/SpeedSegment.h"
#include "model/TimelineItem.h"
#include "model/TimelineMarker.h"
#include "model/VideoClip.h"
#include "model/WebcamFullscreenRegion.h"
#include "model/ZoomRegion.h"
#include "platform/media/MovieAsset.h"

#include <QColor>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

class QTimer;

namespace kelvara {

class MediaLibraryItem;
struct EditorPreset;
struct EditorRuntime;
class EditorState;
class DocumentRestore;
class PlaybackRuntime;

// A field of the edited document: read and observed by all, written by the model's operations and
// by the restore paths (`DocumentRestore`), never by a view.
template <typename T, Equality E = defaultEquality<T>>
using DocumentProperty = OwnedProperty<EditorState, T, E, DocumentRestore>;

// What the preview is doing and what the playback layer worked out for it: read and observed by all,
// written by the model and by the playback layer and the openings (`PlaybackRuntime`), never by a view.
template <typename T, Equality E = defaultEquality<T>>
using RuntimeProperty = OwnedProperty<EditorState, T, E, PlaybackRuntime>;

// A setting of the look, the export or the editor's view: restored as a document field is, and
// changed by a view only through `EditorState::setSetting`, which keeps the setting's rules.
template <typename T, Equality E = defaultEquality<T>>
class SettingProperty : public DocumentProperty<T, E> {
public:
    using DocumentProperty<T, E>::DocumentProperty;
};

// The playback layer's settings that identify one enhanced version of a microphone track.
struct AudioEnhancerSettings {
    bool noiseReduction = false;
    bool voiceClarity = false;
    bool voiceIsolationApplied = false;
    bool operator==(const AudioEnhancerSettings&) const = default;
};

// Key of the enhanced-microphone cache.
struct EnhanceCacheKey {
    QUrl sourceURL;
    int micTrackIndex = 0;
    AudioEnhancerSettings settings;
    bool operator==(const EnhanceCacheKey&) const = default;
};
struct EnhanceCacheKeyHash {
    std::size_t operator()(const EnhanceCacheKey& key) const;
};

// Timing and placement of one timeline item, plus what restoring a deleted item needs.
struct TimelineItemSnapshot {
    QUuid id;
    TimelineItemType type;
    double startTime = 0;
    double duration = 0;
    std::int64_t trackIndex = 0;
    bool isVisible = true;
    QString label;
    // A deep copy of the whole item (payload and lock flag included), for re-creating it.
    std::shared_ptr<const TimelineItem> copy;
};

// The editable timeline state that undo and redo swap.
struct UndoSnapshot {
    std::vector<CutPair> cutRegions;
    std::vector<ZoomRegion> zoomRegions;
    std::vector<WebcamFullscreenRegion> webcamFullscreenRegions;          // camera 1
    std::vector<WebcamFullscreenRegion> secondaryWebcamFullscreenRegions; // camera 2
    std::vector<TimelineItemSnapshot> timelineItems;
    std::int64_t overlayTrackCount = 0;
    std::vector<VideoClip> videoClips;
    std::vector<SpeedSegment> speedSegments;
    std::optional<double> markIn;
    std::optional<double> markOut;
    std::vector<CameraRegion> cameraRegions;
    std::vector<TimelineMarker> timelineMarkers;
    std::vector<std::shared_ptr<MediaLibraryItem>> mediaLibrary;
    std::optional<int> sourceSystemAudioTrackIndex;
    std::optional<int> sourceMicrophoneTrackIndex;
};

class EditorState : public std::enable_shared_from_this<EditorState> {
    struct Passkey {};

public:
    using AudioEnhancerSettings = kelvara::AudioEnhancerSettings;
    using EnhanceCacheKey = kelvara::EnhanceCacheKey;
    using EnhanceCacheKeyHash = kelvara::EnhanceCacheKeyHash;
    using TimelineItemSnapshot = kelvara::TimelineItemSnapshot;
    using UndoSnapshot = kelvara::UndoSnapshot;
    using EnhancedMicCache = std::unordered_map<EnhanceCacheKey, QUrl, EnhanceCacheKeyHash>;

    static std::shared_ptr<EditorState> create();
    explicit EditorState(Passkey);
    ~EditorState();
    EditorState(const EditorState&) = delete;
    EditorState& operator=(const EditorState&) = delete;

    // Properties, in declaration order

    DocumentProperty<std::optional<QUrl>> recordingURL;
    DocumentProperty<std::optional<QUrl>> projectFolder;
    DocumentProperty<std::vector<CursorEvent>, Equality::never> cursorEvents;
    DocumentProperty<std::vector<ZoomRegion>, Equality::never> zoomRegions;
    DocumentProperty<double> screenWidth{1512};
    DocumentProperty<double> screenHeight{982};
    DocumentProperty<QSizeF> videoPixelSize{QSizeF(0, 0)};
    DocumentProperty<std::vector<VideoClip>, Equality::never> videoClips;
    RuntimeProperty<std::shared_ptr<PreviewComposition>> composition;
    RuntimeProperty<std::shared_ptr<Player>> player;
    RuntimeProperty<bool> isPlaying{false};
    RuntimeProperty<bool> isSkimming{false};
    RuntimeProperty<bool> autoPlayOnReady{false};
    RuntimeProperty<double> preSkimTime{0};
    RuntimeProperty<double> currentTime{0};
    RuntimeProperty<double> currentSourceTime{0};
    RuntimeProperty<double> duration{0};
    // The window was built before the recording was probed: its length and clip are not known yet,
    // and the views show nothing of them (no empty state) until the probe has answered.
    RuntimeProperty<bool> awaitsRecordingDetails{false};
    SettingProperty<double> previewVolume{1};
    OwnedProperty<EditorState, EditorPanel> activePanel{EditorPanel::screen};
    SettingProperty<ExportFormat> exportFormat{ExportFormat::mp4};
    SettingProperty<ExportQuality> exportQuality{ExportQuality::original};
    SettingProperty<GIFSize> exportGIFSize{GIFSize::standard};
    SettingProperty<AspectRatio> aspectRatio{AspectRatio::original};
    SettingProperty<double> padding{0.05};
    SettingProperty<double> cornerRadius{12};
    SettingProperty<double> shadowRadius{20};
    SettingProperty<double> shadowOpacity{0.5};
    SettingProperty<double> insetPadding{0};
    SettingProperty<BackgroundType> backgroundType{BackgroundType::wallpaper};
    SettingProperty<BackgroundStyle> backgroundStyle{BackgroundStyle::darkGradient};
    SettingProperty<WallpaperPreset> wallpaperPreset{WallpaperPreset::macOS};
    SettingProperty<double> backgroundBlur{0};
    SettingProperty<QColor> gradientColor1{QColor::fromRgbF(0.15f, 0.15f, 0.25f, 1.0f)};
    SettingProperty<QColor> gradientColor2{QColor::fromRgbF(0.35f, 0.25f, 0.55f, 1.0f)};
    SettingProperty<QColor> solidColor{QColor::fromRgbF(0.1f, 0.1f, 0.15f, 1.0f)};
    SettingProperty<std::optional<QUrl>> backgroundImageURL;
    SettingProperty<std::optional<QUrl>> systemWallpaperURL;
    SettingProperty<bool> cursorEnabled{true};
    SettingProperty<double> cursorSize{3};
    SettingProperty<bool> cursorSmoothing{true};
    SettingProperty<bool> cursorHighlight{false};
    SettingProperty<QColor> cursorHighlightColor{systemYellowColor()};
    SettingProperty<bool> clickAnimation{false};
    SettingProperty<bool> cursorPressEffect{true};
    SettingProperty<bool> autoHideCursor{false};
    // Always exactly two tracks, `CameraSlot::primary` first; changed in place or as a whole list.
    DocumentProperty<std::vector<CameraTrack>, Equality::never> cameras;
    SettingProperty<bool> autoZoom{true};
    SettingProperty<double> zoomLevel{2};
    SettingProperty<bool> zoomAnimated{true};
    SettingProperty<bool> glideEnabled{false};
    SettingProperty<double> glideSpeed{0.5};
    SettingProperty<double> systemAudioVolume{1};
    SettingProperty<double> micVolume{1};
    SettingProperty<bool> autoAudioEnhance{false};
    SettingProperty<bool> noiseReduction{false};
    SettingProperty<bool> volumeNormalization{false};
    SettingProperty<bool> voiceClarity{false};
    DocumentProperty<bool> micWasCapturedWithVoiceIsolation{false};
    DocumentProperty<std::optional<int>> sourceSystemAudioTrackIndex{0};
    DocumentProperty<std::optional<int>> sourceMicrophoneTrackIndex;
    SettingProperty<CameraTransform> cameraTransform;
    SettingProperty<bool> showCameraGizmo{false};
    DocumentProperty<std::vector<CameraRegion>> cameraRegions;
    // The selection's fields: each names what is selected of its kind, and at most one kind holds
    // anything (see `selection`).
    OwnedProperty<EditorState, std::optional<QUuid>> selectedCameraRegionID;
    OwnedProperty<EditorState, CameraTransform> previewCameraTransform;
    SettingProperty<double> speed{1};
    SettingProperty<DeviceFrame> deviceFrame{DeviceFrame::none};
    SettingProperty<bool> showReflection{false};
    DocumentProperty<std::optional<double>> markIn;
    DocumentProperty<std::optional<double>> markOut;
    DocumentProperty<std::vector<CutPair>, Equality::never> cutRegions;
    SettingProperty<bool> clickSoundEnabled{false};
    SettingProperty<QString> clickSoundID{QStringLiteral("softTap")};
    SettingProperty<double> clickSoundVolume{0.6};
    SettingProperty<bool> keyboardSoundEnabled{false};
    SettingProperty<QString> keyboardSoundKitID{QStringLiteral("cherrybrown")};
    SettingProperty<double> keyboardSoundVolume{0.5};
    SettingProperty<bool> zoomSoundEnabled{false};
    SettingProperty<QString> zoomSoundID{QStringLiteral("zoomWhoosh")};
    SettingProperty<double> zoomSoundVolume{0.5};
    DocumentProperty<std::vector<KeyPressEvent>, Equality::never> keyPressEvents;
    DocumentProperty<std::vector<AudioTrack>, Equality::never> audioTracks;
    DocumentProperty<std::vector<std::shared_ptr<MediaLibraryItem>>, Equality::never> mediaLibrary;
    DocumentProperty<std::vector<std::shared_ptr<TimelineItem>>, Equality::never> timelineItems;
    // The item the inspector edits, one of `selectedItemIDs` (and present exactly when that is not
    // empty).
    OwnedProperty<EditorState, std::optional<QUuid>> selectedItemID;
    OwnedProperty<EditorState, bool> isDetectingSensitiveText{false};
    OwnedProperty<EditorState, double> sensitiveDetectProgress{0};
    OwnedProperty<EditorState, std::optional<int>> lastSensitiveDetectCount;
    OwnedProperty<EditorState, std::optional<QString>> sensitiveDetectError;
    // Whether the last completed scan left phone numbers out (the switch was off when it started).
    OwnedProperty<EditorState, bool> lastSensitiveDetectSkippedPhones{false};
    SettingProperty<bool> sensitiveDetectPhones{false};
    SettingProperty<QString> sensitiveDetectKeywords;
    OwnedProperty<EditorState, QSet<QUuid>> selectedItemIDs;
    OwnedProperty<EditorState, std::optional<int>> selectedZoomIndex;
    OwnedProperty<EditorState, std::optional<QUuid>> selectedClipID;
    DocumentProperty<std::vector<TimelineMarker>, Equality::never> timelineMarkers;
    DocumentProperty<std::vector<SpeedSegment>, Equality::never> speedSegments;
    DocumentProperty<int> overlayTrackCount{0};
    SettingProperty<bool> showAudioWaveform{true};
    SettingProperty<bool> smoothWaveform{true};
    SettingProperty<bool> loopPlayback{false};
    SettingProperty<bool> alwaysShowTimelineScrollbar{false};
    // The live preview's camera and pointer, worked out by the model's update operations.
    OwnedProperty<EditorState, double> previewZoom{1};
    OwnedProperty<EditorState, double> previewCenterX{0.5};
    OwnedProperty<EditorState, double> previewCenterY{0.5};
    OwnedProperty<EditorState, double> previewCursorX{0.5};
    OwnedProperty<EditorState, double> previewCursorY{0.5};
    OwnedProperty<EditorState, double> previewCursorVX{0};
    OwnedProperty<EditorState, CursorType> previewCursorType{CursorType::arrow};
    RuntimeProperty<std::optional<BakedCursorMotion>, Equality::never> bakedCursorMotion;
    OwnedProperty<EditorState, double> previewClickProgress{0};
    OwnedProperty<EditorState, double> previewClickX{0.5};
    OwnedProperty<EditorState, double> previewClickY{0.5};
    OwnedProperty<EditorState, double> previewCursorClickScale{1};
    OwnedProperty<EditorState, double> lastClickTimestamp{-1};
    RuntimeProperty<std::shared_ptr<VideoProcessor>, Equality::never> videoProcessor;
    OwnedProperty<EditorState, bool> isExporting{false};
    OwnedProperty<EditorState, double> exportProgress{0};
    OwnedProperty<EditorState, double> timelineScale{1};
    RuntimeProperty<float> micLoudnessGain{1.0f};
    // Whether `micLoudnessGain` was measured on the cleaned microphone file, not the recorded track.
    RuntimeProperty<bool> micLoudnessGainOfCleanedMicrophone{false};
    RuntimeProperty<std::optional<double>> audioEnhanceProgress;

    // A media file the model could not take in (a clip or recording without a usable length);
    // absent when the last load went well.
    OwnedProperty<EditorState, std::optional<QString>> mediaLoadError;

    // Counts the changes of the undo and redo stacks (a step recorded, undone or redone), so views
    // that show whether undo or redo is possible can follow them.
    OwnedProperty<EditorState, std::uint64_t> undoHistoryRevision{0};

    // Settings

    // The one way a view changes a setting (a slider, a switch, a menu choice): a volume is kept
    // within 0...1 and a value that is no number is refused; the recording's own volumes rebuild
    // the preview's mix, the loop switch its observer. Records no undo step, as settings are not
    // part of the edit's history.
    template <typename T, Equality E>
    void setSetting(SettingProperty<T, E> EditorState::*setting, std::type_identity_t<T> value)
    {
        if constexpr (std::is_same_v<T, double>) {
            const auto kept = keptSettingValue(&(this->*setting), value);
            if (!kept)
                return;
            value = *kept;
        }
        (this->*setting).set(std::move(value));
        settingChanged(&(this->*setting));
    }

    // The first camera slot's fields; views change a slot's look through `setCameraLook`

    std::optional<QUrl> webcamURL() const;
    bool webcamEnabled() const;
    WebcamPosition webcamPosition() const;
    double webcamSize() const;
    double webcamRoundness() const;
    WebcamAspect webcamAspect() const;
    bool webcamMirror() const;
    bool webcamBackgroundRemoval() const;
    double webcamOpacity() const;
    double webcamBorderWidth() const;
    double webcamBorderOpacity() const;
    QColor webcamBorderColor() const;
    bool webcamBorderBeamEnabled() const;
    double webcamBorderBeamSpeed() const;
    QColor webcamBorderBeamColor() const;
    bool webcamShadow() const;
    double webcamShadowRadius() const;
    double webcamShadowOpacity() const;
    double webcamShadowYOffset() const;

    // A look field of camera slot `slot` (whether it shows, its place, size, border, beam, shadow,
    // mirror, cut-out), the same for every slot and recording no undo step; a slot the project
    // lacks changes nothing. The slot's media and moments have their own operations.
    void setCameraLook(int slot, bool CameraTrack::*field, bool value);
    void setCameraLook(int slot, double CameraTrack::*field, double value);
    void setCameraLook(int slot, QColor CameraTrack::*field, QColor value);
    void setCameraLook(int slot, WebcamPosition CameraTrack::*field, WebcamPosition value);
    void setCameraLook(int slot, WebcamAspect CameraTrack::*field, WebcamAspect value);
    const std::vector<WebcamFullscreenRegion>& webcamFullscreenRegions() const;
    std::optional<int> selectedWebcamFullscreenIndex() const;
    // The first camera slot, or an empty one when the project has none.
    const CameraTrack& firstCameraSlot() const;

    // Neighbours

    void setPlaybackServices(std::shared_ptr<PlaybackServices> services);
    const std::shared_ptr<PlaybackServices>& playbackServices() const { return m_services; }
    // Remembers the editor's look (the project layer's `saveLastProjectSettings`); called by
    // `teardown` and by the autosave timer's action.
    void setLastSettingsSaver(std::function<void(EditorState&)> saver);

    // What keeps the preview running: the playback layer installs its observations, frame clock,
    // cleaned microphone files and side players here, the project layer the autosave timer, the
    // scan its task; `teardown` stops all of them.

    const std::shared_ptr<PlaybackObserver>& timeObserver() const;
    void setTimeObserver(std::shared_ptr<PlaybackObserver> observer);
    const std::shared_ptr<PlaybackObserver>& statusObserver() const;
    void setStatusObserver(std::shared_ptr<PlaybackObserver> observer);
    // Kept by `updateLoopObserver` while loop playback is on.
    const std::shared_ptr<PlaybackObserver>& loopObserver() const;
    void setLoopObserverForTesting(std::shared_ptr<PlaybackObserver> observer);
    // The frame clock; `startPreviewDisplayLink` and `pausePreviewDisplayLink` run and rest it,
    // `stopPreviewDisplayLink` drops it.
    const std::shared_ptr<PreviewDisplayLink>& previewDisplayLink() const;
    bool previewDisplayLinkRunning() const;
    void setPreviewDisplayLink(std::shared_ptr<PreviewDisplayLink> link, bool running);
    // The debounce of `scheduleAudioEnhanceRebuild`; each request replaces it.
    const std::shared_ptr<QTimer>& audioEnhanceRebuildTimer() const;
    const std::shared_ptr<QTimer>& autosaveTimer() const;
    void setAutosaveTimer(std::shared_ptr<QTimer> timer);
    const std::shared_ptr<TaskHandle>& sensitiveDetectTask() const;
    void setSensitiveDetectTask(std::shared_ptr<TaskHandle> task);
    // The cleaned microphone files by recording, track and settings; the order is of insertion.
    const EnhancedMicCache& enhancedMicCache() const;
    const std::vector<EnhanceCacheKey>& enhancedMicCacheInsertionOrder() const;
    void setEnhancedMicCache(EnhancedMicCache cache, std::vector<EnhanceCacheKey> insertionOrder);
    // One player per audio item, kept by the playback layer's `syncAudioClipPlayers`.
    std::map<QUuid, std::shared_ptr<AudioClipPreviewPlayer>>& audioClipPlayers();
    const std::shared_ptr<SoundEventPlayer>& clickSoundPlayer() const;
    const std::shared_ptr<SoundEventPlayer>& keyboardSoundPlayer() const;
    const std::shared_ptr<SoundEventPlayer>& zoomSoundPlayer() const;

    // Source and edited time

    // The current map from source to edited time; rebuilt only when duration, cuts or speed
    // segments changed since the last call.
    const TimeMap& timeMap() const;
    double editedDuration() const;
    double speedSavings() const;
    double editedTimeFromSource(double sourceTime) const;
    double sourceTimeFromEdited(double editedTime) const;
    double sourceTimeOutsideCuts(double sourceTime) const;
    std::vector<TimeRateSpan> timeRateSpans() const;

    // Cuts and marks

    void addCutRegion(double a, double b);
    std::vector<CutPair> normalizedCutRegions(std::vector<CutPair> regions) const;
    void clearAllCuts();
    std::optional<std::pair<double, double>> markedRange() const;
    void setMarkIn();
    void setMarkOut();
    // A mark flag dragged to edited time t: kept 0.05 s short of the other mark and within the
    // edit. Records no undo step, as the flags' menus' single clears do not.
    void dragMarkIn(double t);
    void dragMarkOut(double t);
    void clearMarkIn();
    void clearMarkOut();
    void cutMarkedRange();
    void clearMarks();
    void clampMarks();

    // Clip track

    struct ClipSpan {
        QUuid id;
        double cumStart = 0;
        double cumEnd = 0;
    };
    static std::vector<ClipSpan> makeClipSpans(const std::vector<VideoClip>& clips);

    double videoClipStartTime(int index) const;
    double clipSourceTime(double position) const;
    bool splitVideoClipAtPlayhead();
    // Probes the movie's length off the main thread, then inserts a clip for it (undoable).
    void appendVideoClip(const QUrl& url, std::optional<int> index = std::nullopt);
    // The main-thread half of `appendVideoClip`, once the probe has answered.
    void appendProbedVideoClip(QUrl url, const Result<MovieInfo>& info, std::optional<int> index);
    void removeVideoClip(QUuid id);
    void trimVideoClip(QUuid id, double wantedStart, double wantedDuration);
    void moveVideoClip(int from, int to);
    // Runs `change` on `videoClips` and carries every timed region along with the clip it starts on.
    void rippleEditVideoClips(const std::function<void()>& change);
    // Sorts the zoom regions by start; the selection stays on the region it was on.
    void sortZoomRegions();
    // Stores `regions` sorted by start; `selected` indexes `regions` and follows its region.
    void storeSortedZoomRegions(std::vector<ZoomRegion> regions, std::optional<int> selected);

    // Undo and redo

    UndoSnapshot makeUndoSnapshot() const;
    void pushUndo();
    void undo();
    void redo();
    void restoreUndoSnapshot(UndoSnapshot snapshot);
    // A drag that edits through many calls (trimming a clip, resizing or moving a region, a
    // slider) is one undo step: it is recorded when the gesture begins, and the editing operations
    // called until it ends record none of their own. Outside a gesture every operation that
    // changes the document records its own step.
    void beginUndoableGesture();
    void endUndoableGesture();
    // The recorded steps, oldest first, at most `UndoHistory::maximumSnapshots` of them.
    const std::vector<UndoSnapshot>& undoStack() const;
    const std::vector<UndoSnapshot>& redoStack() const;
    // A media file moved on disk: every address of the edit (the recording, cameras, background,
    // clips, library entries and items) and of its history gets the address `move` answers.
    // Records no step.
    void moveMediaURLs(const std::function<QUrl(const QUrl&)>& move);
    // True while undo or redo restores a step; edits made then record nothing.
    bool isUndoRedoing() const;
    void setUndoRedoingForTesting(bool restoring);

    // Loading and closing

    // What an opening knows before the movie is probed: the recording, its project's folder and the
    // size of the recorded screen.
    void openMedia(QUrl recording, std::optional<QUrl> projectFolder, QSizeF screenSize);
    // The edit now lives in `folder` (its project was renamed, or a movie was copied into a new
    // one): every address of the edit and of its history gets the address `move` answers.
    // Records no step.
    void moveToProjectFolder(QUrl folder, const std::function<QUrl(const QUrl&)>& move);
    // A media file the user gave could not be taken in (a dropped file that is no sound or movie).
    void reportMediaLoadError(QString message);
    // The engine the edit's exports run on; the first one given stays.
    void shareVideoProcessor(std::shared_ptr<VideoProcessor> processor);

    // Probes the screen movie off the main thread and completes the model from it; at once when
    // the unchanged file was probed before (the opening probes it to check it).
    void loadRecordingInfo(const QUrl& url);
    // The recording is probed by the opening after its window shows (`awaitsRecordingDetails`
    // until `applyRecordingInfo`).
    void awaitRecordingDetails();
    // The main-thread half of `loadRecordingInfo`, once the probe has answered.
    void applyRecordingInfo(const QUrl& url, const Result<MovieInfo>& info);
    void rebakeCursorMotion();
    void loadWebcamVideo(int slot, std::optional<QUrl> url, double startOffset);
    // Which tracks of the recording hold the system sound and the microphone (none: not recorded).
    void setRecordedAudioTracks(std::optional<int> systemAudio, std::optional<int> microphone);
    // The recording's own system sound or microphone left out of the edit (one undo step); nothing
    // when it is out already.
    void removeRecordedSystemAudio();
    void removeRecordedMicrophone();
    // The autosave timer's action; holds the model weakly.
    std::function<void()> scheduleLastSettingsSave();
    void teardown();
    bool isTornDown() const { return m_tornDown; }

    // Playback requests

    void scheduleCompositionRebuild();
    // Counts the rebuild requests; a rebuild may be applied only while it is still the latest.
    std::uint64_t compositionRebuildGeneration() const { return m_compositionRebuildGeneration; }
    // Counts the pointer-motion bakes; a bake that finishes after a newer one began is dropped.
    std::uint64_t bakeGeneration() const { return m_bakeGeneration; }
    void scheduleAudioEnhanceRebuild();
    void syncCameraPlayers(double time, bool forceSeek, bool updatePlayback);
    void syncAudioClipPlayers(double time, bool forceSeek, bool updatePlayback);
    void reloadSoundEffectPlayers();
    // What a sound setting's change asks for: one reload at the next turn of the event loop, however
    // many writes (a volume drag) come before it.
    void scheduleSoundEffectReload();
    bool soundEffectReloadPending() const { return m_soundReloadPending; }
    void startPreviewDisplayLink();
    void pausePreviewDisplayLink();
    void stopPreviewDisplayLink();
    void applySpeed();
    void applyPreviewVolume();

    // The selection (EditorStateSelection.cpp): the items selected together, or one zoom region,
    // camera region, webcam full-screen moment or clip. Selecting something leaves whatever else
    // was selected; a name that matches nothing selects nothing.

    // What is selected, of what exists.
    EditorSelection selection() const;
    // The item alone; it becomes the one the inspector edits.
    void selectItem(QUuid id);
    // A Ctrl-click: the item joins the items selected (and is the one edited), or leaves them.
    void toggleItemInSelection(QUuid id);
    void selectZoomRegion(int index);
    void selectCameraRegion(QUuid id);
    void selectWebcamFullscreenRegion(int camera, int index);
    void selectClip(QUuid id);
    void clearSelection();
    // Removes everything selected (each item, region or clip its own undo step), then clears the
    // selection. False, changing nothing, when nothing is selected or only the last clip is.
    bool deleteSelection();
    // Removes a clip with the regions on it while another clip remains (one undo step).
    void deleteVideoClip(QUuid id);

    // Added sound-file tracks, by their place in `audioTracks`; a place that names no track changes
    // nothing. Plain changes of the mix: no undo step.

    void toggleAudioTrackMuted(int index);
    void toggleAudioTrackSoloed(int index);
    // Kept within 0...1; a value that is no number is refused.
    void setAudioTrackVolume(int index, double volume);
    void removeAudioTrack(int index);

    // Presets

    void applyPreset(const EditorPreset& preset);

    // The editor's chrome: the inspector's panel and the timeline's magnification, from 1 (the
    // whole edit fits) to 4; a scale that is no number is 1.

    static constexpr double minimumTimelineScale = 1;
    static constexpr double maximumTimelineScale = 4;
    void showPanel(EditorPanel panel);
    void setTimelineScale(double scale);
    // A quarter more or less per step.
    void stepTimelineScale(int steps);

    // Work that runs for the edit: an export (the export flow) and a sensitive-text scan (the
    // privacy layer's driver). Each begins unless one of its kind runs (false then).

    bool beginExport();
    void reportExportProgress(double progress);
    // Ends the export; a finished one shows full progress.
    void endExport(bool finished);
    // Clears the last scan's outcome.
    bool beginSensitiveScan();
    void reportSensitiveScanProgress(double progress);
    // What a scan found became items: their number, and whether phone numbers were left out.
    void recordSensitiveScanFindings(int added, bool skippedPhones);
    // Ends the scan; `error` says why it stopped short (none when it completed or was cancelled).
    void endSensitiveScan(std::optional<QString> error);

    // Editing operations (regions, live preview, items, speed, markers, library).
    // Declared here, defined in their own source files.

    // Camera regions (EditorStateCameraEditing.cpp).
    void addCameraRegion(CameraTransform transform);
    std::pair<double, double> cameraRegionRange() const;
    void sortCameraRegions();
    void deleteCameraRegion(QUuid id);
    void deleteAllCameraRegions();
    void resizeCameraRegion(QUuid id, std::optional<double> newStart, std::optional<double> newEnd);
    void moveCameraRegion(QUuid id, double delta);
    void setCameraRegionTransform(QUuid id, CameraTransform transform);
    void setCameraRegionEasing(QUuid id, CameraEasing easing);
    CameraTransform activeCameraTransform() const;
    void setActiveCameraTransform(CameraTransform transform);
    void updatePreviewCameraTransform(double t);

    // Live preview camera and pointer (EditorStateLivePreview.cpp). Times are clip-track (source)
    // times; pointer samples are looked up at `recordingTimeAt` of them.
    void updatePreviewZoom(double t);
    void updatePreviewCursor(double t);
    void resetPreviewZoomMotion();
    // What the zoom camera follows in this edit, for the preview's camera and the export's alike.
    ZoomCameraModel zoomCameraModel() const;
    // The zoom spring's working values between frames; `previewZoom` and the preview centre are
    // what views draw.
    const PreviewCameraState& previewSpring() const { return m_previewSpring; }
    void setPreviewSpringForTesting(const PreviewCameraState& spring) { m_previewSpring = spring; }
    void setPreviewZoomForTesting(double zoom, double centerX, double centerY)
    {
        previewZoom = zoom;
        previewCenterX = centerX;
        previewCenterY = centerY;
    }
    double autoHideCursorOpacity() const;
    std::optional<std::pair<double, double>> cursorFractionAtTime(double t) const;
    // The time in the recording whose pointer samples and key presses belong at clip-track time t;
    // nothing while the clip there plays another file (the pointer is hidden then).
    std::optional<double> recordingTimeAt(double t) const;

    // Zoom regions (EditorStateZoomEditing.cpp). The selection stays on its region through sorts.
    void addZoomRegionAtPlayhead();
    void addZoomRegionWithLevel(double level);
    void setZoomRegionLevel(int index, double level);
    void setZoomRegionRamp(int index, double ramp);
    void resizeZoomRegion(int index, std::optional<double> newStart, std::optional<double> newEnd);
    void deleteSelectedZoomRegion();
    // Moves region `index` to start at `start` (source seconds), keeping its length and ramps,
    // clamped inside the recording. Does not re-sort.
    void moveZoomRegion(int index, double start);
    // Removes region `index`; the selection keeps naming the same region.
    void deleteZoomRegion(int index);
    void deleteAllZoomRegions();

    // Timeline items and the media library (EditorStateItemEditing.cpp).
    std::shared_ptr<TimelineItem> selectedItem() const;
    void addTextOverlay();
    void addImageOverlay(QUrl url, std::optional<double> time, int track);
    void addVideoOverlay(QUrl url, std::optional<double> time, int track);
    void addAudioClip(QUrl url, std::optional<double> time, int track);
    void addAnnotation(AnnotationShape shape);
    void addBlurRegion();
    void addFocusRegion();
    std::vector<std::shared_ptr<MediaLibraryItem>> importMediaFiles(const std::vector<QUrl>& urls);
    void removeMediaLibraryItem(QUuid id);
    void addMediaLibraryItemToTimeline(const MediaLibraryItem& item, std::optional<double> time, int track);
    void deleteItem(QUuid id);
    void duplicateItem(QUuid id);
    void splitAudioClip(QUuid id);
    std::vector<std::shared_ptr<TimelineItem>> visibleItems(double t) const;
    void removeOverlayTrack(int index);
    void splitAtPlayhead();
    // Moves and resizes of one item from the timeline (EditorStateOverlayEditing.cpp): each an
    // undo step of its own outside a gesture; an id that names no item changes nothing.
    void moveItem(QUuid id, double start, int track);
    void resizeItem(QUuid id, double start, double duration, std::optional<double> trimStart);
    void setItemVisible(QUuid id, bool visible);
    // How an edit of an item's contents joins the undo history. Typing continues the step of the
    // typing just before it in the same item while no other step came between, until a new word
    // begins in its text.
    enum class ItemEditStep { own, typing };
    // The one way a view changes what an item shows (its inspector, a drag on the canvas): `change`
    // gets the item's name and payloads, and what it leaves in the name and in the payload of the
    // item's kind is stored; the item keeps its kind, timing and payload, and the selection stays.
    // One undo step (none inside a gesture). An id that names no item, an item without its payload
    // and a change that takes it away change nothing. A sound item's player follows at once.
    void updateItem(QUuid id, const std::function<void(TimelineItemContents&)>& change,
                    ItemEditStep step = ItemEditStep::own);
    void addOverlayTrack();
    // Items made for the user (the blurs of a sensitive-text scan) added after the others, as one
    // undo step; none records nothing.
    void appendTimelineItems(std::vector<std::shared_ptr<TimelineItem>> items);
    // Webcam full-screen moments of the first camera slot from the timeline; an index that names no
    // moment, or a project without cameras, changes nothing.
    void addWebcamFullscreenAtPlayhead(double length);
    void moveWebcamFullscreenRegion(int index, double start);
    void resizeWebcamFullscreenRegion(int index, std::optional<double> start, std::optional<double> end);
    void deleteAllWebcamFullscreenRegions();

    // Speed segments, webcam full-screen moments, markers, loop playback
    // (EditorStateSpeedAndMarkers.cpp).
    void addSpeedSegment(double speed);
    void setSpeedSegmentSpeed(QUuid id, double speed);
    void removeSpeedSegment(QUuid id);
    bool addWebcamFullscreenRegion(int camera, double transition);
    void removeWebcamFullscreenRegion(int camera, QUuid id);
    void addMarker(QString label);
    void removeMarker(QUuid id);
    void updateLoopObserver();
    // The loop's restart at the end of the main preview item.
    void restartLoopPlayback();

private:
    // What a setting's rules make of a value written to it; nothing refuses it.
    std::optional<double> keptSettingValue(const void* setting, double value) const;
    // What follows a setting's change.
    void settingChanged(const void* setting);
    template <typename T>
    void setSlotField(int slot, T CameraTrack::*field, T value);
    // Adds a new item after the others and selects it; records no step.
    void appendAndSelect(std::shared_ptr<TimelineItem> item);
    void addZoomRegionAround(double lead, double length, double level);
    // Leaves every kind of selection but `keep`.
    void clearSelectionBut(std::optional<SelectedKind> keep);
    // Stores the items selected, the edited one among them.
    void storeItemSelection(std::optional<QUuid> primary, QSet<QUuid> all);
    // Takes `id` out of the items selected.
    void unselectItem(const QUuid& id);
    void removeLoopObserver();
    // Re-attaches the loop observer when a rebuild installs a new preview player.
    Connection m_loopPlayerConnection;

    // Gives every media address that the recorded steps hold (clip sources, the files of image,
    // video and audio items, library entries) the address `move` answers: a file that moved on disk
    // is found again after undo and redo. Records no step.
    void moveMediaURLsInHistory(const std::function<QUrl(const QUrl&)>& move);
    // The undo step of one editing operation; none inside a gesture, which recorded it already.
    void pushUndoForEdit();
    // What a background load reads from an item's file (its length, picture, shape) is a fact of
    // the file, not an edit: `settle` gives it to every copy of the item in the undo and redo
    // history too, so stepping through them never brings back the placeholders.
    void settleItemInHistory(QUuid id, const std::function<void(TimelineItem&)>& settle);
    // The range two source times cut, in order and within the recording; nothing when it is 0.05 s
    // or shorter.
    std::optional<CutPair> cutRange(double a, double b) const;
    // Adds the range to the cuts and moves the playhead off them; records no undo step.
    void insertCut(CutPair range);
    void installAfterChangeSteps();
    // Seek, rate, camera and audio-clip sync, both clocks, then the marks.
    void reanchorPlayhead(double sourceTime, bool storeSourceTime = true);
    void seekPlayerExactly(double sourceTime);

    std::shared_ptr<PlaybackServices> m_services;
    const std::unique_ptr<EditorRuntime> m_runtime;
    std::function<void(EditorState&)> m_lastSettingsSaver;
    bool m_tornDown = false;
    bool m_soundReloadPending = false;
    const std::unique_ptr<UndoHistory<UndoSnapshot>> m_undoHistory;
    std::shared_ptr<TaskHandle> m_compositionRebuildTask;
    std::uint64_t m_compositionRebuildGeneration = 0;
    std::uint64_t m_bakeGeneration = 0;
    PreviewCameraState m_previewSpring;
    // The zoom camera of the current edit, made when first asked for and dropped on any change
    // of what it follows; the edited time it last showed.
    std::unique_ptr<ZoomCameraPath> m_zoomPath;
    std::optional<double> m_previewZoomTime;
    ConnectionBag m_zoomPathInputs;

    struct TimeMapCache {
        double duration = -1;
        std::vector<CutPair> cuts;
        std::vector<SpeedRange> speeds;
        TimeMap map;
        bool valid = false;
    };
    mutable TimeMapCache m_timeMapCache;

    // The item the last typing changed, and the undo revision its step left.
    struct TypingStep {
        QUuid item;
        std::uint64_t revision = 0;
    };
    std::optional<TypingStep> m_typingStep;
};

// "m:ss.ff" at 30 frames per second.
QString formatTimecode(double seconds);

} // namespace kelvara
