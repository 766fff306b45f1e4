#pragma once

// Observable properties for the models.
//
// A model is a plain C++ class whose observable fields are `Property<T>` members. The rules:
//  - `set` always stores. When the new value equals the stored one (operator==; a NaN equals
//    nothing) it stores without notifying; otherwise observers are told once, after the store.
//    Types without equality (or declared `Equality::never`) notify on every write.
//  - An after-change step runs after the store and before the observers hear of the change.
//    `AfterChange::everyAssignment` steps run on each write, also an equal one (then without
//    any notification); `AfterChange::whenChanged` steps run only when the write notifies.
//  - `modify` changes the value in place and always notifies (payload records, lists).
//  - `observe` returns a `Connection`; the observer is removed when the connection dies.
// No moc and no allocation until the first observer, so ~15 writes per preview frame cost next to
// nothing. Properties belong to one thread (the main thread for the models) and are neither
// copyable nor movable: observers and after-change steps capture their owner.
// An observer may destroy the property's owner: the notification then stops, and the observers
// after it hear nothing from the property that is gone.

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace kelvara {

enum class Equality { compare, never };
enum class AfterChange { everyAssignment, whenChanged };

namespace detail {

inline thread_local int notificationDepth = 0;

struct ObserverList {
    struct Entry {
        std::uint64_t id;
        std::function<void()> callback;
    };
    std::vector<Entry> entries;
    std::uint64_t nextId = 1;
    int notifyDepth = 0;
    bool needsCompaction = false;
    bool propertyGone = false;

    // Called through a shared_ptr held by the caller, so the list outlives a property destroyed
    // by one of its observers.
    void notify()
    {
        ++notifyDepth;
        ++notificationDepth;
        // Index loop: observers may add or remove observers while being called.
        const std::size_t count = entries.size();
        for (std::size_t i = 0; i < count && i < entries.size() && !propertyGone; ++i) {
            if (entries[i].callback) {
                auto callback = entries[i].callback;
                callback();
            }
        }
        --notificationDepth;
        if (--notifyDepth == 0 && needsCompaction) {
            std::erase_if(entries, [](const Entry& e) { return !e.callback; });
            needsCompaction = false;
        }
    }

    void remove(std::uint64_t id)
    {
        for (auto& e : entries) {
            if (e.id == id) {
                if (notifyDepth > 0) {
                    e.callback = nullptr;
                    needsCompaction = true;
                } else {
                    std::erase_if(entries, [id](const Entry& x) { return x.id == id; });
                }
                return;
            }
        }
    }
};

} // namespace detail

// Whether a property of this thread is telling its observers of a change right now.
inline bool isNotifying() noexcept
{
    return detail::notificationDepth > 0;
}

// RAII handle of one observation; disconnects on destruction. Safe to outlive the property.
class Connection {
public:
    Connection() = default;
    Connection(std::weak_ptr<detail::ObserverList> list, std::uint64_t id)
        : m_list(std::move(list)), m_id(id) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection(Connection&& other) noexcept { *this = std::move(other); }
    Connection& operator=(Connection&& other) noexcept
    {
        if (this != &other) {
            disconnect();
            m_list = std::move(other.m_list);
            m_id = std::exchange(other.m_id, 0);
        }
        return *this;
    }
    ~Connection() { disconnect(); }

    void disconnect()
    {
        if (auto list = m_list.lock(); list && m_id != 0)
            list->remove(m_id);
        m_list.reset();
        m_id = 0;
    }
    bool isConnected() const { return m_id != 0 && !m_list.expired(); }

private:
    std::weak_ptr<detail::ObserverList> m_list;
    std::uint64_t m_id = 0;
};

// Keeps several connections alive together (a view's or a test's observations).
class ConnectionBag {
public:
    void add(Connection c) { m_connections.push_back(std::move(c)); }
    ConnectionBag& operator+=(Connection c)
    {
        add(std::move(c));
        return *this;
    }
    void clear() { m_connections.clear(); }
    std::size_t size() const { return m_connections.size(); }

private:
    std::vector<Connection> m_connections;
};

// A requires-expression rather than <concepts>: moc reads that header's body, which it cannot parse
// before Qt's own headers have set up the standard library's macros, and fails on any Q_OBJECT
// header that includes this one first.
template <typename T>
constexpr Equality defaultEquality = requires(const T& a, const T& b) {
    static_cast<bool>(a == b);
    static_cast<bool>(a != b);
} ? Equality::compare : Equality::never;

template <typename T, Equality E = defaultEquality<T>>
class Property {
public:
    using value_type = T;

    Property() = default;
    explicit Property(T initial) : m_value(std::move(initial)) {}
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;
    ~Property()
    {
        if (m_observers)
            m_observers->propertyGone = true;
    }

    const T& get() const noexcept { return m_value; }
    const T& operator()() const noexcept { return m_value; }
    operator const T&() const noexcept { return m_value; }
    const T* operator->() const noexcept { return &m_value; }

    // Stores the value; returns whether observers were notified.
    bool set(T value)
    {
        bool changed = true;
        if constexpr (E == Equality::compare)
            changed = !(m_value == value);
        if (!changed) {
            m_value = std::move(value);
            if (m_afterChange && m_afterChangeRun == AfterChange::everyAssignment)
                m_afterChange(m_value);
            return false;
        }
        if (m_afterChange) {
            T old = std::exchange(m_value, std::move(value));
            m_afterChange(old);
        } else {
            m_value = std::move(value);
        }
        notifyObservers();
        return true;
    }

    Property& operator=(T value)
    {
        set(std::move(value));
        return *this;
    }

    // In-place change; always notifies, after running an everyAssignment or whenChanged step.
    template <typename F>
    void modify(F&& mutate)
    {
        if (m_afterChange) {
            T old = m_value;
            std::forward<F>(mutate)(m_value);
            m_afterChange(old);
        } else {
            std::forward<F>(mutate)(m_value);
        }
        notifyObservers();
    }

    // Stores without any notification or after-change step (initialisers that must stay silent).
    void setSilently(T value) { m_value = std::move(value); }

    [[nodiscard]] Connection observe(std::function<void()> callback)
    {
        if (!m_observers)
            m_observers = std::make_shared<detail::ObserverList>();
        const auto id = m_observers->nextId++;
        m_observers->entries.push_back({id, std::move(callback)});
        return Connection(m_observers, id);
    }

    // The step receives the previous value.
    void setAfterChange(AfterChange run, std::function<void(const T& old)> step)
    {
        m_afterChangeRun = run;
        m_afterChange = std::move(step);
    }

    std::size_t observerCount() const
    {
        if (!m_observers)
            return 0;
        std::size_t n = 0;
        for (const auto& e : m_observers->entries)
            n += e.callback ? 1 : 0;
        return n;
    }

private:
    // The last thing a write does: `this` may be gone once the observers have run.
    void notifyObservers()
    {
        if (auto observers = m_observers)
            observers->notify();
    }

    T m_value{};
    std::shared_ptr<detail::ObserverList> m_observers;
    std::function<void(const T&)> m_afterChange;
    AfterChange m_afterChangeRun = AfterChange::everyAssignment;
};

template <typename T>
using AlwaysNotifyingProperty = Property<T, Equality::never>;

template <typename Door>
class PropertyDoor;

// A property that only its owner writes, through its own operations; everyone else reads and
// observes it. `Door`, when given, names a second writer: a `PropertyDoor` (a model's restore path).
// The rules of `Property` hold for all writes.
template <typename Owner, typename T, Equality E = defaultEquality<T>, typename Door = Owner>
class OwnedProperty {
public:
    using value_type = T;

    OwnedProperty() = default;
    explicit OwnedProperty(T initial) : m_property(std::move(initial)) {}
    OwnedProperty(const OwnedProperty&) = delete;
    OwnedProperty& operator=(const OwnedProperty&) = delete;

    const T& get() const noexcept { return m_property.get(); }
    const T& operator()() const noexcept { return m_property.get(); }
    operator const T&() const noexcept { return m_property.get(); }
    const T* operator->() const noexcept { return &m_property.get(); }
    [[nodiscard]] Connection observe(std::function<void()> callback) { return m_property.observe(std::move(callback)); }
    std::size_t observerCount() const { return m_property.observerCount(); }

private:
    friend Owner;
    friend PropertyDoor<Door>;
    bool set(T value) { return m_property.set(std::move(value)); }
    OwnedProperty& operator=(T value)
    {
        m_property.set(std::move(value));
        return *this;
    }
    template <typename F>
    void modify(F&& mutate)
    {
        m_property.modify(std::forward<F>(mutate));
    }
    void setSilently(T value) { m_property.setSilently(std::move(value)); }
    void setAfterChange(AfterChange run, std::function<void(const T& old)> step)
    {
        m_property.setAfterChange(run, std::move(step));
    }

    Property<T, E> m_property;
};

// The second writer of the `OwnedProperty`s that name `Door`. The door is a class of its own header
// that derives from `PropertyDoor<itself>` and makes these writes public (`using`); code that may
// not use the door does not include that header, and cannot reach the writes here, which are
// private to the door itself: a class of its own deriving from `PropertyDoor<Door>` opens nothing.
template <typename Door>
class PropertyDoor {
    friend Door;

    template <typename Owner, typename T, Equality E>
    static void set(OwnedProperty<Owner, T, E, Door>& property, std::type_identity_t<T> value)
    {
        property.set(std::move(value));
    }
    // Without notifying anyone or running the field's after-change step (fixtures whose field's
    // change must not start work).
    template <typename Owner, typename T, Equality E>
    static void setSilently(OwnedProperty<Owner, T, E, Door>& property, std::type_identity_t<T> value)
    {
        property.setSilently(std::move(value));
    }
    template <typename Owner, typename T, Equality E, typename F>
    static void modify(OwnedProperty<Owner, T, E, Door>& property, F&& mutate)
    {
        property.modify(std::forward<F>(mutate));
    }
};

} // namespace kelvara
