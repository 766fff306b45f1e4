#include "core/Property.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace kelvara;

namespace {

struct NoEquality {
    int value = 0;
};

} // namespace

TEST(Property, equalWriteStoresWithoutNotifying)
{
    Property<std::string> name(std::string("a"));
    int notified = 0;
    auto c = name.observe([&] { ++notified; });

    EXPECT_FALSE(name.set("a"));
    EXPECT_EQ(notified, 0);
    EXPECT_TRUE(name.set("b"));
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(name.get(), "b");
}

TEST(Property, doublesCompareAsNumbersSoNaNAlwaysNotifies)
{
    Property<double> value(0.0);
    int notified = 0;
    auto c = value.observe([&] { ++notified; });
    value = -0.0; // equal to 0.0 as a number
    EXPECT_EQ(notified, 0);
    EXPECT_TRUE(std::signbit(value.get())) << "an equal write still stores";
    value = std::nan("");
    value = std::nan("");
    EXPECT_EQ(notified, 2);
}

TEST(Property, typesWithoutEqualityNotifyOnEveryWrite)
{
    Property<NoEquality> payload;
    AlwaysNotifyingProperty<std::vector<int>> list;
    int notified = 0;
    auto c1 = payload.observe([&] { ++notified; });
    auto c2 = list.observe([&] { ++notified; });
    payload.set(NoEquality{});
    list.set({});
    list.set({});
    EXPECT_EQ(notified, 3);
}

TEST(Property, afterChangeRunsAfterStoreAndBeforeObservers)
{
    Property<int> value(1);
    std::vector<std::string> order;
    value.setAfterChange(AfterChange::whenChanged, [&](const int& old) {
        order.push_back("step old=" + std::to_string(old) + " new=" + std::to_string(value.get()));
    });
    auto c = value.observe([&] { order.push_back("observer " + std::to_string(value.get())); });

    value = 2;
    value = 2; // equal: a whenChanged step does not run
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], "step old=1 new=2");
    EXPECT_EQ(order[1], "observer 2");
}

TEST(Property, everyAssignmentStepRunsOnEqualWritesWithoutNotifying)
{
    Property<bool> flag(false);
    int steps = 0;
    int notified = 0;
    flag.setAfterChange(AfterChange::everyAssignment, [&](const bool&) { ++steps; });
    auto c = flag.observe([&] { ++notified; });
    flag = false;
    flag = true;
    EXPECT_EQ(steps, 2);
    EXPECT_EQ(notified, 1);
}

TEST(Property, modifyChangesInPlaceAndAlwaysNotifies)
{
    Property<std::vector<int>> list;
    int notified = 0;
    auto c = list.observe([&] { ++notified; });
    list.modify([](std::vector<int>& v) { v.push_back(7); });
    list.modify([](std::vector<int>&) {});
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(list.get(), std::vector<int>{7});
}

TEST(Property, connectionsDisconnectOnDestructionAndMayOutliveTheProperty)
{
    int notified = 0;
    Connection survivor;
    {
        Property<int> value(0);
        {
            auto scoped = value.observe([&] { ++notified; });
            value = 1;
        }
        value = 2;
        EXPECT_EQ(notified, 1);
        survivor = value.observe([&] { ++notified; });
        EXPECT_TRUE(survivor.isConnected());
    }
    EXPECT_FALSE(survivor.isConnected());
    survivor.disconnect(); // no crash after the property is gone
}

TEST(Property, observersMayDisconnectThemselvesAndOthersWhileNotified)
{
    Property<int> value(0);
    std::vector<int> calls;
    Connection first;
    Connection second;
    first = value.observe([&] {
        calls.push_back(1);
        first.disconnect();
        second.disconnect();
    });
    second = value.observe([&] { calls.push_back(2); });
    auto third = value.observe([&] { calls.push_back(3); });

    value = 1;
    value = 2;
    EXPECT_EQ(calls, (std::vector<int>{1, 3, 3}));
    EXPECT_EQ(value.observerCount(), 1u);
}

TEST(Property, anObserverMayDestroyThePropertysOwner)
{
    struct Owner {
        Property<int> value{0};
        Property<std::vector<int>> list;
        ConnectionBag observations;
    };
    ConnectionBag outside;
    // Each row changes the property one way while its first observer destroys the owner; the
    // observers after it belong to a property that no longer exists and hear nothing more.
    const std::function<void(Owner&)> changes[] = {
        [](Owner& o) { o.value = 1; },
        [](Owner& o) { o.list.modify([](std::vector<int>& v) { v.push_back(1); }); },
    };
    for (std::size_t row = 0; row < std::size(changes); ++row) {
        SCOPED_TRACE(row);
        auto owner = std::make_unique<Owner>();
        int later = 0;
        auto destroy = [&] { owner.reset(); };
        owner->observations += owner->value.observe(destroy);
        owner->observations += owner->list.observe(destroy);
        outside += owner->value.observe([&] { ++later; });
        outside += owner->list.observe([&] { ++later; });
        changes[row](*owner);
        EXPECT_EQ(owner, nullptr);
        EXPECT_EQ(later, 0);
    }
}

TEST(Property, notificationsInProgressAreCounted)
{
    Property<int> outer(0);
    Property<int> inner(0);
    std::vector<bool> seen;
    auto c1 = outer.observe([&] {
        seen.push_back(isNotifying());
        inner = 1;
        seen.push_back(isNotifying());
    });
    auto c2 = inner.observe([&] { seen.push_back(isNotifying()); });
    EXPECT_FALSE(isNotifying());
    outer = 1;
    EXPECT_FALSE(isNotifying());
    EXPECT_EQ(seen, (std::vector<bool>{true, true, true}));
}
