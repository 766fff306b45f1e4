#include "ui/common/Palette.h"

#include "ui/common/DoubleSlider.h"
#include "ui/common/WindowHelpers.h"

#include <QApplication>
#include <QPalette>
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

QColor accent() { return rgb(0.30, 0.65, 0.75); }
QColor editorBackground() { return rgb(0.09, 0.09, 0.11); }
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

namespace {

// A translucent colour laid over the editor background, as an opaque colour for palette roles.
QColor over(const QColor& top, const QColor& bottom)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(static_cast<float>(top.redF() * a + bottom.redF() * (1 - a)),
                            static_cast<float>(top.greenF() * a + bottom.greenF() * (1 - a)),
                            static_cast<float>(top.blueF() * a + bottom.blueF() * (1 - a)));
}

} // namespace

void applyApplicationStyle(QApplication& app)
{
    fitAlertsToTheirTitles(app);
    app.setStyle(withSliderJumps(QStyleFactory::create(QStringLiteral("Fusion"))));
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
