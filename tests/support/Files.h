#pragma once

#include <QByteArray>
#include <QString>

namespace kelvara::test {

// Writes `bytes` to `path`, making the folders above it; a file that cannot be written fails the
// calling test.
void writeFile(const QString& path, const QByteArray& bytes = "x");

// The file's bytes; empty when it cannot be read.
QByteArray readFile(const QString& path);

} // namespace kelvara::test
