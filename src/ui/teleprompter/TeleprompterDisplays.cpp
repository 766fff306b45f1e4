#include "ui/teleprompter/TeleprompterView.h"

// The two displays of the script while it is read: the scrolling one and the page-by-page one.

#include "teleprompter/TeleprompterState.h"
#include "ui/common/Icons.h"
#include "ui/common/Palette.h"
#include "ui/common/PropertyBinding.h"
#include "ui/teleprompter/ScriptColumn.h"
#include "ui/teleprompter/TeleprompterParts.h"

#include <QGraphicsOpacityEffect>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>
#include <functional>
#include <optional>

namespace kelvara {

using namespace prompterview;

// The scrolling display.

struct ScrollingDisplay::Impl {
    explicit Impl(TeleprompterState& s) : state(s) {}
    TeleprompterState& state;
    ScriptColumn column;
    std::optional<quint64> shownRevision;
};

ScrollingDisplay::ScrollingDisplay(TeleprompterState& state, QWidget* parent)
    : QWidget(parent), d(std::make_unique<Impl>(state))
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // One repaint per change; Qt folds the changes of one frame into one paint.
    observeWhileAlive(state.isPaused, this, [this] { update(); });
    observeWhileAlive(state.scrollOffset, this, [this] { update(); });
    observeWhileAlive(state.fontSize, this, [this] { update(); });
    observeWhileAlive(state.windowOpacity, this, [this] { update(); });
    observeWhileAlive(state.scriptText, this, [this] { update(); });
}

ScrollingDisplay::~ScrollingDisplay() = default;

QRectF ScrollingDisplay::readingBand(double width, double height, double fontSize)
{
    const double bandHeight = fontSize * 2.2;
    return QRectF(0, scriptTop(height) - bandHeight / 2, width, bandHeight);
}

void ScrollingDisplay::syncColumn()
{
    // The state's memoised segments, taken again only for a new script.
    if (d->shownRevision != d->state.scriptRevision()) {
        d->column.setSegments(d->state.segments());
        d->shownRevision = d->state.scriptRevision();
    }
    d->column.setFontSize(usableFontSize(d->state.fontSize()));
    d->column.setWidth(std::max(1, width() - 2 * kPadding));
}

void ScrollingDisplay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintFrame(painter);
}

void ScrollingDisplay::paintFrame(QPainter& painter)
{
    syncColumn();
    const double h = height();
    const double w = width();
    const double offset = d->state.scrollOffset();
    painter.save();
    painter.setClipRect(rect());
    // The column's top sits at 0.4 H less the scroll; paint the part of it in view.
    const double columnTop = scriptTop(h) - offset;
    d->column.paint(painter, QPointF(kPadding, columnTop), std::max(0.0, offset - scriptTop(h)), h);

    const QColor panel = panelColour(d->state.windowOpacity());
    QColor clear = panel;
    clear.setAlpha(0);
    const double fade = fadeHeight(h);
    QLinearGradient top(0, 0, 0, fade);
    top.setColorAt(0, panel);
    top.setColorAt(1, clear);
    painter.fillRect(QRectF(0, 0, w, fade), top);
    QLinearGradient bottom(0, h - fade, 0, h);
    bottom.setColorAt(0, clear);
    bottom.setColorAt(1, panel);
    painter.fillRect(QRectF(0, h - fade, w, fade), bottom);

    painter.fillRect(readingBand(w, h, usableFontSize(d->state.fontSize())), palette::white(0.06));

    if (d->state.isPaused()) {
        painter.setRenderHint(QPainter::Antialiasing);
        const QFont caption = uiFont(12, QFont::Bold);
        const int captionHeight = QFontMetrics(caption).height();
        const double total = 32 + 8 + captionHeight;
        const double y = (h - total) / 2;
        // On a plate of the panel's colour: the script's lines behind would make both unreadable.
        const double plateWidth = QFontMetricsF(caption).horizontalAdvance(TeleprompterView::tr("PAUSED")) + 40;
        QColor plate = panelColour(1.0);
        plate.setAlphaF(0.92f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(plate);
        painter.drawRoundedRect(QRectF((w - plateWidth) / 2, y - 12, plateWidth, total + 24), 12, 12);
        paintSymbol(painter, QRectF(0, y, w, 32), QStringLiteral("pause.circle.fill"), 32, palette::white(0.5));
        painter.setFont(caption);
        painter.setPen(palette::white(0.4));
        painter.drawText(QRectF(0, y + 40, w, captionHeight), Qt::AlignCenter, TeleprompterView::tr("PAUSED"));
    }
    painter.restore();
}

// The page display.

namespace {

class PageContent : public QWidget {
public:
    explicit PageContent(QWidget* parent) : QWidget(parent) {}
    void show(std::vector<ScriptSegment> segments, double fontSize)
    {
        m_segments = segments;
        m_column.setSegments(std::move(segments));
        m_column.setFontSize(fontSize);
        relayout();
    }
    const std::vector<ScriptSegment>& segments() const { return m_segments; }

protected:
    void resizeEvent(QResizeEvent*) override { relayout(); }
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        const QRect r = event->rect();
        m_column.paint(painter, QPointF(kPadding, 12), std::max(0, r.top() - 12), r.height() + 12);
    }

private:
    void relayout()
    {
        m_column.setWidth(std::max(1, width() - 2 * kPadding));
        const int height = static_cast<int>(std::ceil(m_column.totalHeight())) + 24;
        if (minimumHeight() != height)
            setMinimumHeight(height);
        update();
    }
    std::vector<ScriptSegment> m_segments;
    ScriptColumn m_column;
};

// Previous and next buttons, the page label and the page dots.
class PageBar : public QWidget {
public:
    PageBar(TeleprompterState& state, std::function<void()> turned, QWidget* parent)
        : QWidget(parent), m_state(state), m_turned(std::move(turned))
    {
        setFixedHeight(48);
        setCursor(Qt::PointingHandCursor);
    }
    PageBarModel model() const
    {
        return pageBarModel(m_state.currentPage(), static_cast<int>(m_state.pages().size()));
    }
    QRect previousRect() const { return QRect(10, 6, 44, 36); }
    QRect nextRect() const { return QRect(width() - 10 - 44, 6, 44, 36); }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        const PageBarModel bar = model();
        if (previousRect().contains(event->position().toPoint()) && bar.previousEnabled) {
            m_state.previousPage();
            m_turned();
        } else if (nextRect().contains(event->position().toPoint()) && bar.nextEnabled) {
            m_state.nextPage();
            m_turned();
        }
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(rect(), palette::white(0.03));
        const PageBarModel bar = model();
        const auto button = [&](const QRect& r, bool enabled, const char* symbol) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(enabled ? palette::white(0.08) : QColor(Qt::transparent));
            painter.drawRoundedRect(QRectF(r), 8, 8);
            paintSymbol(painter, QRectF(r), QString::fromLatin1(symbol), 14, palette::white(enabled ? 0.7 : 0.15));
        };
        button(previousRect(), bar.previousEnabled, "chevron.left");
        button(nextRect(), bar.nextEnabled, "chevron.right");
        const QFont font = uiFont(12, QFont::Medium, true);
        const int textHeight = QFontMetrics(font).height();
        const int blockHeight = textHeight + (bar.dots > 0 ? 2 + 5 : 0);
        const int top = (height() - blockHeight) / 2;
        painter.setFont(font);
        painter.setPen(palette::white(0.5));
        painter.drawText(QRect(0, top, width(), textHeight), Qt::AlignCenter, bar.label);
        if (bar.dots > 0) {
            const double rowWidth = bar.dots * 5 + (bar.dots - 1) * 4;
            double x = width() / 2.0 - rowWidth / 2;
            for (int i = 0; i < bar.dots; ++i, x += 9) {
                painter.setBrush(palette::white(i == bar.currentDot ? 0.8 : 0.15));
                painter.drawEllipse(QRectF(x, top + textHeight + 2, 5, 5));
            }
        }
    }

private:
    TeleprompterState& m_state;
    std::function<void()> m_turned;
};

} // namespace

struct PageDisplay::Impl {
    explicit Impl(TeleprompterState& s) : state(s) {}
    TeleprompterState& state;
    QScrollArea* scroll = nullptr;
    PageContent* content = nullptr;
    PageBar* bar = nullptr;
    QString shownText;
    double shownFont = 0;
    std::function<void()> refresh;
};

PageDisplay::PageDisplay(TeleprompterState& state, QWidget* parent)
    : QWidget(parent), d(std::make_unique<Impl>(state))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    d->scroll = new QScrollArea(this);
    d->scroll->setFrameShape(QFrame::NoFrame);
    d->scroll->setWidgetResizable(true);
    d->scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    d->scroll->viewport()->setAutoFillBackground(false);
    d->content = new PageContent(d->scroll);
    d->content->setAutoFillBackground(false);
    d->scroll->setWidget(d->content);
    // A page turned with the bar's buttons fades in; keys turn pages at once.
    auto* fade = new QGraphicsOpacityEffect(d->scroll);
    fade->setOpacity(1.0);
    d->scroll->setGraphicsEffect(fade);
    auto* fadeIn = new QPropertyAnimation(fade, "opacity", this);
    fadeIn->setDuration(250);
    fadeIn->setEasingCurve(QEasingCurve::InOutQuad);
    fadeIn->setStartValue(0.0);
    fadeIn->setEndValue(1.0);
    d->bar = new PageBar(state, [fadeIn] { fadeIn->start(); }, this);
    layout->addWidget(d->scroll, 1);
    layout->addWidget(d->bar);

    // The page text is parsed anew when it changes; a new page is shown from its top. While the
    // editor is shown instead, typing does not page the script on every key.
    d->refresh = [this] {
        if (!isVisible())
            return;
        const QString text = d->state.currentPageText();
        const double font = usableFontSize(d->state.fontSize());
        if (text != d->shownText || font != d->shownFont || d->content->segments().empty() != text.isEmpty()) {
            d->shownText = text;
            d->shownFont = font;
            d->content->show(parseSegments(text), font);
        }
        d->bar->update();
    };
    observeWhileAlive(state.currentPage, this, [this] {
        d->refresh();
        d->scroll->verticalScrollBar()->setValue(0);
    });
    observeWhileAlive(state.scriptText, this, [this] { d->refresh(); });
    observeWhileAlive(state.fontSize, this, [this] { d->refresh(); });
}

PageDisplay::~PageDisplay() = default;

void PageDisplay::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    d->refresh();
}

PageBarModel PageDisplay::pageBar() const
{
    return d->bar->model();
}

const std::vector<ScriptSegment>& PageDisplay::shownSegments() const
{
    return d->content->segments();
}

QRect PageDisplay::previousButtonRect() const
{
    return d->bar->previousRect().translated(d->bar->pos());
}

QRect PageDisplay::nextButtonRect() const
{
    return d->bar->nextRect().translated(d->bar->pos());
}

} // namespace kelvara
