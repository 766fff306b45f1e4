#pragma once

// The name of an exported file: "Kelvara " + the date and time + the format's extension, with
// " 2", " 3", … before the extension when that name is taken, so an export never replaces a file.
// Names being written are reserved in the process, so two exports in the same second differ too.

#include "core/Result.h"
#include "model/ExportEnums.h"

#include <QDateTime>
#include <QString>

namespace kelvara {

// "mov", "mp4" or "gif".
QString exportFileExtension(ExportFormat format);

// The file name for the export started at `when`; `copy` 1 is the plain name, 2 and up add " 2", ….
QString exportFileName(const QDateTime& when, ExportFormat format, int copy = 1);

// A free path in a folder, held for one export; destroying it lets the name go.
class ExportPathReservation {
public:
    ExportPathReservation() = default;
    ~ExportPathReservation();
    ExportPathReservation(ExportPathReservation&& other) noexcept;
    ExportPathReservation& operator=(ExportPathReservation&& other) noexcept;
    ExportPathReservation(const ExportPathReservation&) = delete;
    ExportPathReservation& operator=(const ExportPathReservation&) = delete;

    const QString& path() const { return m_path; }

    // The first name, plain or numbered, that no file (or link) in `folder` has and no running
    // export holds.
    static Result<ExportPathReservation> reserve(const QString& folder, const QDateTime& when, ExportFormat format);

private:
    explicit ExportPathReservation(QString path) : m_path(std::move(path)) {}
    void release();
    QString m_path;
};

} // namespace kelvara
