#include "ui/recording/BarRules.h"

#include <QCoreApplication>

#include <cmath>

namespace kelvara {

BarFace faceForStatus(RecordingStatus status)
{
    switch (status) {
    case RecordingStatus::starting:
        return BarFace::starting;
    case RecordingStatus::recording:
    case RecordingStatus::paused:
        return BarFace::recording;
    case RecordingStatus::stopping:
        return BarFace::finishing;
    case RecordingStatus::idle:
        break;
    }
    return BarFace::idle;
}

bool recordEnabled(bool hasSource, RecordingStatus status, bool starting)
{
    return hasSource && status == RecordingStatus::idle && !starting;
}

SourceMode modeOfSource(const CaptureSource& source)
{
    switch (source.kind) {
    case CaptureSource::Kind::window:
        return SourceMode::window;
    case CaptureSource::Kind::area:
        return SourceMode::area;
    case CaptureSource::Kind::display:
        break;
    }
    return SourceMode::display;
}

SourceMode sourceModeAfterPick(SourceMode picked, const std::optional<CaptureSource>& selected)
{
    return selected ? modeOfSource(*selected) : picked;
}

QString displayMenuTitle(const ScreenDisplay& display, int position, const QString& screenName)
{
    const QString name = screenName.isEmpty() ? QCoreApplication::translate("RecordingBar", "Display %1").arg(position) : screenName;
    return QStringLiteral("%1 \u2014 %2\u00d7%3").arg(name).arg(display.geometry.width()).arg(display.geometry.height());
}

QRect cameraBubbleRect(const QRect& available, CameraBubbleSlot slot)
{
    constexpr int side = 200;
    constexpr int margin = 24;
    const int right = available.x() + available.width();
    const int x = slot == CameraBubbleSlot::secondary ? right - 2 * side - 40 : right - side - margin;
    const int y = available.y() + available.height() - side - margin;
    return {x, y, side, side};
}

double meterFill(double level)
{
    if (std::isnan(level) || level <= 0)
        return 0;
    return level >= 1 ? 1 : level;
}

QString blurBadgeText(std::size_t count)
{
    return count == 0 ? QString() : QString::number(static_cast<qulonglong>(count));
}

std::pair<QString, QString> blurDrawingHint(std::size_t existing, std::size_t drawn)
{
    const std::size_t total = existing + drawn;
    QString title;
    if (total == 0)
        title = QCoreApplication::translate("BlurZones", "Draw rectangles to create blur zones");
    else if (drawn == 0)
        title = QStringLiteral("%1 existing zone%2 \u2014 draw more or press Esc")
                    .arg(static_cast<qulonglong>(existing))
                    .arg(existing == 1 ? QString() : QStringLiteral("s"));
    else
        title = QStringLiteral("%1 new + %2 existing \u2014 draw more or press Esc")
                    .arg(static_cast<qulonglong>(drawn))
                    .arg(static_cast<qulonglong>(existing));
    const QString second = QStringLiteral("Press Escape to %1  \u00b7  Right-click zones to remove")
                               .arg(total == 0 ? QStringLiteral("cancel") : QStringLiteral("finish"));
    return {title, second};
}

} // namespace kelvara
