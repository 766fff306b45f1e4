#include "ui/common/Icons.h"

#include "core/MainThread.h"

#include <QHash>
#include <QPainter>
#include <QRectF>
#include <QSvgRenderer>

#include <algorithm>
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
constexpr std::array<SymbolIcon, 107> kSymbols{{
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
    {"person.fill", "user"},
    {"speaker.wave.2", "audio-volume-high"},
    {"command", "zoom-in"},
    {"cursorarrow.and.square.on.square.dashed", "input-mouse"},
    {"music.note", "audio-x-generic"},
    {"tray.full", "folder-videos"},
    // Teleprompter.
    {"doc.text", "document-edit"},
    {"xmark", "window-close"},
    {"bookmark.fill", "bookmarks"},
    {"pause.circle.fill", "media-playback-pause"},
    {"scissors", "edit-cut"},
    {"film", "video-x-generic"},
    {"tortoise.fill", "media-seek-backward"},
    {"exclamationmark.triangle.fill", "dialog-warning"},
    {"chevron.left", "go-previous"},
    {"chevron.right", "go-next"},
    {"arrow.left", "go-previous"},
    {"arrow.right", "go-next"},
    {"arrow.up", "go-up"},
    {"arrow.down", "go-down"},
    {"play.fill", "media-playback-start"},
    {"pause.fill", "media-playback-pause"},
    {"space", "input-keyboard"},
    {"gauge.with.dots.needle.0percent", "speedometer"},
    {"circle.lefthalf.filled", "contrast"},
    {"text.line.first.and.arrowtriangle.forward", "media-playlist-play"},
    {"hand.tap", "transform-browse"},
    {"gearshape", "configure"},
    {"record.circle", "media-record"},
    {"pencil.circle", "document-edit"},
    {"slider.horizontal.3", "configure"},
    {"chevron.down", "arrow-down"},
    {"square.and.arrow.up.fill", "document-export"},
    {"xmark.circle.fill", "dialog-close"},
    {"info.circle", "help-about"},
    {"sparkles", "randomize"},
    {"photo.badge.plus", "insert-image"},
    {"scope", "crosshairs"},
    {"plus.circle.fill", "list-add"},
    {"rectangle.dashed.badge.record", "media-record"},
    {"eye.slash", "view-hidden"},
    {"viewfinder", "crosshairs"},
    {"envelope.badge.shield.half.filled", "mail-encrypted"},
    {"play.circle.fill", "media-playback-start"},
    {"waveform", "audio-x-generic"},
    {"tray", "document-import"},
    {"scissors.badge.ellipsis", "edit-cut"},
    {"backward.end.fill", "media-skip-backward"},
    {"forward.end.fill", "media-skip-forward"},
    {"flag.fill", "flag"},
    {"minus.magnifyingglass", "zoom-out"},
    {"plus.magnifyingglass", "zoom-in"},
    {"arrow.left.and.right.square", "zoom-original"},
    {"speaker.wave.2.fill", "audio-volume-high"},
    {"speaker.slash.fill", "audio-volume-muted"},
    {"xmark.circle", "edit-clear"},
    {"plus.circle", "list-add"},
    {"speedometer", "speedometer"},
    {"rectangle.stack", "view-list-details"},
    {"forward.fill", "media-seek-forward"},
    {"display", "monitor"},
    {"macwindow", "window"},
    {"crop", "transform-crop"},
    {"video.fill", "camera-video"},
    {"video.slash", "camera-off"},
    {"camera.fill", "camera-photo"},
    {"phone", "smartphone"},
    {"mic.fill", "mic-on"},
    {"mic.slash", "mic-off"},
    {"speaker.slash", "audio-volume-muted"},
    {"arrow.counterclockwise", "edit-undo"},
    {"info.circle.fill", "dialog-information"},
    {"checkmark", "checkmark"},
    {"rectangle.dashed", "draw-rectangle"},
    {"plus.rectangle.on.rectangle", "list-add"},
    {"arrow.up.right", "draw-arrow"},
    {"rectangle", "draw-rectangle"},
    {"circle", "draw-circle"},
    {"highlighter", "draw-highlight"},
    {"line.diagonal", "draw-line"},
    {"bubble.left", "dialog-messages"},
    {"pencil.tip", "draw-freehand"},
    {"rectangle.connected.to.line.below", "view-split-top-bottom"},
    {"minus.circle.fill", "list-remove"},
    // Transitions and speed ramps.
    {"sparkles.rectangle.stack", "auto-transition"},
    {"rectangle.fill", "draw-rectangle"},
    {"arrow.left.square", "escape-direction-left"},
    {"arrow.right.square", "escape-direction-right"},
    {"arrow.up.square", "escape-direction-up"},
    {"arrow.down.square", "escape-direction-down"},
    {"rectangle.lefthalf.inset.filled.arrow.left", "view-split-effect"},
    {"hare", "media-seek-forward"},
    {"tortoise", "media-seek-backward"},
    {"line.3.horizontal", "application-menu"},
}};

QString iconResource(const char* file)
{
    return QStringLiteral(":/Icons/%1.svg").arg(QLatin1String(file));
}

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
            return iconResource(entry.file);
    }
    return {};
}

namespace {

// The drawing at `path`, read once.
QSvgRenderer& symbolRenderer(const QString& path)
{
    initResources();
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    auto& renderer = renderers[path];
    if (!renderer)
        renderer = std::make_shared<QSvgRenderer>(path);
    return *renderer;
}

} // namespace

void loadSymbolsAhead(QObject* context, std::function<bool()> wanted)
{
    // A few drawings per turn: each takes a fraction of a millisecond to read. Those read already
    // are passed over, so a wait cut short is taken up again by the next call.
    constexpr int kPerTurn = 4;
    runInTurns(context, int(kSymbols.size() + kPerTurn - 1) / kPerTurn, std::move(wanted), [](int turn) {
        for (std::size_t i = std::size_t(turn) * kPerTurn; i < std::min(std::size_t(turn + 1) * kPerTurn, kSymbols.size()); ++i)
            symbolRenderer(iconResource(kSymbols[i].file));
    });
}

QPixmap symbolPixmap(const QString& symbolName, QSize logicalSize, const QColor& colour, qreal devicePixelRatio)
{
    const QString path = iconResourceForSymbol(symbolName);
    if (path.isEmpty() || logicalSize.isEmpty())
        return {};
    QSvgRenderer& renderer = symbolRenderer(path);
    if (!renderer.isValid())
        return {};
    const QSize pixels = (QSizeF(logicalSize) * devicePixelRatio).toSize();
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(pixels)));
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

QString annotationShapeSymbol(AnnotationShape shape)
{
    switch (shape) {
    case AnnotationShape::arrow: return QStringLiteral("arrow.up.right");
    case AnnotationShape::rectangle: return QStringLiteral("rectangle");
    case AnnotationShape::circle: return QStringLiteral("circle");
    case AnnotationShape::highlight: return QStringLiteral("highlighter");
    case AnnotationShape::line: return QStringLiteral("line.diagonal");
    case AnnotationShape::callout: return QStringLiteral("bubble.left");
    }
    return {};
}

} // namespace kelvara
