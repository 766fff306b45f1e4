#pragma once

// A file that is being written in place (a recording's movie) carries a shared flock for as long as
// its writer has it open. Whoever wants to move or delete such a file first checks that nobody
// holds it: a writer that was killed loses its lock with its process, so its file is free.

#include "core/Result.h"

#include <QString>

namespace kelvara {

class WriterLock {
public:
    WriterLock() = default;
    ~WriterLock();
    WriterLock(WriterLock&& other) noexcept;
    WriterLock& operator=(WriterLock&& other) noexcept;
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

    // Takes the lock on the regular file at `path` (never through a link).
    static Result<WriterLock> take(const QString& path);
    bool held() const { return m_fd >= 0; }
    void release();

private:
    explicit WriterLock(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

// Whether some open file holds a writer's lock on the regular file at `path`; false for anything
// that is not there or not a regular file. Never blocks (a FIFO is not opened for reading).
bool isBeingWritten(const QString& path);

} // namespace kelvara
