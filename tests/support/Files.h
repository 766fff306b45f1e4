#pragma once

#include <QByteArray>
#include <QString>

#include <csignal>
#include <cstdint>
#include <sys/resource.h>

namespace kelvara::test {

// Writes `bytes` to `path`, making the folders above it; a file that cannot be written fails the
// calling test.
void writeFile(const QString& path, const QByteArray& bytes = "x");

// The file's bytes; empty when it cannot be read.
QByteArray readFile(const QString& path);

// While it lives, this process cannot make a file larger than `bytes`: writes past it fail as they
// would on a full disk (the signal such a write raises is ignored meanwhile).
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes);
    ~ScopedFileSizeLimit();
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

    bool isInForce() const { return m_inForce; }

private:
    rlimit m_saved{};
    void (*m_previousHandler)(int) = nullptr;
    bool m_inForce = false;
};

// A small file system of its own (a tmpfs of `bytes`, mode 0700) over the folder `path`, gone with
// this; mounting needs root, which CI runs as.
class SmallDisk {
public:
    SmallDisk(const QString& path, std::int64_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
    QString error() const { return m_error; }
    // Takes every byte that is left: the next write of anybody fails with "No space left".
    void fill() const;

private:
    QByteArray m_path;
    bool m_mounted = false;
    QString m_error;
};

} // namespace kelvara::test
