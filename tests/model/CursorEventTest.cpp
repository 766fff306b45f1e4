#include "model/CursorEvent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace kelvara;

namespace {

CursorEvent sample(double t, double x, double y, CursorType type = CursorType::arrow)
{
    CursorEvent e;
    e.timestamp = t;
    e.x = x;
    e.y = y;
    e.cursorType = type;
    return e;
}

struct InterpolationCase {
    std::string name;
    std::vector<CursorEvent> events;
    double t;
    double x;
    double y;
    CursorType type;
};

} // namespace

TEST(CursorInterpolation, hermiteCasesAndBisectionEdges)
{
    const std::vector<CursorEvent> ramp = {sample(0, 0, 0, CursorType::arrow), sample(1, 0, 0, CursorType::iBeam),
                                           sample(2, 10, 20, CursorType::pointingHand),
                                           sample(3, 10, 20, CursorType::help)};
    const std::vector<CursorEvent> line = {sample(0, 0, 100), sample(0.5, 5, 95), sample(1, 10, 90),
                                           sample(1.5, 15, 85), sample(2, 20, 80)};
    const std::vector<CursorEvent> stop = {sample(0, 0, 0), sample(1, 10, 0), sample(2, 10, 0)};
    const std::vector<CursorEvent> sameInstant = {sample(0, 0, 0), sample(1, 5, 5, CursorType::crosshair),
                                                  sample(1.0000005, 50, 50, CursorType::help), sample(2, 60, 60)};
    const std::vector<CursorEvent> duplicates = {sample(0, 0, 0), sample(1, 1, 1, CursorType::iBeam),
                                                 sample(1, 7, 7, CursorType::help), sample(2, 2, 2)};

    const std::vector<InterpolationCase> cases = {
        {"single sample before", {sample(5, 3, 4, CursorType::zoomIn)}, 1, 3, 4, CursorType::zoomIn},
        {"single sample after", {sample(5, 3, 4, CursorType::zoomIn)}, 9, 3, 4, CursorType::zoomIn},
        {"exactly the first sample", ramp, 0, 0, 0, CursorType::arrow},
        {"exactly an interior sample", ramp, 2, 10, 20, CursorType::pointingHand},
        {"exactly the last sample", ramp, 3, 10, 20, CursorType::help},
        {"after the last sample", ramp, 30, 10, 20, CursorType::help},
        // u = 0.25 between samples 1 and 2 with central tangents 5 and 10 per second.
        {"interior hermite", ramp, 1.25, 2.03125, 4.0625, CursorType::iBeam},
        {"halfway takes the later shape", ramp, 1.5, 5, 10, CursorType::pointingHand},
        {"straight line stays on the line", line, 1.3, 13, 87, CursorType::arrow},
        // Flat end tangent after a rising one: the curve overshoots the end value.
        {"overshoot is not clamped", stop, 1.25, 10.703125, 0, CursorType::arrow},
        // First interval: the outer neighbour is the sample itself, giving a one-sided slope.
        {"one-sided tangent at the start", stop, 0.5, 5.625, 0,
         CursorType::arrow},
        {"samples within a microsecond give the earlier", sameInstant, 1.0000002, 5, 5, CursorType::crosshair},
        {"equal timestamps: the first of them", duplicates, 1, 1, 1, CursorType::iBeam},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = interpolatedCursorPosition(c.events, c.t);
        ASSERT_TRUE(result.has_value());
        EXPECT_NEAR(result->x, c.x, 1e-9);
        EXPECT_NEAR(result->y, c.y, 1e-9);
        EXPECT_EQ(result->cursorType, c.type);
    }
    EXPECT_FALSE(interpolatedCursorPosition({}, 1).has_value());
}

// A pointer at rest is sampled on and on; what counts is when it last moved or clicked.
TEST(CursorInterpolation, timeSinceTheLastMovementOrClick)
{
    const std::vector<CursorEvent> events = {sample(1, 0, 0), sample(2, 10, 0), sample(2.5, 10.3, 0.2), sample(3, 10, 0),
                                             sample(4, 10, 0),  sample(5, 10, 0, CursorType::iBeam)};
    std::vector<CursorEvent> clicked = events;
    clicked[4].isClick = true;
    const struct {
        std::vector<CursorEvent> events;
        double t;
        double expected;
    } cases[] = {
        {{}, 3, 0},
        {{sample(5, 0, 0)}, 4, 0},
        {{sample(5, 0, 0)}, 7.5, 2.5},
        {events, 0.5, 0},
        {events, 1, 0},
        {events, 1.75, 0.75},
        {events, 2, 0},
        {events, 3.5, 1.5},   // moved less than half a point after 2 s: still at rest
        {events, 5.5, 3.5},   // a new shape is no movement
        {events, 10, 8},
        {events, 100, 9},     // no more than asked for
        {clicked, 4.25, 0.25},
        {clicked, 6, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_DOUBLE_EQ(timeSinceCursorActivity(c.events, c.t, 9), c.expected);
    }
}

// A player without a position reports a time that is not a number; the preview passes it on.
TEST(CursorInterpolation, timesThatAreNotNumbersOrInfinite)
{
    const std::vector<CursorEvent> events = {sample(1, 1, 2, CursorType::iBeam), sample(2, 5, 6),
                                             sample(3, 7, 8, CursorType::help)};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double t;
        double x;
        CursorType type;
        double since;
    } cases[] = {
        {nan, 1, CursorType::iBeam, 0},
        {-inf, 1, CursorType::iBeam, 0},
        {inf, 7, CursorType::help, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        const auto position = interpolatedCursorPosition(events, c.t);
        ASSERT_TRUE(position.has_value());
        EXPECT_EQ(position->x, c.x);
        EXPECT_EQ(position->cursorType, c.type);
        EXPECT_EQ(timeSinceCursorActivity(events, c.t, 60), c.since);
    }
}

TEST(CursorEventJson, roundTripKeepsFieldsAndKeyOrder)
{
    std::vector<CursorEvent> events = {sample(0.125, 10.5, 20.25, CursorType::busyButClickable),
                                       sample(1, 0, 982, CursorType::arrow)};
    events[0].isClick = true;
    events[1].isDrag = true;

    const auto json = listToJson<CursorEvent>(events);
    ASSERT_TRUE(json) << json.error().message.toStdString();
    EXPECT_EQ(json->at(0).dump(),
              R"({"timestamp":0.125,"x":10.5,"y":20.25,"isClick":true,"cursorType":"busyButClickable","isDrag":false})");

    const auto back = listFromJson<CursorEvent>(Json::parse(json->dump()));
    ASSERT_TRUE(back) << back.error().message.toStdString();
    ASSERT_EQ(back->size(), 2u);
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ((*back)[i].timestamp, events[i].timestamp);
        EXPECT_EQ((*back)[i].x, events[i].x);
        EXPECT_EQ((*back)[i].y, events[i].y);
        EXPECT_EQ((*back)[i].isClick, events[i].isClick);
        EXPECT_EQ((*back)[i].cursorType, events[i].cursorType);
        EXPECT_EQ((*back)[i].isDrag, events[i].isDrag);
    }
}

TEST(CursorEventJson, optionalDragAndIgnoredKeys)
{
    for (const char* text : {R"({"timestamp":1,"x":2,"y":3,"isClick":false,"cursorType":"iBeam"})",
                             R"({"timestamp":1,"x":2,"y":3,"isClick":false,"cursorType":"iBeam","isDrag":null})",
                             R"({"timestamp":1,"x":2,"y":3,"isClick":false,"cursorType":"iBeam","extra":[1]})"}) {
        SCOPED_TRACE(text);
        const auto e = CursorEvent::fromJson(Json::parse(text));
        ASSERT_TRUE(e) << e.error().message.toStdString();
        EXPECT_FALSE(e->isDrag);
        EXPECT_EQ(e->cursorType, CursorType::iBeam);
    }
}

TEST(CursorEventJson, strictDecodeFailsTheWholeList)
{
    const Json valid = Json::parse(R"({"timestamp":1,"x":2,"y":3,"isClick":false,"cursorType":"arrow","isDrag":true})");
    const struct {
        const char* name;
        std::function<void(Json&)> spoil;
        const char* key;
    } cases[] = {
        {"missing timestamp", [](Json& j) { j.erase("timestamp"); }, "timestamp"},
        {"null x", [](Json& j) { j["x"] = nullptr; }, "x"},
        {"string y", [](Json& j) { j["y"] = "3"; }, "y"},
        {"number for isClick", [](Json& j) { j["isClick"] = 1; }, "isClick"},
        {"missing cursorType", [](Json& j) { j.erase("cursorType"); }, "cursorType"},
        {"wrong-case cursorType", [](Json& j) { j["cursorType"] = "Arrow"; }, "cursorType"},
        {"unknown cursorType", [](Json& j) { j["cursorType"] = "spinner"; }, "cursorType"},
        {"string isDrag", [](Json& j) { j["isDrag"] = "yes"; }, "isDrag"},
        {"NaN timestamp", [](Json& j) { j["timestamp"] = std::nan(""); }, "timestamp"},
        {"infinite x", [](Json& j) { j["x"] = std::numeric_limits<double>::infinity(); }, "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json bad = valid;
        c.spoil(bad);
        const auto list = listFromJson<CursorEvent>(Json::array({valid, bad, valid}));
        ASSERT_FALSE(list);
        EXPECT_TRUE(list.error().message.contains(QString::fromUtf8(c.key))) << list.error().message.toStdString();
        EXPECT_TRUE(list.error().message.contains(QStringLiteral("[1]")));
    }
    EXPECT_FALSE(listFromJson<CursorEvent>(valid));
}

TEST(CursorEventJson, encoderRefusesNonFiniteNumbers)
{
    CursorEvent e = sample(1, std::numeric_limits<double>::quiet_NaN(), 2);
    const auto json = e.toJson();
    ASSERT_FALSE(json);
    EXPECT_EQ(json.error().message, QStringLiteral("CursorEvent.x: not a finite number"));
}

TEST(CursorType, rawValuesAreTheCaseNamesInDeclaredOrder)
{
    const char* names[] = {"arrow", "iBeam", "pointingHand", "openHand", "closedHand", "crosshair",
                           "resizeLeftRight", "resizeUpDown", "operationNotAllowed", "zoomIn", "zoomOut",
                           "resizeLeft", "resizeRight", "resizeUp", "resizeDown", "contextualMenu", "dragCopy",
                           "dragLink", "disappearingItem", "busyButClickable", "help"};
    for (unsigned i = 0; i < 21; ++i) {
        EXPECT_EQ(toRaw(cursorTypeAtIndex(i)), names[i]);
        EXPECT_EQ(fromRaw<CursorType>(std::string_view(names[i])), cursorTypeAtIndex(i));
    }
    EXPECT_EQ(cursorTypeAtIndex(21), CursorType::arrow);
    EXPECT_FALSE(fromRaw<CursorType>(std::string_view("arrow ")).has_value());
}
