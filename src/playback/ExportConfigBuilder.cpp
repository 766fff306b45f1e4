#include "playback/ExportConfigBuilder.h"

#include "playback/EnhancedMicCache.h"
#include "playback/ExportLook.h"
#include "playback/PreviewComposition.h"

#include <cmath>

namespace kelvara {

namespace {

constexpr std::array<double, 3> white{1, 1, 1};
constexpr std::array<double, 3> beamBlue{0.4, 0.7, 1.0};

// The canvas fractions of the nine anchors: columns left, centre, right; rows top, centre, bottom.
std::pair<double, double> anchorFraction(OverlayPosition position, double customX, double customY)
{
    constexpr double columns[] = {0.15, 0.5, 0.85};
    constexpr double rows[] = {0.12, 0.5, 0.88};
    if (position == OverlayPosition::custom)
        return {customX, customY};
    const int anchor = static_cast<int>(position);
    return {columns[anchor % 3], rows[anchor / 3]};
}

template <typename Payload>
void setAnimation(ExportOverlayItem& out, const Payload& payload)
{
    out.animationInType = toRawString(payload.animationIn);
    out.animationOutType = toRawString(payload.animationOut);
    out.animationDuration = payload.animationDuration;
}

CameraExportConfig cameraExportConfig(const CameraTrack& track)
{
    CameraExportConfig out;
    out.position = toRawString(track.position);
    out.size = track.size;
    out.roundness = track.roundness;
    out.aspect = toRawString(track.aspect);
    out.mirror = track.mirror;
    out.backgroundRemoval = track.backgroundRemoval;
    out.opacity = track.opacity;
    out.borderWidth = track.borderWidth;
    out.borderOpacity = track.borderOpacity;
    const auto border = deviceRGBComponents(track.borderColor, white);
    out.borderColorR = border[0];
    out.borderColorG = border[1];
    out.borderColorB = border[2];
    out.borderBeamEnabled = track.borderBeamEnabled;
    out.borderBeamSpeed = track.borderBeamSpeed;
    const auto beam = deviceRGBComponents(track.borderBeamColor, beamBlue);
    out.borderBeamColorR = beam[0];
    out.borderBeamColorG = beam[1];
    out.borderBeamColorB = beam[2];
    out.shadow = track.shadow;
    out.shadowRadius = track.shadowRadius;
    out.shadowOpacity = track.shadowOpacity;
    out.shadowYOffset = track.shadowYOffset;
    out.fullscreenRegions = track.fullscreenRegions;
    out.startOffset = track.startOffset;
    return out;
}

} // namespace

std::array<double, 4> deviceRGBAComponents(const QColor& color, std::array<double, 4> fallback)
{
    if (!color.isValid())
        return fallback;
    const QColor rgb = color.toRgb();
    return {rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()};
}

std::array<double, 3> deviceRGBComponents(const QColor& color, std::array<double, 3> fallback)
{
    const auto rgba = deviceRGBAComponents(color, {fallback[0], fallback[1], fallback[2], 1});
    return {rgba[0], rgba[1], rgba[2]};
}

BackgroundStyle exportBackgroundStyle(const EditorState& state)
{
    if (!(state.padding() > 0))
        return BackgroundStyle::none;
    switch (state.backgroundType()) {
    case BackgroundType::wallpaper:
        return state.systemWallpaperURL() ? BackgroundStyle::customImage : backgroundStyleFromWallpaper(state.wallpaperPreset());
    case BackgroundType::gradient:
        return backgroundStyleFromWallpaper(state.wallpaperPreset());
    case BackgroundType::color:
        return BackgroundStyle::darkGradient;
    case BackgroundType::image:
        return state.backgroundImageURL() ? BackgroundStyle::customImage : BackgroundStyle::darkGradient;
    }
    return BackgroundStyle::darkGradient;
}

double exportMicrophoneVolume(const EditorState& state)
{
    if (anyAudioTrackSoloed(state.audioTracks()))
        return 0;
    return state.volumeNormalization() ? state.micVolume() * double(state.micLoudnessGain()) : state.micVolume();
}

std::optional<EnhanceCacheKey> exportMicrophoneCacheKey(const EditorState& state)
{
    const auto settings = enhanceSettings(state);
    const auto& clips = state.videoClips();
    const auto micTrack = state.sourceMicrophoneTrackIndex();
    if (clips.empty() || !micTrack || !producesEnhancedFile(settings))
        return std::nullopt;
    // The export puts the cleaned file in place of the recording's microphone in every clip of
    // the recording, however the clips are laid out.
    const auto& recording = state.recordingURL();
    const QUrl source = recording && !recording->isEmpty() ? *recording : clips.front().sourceURL;
    return EnhanceCacheKey{source, *micTrack, settings};
}

std::optional<QUrl> cachedEnhancedMicURL(const EditorState& state)
{
    const auto key = exportMicrophoneCacheKey(state);
    if (!key)
        return std::nullopt;
    const auto file = cachedEnhancedMicFile(state, *key);
    if (!file)
        return std::nullopt;
    return QUrl::fromLocalFile(*file);
}

std::vector<ExportAudioTrack> makeAdditionalExportAudioTracks(const EditorState& state)
{
    std::vector<ExportAudioTrack> tracks;
    const auto& added = state.audioTracks();
    for (const auto& track : added)
        tracks.push_back(ExportAudioTrack{track.url, track.startTime, mixVolume(track, added), 0, std::nullopt, 0, 0});

    for (const auto& item : state.timelineItems()) {
        if (!item || !item->isVisible())
            continue;
        const AudioClipData* clip = item->type() == TimelineItemType::audioClip && item->audioClip() ? &*item->audioClip() : nullptr;
        // A video overlay's own sound plays from its movie's start, at the item's volume.
        const VideoOverlayData* video =
            item->type() == TimelineItemType::videoOverlay && item->videoOverlay() ? &*item->videoOverlay() : nullptr;
        if (!clip && !video)
            continue;
        const bool muted = clip ? clip->isMuted : video->isMuted;
        const double volume = clip ? clip->volume : video->volume;
        if (muted || !(volume > 0))
            continue;
        const double start = state.sourceTimeFromEdited(item->startTime());
        const double end = state.sourceTimeFromEdited(item->startTime() + item->duration());
        const double span = end - start;
        if (!(span > 0.01))
            continue;
        if (clip)
            tracks.push_back(ExportAudioTrack{clip->url, start, volume, clip->trimStart, span, clip->fadeInDuration,
                                              clip->fadeOutDuration});
        else
            tracks.push_back(ExportAudioTrack{video->url, start, volume, 0, span, 0, 0});
    }
    return tracks;
}

std::optional<CameraExportConfig> makeSecondCameraExportConfig(const EditorState& state)
{
    const auto& cameras = state.cameras();
    if (cameras.size() < 2 || !cameras[1].enabled || !cameras[1].url)
        return std::nullopt;
    return cameraExportConfig(cameras[1]);
}

ExportOverlayItem makeExportOverlayItem(const TimelineItem& item)
{
    ExportOverlayItem out;
    out.type = toRawString(item.type());
    out.startTime = item.startTime();
    out.duration = item.duration();
    out.isVisible = item.isVisible();

    // Always present, whatever the payload.
    out.textColorR = 1;
    out.textColorG = 1;
    out.textColorB = 1;
    out.textColorA = 1;
    out.textPositionX = 0.5;
    out.textPositionY = 0.88;
    out.textOutlineColorR = 0;
    out.textOutlineColorG = 0;
    out.textOutlineColorB = 0;
    out.imagePositionX = 0.5;
    out.imagePositionY = 0.5;
    out.annotationColorR = 1;
    out.annotationColorG = 0;
    out.annotationColorB = 0;

    if (const auto& text = item.textOverlay()) {
        out.text = text->text;
        out.fontSize = text->fontSize;
        out.fontWeight = text->fontWeight;
        const auto colour = deviceRGBAComponents(text->textColor, {1, 1, 1, 1});
        out.textColorR = colour[0];
        out.textColorG = colour[1];
        out.textColorB = colour[2];
        out.textColorA = colour[3];
        if (text->backgroundColor && text->backgroundColor->isValid()) {
            const auto background = deviceRGBComponents(*text->backgroundColor, {0, 0, 0});
            out.textBgColorR = background[0];
            out.textBgColorG = background[1];
            out.textBgColorB = background[2];
        }
        out.textBgOpacity = text->backgroundOpacity;
        out.textBgCornerRadius = text->backgroundCornerRadius;
        const auto [x, y] = anchorFraction(text->position, text->customX, text->customY);
        out.textPositionX = x;
        out.textPositionY = y;
        out.textShadow = text->shadowEnabled;
        out.textOutline = text->outlineEnabled;
        out.textOutlineWidth = text->outlineWidth;
        const auto outline = deviceRGBComponents(text->outlineColor, {0, 0, 0});
        out.textOutlineColorR = outline[0];
        out.textOutlineColorG = outline[1];
        out.textOutlineColorB = outline[2];
        out.textAlignment = text->alignment;
        setAnimation(out, *text);
    }
    if (const auto& image = item.imageOverlay()) {
        out.imageURL = image->url;
        const auto [x, y] = anchorFraction(image->position, image->customX, image->customY);
        out.imagePositionX = x;
        out.imagePositionY = y;
        out.imageSize = image->size;
        out.imageOpacity = image->opacity;
        out.imageCornerRadius = image->cornerRadius;
        out.imageShadow = image->shadowEnabled;
        if (!item.textOverlay())
            setAnimation(out, *image);
    }
    if (const auto& video = item.videoOverlay(); video && item.type() == TimelineItemType::videoOverlay) {
        out.videoURL = video->url;
        const auto [x, y] = anchorFraction(video->position, video->customX, video->customY);
        out.videoPositionX = x;
        out.videoPositionY = y;
        out.videoSize = video->size;
        out.videoOpacity = video->opacity;
        out.videoCornerRadius = video->cornerRadius;
        out.videoShadow = video->shadowEnabled;
    }
    if (const auto& annotation = item.annotation()) {
        out.annotationShape = toRawString(annotation->shape);
        const auto colour = deviceRGBComponents(annotation->color, {1, 0, 0});
        out.annotationColorR = colour[0];
        out.annotationColorG = colour[1];
        out.annotationColorB = colour[2];
        out.annotationLineWidth = annotation->lineWidth;
        out.annotationFillOpacity = annotation->fillOpacity;
        out.annotationStartX = annotation->startX;
        out.annotationStartY = annotation->startY;
        out.annotationEndX = annotation->endX;
        out.annotationEndY = annotation->endY;
        out.annotationCornerRadius = annotation->cornerRadius;
        out.annotationCalloutText = annotation->calloutText;
    }
    if (const auto& blur = item.blurRegion()) {
        out.blurX = blur->x;
        out.blurY = blur->y;
        out.blurWidth = blur->width;
        out.blurHeight = blur->height;
        out.blurRadius = blur->blurRadius;
        out.blurCornerRadius = blur->cornerRadius;
        out.blurStyle = toRawString(blur->style);
        out.blurIsContentSpace = blur->isContentSpace;
        out.blurKeyframes = blur->keyframes;
        out.blurExtraPadding = blur->extraPadding;
        // A blur that does not animate in hides something (the scan's redactions): never faded.
        if (!blur->animateIn)
            out.animationDuration = 0.0;
    }
    if (const auto& focus = item.focusRegion()) {
        out.focusX = focus->x;
        out.focusY = focus->y;
        out.focusWidth = focus->width;
        out.focusHeight = focus->height;
        out.focusCornerRadius = focus->cornerRadius;
        out.focusDimAmount = focus->dimAmount;
        out.focusFeatherRadius = focus->featherRadius;
    }
    if (const auto& transition = item.transition()) {
        out.transitionType = toRawString(transition->type);
        out.transitionAtCutIndex = transition->atCutIndex;
    }
    return out;
}

ExportConfig makeExportConfig(const EditorState& state, const AppSettings& settings, std::vector<ExportAudioTrack> soundEffectEvents)
{
    ExportConfig config;
    carryEditorLook(state, config);
    config.format = state.exportFormat();
    config.quality = state.exportQuality();
    config.gifSize = state.exportGIFSize();
    config.cameraRegions = state.cameraRegions();
    for (const auto& clip : state.videoClips())
        config.videoClips.push_back(ExportVideoClip::from(clip));

    for (const auto& [start, end] : state.cutRegions())
        config.cutRegions.push_back(CutRegion{start, end});
    config.speedSegments = state.speedSegments();
    config.compression = settings.quickExportCompression();
    config.frameRate = settings.quickExportFrameRate() == QuickExportFrameRate::fps30 ? 30 : 60;

    config.systemAudioTrackIndex = state.sourceSystemAudioTrackIndex();
    config.microphoneTrackIndex = state.sourceMicrophoneTrackIndex();
    config.additionalAudioTracks = makeAdditionalExportAudioTracks(state);
    config.sfxEvents = std::move(soundEffectEvents);

    const CameraTrack& camera = state.cameras().front();
    config.webcamStartOffset = camera.startOffset;
    config.webcamFullscreenRegions = camera.fullscreenRegions;
    config.camera2 = makeSecondCameraExportConfig(state);

    for (const auto& item : state.timelineItems())
        if (item && item->isVisible())
            config.overlayItems.push_back(makeExportOverlayItem(*item));
    return config;
}

} // namespace kelvara
