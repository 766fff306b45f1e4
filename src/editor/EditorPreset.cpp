#include "editor/EditorPreset.h"

#include "core/Identifiers.h"
#include "editor/EditorState.h"

#include <cmath>
#include <string_view>
#include <variant>

namespace kelvara {

namespace {

using Field = std::variant<double EditorPreset::*, bool EditorPreset::*, QString EditorPreset::*,
                           CodableColor EditorPreset::*, CameraTransform EditorPreset::*>;

struct FieldEntry {
    std::string_view key;
    Field member;
};

// The stored keys after "id" and "name", in field order.
const std::vector<FieldEntry>& fields()
{
    using P = EditorPreset;
    static const std::vector<FieldEntry> table{
        {"padding", &P::padding},
        {"cornerRadius", &P::cornerRadius},
        {"shadowRadius", &P::shadowRadius},
        {"shadowOpacity", &P::shadowOpacity},
        {"insetPadding", &P::insetPadding},
        {"aspectRatio", &P::aspectRatio},
        {"backgroundType", &P::backgroundType},
        {"wallpaperPreset", &P::wallpaperPreset},
        {"backgroundBlur", &P::backgroundBlur},
        {"solidColor", &P::solidColor},
        {"gradientColor1", &P::gradientColor1},
        {"gradientColor2", &P::gradientColor2},
        {"backgroundStyle", &P::backgroundStyle},
        {"cursorEnabled", &P::cursorEnabled},
        {"cursorSize", &P::cursorSize},
        {"cursorSmoothing", &P::cursorSmoothing},
        {"cursorHighlight", &P::cursorHighlight},
        {"cursorHighlightColor", &P::cursorHighlightColor},
        {"clickAnimation", &P::clickAnimation},
        {"cursorPressEffect", &P::cursorPressEffect},
        {"autoHideCursor", &P::autoHideCursor},
        {"autoZoom", &P::autoZoom},
        {"zoomLevel", &P::zoomLevel},
        {"zoomAnimated", &P::zoomAnimated},
        {"glideEnabled", &P::glideEnabled},
        {"glideSpeed", &P::glideSpeed},
        {"deviceFrame", &P::deviceFrame},
        {"showReflection", &P::showReflection},
        {"speed", &P::speed},
        {"cameraTransform", &P::cameraTransform},
        {"systemAudioVolume", &P::systemAudioVolume},
        {"micVolume", &P::micVolume},
        {"autoAudioEnhance", &P::autoAudioEnhance},
        {"noiseReduction", &P::noiseReduction},
        {"volumeNormalization", &P::volumeNormalization},
        {"voiceClarity", &P::voiceClarity},
        {"clickSoundEnabled", &P::clickSoundEnabled},
        {"clickSoundID", &P::clickSoundID},
        {"clickSoundVolume", &P::clickSoundVolume},
        {"keyboardSoundEnabled", &P::keyboardSoundEnabled},
        {"keyboardSoundKitID", &P::keyboardSoundKitID},
        {"keyboardSoundVolume", &P::keyboardSoundVolume},
        {"zoomSoundEnabled", &P::zoomSoundEnabled},
        {"zoomSoundID", &P::zoomSoundID},
        {"zoomSoundVolume", &P::zoomSoundVolume},
        {"webcamEnabled", &P::webcamEnabled},
        {"webcamPosition", &P::webcamPosition},
        {"webcamSize", &P::webcamSize},
        {"webcamRoundness", &P::webcamRoundness},
        {"webcamAspect", &P::webcamAspect},
        {"webcamMirror", &P::webcamMirror},
        {"webcamBackgroundRemoval", &P::webcamBackgroundRemoval},
        {"webcamOpacity", &P::webcamOpacity},
        {"webcamBorderWidth", &P::webcamBorderWidth},
        {"webcamBorderOpacity", &P::webcamBorderOpacity},
        {"webcamBorderColor", &P::webcamBorderColor},
        {"webcamBorderBeamEnabled", &P::webcamBorderBeamEnabled},
        {"webcamBorderBeamSpeed", &P::webcamBorderBeamSpeed},
        {"webcamBorderBeamColor", &P::webcamBorderBeamColor},
        {"webcamShadow", &P::webcamShadow},
        {"webcamShadowRadius", &P::webcamShadowRadius},
        {"webcamShadowOpacity", &P::webcamShadowOpacity},
        {"webcamShadowYOffset", &P::webcamShadowYOffset},
    };
    return table;
}

bool finite(const CodableColor& c)
{
    return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a);
}

bool finite(const CameraTransform& t)
{
    return std::isfinite(t.rotationX) && std::isfinite(t.rotationY) && std::isfinite(t.rotationZ) &&
           std::isfinite(t.scale) && std::isfinite(t.translateX) && std::isfinite(t.translateY) &&
           std::isfinite(t.perspectiveDistance);
}

EditorPreset withName(const QString& name)
{
    EditorPreset preset = EditorPreset::defaultPreset();
    preset.id = newUuid();
    preset.name = name;
    return preset;
}

} // namespace

const EditorPreset& EditorPreset::defaultPreset()
{
    static const EditorPreset preset = [] {
        EditorPreset p;
        p.id = newUuid();
        return p;
    }();
    return preset;
}

const std::vector<EditorPreset>& EditorPreset::builtInPresets()
{
    static const std::vector<EditorPreset> presets = [] {
        std::vector<EditorPreset> list;
        list.push_back(withName(QStringLiteral("Default")));

        EditorPreset presentation = withName(QStringLiteral("Presentation"));
        presentation.padding = 0.12;
        presentation.cornerRadius = 16;
        presentation.shadowRadius = 30;
        presentation.shadowOpacity = 0.6;
        presentation.wallpaperPreset = QStringLiteral("Radiance");
        presentation.cursorHighlight = true;
        presentation.clickAnimation = true;
        presentation.zoomLevel = 2.5;
        presentation.glideEnabled = true;
        presentation.deviceFrame = QStringLiteral("MacBook Pro 16");
        presentation.showReflection = true;
        list.push_back(presentation);

        EditorPreset social = withName(QStringLiteral("Social Media"));
        social.padding = 0.06;
        social.cornerRadius = 20;
        social.shadowRadius = 15;
        social.shadowOpacity = 0.4;
        social.wallpaperPreset = QStringLiteral("Ocean");
        social.cursorSize = 2.5;
        social.clickAnimation = true;
        social.zoomLevel = 3;
        list.push_back(social);

        EditorPreset clean = withName(QStringLiteral("Clean"));
        clean.padding = 0;
        clean.cornerRadius = 0;
        clean.shadowRadius = 0;
        clean.shadowOpacity = 0;
        clean.backgroundType = QStringLiteral("Color");
        clean.solidColor = CodableColor{0.08, 0.08, 0.1, 1};
        clean.cursorSize = 2;
        clean.cursorPressEffect = false;
        clean.autoZoom = false;
        list.push_back(clean);

        EditorPreset showcase = withName(QStringLiteral("Device Showcase"));
        showcase.padding = 0.1;
        showcase.cornerRadius = 0;
        showcase.shadowRadius = 25;
        showcase.shadowOpacity = 0.5;
        showcase.wallpaperPreset = QStringLiteral("Sunset");
        showcase.cursorSize = 2.5;
        showcase.cursorHighlight = true;
        showcase.clickAnimation = true;
        showcase.deviceFrame = QStringLiteral("MacBook Pro 13");
        showcase.showReflection = true;
        list.push_back(showcase);
        return list;
    }();
    return presets;
}

EditorPreset EditorPreset::fromEditorState(const EditorState& s, const QString& name)
{
    EditorPreset p;
    p.id = newUuid();
    p.name = name;
    p.padding = s.padding();
    p.cornerRadius = s.cornerRadius();
    p.shadowRadius = s.shadowRadius();
    p.shadowOpacity = s.shadowOpacity();
    p.insetPadding = s.insetPadding();
    p.aspectRatio = toRawString(s.aspectRatio());
    p.backgroundType = toRawString(s.backgroundType());
    p.wallpaperPreset = toRawString(s.wallpaperPreset());
    p.backgroundBlur = s.backgroundBlur();
    p.solidColor = CodableColor::fromColor(s.solidColor());
    p.gradientColor1 = CodableColor::fromColor(s.gradientColor1());
    p.gradientColor2 = CodableColor::fromColor(s.gradientColor2());
    p.backgroundStyle = toRawString(s.backgroundStyle());
    p.cursorEnabled = s.cursorEnabled();
    p.cursorSize = s.cursorSize();
    p.cursorSmoothing = s.cursorSmoothing();
    p.cursorHighlight = s.cursorHighlight();
    p.cursorHighlightColor = CodableColor::fromColor(s.cursorHighlightColor());
    p.clickAnimation = s.clickAnimation();
    p.cursorPressEffect = s.cursorPressEffect();
    p.autoHideCursor = s.autoHideCursor();
    p.autoZoom = s.autoZoom();
    p.zoomLevel = s.zoomLevel();
    p.zoomAnimated = s.zoomAnimated();
    p.glideEnabled = s.glideEnabled();
    p.glideSpeed = s.glideSpeed();
    p.deviceFrame = toRawString(s.deviceFrame());
    p.showReflection = s.showReflection();
    p.speed = s.speed();
    p.cameraTransform = s.cameraTransform();
    p.systemAudioVolume = s.systemAudioVolume();
    p.micVolume = s.micVolume();
    p.autoAudioEnhance = s.autoAudioEnhance();
    p.noiseReduction = s.noiseReduction();
    p.volumeNormalization = s.volumeNormalization();
    p.voiceClarity = s.voiceClarity();
    p.clickSoundEnabled = s.clickSoundEnabled();
    p.clickSoundID = s.clickSoundID();
    p.clickSoundVolume = s.clickSoundVolume();
    p.keyboardSoundEnabled = s.keyboardSoundEnabled();
    p.keyboardSoundKitID = s.keyboardSoundKitID();
    p.keyboardSoundVolume = s.keyboardSoundVolume();
    p.zoomSoundEnabled = s.zoomSoundEnabled();
    p.zoomSoundID = s.zoomSoundID();
    p.zoomSoundVolume = s.zoomSoundVolume();
    const CameraTrack& webcam = s.cameras()[0];
    p.webcamEnabled = webcam.enabled;
    p.webcamPosition = toRawString(webcam.position);
    p.webcamSize = webcam.size;
    p.webcamRoundness = webcam.roundness;
    p.webcamAspect = toRawString(webcam.aspect);
    p.webcamMirror = webcam.mirror;
    p.webcamBackgroundRemoval = webcam.backgroundRemoval;
    p.webcamOpacity = webcam.opacity;
    p.webcamBorderWidth = webcam.borderWidth;
    p.webcamBorderOpacity = webcam.borderOpacity;
    p.webcamBorderColor = CodableColor::fromColor(webcam.borderColor);
    p.webcamBorderBeamEnabled = webcam.borderBeamEnabled;
    p.webcamBorderBeamSpeed = webcam.borderBeamSpeed;
    p.webcamBorderBeamColor = CodableColor::fromColor(webcam.borderBeamColor);
    p.webcamShadow = webcam.shadow;
    p.webcamShadowRadius = webcam.shadowRadius;
    p.webcamShadowOpacity = webcam.shadowOpacity;
    p.webcamShadowYOffset = webcam.shadowYOffset;
    return p;
}

Result<Json> EditorPreset::toJson() const
{
    JsonWriter writer(QStringLiteral("EditorPreset"));
    writer.uuid("id", id);
    writer.string("name", name);
    for (const auto& entry : fields()) {
        std::visit(
            [&](auto member) {
                using T = std::remove_cvref_t<decltype(this->*member)>;
                const auto& value = this->*member;
                if constexpr (std::is_same_v<T, double>)
                    writer.number(entry.key, value);
                else if constexpr (std::is_same_v<T, bool>)
                    writer.boolean(entry.key, value);
                else if constexpr (std::is_same_v<T, QString>)
                    writer.string(entry.key, value);
                else
                    writer.nested(entry.key, value.toJson());
            },
            entry.member);
    }
    return writer.finish();
}

Result<EditorPreset> EditorPreset::fromJson(const Json& json)
{
    if (!json.is_object())
        return Error(QStringLiteral("EditorPreset: not an object"));
    const auto name = json.find("name");
    if (name == json.end() || !name->is_string())
        return Error(QStringLiteral("EditorPreset.name: missing"));

    EditorPreset preset = defaultPreset();
    preset.name = QString::fromStdString(name->get<std::string>());
    preset.id = newUuid();
    if (const auto id = json.find("id"); id != json.end() && id->is_string()) {
        if (auto parsed = parseUuid(QString::fromStdString(id->get<std::string>())))
            preset.id = *parsed;
    }
    for (const auto& entry : fields()) {
        const auto found = json.find(std::string(entry.key));
        if (found == json.end() || found->is_null())
            continue;
        const Json& value = *found;
        std::visit(
            [&](auto member) {
                using T = std::remove_cvref_t<decltype(preset.*member)>;
                if constexpr (std::is_same_v<T, double>) {
                    if (value.is_number() && std::isfinite(value.get<double>()))
                        preset.*member = value.get<double>();
                } else if constexpr (std::is_same_v<T, bool>) {
                    if (value.is_boolean())
                        preset.*member = value.get<bool>();
                } else if constexpr (std::is_same_v<T, QString>) {
                    if (value.is_string())
                        preset.*member = QString::fromStdString(value.get<std::string>());
                } else {
                    auto decoded = T::fromJson(value);
                    if (decoded && finite(*decoded))
                        preset.*member = *decoded;
                }
            },
            entry.member);
    }
    return preset;
}

void EditorState::applyPreset(const EditorPreset& preset)
{
    padding = preset.padding;
    cornerRadius = preset.cornerRadius;
    shadowRadius = preset.shadowRadius;
    shadowOpacity = preset.shadowOpacity;
    insetPadding = preset.insetPadding;
    if (auto value = fromRaw<AspectRatio>(preset.aspectRatio))
        aspectRatio = *value;
    backgroundType = fromRaw<BackgroundType>(preset.backgroundType).value_or(BackgroundType::wallpaper);
    wallpaperPreset = fromRaw<WallpaperPreset>(preset.wallpaperPreset).value_or(WallpaperPreset::macOS);
    backgroundBlur = preset.backgroundBlur;
    solidColor = preset.solidColor.color();
    gradientColor1 = preset.gradientColor1.color();
    gradientColor2 = preset.gradientColor2.color();
    if (auto value = fromRaw<BackgroundStyle>(preset.backgroundStyle))
        backgroundStyle = *value;
    systemWallpaperURL = std::nullopt;
    if (backgroundType() != BackgroundType::image)
        backgroundImageURL = std::nullopt;
    cursorEnabled = preset.cursorEnabled;
    cursorSize = preset.cursorSize;
    cursorSmoothing = preset.cursorSmoothing;
    cursorHighlight = preset.cursorHighlight;
    cursorHighlightColor = preset.cursorHighlightColor.color();
    clickAnimation = preset.clickAnimation;
    cursorPressEffect = preset.cursorPressEffect;
    autoHideCursor = preset.autoHideCursor;
    autoZoom = preset.autoZoom;
    zoomLevel = preset.zoomLevel;
    zoomAnimated = preset.zoomAnimated;
    glideEnabled = preset.glideEnabled;
    glideSpeed = preset.glideSpeed;
    deviceFrame = fromRaw<DeviceFrame>(preset.deviceFrame).value_or(DeviceFrame::none);
    showReflection = preset.showReflection;
    speed = preset.speed;
    cameraTransform = preset.cameraTransform;
    systemAudioVolume = preset.systemAudioVolume;
    micVolume = preset.micVolume;
    autoAudioEnhance = preset.autoAudioEnhance;
    noiseReduction = preset.noiseReduction;
    volumeNormalization = preset.volumeNormalization;
    voiceClarity = preset.voiceClarity;
    clickSoundEnabled = preset.clickSoundEnabled;
    clickSoundID = preset.clickSoundID;
    clickSoundVolume = preset.clickSoundVolume;
    keyboardSoundEnabled = preset.keyboardSoundEnabled;
    keyboardSoundKitID = preset.keyboardSoundKitID;
    keyboardSoundVolume = preset.keyboardSoundVolume;
    zoomSoundEnabled = preset.zoomSoundEnabled;
    zoomSoundID = preset.zoomSoundID;
    zoomSoundVolume = preset.zoomSoundVolume;

    setWebcamEnabled(preset.webcamEnabled);
    if (auto value = fromRaw<WebcamPosition>(preset.webcamPosition))
        setWebcamPosition(*value);
    setWebcamSize(preset.webcamSize);
    setWebcamRoundness(preset.webcamRoundness);
    if (auto value = fromRaw<WebcamAspect>(preset.webcamAspect))
        setWebcamAspect(*value);
    setWebcamMirror(preset.webcamMirror);
    setWebcamBackgroundRemoval(preset.webcamBackgroundRemoval);
    setWebcamOpacity(preset.webcamOpacity);
    setWebcamBorderWidth(preset.webcamBorderWidth);
    setWebcamBorderOpacity(preset.webcamBorderOpacity);
    setWebcamBorderColor(preset.webcamBorderColor.color());
    setWebcamBorderBeamEnabled(preset.webcamBorderBeamEnabled);
    setWebcamBorderBeamSpeed(preset.webcamBorderBeamSpeed);
    setWebcamBorderBeamColor(preset.webcamBorderBeamColor.color());
    setWebcamShadow(preset.webcamShadow);
    setWebcamShadowRadius(preset.webcamShadowRadius);
    setWebcamShadowOpacity(preset.webcamShadowOpacity);
    setWebcamShadowYOffset(preset.webcamShadowYOffset);
}

} // namespace kelvara
