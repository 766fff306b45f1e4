#pragma once

// Writing the files of a generated corpus.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace kelvara::fuzz {

inline void writeSeed(const QString& folder, const char* name, const QByteArray& bytes)
{
    QFile file(folder + QLatin1Char('/') + QString::fromLatin1(name));
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

} // namespace kelvara::fuzz
