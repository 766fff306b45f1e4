#pragma once

// Errors as values. `Result<T>` holds a T or an `Error`: a kind that callers branch on and the
// user-facing message, which code never inspects.

#include <QString>

#include <cassert>
#include <utility>
#include <variant>

namespace kelvara {

enum class ErrorKind {
    failed,           // nothing more specific is known; the message says what went wrong
    invalidArgument,  // the caller asked for something that cannot be done
    notFound,
    alreadyExists,
    permissionDenied,
    unreadable,       // the data is damaged or not in the expected form
    unsupported,
    cutOff,           // the data ends before its own index says it does
    tooLarge,         // beyond a size, depth or count we accept
    outOfMemory,
    ioFailed,         // reading or writing the storage failed
    cancelled,
    badTime,          // a media time that is not valid or not after the previous one
};

struct Error {
    ErrorKind kind = ErrorKind::failed;
    QString message;

    Error() = default;
    explicit Error(QString text) : message(std::move(text)) {}
    explicit Error(const char* text) : message(QString::fromUtf8(text)) {}
    Error(ErrorKind errorKind, QString text) : kind(errorKind), message(std::move(text)) {}
    bool is(ErrorKind k) const noexcept { return kind == k; }
    bool operator==(const Error&) const = default;
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}

    bool hasValue() const noexcept { return m_state.index() == 0; }
    explicit operator bool() const noexcept { return hasValue(); }

    T& value() &
    {
        assert(hasValue());
        return std::get<0>(m_state);
    }
    const T& value() const&
    {
        assert(hasValue());
        return std::get<0>(m_state);
    }
    T&& value() &&
    {
        assert(hasValue());
        return std::get<0>(std::move(m_state));
    }
    T valueOr(T fallback) const& { return hasValue() ? std::get<0>(m_state) : std::move(fallback); }

    const Error& error() const
    {
        assert(!hasValue());
        return std::get<1>(m_state);
    }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    std::variant<T, Error> m_state;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) {}

    bool hasValue() const noexcept { return !m_failed; }
    explicit operator bool() const noexcept { return !m_failed; }
    const Error& error() const
    {
        assert(m_failed);
        return m_error;
    }

private:
    Error m_error;
    bool m_failed = false;
};

using Status = Result<void>;

inline Status ok() { return {}; }

} // namespace kelvara
