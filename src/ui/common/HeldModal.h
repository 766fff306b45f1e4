#pragma once

// A modal window run with exec() whose parent may be deleted while it runs (an editor giving way
// to a movie handed over by a second start, a quit): the parent then deletes the window too, so it
// lives on the heap, is held weakly, and is deleted here only if it still stands.

#include <QPointer>

#include <utility>

namespace kelvara {

template <typename Window>
class HeldModal {
public:
    template <typename... Args>
    explicit HeldModal(Args&&... args) : m_window(new Window(std::forward<Args>(args)...)) {}
    // Takes a window made elsewhere.
    static HeldModal adopt(Window* window) { return HeldModal(Adopt{}, window); }
    ~HeldModal() { delete m_window.data(); }
    HeldModal(const HeldModal&) = delete;
    HeldModal& operator=(const HeldModal&) = delete;
    HeldModal(HeldModal&& other) noexcept : m_window(std::exchange(other.m_window, nullptr)) {}
    HeldModal& operator=(HeldModal&&) = delete;

    // False once the window has gone with its parent.
    explicit operator bool() const { return !m_window.isNull(); }
    Window* operator->() const { return m_window.data(); }
    Window* get() const { return m_window.data(); }

private:
    struct Adopt {};
    HeldModal(Adopt, Window* window) : m_window(window) {}
    QPointer<Window> m_window;
};

} // namespace kelvara
