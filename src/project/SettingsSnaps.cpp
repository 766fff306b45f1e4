#include "project/SettingsSnaps.h"

#include "core/JsonFields.h"
#include "editor/DocumentRestore.h"
#include "editor/EditorLook.h"
#include "editor/EditorState.h"
#include "model/StoredForm.h"
#include "project/MediaPaths.h"
#include "project/ProjectRestore.h"

#include <cmath>
#include <cstddef>
#include <tuple>
#include <type_traits>

namespace kelvara {

namespace {

using fields::field;

// Where a record's field lives in the model. Saving writes the stored form of the model's value;
// restoring sets the model from the stored form when the key is present and names a known case.

template <typename P>
constexpr StateProperty<P> property(P EditorState::*member)
{
    return {member};
}

// A field of one camera slot; each restored field is one change of `cameras`.
template <typename T>
struct TrackField {
    T CameraTrack::*field;
};

template <typename T>
constexpr TrackField<T> track(T CameraTrack::*member)
{
    return {member};
}

// A field whose saving and restoring follow rules of their own. `Source` is what saving reads (the
// model, or one camera slot); restoring sees the whole record and the slot it is for.
template <typename Record, typename Member, typename Source>
struct Custom {
    Member (*save)(const Source&);
    void (*restore)(const Record&, EditorState&, std::size_t slot);
};

// Restored before the record's other fields: switching it on switches others on, and the
// document's own values for those must win.
template <typename Binding>
struct AppliedFirst {
    Binding binding;
};

template <typename Binding>
constexpr AppliedFirst<Binding> appliedFirst(Binding binding)
{
    return {binding};
}

template <typename T>
inline constexpr bool isAppliedFirst = false;
template <typename B>
inline constexpr bool isAppliedFirst<AppliedFirst<B>> = true;

template <typename Source, typename Member, typename Binding>
void saveField(const Source& source, Member& member, const Binding& binding)
{
    if constexpr (isAppliedFirst<Binding>) {
        saveField(source, member, binding.binding);
    } else if constexpr (requires { binding.get(source); }) {
        member = toStoredForm(binding.get(source));
    } else if constexpr (requires { binding.field; }) {
        member = toStoredForm(source.*binding.field);
    } else if constexpr (requires { binding.save; }) {
        member = binding.save(source);
    }
}

template <typename Record, typename Member, typename Binding>
void restoreField(const Record& record, const Member& member, const Binding& binding, EditorState& state, std::size_t slot)
{
    if constexpr (isAppliedFirst<Binding>) {
        restoreField(record, member, binding.binding, state, slot);
    } else if constexpr (requires { binding.restore; }) {
        binding.restore(record, state, slot);
    } else if constexpr (fields::isOptional<Member>) {
        if (member)
            restoreField(record, *member, binding, state, slot);
    } else if constexpr (requires { binding.set(state, {}); }) {
        if (auto value = fromStoredForm<typename Binding::Value>(member))
            binding.set(state, std::move(*value));
    } else if constexpr (requires { binding.field; }) {
        using T = std::remove_cvref_t<decltype(std::declval<CameraTrack&>().*binding.field)>;
        if (auto value = fromStoredForm<T>(member)) {
            DocumentRestore::modify(state.cameras, [&](std::vector<CameraTrack>& tracks) { tracks[slot].*binding.field = std::move(*value); });
        }
    }
}

template <typename Record, typename Source, typename Fields>
Record capture(const Source& source, const Fields& table)
{
    Record record;
    std::apply([&](const auto&... f) { (saveField(source, record.*f.member, f.binding), ...); }, table);
    return record;
}

// Restores the record's fields in table order; `slot` names the camera slot of a webcam record.
template <typename Record, typename Fields>
void restore(const Record& record, const Fields& table, EditorState& state, std::size_t slot = 0)
{
    auto pass = [&](bool first) {
        std::apply(
            [&](const auto&... f) {
                auto one = [&](const auto& row) {
                    if (isAppliedFirst<std::remove_cvref_t<decltype(row.binding)>> == first)
                        restoreField(record, record.*row.member, row.binding, state, slot);
                };
                (one(f), ...);
            },
            table);
    };
    pass(true);
    pass(false);
}

constexpr auto canvasFields = std::tuple(
    field("padding", &CanvasSettingsSnap::padding).boundTo(property(&EditorState::padding)),
    field("cornerRadius", &CanvasSettingsSnap::cornerRadius).boundTo(property(&EditorState::cornerRadius)),
    field("shadowRadius", &CanvasSettingsSnap::shadowRadius).boundTo(property(&EditorState::shadowRadius)),
    field("shadowOpacity", &CanvasSettingsSnap::shadowOpacity).boundTo(property(&EditorState::shadowOpacity)),
    field("insetPadding", &CanvasSettingsSnap::insetPadding).boundTo(property(&EditorState::insetPadding)));

constexpr auto backgroundFields = std::tuple(
    field("type", &BackgroundSettingsSnap::type).boundTo(property(&EditorState::backgroundType)),
    field("style", &BackgroundSettingsSnap::style).boundTo(property(&EditorState::backgroundStyle)),
    field("wallpaperPreset", &BackgroundSettingsSnap::wallpaperPreset).boundTo(property(&EditorState::wallpaperPreset)),
    field("blur", &BackgroundSettingsSnap::blur).boundTo(property(&EditorState::backgroundBlur)),
    field("gradientColor1", &BackgroundSettingsSnap::gradientColor1).boundTo(property(&EditorState::gradientColor1)),
    field("gradientColor2", &BackgroundSettingsSnap::gradientColor2).boundTo(property(&EditorState::gradientColor2)),
    field("solidColor", &BackgroundSettingsSnap::solidColor).boundTo(property(&EditorState::solidColor)),
    // Present: the image at that path (an empty path gives no file); absent: the model keeps its
    // image.
    field("imageURLPath", &BackgroundSettingsSnap::imageURLPath)
        .boundTo(Custom<BackgroundSettingsSnap, std::optional<QString>, EditorState>{
            [](const EditorState& s) { return s.backgroundImageURL() ? std::optional(storedPathOf(*s.backgroundImageURL())) : std::nullopt; },
            [](const BackgroundSettingsSnap& b, EditorState& s, std::size_t) {
                if (b.imageURLPath)
                    DocumentRestore::set(s.backgroundImageURL, std::optional<QUrl>(b.imageURLPath->isEmpty() ? QUrl() : QUrl::fromLocalFile(*b.imageURLPath)));
            }}),
    // Only a wallpaper of the desktops' wallpaper folders that can still be read is kept; without
    // one the model has none and the preset shows.
    field("systemWallpaperPath", &BackgroundSettingsSnap::systemWallpaperPath)
        .boundTo(Custom<BackgroundSettingsSnap, std::optional<QString>, EditorState>{
            [](const EditorState& s) { return s.systemWallpaperURL() ? std::optional(storedPathOf(*s.systemWallpaperURL())) : std::nullopt; },
            [](const BackgroundSettingsSnap& b, EditorState& s, std::size_t) {
                if (b.systemWallpaperPath && isInSystemWallpaperFolder(*b.systemWallpaperPath)
                    && isReadableFile(*b.systemWallpaperPath))
                    DocumentRestore::set(s.systemWallpaperURL, std::optional<QUrl>(QUrl::fromLocalFile(*b.systemWallpaperPath)));
                else
                    DocumentRestore::set(s.systemWallpaperURL, std::optional<QUrl>());
            }}));

constexpr auto cursorFields = std::tuple(
    field("enabled", &CursorSettingsSnap::enabled).boundTo(property(&EditorState::cursorEnabled)),
    field("size", &CursorSettingsSnap::size).boundTo(property(&EditorState::cursorSize)),
    field("smoothing", &CursorSettingsSnap::smoothing).boundTo(property(&EditorState::cursorSmoothing)),
    field("highlight", &CursorSettingsSnap::highlight).boundTo(property(&EditorState::cursorHighlight)),
    field("highlightColor", &CursorSettingsSnap::highlightColor).boundTo(property(&EditorState::cursorHighlightColor)),
    field("clickAnimation", &CursorSettingsSnap::clickAnimation).boundTo(property(&EditorState::clickAnimation)),
    field("pressEffect", &CursorSettingsSnap::pressEffect).boundTo(property(&EditorState::cursorPressEffect)),
    field("autoHide", &CursorSettingsSnap::autoHide).boundTo(property(&EditorState::autoHideCursor)));

constexpr auto webcamFields = std::tuple(
    field("enabled", &WebcamSettingsSnap::enabled).boundTo(track(&CameraTrack::enabled)),
    field("position", &WebcamSettingsSnap::position).boundTo(track(&CameraTrack::position)),
    field("size", &WebcamSettingsSnap::size).boundTo(track(&CameraTrack::size)),
    field("roundness", &WebcamSettingsSnap::roundness).boundTo(track(&CameraTrack::roundness)),
    field("mirror", &WebcamSettingsSnap::mirror).boundTo(track(&CameraTrack::mirror)),
    field("backgroundRemoval", &WebcamSettingsSnap::backgroundRemoval).boundTo(track(&CameraTrack::backgroundRemoval)),
    field("borderWidth", &WebcamSettingsSnap::borderWidth).boundTo(track(&CameraTrack::borderWidth)),
    field("borderOpacity", &WebcamSettingsSnap::borderOpacity).boundTo(track(&CameraTrack::borderOpacity)),
    field("shadow", &WebcamSettingsSnap::shadow).boundTo(track(&CameraTrack::shadow)),
    field("opacity", &WebcamSettingsSnap::opacity).boundTo(track(&CameraTrack::opacity)),
    field("aspect", &WebcamSettingsSnap::aspect).boundTo(track(&CameraTrack::aspect)),
    field("borderColor", &WebcamSettingsSnap::borderColor).boundTo(track(&CameraTrack::borderColor)),
    field("borderBeamEnabled", &WebcamSettingsSnap::borderBeamEnabled).boundTo(track(&CameraTrack::borderBeamEnabled)),
    field("borderBeamSpeed", &WebcamSettingsSnap::borderBeamSpeed).boundTo(track(&CameraTrack::borderBeamSpeed)),
    field("borderBeamColor", &WebcamSettingsSnap::borderBeamColor).boundTo(track(&CameraTrack::borderBeamColor)),
    field("shadowRadius", &WebcamSettingsSnap::shadowRadius).boundTo(track(&CameraTrack::shadowRadius)),
    field("shadowOpacity", &WebcamSettingsSnap::shadowOpacity).boundTo(track(&CameraTrack::shadowOpacity)),
    field("shadowYOffset", &WebcamSettingsSnap::shadowYOffset).boundTo(track(&CameraTrack::shadowYOffset)),
    // Written only when the camera starts after the screen recording; a stored offset that is
    // negative or not a number reads as 0.
    field("startOffset", &WebcamSettingsSnap::startOffset)
        .boundTo(Custom<WebcamSettingsSnap, std::optional<double>, CameraTrack>{
            [](const CameraTrack& t) { return t.startOffset > 0 ? std::optional(t.startOffset) : std::nullopt; },
            [](const WebcamSettingsSnap& w, EditorState& s, std::size_t slot) {
                if (!w.startOffset)
                    return;
                const double offset = std::isnan(*w.startOffset) || *w.startOffset < 0 ? 0.0 : *w.startOffset;
                DocumentRestore::modify(s.cameras, [&](std::vector<CameraTrack>& tracks) { tracks[slot].startOffset = offset; });
            }}));

constexpr auto zoomFields = std::tuple(
    field("autoZoom", &ZoomSettingsSnap::autoZoom).boundTo(property(&EditorState::autoZoom)),
    field("zoomLevel", &ZoomSettingsSnap::zoomLevel).boundTo(property(&EditorState::zoomLevel)),
    field("zoomAnimated", &ZoomSettingsSnap::zoomAnimated).boundTo(property(&EditorState::zoomAnimated)),
    field("glideEnabled", &ZoomSettingsSnap::glideEnabled).boundTo(property(&EditorState::glideEnabled)),
    field("glideSpeed", &ZoomSettingsSnap::glideSpeed).boundTo(property(&EditorState::glideSpeed)));

constexpr auto audioFields = std::tuple(
    field("systemVolume", &AudioSettingsSnap::systemVolume).boundTo(property(&EditorState::systemAudioVolume)),
    field("micVolume", &AudioSettingsSnap::micVolume).boundTo(property(&EditorState::micVolume)),
    field("noiseReduction", &AudioSettingsSnap::noiseReduction).boundTo(property(&EditorState::noiseReduction)),
    field("autoAudioEnhance", &AudioSettingsSnap::autoAudioEnhance)
        .boundTo(appliedFirst(property(&EditorState::autoAudioEnhance))),
    field("volumeNormalization", &AudioSettingsSnap::volumeNormalization)
        .boundTo(property(&EditorState::volumeNormalization)),
    field("voiceClarity", &AudioSettingsSnap::voiceClarity).boundTo(property(&EditorState::voiceClarity)),
    field("micWasCapturedWithVoiceIsolation", &AudioSettingsSnap::micWasCapturedWithVoiceIsolation)
        .boundTo(property(&EditorState::micWasCapturedWithVoiceIsolation)),
    field("clickSoundEnabled", &AudioSettingsSnap::clickSoundEnabled).boundTo(property(&EditorState::clickSoundEnabled)),
    field("clickSoundID", &AudioSettingsSnap::clickSoundID).boundTo(property(&EditorState::clickSoundID)),
    field("clickSoundVolume", &AudioSettingsSnap::clickSoundVolume).boundTo(property(&EditorState::clickSoundVolume)),
    field("keyboardSoundEnabled", &AudioSettingsSnap::keyboardSoundEnabled)
        .boundTo(property(&EditorState::keyboardSoundEnabled)),
    // Kits of every age map onto the current three; the older key is read only without the newer.
    field("keyboardSoundKitID", &AudioSettingsSnap::keyboardSoundKitID)
        .boundTo(Custom<AudioSettingsSnap, std::optional<QString>, EditorState>{
            [](const EditorState& s) { return std::optional(s.keyboardSoundKitID()); },
            [](const AudioSettingsSnap& a, EditorState& s, std::size_t) {
                if (a.keyboardSoundKitID)
                    DocumentRestore::set(s.keyboardSoundKitID, normalizedKeyboardKitID(*a.keyboardSoundKitID));
                else if (a.keyboardSoundID)
                    DocumentRestore::set(s.keyboardSoundKitID, normalizedKeyboardKitID(*a.keyboardSoundID));
            }}),
    field("keyboardSoundID", &AudioSettingsSnap::keyboardSoundID),
    field("keyboardSoundVolume", &AudioSettingsSnap::keyboardSoundVolume)
        .boundTo(property(&EditorState::keyboardSoundVolume)),
    field("zoomSoundEnabled", &AudioSettingsSnap::zoomSoundEnabled).boundTo(property(&EditorState::zoomSoundEnabled)),
    field("zoomSoundID", &AudioSettingsSnap::zoomSoundID).boundTo(property(&EditorState::zoomSoundID)),
    field("zoomSoundVolume", &AudioSettingsSnap::zoomSoundVolume).boundTo(property(&EditorState::zoomSoundVolume)),
    field("keystrokeSoundEnabled", &AudioSettingsSnap::keystrokeSoundEnabled));

constexpr auto exportFields = std::tuple(
    field("format", &ExportSettingsSnap::format).boundTo(property(&EditorState::exportFormat)),
    field("quality", &ExportSettingsSnap::quality).boundTo(property(&EditorState::exportQuality)),
    field("aspectRatio", &ExportSettingsSnap::aspectRatio).boundTo(property(&EditorState::aspectRatio)));

constexpr auto deviceFrameFields = std::tuple(
    field("frame", &DeviceFrameSettingsSnap::frame).boundTo(property(&EditorState::deviceFrame)),
    field("showReflection", &DeviceFrameSettingsSnap::showReflection).boundTo(property(&EditorState::showReflection)));

// The table of each settings record that the model's accessors fill as a whole.
constexpr const auto& tableOf(const CanvasSettingsSnap*) { return canvasFields; }
constexpr const auto& tableOf(const BackgroundSettingsSnap*) { return backgroundFields; }
constexpr const auto& tableOf(const CursorSettingsSnap*) { return cursorFields; }
constexpr const auto& tableOf(const ZoomSettingsSnap*) { return zoomFields; }
constexpr const auto& tableOf(const AudioSettingsSnap*) { return audioFields; }
constexpr const auto& tableOf(const ExportSettingsSnap*) { return exportFields; }
constexpr const auto& tableOf(const DeviceFrameSettingsSnap*) { return deviceFrameFields; }

} // namespace

template <typename Record>
Record makeSettingsSnap(const EditorState& state)
{
    return capture<Record>(state, tableOf(static_cast<const Record*>(nullptr)));
}

template <typename Record>
void applySettingsSnap(const Record& record, EditorState& state)
{
    restore(record, tableOf(&record), state);
}

// A record's coding walks its table; its name heads its messages.
#define KELVARA_SETTINGS_CODING(Record, table)                                                       \
    Result<Json> Record::toJson() const { return fields::encode(*this, QStringLiteral(#Record), table); } \
    Result<Record> Record::fromJson(const Json& json)                                                \
    {                                                                                                 \
        return fields::decode<Record>(json, QStringLiteral(#Record), table);                          \
    }

// … and the model's accessors fill it, or its setters take it, as a whole.
#define KELVARA_SETTINGS_RECORD(Record, table)                                                       \
    KELVARA_SETTINGS_CODING(Record, table)                                                           \
    template Record makeSettingsSnap(const EditorState&);                                            \
    template void applySettingsSnap(const Record&, EditorState&);

KELVARA_SETTINGS_RECORD(CanvasSettingsSnap, canvasFields)
KELVARA_SETTINGS_RECORD(BackgroundSettingsSnap, backgroundFields)
KELVARA_SETTINGS_RECORD(CursorSettingsSnap, cursorFields)
KELVARA_SETTINGS_RECORD(ZoomSettingsSnap, zoomFields)
KELVARA_SETTINGS_RECORD(AudioSettingsSnap, audioFields)
KELVARA_SETTINGS_RECORD(ExportSettingsSnap, exportFields)
KELVARA_SETTINGS_RECORD(DeviceFrameSettingsSnap, deviceFrameFields)
KELVARA_SETTINGS_CODING(WebcamSettingsSnap, webcamFields)

#undef KELVARA_SETTINGS_RECORD
#undef KELVARA_SETTINGS_CODING

WebcamSettingsSnap makeWebcamSettingsSnap(const CameraTrack& track)
{
    return capture<WebcamSettingsSnap>(track, webcamFields);
}

void applyWebcamSettingsSnap(const WebcamSettingsSnap& snap, int slot, EditorState& state)
{
    if (slot < 0 || static_cast<std::size_t>(slot) >= state.cameras().size())
        return;
    restore(snap, webcamFields, state, static_cast<std::size_t>(slot));
}

} // namespace kelvara
