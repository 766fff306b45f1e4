#pragma once

// An open file descriptor, closed when it goes out of scope.

#include <unistd.h>

namespace kelvara {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now and returns what close(2) returned (0 when nothing was open).
    int release()
    {
        const int result = (m_fd >= 0) ? ::close(m_fd) : 0;
        m_fd = -1;
        return result;
    }
    void reset() { release(); }

private:
    int m_fd;
};

} // namespace kelvara
