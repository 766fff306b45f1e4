#pragma once

#include <QByteArray>
#include <QString>

#include <csignal>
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

} // namespace kelvara::test
