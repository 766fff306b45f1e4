#include "ui/teleprompter/TeleprompterParts.h"

#include "core/MainThread.h"
#include "teleprompter/TeleprompterState.h"
#include "ui/common/Icons.h"
#include "ui/common/Palette.h"
#include "ui/common/PropertyBinding.h"
#include "ui/teleprompter/TeleprompterRules.h"
#include "ui/teleprompter/TeleprompterView.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QMimeData>
#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>

#include <algorithm>

namespace kelvara::prompterview {

QColor panelColour(double opacity)
{
    return palette::panelBackground(std::clamp(opacity, 0.0, 1.0));
}

QFont uiFont(int pixels, QFont::Weight weight, bool monospaced)
{
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QLabel* makeSymbolLabel(const QString& symbol, int side, const QColor& colour, QWidget* parent)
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

PaintedButton* paintedButton(QSize size, PaintedButton::Paint paint, QWidget* parent)
{
    auto* button = new PaintedButton(size, std::move(paint), parent);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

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

namespace {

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

// Symbol and label pairs, text only.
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
        static const Hint automatic[] = {{"arrow.up", QT_TRANSLATE_NOOP("kelvara::KeyHints", "Faster")},
                                         {"arrow.down", QT_TRANSLATE_NOOP("kelvara::KeyHints", "Slower")},
                                         {"space", QT_TRANSLATE_NOOP("kelvara::KeyHints", "Pause")}};
        static const Hint manual[] = {{"arrow.left", QT_TRANSLATE_NOOP("kelvara::KeyHints", "Prev")},
                                      {"arrow.right", QT_TRANSLATE_NOOP("kelvara::KeyHints", "Next")}};
        const bool isManual = m_state.scrollMode() == TeleprompterScrollMode::manual;
        const Hint* hints = isManual ? manual : automatic;
        const int count = isManual ? 2 : 3;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QFont font = uiFont(9);
        const QColor colour = palette::white(0.2);
        int x = 0;
        for (int i = 0; i < count; ++i) {
            const QString label = QCoreApplication::translate("kelvara::KeyHints", hints[i].label);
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

QPlainTextEdit* makeScriptField(std::function<void(const QMimeData&)> onDrop, std::function<void()> onRefused,
                                QWidget* parent)
{
    return new ScriptTextEdit(std::move(onDrop), std::move(onRefused), parent);
}

QWidget* makeCountdownDisplay(TeleprompterState& state, QWidget* parent)
{
    return new CountdownDisplay(state, parent);
}

QWidget* makeProgressBar(TeleprompterState& state, QWidget* parent)
{
    return new ProgressBar(state, parent);
}

QWidget* makeKeyHints(TeleprompterState& state, QWidget* parent)
{
    return new KeyHints(state, parent);
}

} // namespace kelvara::prompterview
