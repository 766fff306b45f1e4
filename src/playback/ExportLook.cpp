#include "playback/ExportLook.h"

#include "editor/EditorLook.h"
#include "playback/ExportConfigBuilder.h"

#include <array>
#include <tuple>

namespace kelvara {

namespace {

using Carry = void (*)(const EditorState&, ExportConfig&);

std::array<double, 3> rgb(const QColor& colour, std::array<double, 3> fallback)
{
    return deviceRGBComponents(colour, fallback);
}

// The background depends on several look fields at once; each of their rows sets all of it.
void carryBackground(const EditorState& s, ExportConfig& c)
{
    c.padding = s.padding();
    c.background = exportBackgroundStyle(s);
    c.backgroundImageURL = s.backgroundType() == BackgroundType::wallpaper && s.systemWallpaperURL()
                               ? s.systemWallpaperURL()
                               : s.backgroundImageURL();
    c.backgroundImageFallback = c.background == BackgroundStyle::customImage
                                    ? std::optional(backgroundStyleFromWallpaper(s.wallpaperPreset()))
                                    : std::nullopt;
    c.backgroundSolidColor.reset();
    c.backgroundGradientStart.reset();
    c.backgroundGradientEnd.reset();
    if (s.backgroundType() == BackgroundType::color) {
        c.backgroundSolidColor = rgb(s.solidColor(), {0.1, 0.1, 0.15});
    } else if (s.backgroundType() == BackgroundType::gradient) {
        c.backgroundGradientStart = rgb(s.gradientColor1(), {0.15, 0.15, 0.25});
        c.backgroundGradientEnd = rgb(s.gradientColor2(), {0.35, 0.25, 0.55});
    }
}

void carryHighlightColour(const EditorState& s, ExportConfig& c)
{
    const auto highlight = deviceRGBAComponents(s.cursorHighlightColor(), {1, 1, 0, 1});
    c.clickHighlightR = highlight[0];
    c.clickHighlightG = highlight[1];
    c.clickHighlightB = highlight[2];
    c.clickHighlightA = highlight[3];
}

// The microphone's level and its cleaned file follow the clean-up switches together.
void carryMicrophone(const EditorState& s, ExportConfig& c)
{
    c.microphoneVolume = exportMicrophoneVolume(s);
    c.preRenderedMicURL = cachedEnhancedMicURL(s);
}

constexpr std::string_view soundEffectsWhy = "made into the sound-effect events that travel in `sfxEvents`";

using R = ExportLookReach;

// clang-format off
constexpr std::array rows{
    ExportLookRow{"padding", R::frame, carryBackground, {}},
    ExportLookRow{"cornerRadius", R::frame, +[](const EditorState& s, ExportConfig& c) { c.cornerRadius = s.cornerRadius(); }, {}},
    ExportLookRow{"shadowRadius", R::frame, +[](const EditorState& s, ExportConfig& c) { c.shadowRadius = s.shadowRadius(); }, {}},
    ExportLookRow{"shadowOpacity", R::frame, +[](const EditorState& s, ExportConfig& c) { c.shadowOpacity = s.shadowOpacity(); }, {}},
    ExportLookRow{"insetPadding", R::frame, +[](const EditorState& s, ExportConfig& c) { c.insetPadding = s.insetPadding(); }, {}},
    ExportLookRow{"aspectRatio", R::frame, +[](const EditorState& s, ExportConfig& c) { c.aspectRatio = s.aspectRatio(); }, {}},
    ExportLookRow{"backgroundType", R::frame, carryBackground, {}},
    ExportLookRow{"wallpaperPreset", R::frame, carryBackground, {}},
    ExportLookRow{"backgroundBlur", R::frame, +[](const EditorState& s, ExportConfig& c) { c.backgroundBlur = s.backgroundBlur(); }, {}},
    ExportLookRow{"solidColor", R::frame, carryBackground, {}},
    ExportLookRow{"gradientColor1", R::frame, carryBackground, {}},
    ExportLookRow{"gradientColor2", R::frame, carryBackground, {}},
    ExportLookRow{"backgroundStyle", R::notDrawn, nullptr,
                  "the background type, with its preset, colours or picture, chooses what is drawn; this older "
                  "choice is only kept in presets, and the editor's preview does not draw it either"},
    ExportLookRow{"cursorEnabled", R::frame, +[](const EditorState& s, ExportConfig& c) { c.cursorEnabled = s.cursorEnabled(); }, {}},
    ExportLookRow{"cursorSize", R::frame, +[](const EditorState& s, ExportConfig& c) { c.cursorScale = s.cursorSize(); }, {}},
    ExportLookRow{"cursorSmoothing", R::frame, +[](const EditorState& s, ExportConfig& c) { c.cursorSmoothing = s.cursorSmoothing(); }, {}},
    ExportLookRow{"cursorHighlight", R::frame, +[](const EditorState& s, ExportConfig& c) { c.clickHighlightEnabled = s.cursorHighlight(); }, {}},
    ExportLookRow{"cursorHighlightColor", R::frame, carryHighlightColour, {}},
    ExportLookRow{"clickAnimation", R::frame, +[](const EditorState& s, ExportConfig& c) { c.clickAnimation = s.clickAnimation(); }, {}},
    ExportLookRow{"cursorPressEffect", R::frame, +[](const EditorState& s, ExportConfig& c) { c.cursorPressEffect = s.cursorPressEffect(); }, {}},
    ExportLookRow{"autoHideCursor", R::frame, +[](const EditorState& s, ExportConfig& c) { c.autoHideCursor = s.autoHideCursor(); }, {}},
    ExportLookRow{"autoZoom", R::job, nullptr, "the export job takes the zoom regions only while it is on"},
    ExportLookRow{"zoomLevel", R::job, nullptr,
                  "the level a new zoom region starts with: every region carries its own level into the job's regions"},
    ExportLookRow{"zoomAnimated", R::frame, +[](const EditorState& s, ExportConfig& c) { c.zoomAnimated = s.zoomAnimated(); }, {}},
    ExportLookRow{"glideEnabled", R::frame, +[](const EditorState& s, ExportConfig& c) { c.glideEnabled = s.glideEnabled(); }, {}},
    ExportLookRow{"glideSpeed", R::frame, +[](const EditorState& s, ExportConfig& c) { c.glideSpeed = s.glideSpeed(); }, {}},
    ExportLookRow{"deviceFrame", R::frame, +[](const EditorState& s, ExportConfig& c) { c.deviceFrame = s.deviceFrame(); }, {}},
    ExportLookRow{"showReflection", R::frame, +[](const EditorState& s, ExportConfig& c) { c.showReflection = s.showReflection(); }, {}},
    ExportLookRow{"speed", R::frame, +[](const EditorState& s, ExportConfig& c) { c.speed = s.speed(); }, {}},
    ExportLookRow{"cameraTransform", R::frame, +[](const EditorState& s, ExportConfig& c) { c.cameraTransform = s.cameraTransform(); }, {}},
    ExportLookRow{"systemAudioVolume", R::sound, +[](const EditorState& s, ExportConfig& c) {
                      c.systemAudioVolume = anyAudioTrackSoloed(s.audioTracks()) ? 0.0 : s.systemAudioVolume(); }, {}},
    ExportLookRow{"micVolume", R::sound, carryMicrophone, {}},
    ExportLookRow{"autoAudioEnhance", R::sound, carryMicrophone, {}},
    ExportLookRow{"noiseReduction", R::sound, carryMicrophone, {}},
    ExportLookRow{"volumeNormalization", R::sound, carryMicrophone, {}},
    ExportLookRow{"voiceClarity", R::sound, carryMicrophone, {}},
    ExportLookRow{"clickSoundEnabled", R::job, nullptr, soundEffectsWhy},
    ExportLookRow{"clickSoundID", R::job, nullptr, soundEffectsWhy},
    ExportLookRow{"clickSoundVolume", R::job, nullptr, soundEffectsWhy},
    ExportLookRow{"keyboardSoundEnabled", R::job, nullptr, soundEffectsWhy},
    ExportLookRow{"keyboardSoundKitID", R::job, nullptr, soundEffectsWhy},
    ExportLookRow{"keyboardSoundVolume", R::job, nullptr, soundEffectsWhy},
    ExportLookRow{"zoomSoundEnabled", R::job, nullptr, soundEffectsWhy},
    ExportLookRow{"zoomSoundID", R::job, nullptr, soundEffectsWhy},
    ExportLookRow{"zoomSoundVolume", R::job, nullptr, soundEffectsWhy},
    ExportLookRow{"webcamEnabled", R::frame, +[](const EditorState& s, ExportConfig& c) { c.webcamEnabled = s.webcamEnabled(); }, {}},
    ExportLookRow{"webcamPosition", R::frame, +[](const EditorState& s, ExportConfig& c) { c.webcamPosition = toRawString(s.webcamPosition()); }, {}},
    ExportLookRow{"webcamSize", R::frame, +[](const EditorState& s, ExportConfig& c) { c.webcamSize = s.webcamSize(); }, {}},
    ExportLookRow{"webcamRoundness", R::frame, +[](const EditorState& s, ExportConfig& c) { c.webcamRoundness = s.webcamRoundness(); }, {}},
    ExportLookRow{"webcamAspect", R::frame, +[](const EditorState& s, ExportConfig& c) { c.webcamAspect = toRawString(s.webcamAspect()); }, {}},
    ExportLookRow{"webcamMirror", R::frame, +[](const EditorState& s, ExportConfig& c) { c.webcamMirror = s.webcamMirror(); }, {}},
    ExportLookRow{"webcamBackgroundRemoval", R::frame, +[](const EditorState& s, ExportConfig& c) { c.webcamBackgroundRemoval = s.webcamBackgroundRemoval(); }, {}},
    ExportLookRow{"webcamOpacity", R::frame, +[](const EditorState& s, ExportConfig& c) { c.webcamOpacity = s.webcamOpacity(); }, {}},
    ExportLookRow{"webcamBorderWidth", R::frame, +[](const EditorState& s, ExportConfig& c) { c.webcamBorderWidth = s.webcamBorderWidth(); }, {}},
    ExportLookRow{"webcamBorderOpacity", R::frame, +[](const EditorState& s, ExportConfig& c) { c.webcamBorderOpacity = s.webcamBorderOpacity(); }, {}},
    ExportLookRow{"webcamBorderColor", R::frame, +[](const EditorState& s, ExportConfig& c) {
                      const auto v = rgb(s.webcamBorderColor(), {1, 1, 1});
                      c.webcamBorderColorR = v[0]; c.webcamBorderColorG = v[1]; c.webcamBorderColorB = v[2]; }, {}},
    ExportLookRow{"webcamBorderBeamEnabled", R::frame, +[](const EditorState& s, ExportConfig& c) { c.webcamBorderBeamEnabled = s.webcamBorderBeamEnabled(); }, {}},
    ExportLookRow{"webcamBorderBeamSpeed", R::frame, +[](const EditorState& s, ExportConfig& c) { c.webcamBorderBeamSpeed = s.webcamBorderBeamSpeed(); }, {}},
    ExportLookRow{"webcamBorderBeamColor", R::frame, +[](const EditorState& s, ExportConfig& c) {
                      const auto v = rgb(s.webcamBorderBeamColor(), {0.4, 0.7, 1.0});
                      c.webcamBorderBeamColorR = v[0]; c.webcamBorderBeamColorG = v[1]; c.webcamBorderBeamColorB = v[2]; }, {}},
    ExportLookRow{"webcamShadow", R::frame, +[](const EditorState& s, ExportConfig& c) { c.webcamShadow = s.webcamShadow(); }, {}},
    ExportLookRow{"webcamShadowRadius", R::frame, +[](const EditorState& s, ExportConfig& c) { c.webcamShadowRadius = s.webcamShadowRadius(); }, {}},
    ExportLookRow{"webcamShadowOpacity", R::frame, +[](const EditorState& s, ExportConfig& c) { c.webcamShadowOpacity = s.webcamShadowOpacity(); }, {}},
    ExportLookRow{"webcamShadowYOffset", R::frame, +[](const EditorState& s, ExportConfig& c) { c.webcamShadowYOffset = s.webcamShadowYOffset(); }, {}},
};
// clang-format on

constexpr bool rowsFollowTheLook()
{
    if (rows.size() != std::tuple_size_v<std::remove_const_t<decltype(editorLookFields)>>)
        return false;
    std::size_t i = 0;
    bool same = true;
    std::apply([&](const auto&... field) { ((same = same && field.key == rows[i++].key), ...); }, editorLookFields);
    return same;
}
static_assert(rowsFollowTheLook(), "every field of the editor look has its row, in the look's order");

} // namespace

std::span<const ExportLookRow> exportLookRows()
{
    return rows;
}

void carryEditorLook(const EditorState& state, ExportConfig& config)
{
    for (const ExportLookRow& row : rows)
        if (row.carry)
            row.carry(state, config);
}

} // namespace kelvara
