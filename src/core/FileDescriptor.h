#pragma once

// Owns one file descriptor and closes it when it goes.

#include <unistd.h>

#include <utility>

namespace kelvara {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now and returns close()'s result, for callers that must know a write reached the file.
    int release()
    {
        const int result = (m_fd >= 0) ? ::close(m_fd) : 0;
        m_fd = -1;
        return result;
    }
    void reset() { release(); }

private:
    int m_fd = -1;
};

} // namespace kelvara
