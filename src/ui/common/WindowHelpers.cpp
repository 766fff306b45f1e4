#include "ui/common/WindowHelpers.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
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
