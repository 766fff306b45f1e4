#include "export/ExportOutputName.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <mutex>
#include <set>

#include <sys/stat.h>

namespace kelvara {

namespace {

std::mutex& reservedMutex()
{
    static std::mutex m;
    return m;
}

std::set<QString>& reservedPaths()
{
    static std::set<QString> paths;
    return paths;
}

bool pathTaken(const QString& path)
{
    struct stat st;
    // lstat: a dangling link still takes the name.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 || errno != ENOENT;
}

constexpr int kMaxCopies = 10000;

} // namespace

QString exportFileExtension(ExportFormat format)
{
    switch (format) {
    case ExportFormat::mov:
        return QStringLiteral("mov");
    case ExportFormat::mp4:
        return QStringLiteral("mp4");
    case ExportFormat::gif:
        return QStringLiteral("gif");
    }
    return QStringLiteral("mp4");
}

QString exportFileName(const QDateTime& when, ExportFormat format, int copy)
{
    QString name = QStringLiteral("Kelvara ") + when.toString(QStringLiteral("yyyy-MM-dd 'at' HH.mm.ss"));
    if (copy > 1)
        name += QLatin1Char(' ') + QString::number(copy);
    return name + QLatin1Char('.') + exportFileExtension(format);
}

ExportPathReservation::~ExportPathReservation()
{
    release();
}

ExportPathReservation::ExportPathReservation(ExportPathReservation&& other) noexcept : m_path(std::move(other.m_path))
{
    other.m_path.clear();
}

ExportPathReservation& ExportPathReservation::operator=(ExportPathReservation&& other) noexcept
{
    if (this != &other) {
        release();
        m_path = std::move(other.m_path);
        other.m_path.clear();
    }
    return *this;
}

void ExportPathReservation::release()
{
    if (m_path.isEmpty())
        return;
    std::lock_guard lock(reservedMutex());
    reservedPaths().erase(m_path);
    m_path.clear();
}

Result<ExportPathReservation> ExportPathReservation::reserve(const QString& folder, const QDateTime& when,
                                                             ExportFormat format)
{
    const QDir dir(folder);
    std::lock_guard lock(reservedMutex());
    for (int copy = 1; copy <= kMaxCopies; ++copy) {
        const QString path = dir.filePath(exportFileName(when, format, copy));
        if (reservedPaths().count(path) || pathTaken(path))
            continue;
        reservedPaths().insert(path);
        return ExportPathReservation(path);
    }
    return Error(ErrorKind::alreadyExists, QStringLiteral("No free name is left for the export in “%1”.").arg(folder));
}

} // namespace kelvara
