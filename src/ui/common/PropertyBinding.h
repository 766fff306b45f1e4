#pragma once

// The one way a widget follows a model value: `fill` runs once now and again on every change,
// with the control's signals blocked so that filling never writes back. The observation lives as
// long as the control (or until the model's property is gone, whichever is first).

#include "core/Property.h"

#include <QObject>
#include <QSignalBlocker>

#include <functional>
#include <utility>

namespace kelvara {

// Holds a widget's observations of model properties; a child of the widget, so it dies with it.
class BindingHolder : public QObject {
public:
    explicit BindingHolder(QObject* owner) : QObject(owner) {}
    ConnectionBag connections;

    // The holder of `owner`, made on first use.
    static BindingHolder& of(QObject* owner);
};

// `property` is a `Property` or an `OwnedProperty` (only read here).
template <typename P, typename Fill>
void bindProperty(P& property, QObject* control, Fill fill)
{
    auto update = [&property, control, fill = std::move(fill)]() {
        const QSignalBlocker blocker(control);
        fill(property.get());
    };
    update();
    BindingHolder::of(control).connections += property.observe(update);
}

// Runs `react` (signals not blocked) on every change of `property`, for as long as `owner` lives.
template <typename P>
void observeWhileAlive(P& property, QObject* owner, std::function<void()> react)
{
    BindingHolder::of(owner).connections += property.observe(std::move(react));
}

} // namespace kelvara
