#include "ui/common/Icons.h"

#include <QHash>
#include <QPainter>
#include <QRectF>
#include <QSvgRenderer>

#include <array>
#include <memory>
#include <utility>

// Resources of a static library are registered by hand, outside any namespace.
static void initIconResources()
{
    Q_INIT_RESOURCE(kelvara_icons);
}

namespace kelvara {

namespace {

struct SymbolIcon {
    const char* symbol;
    const char* file;
};

// The design names symbols; each maps to the nearest Breeze drawing.
constexpr std::array<SymbolIcon, 42> kSymbols{{
    {"arrow.uturn.backward", "edit-undo"},
    {"arrow.uturn.forward", "edit-redo"},
    {"plus.viewfinder", "zoom-select"},
    {"folder", "folder"},
    {"doc.badge.plus", "document-new"},
    {"trash", "edit-delete"},
    {"square.and.arrow.up", "document-share"},
    {"rectangle.inset.filled", "monitor"},
    {"photo", "games-config-background"},
    {"textformat", "insert-text"},
    {"pencil.tip.crop.circle", "draw-freehand"},
    {"wand.and.stars", "tools-wizard"},
    {"person.crop.square", "camera-web"},
    {"speaker.wave.2", "audio-volume-high"},
    {"command", "zoom-in"},
    {"cursorarrow.and.square.on.square.dashed", "input-mouse"},
    {"music.note", "audio-x-generic"},
    {"tray.full", "folder-videos"},
    {"display", "monitor"},
    {"macwindow", "window"},
    {"crop", "transform-crop"},
    {"video.fill", "camera-video"},
    {"video.slash", "camera-off"},
    {"camera.fill", "camera-photo"},
    {"phone", "smartphone"},
    {"mic.fill", "mic-on"},
    {"mic.slash", "mic-off"},
    {"speaker.wave.2.fill", "audio-volume-high"},
    {"speaker.slash", "audio-volume-muted"},
    {"eye.slash", "view-hidden"},
    {"doc.text", "document-edit"},
    {"gearshape", "configure"},
    {"xmark.circle.fill", "window-close"},
    {"pause.fill", "media-playback-pause"},
    {"play.fill", "media-playback-start"},
    {"arrow.counterclockwise", "edit-undo"},
    {"exclamationmark.triangle.fill", "dialog-warning"},
    {"info.circle.fill", "dialog-information"},
    {"xmark", "tab-close"},
    {"checkmark", "checkmark"},
    {"rectangle.dashed", "draw-rectangle"},
    {"plus.rectangle.on.rectangle", "list-add"},
}};

void initResources()
{
    static const bool once = [] {
        initIconResources();
        return true;
    }();
    (void)once;
}

} // namespace

QString iconResourceForSymbol(const QString& symbolName)
{
    for (const auto& entry : kSymbols) {
        if (symbolName == QLatin1String(entry.symbol))
            return QStringLiteral(":/Icons/%1.svg").arg(QLatin1String(entry.file));
    }
    return {};
}

QPixmap symbolPixmap(const QString& symbolName, QSize logicalSize, const QColor& colour, qreal devicePixelRatio)
{
    initResources();
    const QString path = iconResourceForSymbol(symbolName);
    if (path.isEmpty() || logicalSize.isEmpty())
        return {};
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    auto& renderer = renderers[path];
    if (!renderer)
        renderer = std::make_shared<QSvgRenderer>(path);
    if (!renderer->isValid())
        return {};
    const QSize pixels = (QSizeF(logicalSize) * devicePixelRatio).toSize();
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        renderer->render(&p, QRectF(QPointF(0, 0), QSizeF(pixels)));
        // The drawing's own colour is replaced by the tint; its shape and coverage stay.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), colour);
    }
    QPixmap pixmap = QPixmap::fromImage(std::move(image));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

void paintSymbol(QPainter& painter, const QRectF& rect, const QString& symbolName, int side, const QColor& colour)
{
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPixmap pixmap = symbolPixmap(symbolName, QSize(side, side), colour, dpr);
    if (pixmap.isNull())
        return;
    const QPointF topLeft(rect.center().x() - side / 2.0, rect.center().y() - side / 2.0);
    painter.drawPixmap(topLeft, pixmap);
}

} // namespace kelvara
