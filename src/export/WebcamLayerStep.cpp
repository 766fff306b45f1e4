#include "export/WebcamLayerStep.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <tuple>

namespace kelvara {

namespace {

// Finite and within a size a picture can have; anything else leaves the decoration out.
bool usable(double v)
{
    return std::isfinite(v) && std::abs(v) < 1e6;
}

// One row per field of the look, naming where each camera's export description keeps it: the
// first camera's "webcam…" fields and the second camera's own.
template <typename T>
struct LookField {
    T WebcamLook::*look;
    T ExportConfig::*first;
    T CameraExportConfig::*second;
    void copy(const ExportConfig& c, WebcamLook& l) const { l.*look = c.*first; }
    void copy(const CameraExportConfig& c, WebcamLook& l) const { l.*look = c.*second; }
};

struct LookColour {
    QColor WebcamLook::*look;
    std::array<double ExportConfig::*, 3> first;
    std::array<double CameraExportConfig::*, 3> second;
    void copy(const ExportConfig& c, WebcamLook& l) const { l.*look = exportColour(c.*first[0], c.*first[1], c.*first[2]); }
    void copy(const CameraExportConfig& c, WebcamLook& l) const
    {
        l.*look = exportColour(c.*second[0], c.*second[1], c.*second[2]);
    }
};

using E = ExportConfig;
using C = CameraExportConfig;
using L = WebcamLook;
const auto kLookFields = std::make_tuple(
    LookField<QString>{&L::position, &E::webcamPosition, &C::position},
    LookField<QString>{&L::aspect, &E::webcamAspect, &C::aspect},
    LookField<double>{&L::size, &E::webcamSize, &C::size},
    LookField<double>{&L::roundness, &E::webcamRoundness, &C::roundness},
    LookField<bool>{&L::mirror, &E::webcamMirror, &C::mirror},
    LookField<bool>{&L::backgroundRemoval, &E::webcamBackgroundRemoval, &C::backgroundRemoval},
    LookField<double>{&L::opacity, &E::webcamOpacity, &C::opacity},
    LookField<double>{&L::borderWidth, &E::webcamBorderWidth, &C::borderWidth},
    LookField<double>{&L::borderOpacity, &E::webcamBorderOpacity, &C::borderOpacity},
    LookColour{&L::borderColour, {&E::webcamBorderColorR, &E::webcamBorderColorG, &E::webcamBorderColorB},
               {&C::borderColorR, &C::borderColorG, &C::borderColorB}},
    LookField<bool>{&L::beamEnabled, &E::webcamBorderBeamEnabled, &C::borderBeamEnabled},
    LookField<double>{&L::beamSpeed, &E::webcamBorderBeamSpeed, &C::borderBeamSpeed},
    LookColour{&L::beamColour, {&E::webcamBorderBeamColorR, &E::webcamBorderBeamColorG, &E::webcamBorderBeamColorB},
               {&C::borderBeamColorR, &C::borderBeamColorG, &C::borderBeamColorB}},
    LookField<bool>{&L::shadow, &E::webcamShadow, &C::shadow},
    LookField<double>{&L::shadowRadius, &E::webcamShadowRadius, &C::shadowRadius},
    LookField<double>{&L::shadowOpacity, &E::webcamShadowOpacity, &C::shadowOpacity},
    LookField<double>{&L::shadowYOffset, &E::webcamShadowYOffset, &C::shadowYOffset});

template <typename Config>
WebcamLook lookFrom(const Config& config)
{
    WebcamLook look;
    std::apply([&](const auto&... field) { (field.copy(config, look), ...); }, kLookFields);
    return look;
}

} // namespace

WebcamLook firstWebcamLook(const ExportConfig& c)
{
    return lookFrom(c);
}

WebcamLook secondWebcamLook(const CameraExportConfig& c)
{
    return lookFrom(c);
}

QSizeF bubbleSize(const WebcamLook& look, QSize canvas, QSizeF cameraSize)
{
    const double w = look.size * canvas.width();
    return QSizeF(w, w / webcamAspectRatio(look.aspect, cameraSize));
}

QPointF bubbleCornerCentre(const QString& position, QSizeF bubble, QSize canvas)
{
    const double m = 0.025 * canvas.width();
    const double left = bubble.width() / 2 + m;
    const double right = canvas.width() - bubble.width() / 2 - m;
    const double top = bubble.height() / 2 + m;
    const double bottom = canvas.height() - bubble.height() / 2 - m;
    if (position == QLatin1String("Bottom Right"))
        return {right, bottom};
    if (position == QLatin1String("Top Left"))
        return {left, top};
    if (position == QLatin1String("Top Right"))
        return {right, top};
    return {left, bottom};
}

double bubbleRadius(double roundness, QSizeF bubble)
{
    const double half = std::min(bubble.width(), bubble.height()) / 2;
    return roundness > 0.8 ? half : half * roundness;
}

BubblePlacement placeFirstBubble(const ExportConfig& config, const ExportRenderSetup& setup, double t, double zoom,
                                 QSizeF cameraSize, bool webcamShown)
{
    const WebcamLook look = firstWebcamLook(config);
    BubblePlacement b;
    b.progress = webcamShown ? webcamFullscreenProgress(config.webcamFullscreenRegions, t) : 0.0;
    b.visibleScreen = QSizeF(std::min<double>(setup.canvas.width(), zoom * setup.fitted.width()),
                             std::min<double>(setup.canvas.height(), zoom * setup.fitted.height()));
    b.size = bubbleSize(look, setup.canvas, cameraSize);
    b.centre = bubbleCornerCentre(look.position, b.size, setup.canvas);
    b.radius = bubbleRadius(look.roundness, b.size);
    b.backgroundNeeded = setup.backgroundVisible || !setup.staticCameraIsIdentity || !setup.cameraRegionsEmpty
                         || b.progress > 0.001;
    return b;
}

QPointF secondBubbleCentre(const WebcamLook& second, QSizeF secondSize, const WebcamLook& first, QSizeF firstSize,
                           bool firstInUse, QSize canvas)
{
    QPointF centre = bubbleCornerCentre(second.position, secondSize, canvas);
    if (firstInUse && second.position == first.position) {
        const double d = firstSize.height() / 2 + secondSize.height() / 2 + 0.015 * canvas.width();
        const bool bottom =
            second.position == QLatin1String("Bottom Left") || second.position == QLatin1String("Bottom Right");
        centre.ry() += bottom ? -d : d;
    }
    return centre;
}

BubbleLayer makeBubbleLayer(const WebcamLook& look, const QImage& frame, QSizeF restSize, QPointF restCentre,
                            double restRadius, double progress, QSizeF visibleScreen, QSize canvas, double outputTime)
{
    const double p = progress;
    BubbleLayer layer;
    layer.image = frame;
    layer.mirror = look.mirror;
    layer.opacity = look.opacity < 1.0 ? std::max(look.opacity, 0.0) : 1.0;
    const QSizeF drawn(restSize.width() + p * (visibleScreen.width() - restSize.width()),
                       restSize.height() + p * (visibleScreen.height() - restSize.height()));
    const QPointF centre(restCentre.x() + p * (canvas.width() / 2.0 - restCentre.x()),
                         restCentre.y() + p * (canvas.height() / 2.0 - restCentre.y()));
    if (!usable(drawn.width()) || !usable(drawn.height()) || !usable(centre.x()) || !usable(centre.y())) {
        layer.image = QImage();
        return layer;
    }
    layer.rect = QRectF(centre - QPointF(drawn.width() / 2, drawn.height() / 2), drawn);
    const double r = restRadius * (1 - p);
    const double fade = std::max(0.0, 1 - 2 * p);
    if (r > 0.5) {
        layer.cornerRadius = std::min(r, std::min(drawn.width(), drawn.height()) / 2);
        layer.softCircle = drawn.width() == drawn.height() && look.roundness > 0.8 && p < 0.02;
        if (look.borderWidth > 0 && look.borderOpacity > 0 && fade > 0.05 && usable(look.borderWidth)) {
            layer.borderWidth = look.borderWidth;
            layer.borderColour = look.borderColour;
            layer.borderColour.setAlphaF(static_cast<float>(std::min(fade * look.borderOpacity, 1.0)));
        }
        if (look.beamEnabled && fade > 0.05 && usable(look.borderWidth) && usable(look.beamSpeed * outputTime)) {
            const double turns = outputTime * look.beamSpeed;
            layer.beam = BorderBeam{std::max(0.6 * look.borderWidth, 1.8) * 1.15, look.beamColour, fade,
                                    2 * std::numbers::pi * std::fmod(turns, 1.0)};
        }
    }
    if (look.shadow && fade > 0.05 && look.shadowOpacity > 0.001 && usable(look.shadowRadius)
        && usable(look.shadowYOffset)) {
        DropShadow shadow;
        shadow.blurRadius = std::max(0.5, 0.7 * look.shadowRadius);
        shadow.colour = QColor::fromRgbF(0, 0, 0, static_cast<float>(std::min(fade * look.shadowOpacity, 1.0)));
        shadow.offset = QPointF(0, look.shadowYOffset);
        layer.shadow = shadow;
    }
    return layer;
}

} // namespace kelvara
