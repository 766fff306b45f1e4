#pragma once

// One project: a folder "<name>.kelvara" that holds the recorded movies and "project.json".

#include <QString>
#include <QUrl>

namespace kelvara {

inline constexpr const char* kProjectExtension = "kelvara";
inline constexpr const char* kRecordingFileName = "recording.mov";
inline constexpr const char* kWebcamFileName = "webcam.mov";
inline constexpr const char* kWebcam2FileName = "webcam2.mov";
inline constexpr const char* kProjectDocumentFileName = "project.json";

struct Project {
    QUrl folderURL;
    QString name;

    QString folderPath() const { return folderURL.toLocalFile(); }
    QString filePath(const QString& fileName) const { return folderPath() + QLatin1Char('/') + fileName; }
    QString documentPath() const { return filePath(QString::fromLatin1(kProjectDocumentFileName)); }

    // The record for an existing folder: its name is the last path component less ".kelvara".
    static Project forFolder(const QString& folderPath);
};

} // namespace kelvara
