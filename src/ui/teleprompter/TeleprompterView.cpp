#include "ui/teleprompter/TeleprompterView.h"

#include "core/MainThread.h"
#include "teleprompter/TeleprompterState.h"
#include "ui/common/DoubleSlider.h"
#include "ui/common/Icons.h"
#include "ui/common/Palette.h"
#include "ui/common/PanelControls.h"
#include "ui/common/PropertyBinding.h"
#include "ui/teleprompter/ScriptColumn.h"
#include "ui/teleprompter/TeleprompterParts.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSizeGrip>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>
#include <functional>

namespace kelvara {

using namespace prompterview;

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
    m_countdown = makeCountdownDisplay(state, m_mainArea);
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
    row->addWidget(makeColouredLabel(tr("Teleprompter"), uiFont(12, QFont::Medium), palette::white(0.6), header));
    row->addStretch(1);
    m_wordCount = makeColouredLabel(QString(), uiFont(10, QFont::Normal, true), palette::white(0.25), header);
    m_readingTime = makeColouredLabel(QString(), uiFont(10, QFont::Normal, true), palette::white(0.25), header);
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
    m_editor = makeScriptField([this](const QMimeData& data) { dropScript(data); },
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

    m_placeholder = makeColouredLabel(tr("Paste or type your script here...\n\nUse cue markers:\n[PAUSE] [CUT] [B-ROLL]\n"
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

    m_message = makeColouredLabel(QString(), uiFont(10), palette::cuePause(), area);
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
    m_progressBar = makeProgressBar(m_state, m_statusArea);
    column->addWidget(m_progressBar);
    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    m_statusLeft = makeColouredLabel(QString(), uiFont(9, QFont::Normal, true), palette::white(0.25), m_statusArea);
    m_statusRight = makeColouredLabel(QString(), uiFont(9, QFont::Normal, true), palette::white(0.25), m_statusArea);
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
        readout = makeColouredLabel(QString(), uiFont(11, QFont::Normal, true), palette::white(0.4), row);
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

    m_hints = makeKeyHints(m_state, area);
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
