#include "project/LastProjectSettings.h"

#include "editor/EditorState.h"
#include "model/CodableColor.h"
#include "platform/system/UserDefaults.h"
#include "project/MediaPaths.h"

#include <QFileInfo>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>

namespace kelvara {

namespace {

bool isNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        return std::isfinite(v.toDouble());
    default:
        return false;
    }
}

QVariantList components(const QColor& color)
{
    const CodableColor c = CodableColor::fromColor(color);
    return QVariantList{c.r, c.g, c.b, c.a};
}

class Writer {
public:
    void number(const QString& key, double value)
    {
        if (std::isfinite(value))
            map.insert(key, value);
    }
    void boolean(const QString& key, bool value) { map.insert(key, value); }
    void string(const QString& key, const QString& value) { map.insert(key, value); }
    void color(const QString& key, const QColor& value)
    {
        const QVariantList list = components(value);
        for (const QVariant& c : list)
            if (!std::isfinite(c.toDouble()))
                return;
        map.insert(key, list);
    }
    QVariantMap map;
};

class Reader {
public:
    explicit Reader(const QVariantMap& map) : m_map(map) {}
    std::optional<double> number(const QString& key) const
    {
        const auto it = m_map.find(key);
        return it != m_map.end() && isNumber(*it) ? std::optional<double>(it->toDouble()) : std::nullopt;
    }
    std::optional<bool> boolean(const QString& key) const
    {
        const auto it = m_map.find(key);
        return it != m_map.end() && it->typeId() == QMetaType::Bool ? std::optional<bool>(it->toBool()) : std::nullopt;
    }
    std::optional<QString> string(const QString& key) const
    {
        const auto it = m_map.find(key);
        return it != m_map.end() && it->typeId() == QMetaType::QString ? std::optional<QString>(it->toString())
                                                                        : std::nullopt;
    }
    std::optional<QColor> color(const QString& key) const
    {
        const auto it = m_map.find(key);
        return it == m_map.end() ? std::nullopt : colorFromStoredComponents(*it);
    }

private:
    const QVariantMap& m_map;
};

template <typename T, typename Assign>
void whenPresent(const std::optional<T>& value, Assign&& assign)
{
    if (value)
        assign(*value);
}

} // namespace

std::optional<QColor> colorFromStoredComponents(const std::optional<QVariant>& value)
{
    if (!value || (value->typeId() != QMetaType::QVariantList))
        return std::nullopt;
    const QVariantList list = value->toList();
    if (list.size() != 4)
        return std::nullopt;
    for (const QVariant& element : list)
        if (!isNumber(element))
            return std::nullopt;
    return CodableColor{list[0].toDouble(), list[1].toDouble(), list[2].toDouble(), list[3].toDouble()}.color();
}

void saveLastProjectSettings(const EditorState& s)
{
    Writer w;
    w.number(QStringLiteral("padding"), s.padding());
    w.number(QStringLiteral("cornerRadius"), s.cornerRadius());
    w.number(QStringLiteral("shadowRadius"), s.shadowRadius());
    w.number(QStringLiteral("shadowOpacity"), s.shadowOpacity());
    w.number(QStringLiteral("insetPadding"), s.insetPadding());
    w.string(QStringLiteral("backgroundType"), toRawString(s.backgroundType()));
    w.string(QStringLiteral("wallpaperPreset"), toRawString(s.wallpaperPreset()));
    w.number(QStringLiteral("backgroundBlur"), s.backgroundBlur());
    w.boolean(QStringLiteral("cursorEnabled"), s.cursorEnabled());
    w.number(QStringLiteral("cursorSize"), s.cursorSize());
    w.boolean(QStringLiteral("cursorSmoothing"), s.cursorSmoothing());
    w.boolean(QStringLiteral("cursorHighlight"), s.cursorHighlight());
    w.boolean(QStringLiteral("clickAnimation"), s.clickAnimation());
    w.boolean(QStringLiteral("cursorPressEffect"), s.cursorPressEffect());
    w.boolean(QStringLiteral("autoZoom"), s.autoZoom());
    w.number(QStringLiteral("zoomLevel"), s.zoomLevel());
    w.boolean(QStringLiteral("zoomAnimated"), s.zoomAnimated());
    w.boolean(QStringLiteral("glideEnabled"), s.glideEnabled());
    w.string(QStringLiteral("deviceFrame"), toRawString(s.deviceFrame()));
    w.boolean(QStringLiteral("showReflection"), s.showReflection());
    w.number(QStringLiteral("speed"), s.speed());
    w.string(QStringLiteral("webcamPosition"), toRawString(s.webcamPosition()));
    w.number(QStringLiteral("webcamSize"), s.webcamSize());
    w.number(QStringLiteral("webcamRoundness"), s.webcamRoundness());
    w.string(QStringLiteral("webcamAspect"), toRawString(s.webcamAspect()));
    w.boolean(QStringLiteral("webcamMirror"), s.webcamMirror());
    w.boolean(QStringLiteral("webcamBackgroundRemoval"), s.webcamBackgroundRemoval());
    w.number(QStringLiteral("webcamOpacity"), s.webcamOpacity());
    w.number(QStringLiteral("webcamBorderWidth"), s.webcamBorderWidth());
    w.number(QStringLiteral("webcamBorderOpacity"), s.webcamBorderOpacity());
    w.color(QStringLiteral("webcamBorderColor"), s.webcamBorderColor());
    w.boolean(QStringLiteral("webcamBorderBeamEnabled"), s.webcamBorderBeamEnabled());
    w.number(QStringLiteral("webcamBorderBeamSpeed"), s.webcamBorderBeamSpeed());
    w.color(QStringLiteral("webcamBorderBeamColor"), s.webcamBorderBeamColor());
    w.boolean(QStringLiteral("webcamShadow"), s.webcamShadow());
    w.number(QStringLiteral("webcamShadowRadius"), s.webcamShadowRadius());
    w.number(QStringLiteral("webcamShadowOpacity"), s.webcamShadowOpacity());
    w.number(QStringLiteral("webcamShadowYOffset"), s.webcamShadowYOffset());
    if (const auto& url = s.systemWallpaperURL())
        w.string(QStringLiteral("systemWallpaperPath"), url->isLocalFile() ? url->toLocalFile() : url->toString());
    UserDefaults::standard().set(kLastProjectSettingsKey, QVariant(w.map));
}

void applyLastProjectSettings(EditorState& s)
{
    const auto stored = UserDefaults::standard().object(kLastProjectSettingsKey);
    if (!stored || stored->typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap map = stored->toMap();
    const Reader r(map);

    whenPresent(r.number(QStringLiteral("padding")), [&](double v) { s.padding = v; });
    whenPresent(r.number(QStringLiteral("cornerRadius")), [&](double v) { s.cornerRadius = v; });
    whenPresent(r.number(QStringLiteral("shadowRadius")), [&](double v) { s.shadowRadius = v; });
    whenPresent(r.number(QStringLiteral("shadowOpacity")), [&](double v) { s.shadowOpacity = v; });
    whenPresent(r.number(QStringLiteral("insetPadding")), [&](double v) { s.insetPadding = v; });
    whenPresent(r.string(QStringLiteral("backgroundType")),
                [&](const QString& v) { s.backgroundType = fromRaw<BackgroundType>(v).value_or(BackgroundType::wallpaper); });
    whenPresent(r.string(QStringLiteral("wallpaperPreset")),
                [&](const QString& v) { s.wallpaperPreset = fromRaw<WallpaperPreset>(v).value_or(WallpaperPreset::macOS); });
    {
        // Assigned on every apply: the stored wallpaper only while its file can still be read.
        std::optional<QUrl> wallpaper;
        if (auto path = r.string(QStringLiteral("systemWallpaperPath"))) {
            const QFileInfo info(*path);
            if (!path->isEmpty() && info.isFile() && info.isReadable() && !isSensitivePath(*path, QString()))
                wallpaper = QUrl::fromLocalFile(*path);
        }
        s.systemWallpaperURL = wallpaper;
    }
    whenPresent(r.number(QStringLiteral("backgroundBlur")), [&](double v) { s.backgroundBlur = v; });
    whenPresent(r.boolean(QStringLiteral("cursorEnabled")), [&](bool v) { s.cursorEnabled = v; });
    whenPresent(r.number(QStringLiteral("cursorSize")), [&](double v) { s.cursorSize = v; });
    whenPresent(r.boolean(QStringLiteral("cursorSmoothing")), [&](bool v) { s.cursorSmoothing = v; });
    whenPresent(r.boolean(QStringLiteral("cursorHighlight")), [&](bool v) { s.cursorHighlight = v; });
    whenPresent(r.boolean(QStringLiteral("clickAnimation")), [&](bool v) { s.clickAnimation = v; });
    whenPresent(r.boolean(QStringLiteral("cursorPressEffect")), [&](bool v) { s.cursorPressEffect = v; });
    whenPresent(r.boolean(QStringLiteral("autoZoom")), [&](bool v) { s.autoZoom = v; });
    whenPresent(r.number(QStringLiteral("zoomLevel")), [&](double v) { s.zoomLevel = v; });
    whenPresent(r.boolean(QStringLiteral("zoomAnimated")), [&](bool v) { s.zoomAnimated = v; });
    whenPresent(r.boolean(QStringLiteral("glideEnabled")), [&](bool v) { s.glideEnabled = v; });
    whenPresent(r.string(QStringLiteral("deviceFrame")),
                [&](const QString& v) { s.deviceFrame = fromRaw<DeviceFrame>(v).value_or(DeviceFrame::none); });
    whenPresent(r.boolean(QStringLiteral("showReflection")), [&](bool v) { s.showReflection = v; });
    whenPresent(r.number(QStringLiteral("speed")), [&](double v) { s.speed = v; });
    whenPresent(r.string(QStringLiteral("webcamPosition")), [&](const QString& v) {
        if (auto position = fromRaw<WebcamPosition>(v))
            s.setWebcamPosition(*position);
    });
    whenPresent(r.number(QStringLiteral("webcamSize")), [&](double v) { s.setWebcamSize(v); });
    whenPresent(r.number(QStringLiteral("webcamRoundness")), [&](double v) { s.setWebcamRoundness(v); });
    whenPresent(r.string(QStringLiteral("webcamAspect")), [&](const QString& v) {
        if (auto aspect = fromRaw<WebcamAspect>(v))
            s.setWebcamAspect(*aspect);
    });
    whenPresent(r.boolean(QStringLiteral("webcamMirror")), [&](bool v) { s.setWebcamMirror(v); });
    whenPresent(r.boolean(QStringLiteral("webcamBackgroundRemoval")), [&](bool v) { s.setWebcamBackgroundRemoval(v); });
    whenPresent(r.number(QStringLiteral("webcamOpacity")), [&](double v) { s.setWebcamOpacity(v); });
    whenPresent(r.number(QStringLiteral("webcamBorderWidth")), [&](double v) { s.setWebcamBorderWidth(v); });
    whenPresent(r.number(QStringLiteral("webcamBorderOpacity")), [&](double v) { s.setWebcamBorderOpacity(v); });
    whenPresent(r.color(QStringLiteral("webcamBorderColor")), [&](const QColor& v) { s.setWebcamBorderColor(v); });
    whenPresent(r.boolean(QStringLiteral("webcamBorderBeamEnabled")), [&](bool v) { s.setWebcamBorderBeamEnabled(v); });
    whenPresent(r.number(QStringLiteral("webcamBorderBeamSpeed")), [&](double v) { s.setWebcamBorderBeamSpeed(v); });
    whenPresent(r.color(QStringLiteral("webcamBorderBeamColor")), [&](const QColor& v) { s.setWebcamBorderBeamColor(v); });
    whenPresent(r.boolean(QStringLiteral("webcamShadow")), [&](bool v) { s.setWebcamShadow(v); });
    whenPresent(r.number(QStringLiteral("webcamShadowRadius")), [&](double v) { s.setWebcamShadowRadius(v); });
    whenPresent(r.number(QStringLiteral("webcamShadowOpacity")), [&](double v) { s.setWebcamShadowOpacity(v); });
    whenPresent(r.number(QStringLiteral("webcamShadowYOffset")), [&](double v) { s.setWebcamShadowYOffset(v); });
}

} // namespace kelvara
