#include "ui/teleprompter/TeleprompterView.h"

#include "core/MainThread.h"
#include "teleprompter/TeleprompterState.h"
#include "ui/common/DoubleSlider.h"
#include "ui/common/Icons.h"
#include "ui/common/PaintedButton.h"
#include "ui/common/Palette.h"
#include "ui/common/PropertyBinding.h"
#include "ui/teleprompter/ScriptColumn.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QSizeGrip>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>
#include <functional>
#include <optional>

namespace kelvara {

namespace {

constexpr int kPadding = 14;

QColor panelColour(double opacity)
{
    return palette::panelBackground(std::clamp(opacity, 0.0, 1.0));
}

QFont uiFont(int pixels, QFont::Weight weight = QFont::Normal, bool monospaced = false)
{
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QLabel* makeLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent = nullptr)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    return label;
}

QLabel* makeSymbolLabel(const QString& symbol, int side, const QColor& colour, QWidget* parent = nullptr)
{
    auto* label = new QLabel(parent);
    label->setFixedSize(side + 2, side + 2);
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(symbolPixmap(symbol, QSize(side, side), colour, label->devicePixelRatioF()));
    return label;
}

QWidget* divider(QWidget* parent)
{
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, palette::white(0.08));
    line->setPalette(p);
    return line;
}

// The window's buttons never take the focus from the script.
PaintedButton* paintedButton(QSize size, PaintedButton::Paint paint, QWidget* parent = nullptr)
{
    auto* button = new PaintedButton(size, std::move(paint), parent);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// A symbol and a title side by side; the width they take.
int labelRowWidth(const QString& title, const QFont& font, int symbolSide, int spacing)
{
    return symbolSide + spacing + QFontMetrics(font).horizontalAdvance(title);
}

void paintLabelRow(QPainter& painter, const QRectF& rect, const QString& symbol, int symbolSide, const QString& title,
                   const QFont& font, const QColor& colour, int spacing)
{
    const double width = labelRowWidth(title, font, symbolSide, spacing);
    const double left = rect.center().x() - width / 2;
    paintSymbol(painter, QRectF(left, rect.top(), symbolSide, rect.height()), symbol, symbolSide, colour);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(QRectF(left + symbolSide + spacing, rect.top(), width, rect.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, title);
}

// The editor's Import, Clear and Cues controls: symbol and title on a faint capsule.
PaintedButton* pillButton(const QString& symbol, const QString& title, double opacity, QWidget* parent)
{
    const QFont font = uiFont(10, QFont::Medium);
    const QSize size(labelRowWidth(title, font, 10, 4) + 16, QFontMetrics(font).height() + 8);
    return paintedButton(
        size,
        [symbol, title, opacity, font](QPainter& painter, const QRectF& rect, const QAbstractButton& button) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(palette::white(button.isDown() ? 0.10 : 0.05));
            painter.drawRoundedRect(rect, rect.height() / 2, rect.height() / 2);
            paintLabelRow(painter, rect, symbol, 10, title, font, palette::white(opacity), 4);
        },
        parent);
}

// The script editor's text field: drops replace the script instead of inserting at the caret, and a
// paste that would take the script beyond its limit is refused before it lands.
class ScriptTextEdit : public QPlainTextEdit {
public:
    using DropHandler = std::function<void(const QMimeData&)>;
    ScriptTextEdit(DropHandler onDrop, std::function<void()> onRefused, QWidget* parent)
        : QPlainTextEdit(parent), m_onDrop(std::move(onDrop)), m_onRefused(std::move(onRefused))
    {
    }

protected:
    void insertFromMimeData(const QMimeData* source) override
    {
        if (source && source->hasText()) {
            QString result = toPlainText();
            const QTextCursor cursor = textCursor();
            result.replace(cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart(), source->text());
            if (!fitsInScript(result)) {
                m_onRefused();
                return;
            }
        }
        QPlainTextEdit::insertFromMimeData(source);
    }

    void dragEnterEvent(QDragEnterEvent* event) override { acceptIfScript(event); }
    void dragMoveEvent(QDragMoveEvent* event) override { acceptIfScript(event); }
    void dropEvent(QDropEvent* event) override
    {
        event->acceptProposedAction();
        if (const QMimeData* data = event->mimeData())
            m_onDrop(*data);
    }

private:
    void acceptIfScript(QDropEvent* event)
    {
        const QMimeData* data = event->mimeData();
        if (data && (data->hasUrls() || data->hasText()))
            event->acceptProposedAction();
        else
            event->ignore();
    }
    DropHandler m_onDrop;
    std::function<void()> m_onRefused;
};

class CountdownDisplay : public QWidget {
public:
    CountdownDisplay(TeleprompterState& state, QWidget* parent) : QWidget(parent), m_state(state)
    {
        observeWhileAlive(state.countdownValue, this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QFont number = uiFont(72, QFont::Bold);
        const QFontMetrics numberMetrics(number);
        const QFont caption = uiFont(14, QFont::Medium);
        const QFontMetrics captionMetrics(caption);
        const int total = numberMetrics.height() + 16 + captionMetrics.height();
        const int top = (height() - total) / 2;
        painter.setFont(number);
        painter.setPen(palette::white(0.9));
        painter.drawText(QRect(0, top, width(), numberMetrics.height()), Qt::AlignCenter,
                         QString::asprintf("%lld", static_cast<long long>(m_state.countdownValue())));
        painter.setFont(caption);
        painter.setPen(palette::white(0.4));
        painter.drawText(QRect(0, top + numberMetrics.height() + 16, width(), captionMetrics.height()),
                         Qt::AlignCenter, TeleprompterView::tr("Get ready..."));
    }

private:
    TeleprompterState& m_state;
};

class ProgressBar : public QWidget {
public:
    ProgressBar(TeleprompterState& state, QWidget* parent) : QWidget(parent), m_state(state) { setFixedHeight(3); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(rect()), 1.5, 1.5);
        painter.setClipPath(capsule);
        painter.fillRect(rect(), palette::white(0.06));
        const double progress = std::clamp(m_state.progress(), 0.0, 1.0);
        painter.fillRect(QRectF(0, 0, width() * progress, height()), palette::white(0.20));
    }

private:
    TeleprompterState& m_state;
};

// The key hints under the controls: symbol and label pairs, text only.
class KeyHints : public QWidget {
public:
    KeyHints(TeleprompterState& state, QWidget* parent) : QWidget(parent), m_state(state) { setFixedHeight(16); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        struct Hint {
            const char* symbol;
            const char* label;
        };
        static const Hint automatic[] = {{"arrow.up", "Faster"}, {"arrow.down", "Slower"}, {"space", "Pause"}};
        static const Hint manual[] = {{"arrow.left", "Prev"}, {"arrow.right", "Next"}};
        const bool isManual = m_state.scrollMode() == TeleprompterScrollMode::manual;
        const Hint* hints = isManual ? manual : automatic;
        const int count = isManual ? 2 : 3;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QFont font = uiFont(9);
        const QColor colour = palette::white(0.2);
        int x = 0;
        for (int i = 0; i < count; ++i) {
            const QString label = QString::fromLatin1(hints[i].label);
            const int width = labelRowWidth(label, font, 8, 3);
            paintLabelRow(painter, QRectF(x, 2, width, height() - 2), QString::fromLatin1(hints[i].symbol), 8, label,
                          font, colour, 3);
            x += width + 12;
        }
    }

private:
    TeleprompterState& m_state;
};

} // namespace

// ---- Scrolling display ----------------------------------------------------------------------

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

// ---- Page display ---------------------------------------------------------------------------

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

// ---- The view -------------------------------------------------------------------------------

TeleprompterView::TeleprompterView(TeleprompterState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    setMinimumSize(kTeleprompterMinimumSize);
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeHeader());
    column->addWidget(divider(this));

    m_mainArea = new QStackedWidget(this);
    m_countdown = new CountdownDisplay(state, m_mainArea);
    m_editorArea = makeEditorArea();
    m_scrolling = new ScrollingDisplay(state, m_mainArea);
    m_pages = new PageDisplay(state, m_mainArea);
    for (QWidget* area : {m_countdown, m_editorArea, static_cast<QWidget*>(m_scrolling), static_cast<QWidget*>(m_pages)})
        m_mainArea->addWidget(area);
    column->addWidget(m_mainArea, 1);
    column->addWidget(makeStatusArea());
    column->addWidget(divider(this));
    column->addWidget(makeControlsArea());

    m_grip = new QSizeGrip(this);
    m_grip->setFixedSize(12, 12);

    const auto area = [this] { updateArea(); };
    observeWhileAlive(state.isCountingDown, this, area);
    observeWhileAlive(state.isLive, this, area);
    observeWhileAlive(state.scrollMode, this, area);
    observeWhileAlive(state.scriptText, this, [this] {
        setMessage(QString());
        updateScriptTexts();
    });
    // A script the settings could not keep is never shown as kept.
    observeWhileAlive(state.saveProblem, this, [this] {
        if (!m_state.saveProblem().isEmpty())
            setMessage(m_state.saveProblem());
    });
    observeWhileAlive(state.scrollSpeed, this, [this] { updateScriptTexts(); });
    observeWhileAlive(state.windowOpacity, this, [this] { update(); });
    const auto status = [this] { updateStatus(); };
    observeWhileAlive(state.scrollOffset, this, status);
    observeWhileAlive(state.currentPage, this, status);
    observeWhileAlive(state.scrollSpeed, this, status);
    observeWhileAlive(state.fontSize, this, status);
    observeWhileAlive(state.scriptText, this, status);
    observeWhileAlive(state.isPaused, this, area);
    updateArea();
    updateScriptTexts();
}

TeleprompterView::~TeleprompterView() = default;

QWidget* TeleprompterView::makeHeader()
{
    auto* header = new QWidget(this);
    header->setFixedHeight(36);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(kPadding, 0, kPadding, 0);
    row->setSpacing(6);
    row->addWidget(makeSymbolLabel(QStringLiteral("doc.text"), 12, palette::white(0.4), header));
    row->addWidget(makeLabel(tr("Teleprompter"), uiFont(12, QFont::Medium), palette::white(0.6), header));
    row->addStretch(1);
    m_wordCount = makeLabel(QString(), uiFont(10, QFont::Normal, true), palette::white(0.25), header);
    m_readingTime = makeLabel(QString(), uiFont(10, QFont::Normal, true), palette::white(0.25), header);
    row->addWidget(m_wordCount);
    row->addWidget(m_readingTime);
    auto* close = paintedButton(
        QSize(20, 20),
        [](QPainter& painter, const QRectF& rect, const QAbstractButton&) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(palette::white(0.05));
            painter.drawEllipse(rect);
            paintSymbol(painter, rect, QStringLiteral("xmark"), 10, palette::white(0.3));
        },
        header);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setToolTip(tr("Close"));
    connect(close, &QAbstractButton::clicked, this, &TeleprompterView::closeRequested);
    row->addWidget(close);
    return header;
}

QWidget* TeleprompterView::makeEditorArea()
{
    auto* area = new QWidget(m_mainArea);
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* editing = new QWidget(area);
    auto* editingLayout = new QVBoxLayout(editing);
    editingLayout->setContentsMargins(8, 4, 8, 0);
    m_editor = new ScriptTextEdit([this](const QMimeData& data) { dropScript(data); },
                                  [this] { setMessage(scriptTooLargeMessage()); }, editing);
    m_editor->setObjectName(QStringLiteral("scriptEditor"));
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->viewport()->setAutoFillBackground(false);
    m_editor->setAutoFillBackground(false);
    QPalette p = m_editor->palette();
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Text, palette::white(0.9));
    m_editor->setPalette(p);
    m_editor->setAcceptDrops(true);
    editingLayout->addWidget(m_editor);

    m_placeholder = makeLabel(tr("Paste or type your script here...\n\nUse cue markers:\n[PAUSE] [CUT] [B-ROLL]\n"
                                 "[SLOW] [EMPHASIS]\n\nOr drag & drop a .txt file"),
                              uiFont(13), palette::white(0.2), editing);
    m_placeholder->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_placeholder->move(kPadding, 12);
    m_placeholder->adjustSize();
    column->addWidget(editing, 1);

    // The editor follows the script; the user's typing writes it back.
    bindProperty(m_state.scriptText, m_editor, [this](const QString& text) {
        if (m_editor->toPlainText() != text) {
            m_editor->setPlainText(text);
            m_editor->moveCursor(QTextCursor::End);
        }
    });
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_editor->toPlainText();
        if (text == m_state.scriptText())
            return;
        if (!fitsInScript(text)) {
            // Typing (or anything else that got past the paste check) at the limit: the editor
            // goes back to the script, so it never shows text that is not kept.
            setMessage(scriptTooLargeMessage());
            const int position = m_editor->textCursor().position();
            m_editor->setPlainText(m_state.scriptText());
            QTextCursor cursor = m_editor->textCursor();
            cursor.setPosition(std::min(position, int(m_state.scriptText().size())));
            m_editor->setTextCursor(cursor);
            return;
        }
        m_state.scriptText = text;
    });
    bindProperty(m_state.fontSize, m_editor, [this](double size) {
        QFont font = m_editor->font();
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(usableFontSize(size)))));
        m_editor->setFont(font);
    });

    m_message = makeLabel(QString(), uiFont(10), palette::cuePause(), area);
    m_message->setObjectName(QStringLiteral("scriptMessage"));
    m_message->setWordWrap(true);
    m_message->setContentsMargins(12, 4, 12, 0);
    m_message->hide();
    column->addWidget(m_message);

    auto* toolbar = new QWidget(area);
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(8);
    auto* import = pillButton(QStringLiteral("doc.badge.plus"), tr("Import .txt"), 0.4, toolbar);
    import->setObjectName(QStringLiteral("importButton"));
    connect(import, &QAbstractButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, tr("Choose a script file to import"), QString(),
                                                          tr("Text files (*.txt);;All files (*)"));
        if (!path.isEmpty())
            importFile(path);
    });
    auto* clear = pillButton(QStringLiteral("trash"), tr("Clear"), 0.3, toolbar);
    clear->setObjectName(QStringLiteral("clearButton"));
    connect(clear, &QAbstractButton::clicked, this, [this] { m_state.scriptText = QString(); });
    m_clearButton = clear;
    auto* cues = pillButton(QStringLiteral("bookmark.fill"), tr("Cues"), 0.4, toolbar);
    cues->setObjectName(QStringLiteral("cuesButton"));
    auto* menu = new QMenu(cues);
    menu->setObjectName(QStringLiteral("cuesMenu"));
    for (const auto& entry : EnumTable<CueMarker>::entries) {
        const CueMarker marker = entry.value;
        QAction* action = menu->addAction(
            QIcon(symbolPixmap(cueSymbol(marker), QSize(16, 16), palette::white(0.85), devicePixelRatioF())),
            toRawString(marker));
        connect(action, &QAction::triggered, this, [this, marker] { insertCue(marker); });
    }
    connect(cues, &QAbstractButton::clicked, this,
            [cues, menu] { menu->popup(cues->mapToGlobal(QPoint(0, cues->height()))); });
    row->addWidget(import);
    row->addWidget(clear);
    row->addStretch(1);
    row->addWidget(cues);
    column->addWidget(toolbar);
    return area;
}

QWidget* TeleprompterView::makeStatusArea()
{
    m_statusArea = new QWidget(this);
    auto* column = new QVBoxLayout(m_statusArea);
    column->setContentsMargins(kPadding, 6, kPadding, 2);
    column->setSpacing(4);
    m_progressBar = new ProgressBar(m_state, m_statusArea);
    column->addWidget(m_progressBar);
    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    m_statusLeft = makeLabel(QString(), uiFont(9, QFont::Normal, true), palette::white(0.25), m_statusArea);
    m_statusRight = makeLabel(QString(), uiFont(9, QFont::Normal, true), palette::white(0.25), m_statusArea);
    m_statusLeft->setObjectName(QStringLiteral("statusLeft"));
    m_statusRight->setObjectName(QStringLiteral("statusRight"));
    row->addWidget(m_statusLeft);
    row->addStretch(1);
    row->addWidget(m_statusRight);
    column->addLayout(row);
    return m_statusArea;
}

QWidget* TeleprompterView::makeControlsArea()
{
    auto* area = new QWidget(this);
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(kPadding, 10, kPadding, 10);
    column->setSpacing(8);

    // Mode switch: two buttons on one faint capsule.
    auto* modes = new QWidget(area);
    auto* modeRow = new QHBoxLayout(modes);
    modeRow->setContentsMargins(0, 0, 0, 0);
    modeRow->setSpacing(0);
    struct Mode {
        const char* title;
        const char* symbol;
        TeleprompterScrollMode mode;
        const char* name;
    };
    const Mode modeList[] = {
        {"Auto Scroll", "text.line.first.and.arrowtriangle.forward", TeleprompterScrollMode::automatic, "autoButton"},
        {"Manual", "hand.tap", TeleprompterScrollMode::manual, "manualButton"},
    };
    for (const Mode& mode : modeList) {
        const QString title = QString::fromLatin1(mode.title);
        const QString symbol = QString::fromLatin1(mode.symbol);
        const QFont font = uiFont(11, QFont::Medium);
        const QSize size(labelRowWidth(title, font, 10, 4) + 24, QFontMetrics(font).height() + 10);
        const TeleprompterScrollMode value = mode.mode;
        auto* button = paintedButton(
            size,
            [this, title, symbol, font, value](QPainter& painter, const QRectF& rect, const QAbstractButton&) {
                const bool selected = m_state.scrollMode() == value;
                painter.setPen(Qt::NoPen);
                painter.setBrush(selected ? palette::white(0.10) : palette::white(0.05));
                painter.drawRoundedRect(rect, rect.height() / 2, rect.height() / 2);
                paintLabelRow(painter, rect, symbol, 10, title, font, palette::white(selected ? 0.9 : 0.3), 4);
            },
            modes);
        button->setObjectName(QString::fromLatin1(mode.name));
        connect(button, &QAbstractButton::clicked, this, [this, value] { m_state.setScrollMode(value); });
        observeWhileAlive(m_state.scrollMode, button, [button] { button->update(); });
        modeRow->addWidget(button);
    }
    auto* modeLine = new QHBoxLayout();
    modeLine->addStretch(1);
    modeLine->addWidget(modes);
    modeLine->addStretch(1);
    column->addLayout(modeLine);

    // Speed and opacity sliders with their readouts.
    const auto sliderRow = [this, area](const char* symbol, double minimum, double maximum, int steps,
                                        Property<double>& property, QLabel*& readout,
                                        std::function<QString(double)> format, const char* name) {
        auto* row = new QWidget(area);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        layout->addWidget(makeSymbolLabel(QString::fromLatin1(symbol), 11, palette::white(0.3), row));
        auto* slider = new DoubleSlider(row);
        slider->setObjectName(QString::fromLatin1(name));
        slider->setDoubleRange(minimum, maximum, steps);
        slider->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(slider, 1);
        readout = makeLabel(QString(), uiFont(11, QFont::Normal, true), palette::white(0.4), row);
        readout->setFixedWidth(36);
        readout->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        layout->addWidget(readout);
        QLabel* label = readout;
        bindProperty(property, slider, [slider, label, format](double value) {
            slider->setDoubleValue(value);
            label->setText(format(value));
        });
        connect(slider, &DoubleSlider::doubleValueChanged, this, [&property](double value) { property = value; });
        return row;
    };
    m_speedRow = sliderRow("gauge.with.dots.needle.0percent", 0.25, 4.0, 15, m_state.scrollSpeed, m_speedReadout,
                           speedReadout, "speedSlider");
    column->addWidget(m_speedRow);
    column->addWidget(sliderRow("circle.lefthalf.filled", 0.3, 1.0, 14, m_state.windowOpacity, m_opacityReadout,
                                opacityReadout, "opacitySlider"));

    // Font sizes and the pause button.
    auto* sizeRow = new QHBoxLayout();
    sizeRow->setSpacing(6);
    struct FontOption {
        double size;
        int labelSize;
    };
    for (const FontOption option : {FontOption{14, 11}, FontOption{18, 13}, FontOption{24, 16}}) {
        auto* button = paintedButton(
            QSize(28, 24),
            [this, option](QPainter& painter, const QRectF& rect, const QAbstractButton&) {
                const bool selected = m_state.fontSize() == option.size;
                painter.setPen(Qt::NoPen);
                painter.setBrush(selected ? palette::white(0.10) : QColor(Qt::transparent));
                painter.drawRoundedRect(rect, 5, 5);
                painter.setFont(uiFont(option.labelSize, QFont::Medium));
                painter.setPen(palette::white(selected ? 0.8 : 0.3));
                painter.drawText(rect, Qt::AlignCenter, QStringLiteral("A"));
            },
            area);
        button->setObjectName(QStringLiteral("fontSize%1").arg(static_cast<int>(option.size)));
        connect(button, &QAbstractButton::clicked, this, [this, option] { m_state.fontSize = option.size; });
        observeWhileAlive(m_state.fontSize, button, [button] { button->update(); });
        sizeRow->addWidget(button);
    }
    sizeRow->addStretch(1);
    const QFont pauseFont = uiFont(11, QFont::Medium);
    const int pauseWidth = std::max(labelRowWidth(tr("Resume"), pauseFont, 10, 4), labelRowWidth(tr("Pause"), pauseFont, 10, 4));
    auto* pause = paintedButton(
        QSize(pauseWidth + 20, QFontMetrics(pauseFont).height() + 8),
        [this, pauseFont](QPainter& painter, const QRectF& rect, const QAbstractButton&) {
            const bool paused = m_state.isPaused();
            painter.setPen(Qt::NoPen);
            painter.setBrush(palette::white(0.08));
            painter.drawRoundedRect(rect, rect.height() / 2, rect.height() / 2);
            paintLabelRow(painter, rect, paused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill"), 10,
                          paused ? tr("Resume") : tr("Pause"), pauseFont, palette::white(0.6), 4);
        },
        area);
    pause->setObjectName(QStringLiteral("pauseButton"));
    connect(pause, &QAbstractButton::clicked, this, [this] { m_state.isPaused = !m_state.isPaused(); });
    m_pauseButton = pause;
    sizeRow->addWidget(pause);
    column->addLayout(sizeRow);

    m_hints = new KeyHints(m_state, area);
    column->addWidget(m_hints);
    return area;
}

TeleprompterMainArea TeleprompterView::mainArea() const
{
    return teleprompterMainArea(m_state.isCountingDown(), m_recording, m_state.isLive(), m_state.scrollMode());
}

void TeleprompterView::setRecording(bool isRecording)
{
    m_recording = isRecording;
    updateArea();
}

void TeleprompterView::updateArea()
{
    const TeleprompterMainArea area = mainArea();
    switch (area) {
    case TeleprompterMainArea::countdown:
        m_mainArea->setCurrentWidget(m_countdown);
        break;
    case TeleprompterMainArea::editor:
        m_mainArea->setCurrentWidget(m_editorArea);
        break;
    case TeleprompterMainArea::scrolling:
        m_mainArea->setCurrentWidget(m_scrolling);
        break;
    case TeleprompterMainArea::pages:
        m_mainArea->setCurrentWidget(m_pages);
        break;
    }
    const bool prompting = m_recording || m_state.isLive();
    const bool automatic = m_state.scrollMode() == TeleprompterScrollMode::automatic;
    m_statusArea->setVisible(prompting);
    m_speedRow->setVisible(automatic);
    m_pauseButton->setVisible(prompting && !m_state.isCountingDown() && automatic);
    m_pauseButton->update();
    m_hints->setVisible(prompting && !m_state.isCountingDown());
    m_hints->update();
    updateStatus();
}

void TeleprompterView::updateScriptTexts()
{
    const bool empty = m_state.scriptText().isEmpty();
    m_placeholder->setVisible(empty);
    m_clearButton->setVisible(!empty);
    m_wordCount->setVisible(!empty);
    m_readingTime->setVisible(!empty);
    if (!empty) {
        m_wordCount->setText(tr("%1 words").arg(QString::asprintf("%lld", static_cast<long long>(m_state.wordCount()))));
        m_readingTime->setText(QStringLiteral("~") + m_state.readingTimeText());
    }
}

void TeleprompterView::updateStatus()
{
    if (!m_statusArea->isVisibleTo(this))
        return;
    const TeleprompterStatusTexts texts = teleprompterStatusTexts(m_state);
    if (m_statusLeft->text() != texts.left)
        m_statusLeft->setText(texts.left);
    if (m_statusRight->text() != texts.right)
        m_statusRight->setText(texts.right);
    m_progressBar->update();
}

void TeleprompterView::setMessage(const QString& message)
{
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
}

QString TeleprompterView::message() const
{
    return m_message->text();
}

void TeleprompterView::importFile(const QString& path)
{
    const quint64 generation = ++m_importGeneration;
    runInBackground([path] { return readScriptFile(path); },
                    [guard = QPointer<TeleprompterView>(this), generation](Result<QString> text) {
                        if (!guard || generation != guard->m_importGeneration)
                            return;
                        if (text)
                            guard->m_state.scriptText = std::move(*text);
                        else
                            guard->setMessage(text.error().message);
                        emit guard->importFinished();
                    });
}

void TeleprompterView::insertCue(CueMarker marker)
{
    m_state.scriptText = m_state.scriptText() + QLatin1Char(' ') + toRawString(marker) + QLatin1Char(' ');
    m_state.scheduleSave();
}

void TeleprompterView::dropScript(const QMimeData& data)
{
    if (data.hasUrls()) {
        const QList<QUrl> urls = data.urls();
        const QUrl url = urls.isEmpty() ? QUrl() : urls.first();
        if (!url.isLocalFile())
            return;
        const QString path = url.toLocalFile();
        if (QFileInfo(path).suffix().toLower() != QStringLiteral("txt"))
            return;
        importFile(path);
        return;
    }
    if (!data.hasText())
        return;
    const QString text = data.text();
    if (!fitsInScript(text)) {
        setMessage(scriptTooLargeMessage());
        return;
    }
    m_state.scriptText = text;
}

void TeleprompterView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(palette::white(0.08), 1));
    painter.setBrush(panelColour(m_state.windowOpacity()));
    painter.drawRoundedRect(r, 12, 12);
}

void TeleprompterView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_grip->move(width() - m_grip->width() - 2, height() - m_grip->height() - 2);
    m_grip->raise();
}

void TeleprompterView::mousePressEvent(QMouseEvent* event)
{
    // The window has no title bar: its background moves it.
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    QWidget* top = window();
    if (top != this && top->windowHandle() && top->windowHandle()->startSystemMove())
        return;
    m_dragging = true;
    m_dragOffset = event->globalPosition().toPoint() - top->pos();
}

void TeleprompterView::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging && (event->buttons() & Qt::LeftButton))
        window()->move(event->globalPosition().toPoint() - m_dragOffset);
    else
        m_dragging = false;
}

} // namespace kelvara
