#include "ui/common/WindowHelpers.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSpacerItem>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace kelvara {

QSize defaultWindowSize(const QRect& available, QSize largest, QSize minimum, double fraction)
{
    const int width = static_cast<int>(std::floor(std::min(available.width() * fraction, double(largest.width()))));
    const int height = static_cast<int>(std::floor(std::min(available.height() * fraction, double(largest.height()))));
    return {std::max(width, minimum.width()), std::max(height, minimum.height())};
}

QRect centredRect(const QRect& available, QSize size)
{
    QRect rect(QPoint(0, 0), size);
    rect.moveCenter(available.center());
    return rect;
}

void showAndActivate(QWidget* window)
{
    if (!window)
        return;
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
}

void setStaysAbove(QWidget* window, bool above, bool skipTaskbar)
{
    if (!window)
        return;
    const bool wasVisible = window->isVisible();
    Qt::WindowFlags flags = window->windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, above);
    flags.setFlag(Qt::Tool, skipTaskbar);
    window->setWindowFlags(flags);
    if (wasVisible)
        window->show();
}

void prepareSharedWindow(QWidget* window, QSize size)
{
    window->setAttribute(Qt::WA_DeleteOnClose);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window->move(centredRect(screen->availableGeometry(), size).topLeft());
    setStaysAbove(window, true);
}

QRect rectBeside(const QRect& anchor, QSize size, const QRect& available, int gap)
{
    QRect rect(QPoint(anchor.center().x() - size.width() / 2, anchor.bottom() + 1 + gap), size);
    if (rect.bottom() > available.bottom() && anchor.top() - gap - size.height() >= available.top())
        rect.moveBottom(anchor.top() - 1 - gap);
    rect.moveLeft(std::clamp(rect.left(), available.left(), std::max(available.left(), available.right() + 1 - size.width())));
    rect.moveTop(std::clamp(rect.top(), available.top(), std::max(available.top(), available.bottom() + 1 - size.height())));
    return rect;
}

namespace {

// The frame's icon, its buttons and the title's padding, in a common window manager theme.
constexpr int kTitleBarAllowance = 140;

class AlertTitleFitter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Before the alert's own show sizes it, which then counts the room asked for here.
        if (event->type() != QEvent::Show)
            return false;
        auto* box = qobject_cast<QMessageBox*>(watched);
        auto* grid = box ? qobject_cast<QGridLayout*>(box->layout()) : nullptr;
        if (!grid || box->windowTitle().isEmpty())
            return false;
        int wanted = alertMinimumWidth(box->windowTitle(), box->font());
        if (const QScreen* screen = box->screen())
            wanted = std::min(wanted, screen->availableGeometry().width() * 9 / 10);
        const QMargins margins = grid->contentsMargins();
        const int spacer = wanted - margins.left() - margins.right();
        // Once per layout (the alert makes a new one when its texts change).
        for (int i = 0; i < grid->count(); ++i) {
            if (const QSpacerItem* item = grid->itemAt(i)->spacerItem(); item && item->sizeHint().width() == spacer)
                return false;
        }
        grid->addItem(new QSpacerItem(spacer, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      std::max(1, grid->columnCount()));
        return false;
    }
};

} // namespace

int alertMinimumWidth(const QString& title, const QFont& font)
{
    QFont bold = font;
    bold.setBold(true);
    return QFontMetrics(bold).horizontalAdvance(title) + kTitleBarAllowance;
}

void fitAlertsToTheirTitles(QApplication& app)
{
    app.installEventFilter(new AlertTitleFitter(&app));
}

QMessageBox* showFileRefusals(QWidget* near, const QString& message)
{
    if (message.isEmpty())
        return nullptr;
    auto* box = new QMessageBox(QMessageBox::Warning, QCoreApplication::translate("WindowHelpers", "Not Added"), message, QMessageBox::Ok,
                                near ? near->window() : nullptr);
    box->setObjectName(QStringLiteral("fileRefusals"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(near ? Qt::WindowModal : Qt::ApplicationModal);
    box->open();
    return box;
}

} // namespace kelvara
