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

// A volume of `bytes` (a tmpfs, owned by this user, mode 0700) over the folder `path` while it
// lives, which `fill` fills at once as another program writing a large file would: then every
// write on it fails with "No space left on device". Mounting needs root, as the tests run in CI.
class ScopedSmallVolume {
public:
    ScopedSmallVolume(const QString& path, std::int64_t bytes);
    ~ScopedSmallVolume();
    ScopedSmallVolume(const ScopedSmallVolume&) = delete;
    ScopedSmallVolume& operator=(const ScopedSmallVolume&) = delete;

    bool isMounted() const { return m_mounted; }
    // Writes one file until the volume is full; whether it got there.
    bool fill();

private:
    QByteArray m_path;
    bool m_mounted = false;
};

} // namespace kelvara::test
