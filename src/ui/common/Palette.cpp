#include "ui/common/Palette.h"

#include "ui/common/DoubleSlider.h"
#include "ui/common/WindowHelpers.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>

namespace kelvara::palette {

QColor white(double opacity)
{
    return QColor::fromRgbF(1, 1, 1, static_cast<float>(opacity));
}

QColor rgb(double r, double g, double b, double opacity)
{
    return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), static_cast<float>(opacity));
}

QColor accent(double opacity) { return rgb(0.30, 0.65, 0.75, opacity); }
QColor editorBackground(double opacity) { return rgb(0.09, 0.09, 0.11, opacity); }
QColor tabRailBackground() { return rgb(0.08, 0.08, 0.08); }
QColor cardFill() { return white(0.04); }
QColor cardBorder() { return white(0.06); }
QColor labelText() { return white(0.50); }
QColor valueText() { return white(0.55); }
QColor titleText() { return white(0.92); }
QColor toggleLabelText() { return white(0.75); }
QColor horizontalRule() { return white(0.06); }
QColor verticalRule() { return white(0.05); }
QColor projectDot() { return rgb(0.35, 0.78, 0.48); }

QColor red(double opacity) { return rgb(1.0, 0.23, 0.19, opacity); }
QColor destructive(double opacity) { return rgb(1.0, 0.27, 0.23, opacity); }
QColor orange(double opacity) { return rgb(1.0, 0.58, 0.0, opacity); }
QColor yellow(double opacity) { return rgb(1.0, 0.8, 0.0, opacity); }
QColor cyan(double opacity) { return rgb(0.2, 0.78, 0.9, opacity); }
QColor green(double opacity) { return rgb(0.20, 0.78, 0.35, opacity); }
QColor grey(double opacity) { return rgb(0.56, 0.56, 0.58, opacity); }
QColor black(double opacity) { return rgb(0, 0, 0, opacity); }
QColor warningText() { return rgb(0.92, 0.43, 0.39); }

QColor windowBackground() { return rgb(0.11, 0.11, 0.13); }
QColor panelBackground(double opacity) { return rgb(0.12, 0.12, 0.14, opacity); }
QColor pickerFooter() { return rgb(0.08, 0.08, 0.10); }
QColor areaToolbar() { return rgb(0.1, 0.1, 0.12); }
QColor settingsToggle() { return rgb(0.45, 0.35, 0.95); }

QColor recordingAccent() { return rgb(0.3, 0.6, 1.0); }
QColor pickerSelection() { return rgb(0.2, 0.35, 0.6, 0.4); }
QColor recordingRed() { return QColor(255, 59, 48); }
QColor pausedOrange() { return QColor(255, 149, 0); }

QColor selectionBlue(double opacity) { return rgb(0.3, 0.65, 0.85, opacity); }
QColor spotlightAmber(double opacity) { return rgb(0.95, 0.78, 0.3, opacity); }
QColor webcamPlaceholder() { return rgb(0.2, 0.2, 0.2); }
QColor editingRegionNote() { return rgb(0.75, 0.55, 0.95, 0.85); }
QColor webcamTeal(double opacity) { return rgb(0.30, 0.75, 0.65, opacity); }

QColor playhead(double opacity) { return rgb(0.35, 0.75, 0.85, opacity); }
QColor overlayLaneShade() { return rgb(0.12, 0.11, 0.15, 0.6); }
const std::array<ClipColours, 4>& clipColours()
{
    static const std::array<ClipColours, 4> table{{
        {rgb(0.22, 0.52, 0.58), rgb(0.16, 0.42, 0.48)},
        {rgb(0.45, 0.38, 0.58), rgb(0.35, 0.28, 0.48)},
        {rgb(0.22, 0.55, 0.42), rgb(0.16, 0.45, 0.35)},
        {rgb(0.55, 0.42, 0.28), rgb(0.45, 0.35, 0.22)},
    }};
    return table;
}
QColor systemAudioRow() { return rgb(0.15, 0.30, 0.28); }
QColor microphoneRow() { return rgb(0.18, 0.22, 0.25); }
QColor addedAudioRow() { return rgb(0.20, 0.22, 0.18); }
QColor zoomTrack() { return rgb(0.17, 0.14, 0.11); }
QColor cameraTrack() { return rgb(0.18, 0.14, 0.22); }
QColor cameraBarTop(double opacity) { return rgb(0.7, 0.5, 0.95, opacity); }
QColor cameraBarBottom(double opacity) { return rgb(0.45, 0.3, 0.85, opacity); }
QColor cameraBarGlow() { return rgb(0.5, 0.3, 0.8, 0.4 * 0.2); }
QColor webcamTrack() { return rgb(0.13, 0.20, 0.19); }
QColor webcamBarTop(double opacity) { return rgb(0.25, 0.70, 0.60, opacity); }
QColor webcamBarBottom(double opacity) { return rgb(0.15, 0.55, 0.50, opacity); }

QColor cuePause() { return rgb(1.0, 0.6, 0.2); }
QColor cueCut() { return rgb(1.0, 0.3, 0.3); }
QColor cueBroll() { return rgb(0.4, 0.7, 1.0); }
QColor cueSlow() { return rgb(0.6, 0.4, 1.0); }
QColor cueEmphasis() { return rgb(0.3, 0.9, 0.5); }

namespace {

// A translucent colour laid over the editor background, as an opaque colour for palette roles.
QColor over(const QColor& top, const QColor& bottom)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(static_cast<float>(top.redF() * a + bottom.redF() * (1 - a)),
                            static_cast<float>(top.greenF() * a + bottom.greenF() * (1 - a)),
                            static_cast<float>(top.blueF() * a + bottom.blueF() * (1 - a)));
}

// A double chevron pointing right (down when vertical): drawn, not read from a picture file.
class ChevronIconEngine : public QIconEngine {
public:
    explicit ChevronIconEngine(bool vertical) : m_vertical(vertical) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        const double side = std::min(rect.width(), rect.height()) * 0.5;
        QPainterPath path;
        for (const double x : {-0.5, 0.1}) {
            path.moveTo(x * side, -0.5 * side);
            path.lineTo((x + 0.4) * side, 0);
            path.lineTo(x * side, 0.5 * side);
        }
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(QRectF(rect).center());
        if (m_vertical)
            painter->rotate(90);
        painter->setPen(QPen(mode == QIcon::Disabled ? white(0.3) : white(0.85), std::max(1.0, side / 6)));
        painter->drawPath(path);
        painter->restore();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return pixmap;
    }
    QIconEngine* clone() const override { return new ChevronIconEngine(m_vertical); }

private:
    bool m_vertical;
};

// The menu bar and tool bars ask for their overflow button's icon when they are made; the
// style's own is a picture file, whose first reading loads every image format plug-in while the
// window that asked waits.
class ApplicationStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const override
    {
        if (icon == SP_ToolBarHorizontalExtensionButton || icon == SP_ToolBarVerticalExtensionButton)
            return QIcon(new ChevronIconEngine(icon == SP_ToolBarVerticalExtensionButton));
        return QProxyStyle::standardIcon(icon, option, widget);
    }
};

} // namespace

void applyApplicationStyle(QApplication& app)
{
    fitAlertsToTheirTitles(app);
    app.setStyle(new ApplicationStyle(withSliderJumps(QStyleFactory::create(QStringLiteral("Fusion")))));
    const QColor background = editorBackground();
    QPalette p;
    p.setColor(QPalette::Window, background);
    p.setColor(QPalette::WindowText, over(white(0.85), background));
    p.setColor(QPalette::Base, over(white(0.06), background));
    p.setColor(QPalette::AlternateBase, over(white(0.04), background));
    p.setColor(QPalette::Text, over(white(0.9), background));
    p.setColor(QPalette::Button, over(white(0.08), background));
    p.setColor(QPalette::ButtonText, over(white(0.85), background));
    p.setColor(QPalette::ToolTipBase, over(white(0.12), background));
    p.setColor(QPalette::ToolTipText, over(white(0.9), background));
    p.setColor(QPalette::PlaceholderText, over(white(0.35), background));
    p.setColor(QPalette::Highlight, accent());
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, accent());
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, over(white(0.16), background));
    p.setColor(QPalette::Midlight, over(white(0.1), background));
    p.setColor(QPalette::Mid, over(white(0.06), background));
    p.setColor(QPalette::Dark, over(white(0.02), background));
    p.setColor(QPalette::Shadow, Qt::black);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, over(white(0.3), background));
    app.setPalette(p);
}

} // namespace kelvara::palette
