#include "model/KeyPressEvent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>

using namespace kelvara;

TEST(KeyPressClass, fromKeysym)
{
    const struct {
        const char* key;
        std::int64_t keysym;
        KeyPressClass expected;
    } cases[] = {
        {"Return", 0xff0d, KeyPressClass::enter},
        {"KP_Enter", 0xff8d, KeyPressClass::enter},
        {"space", 0x20, KeyPressClass::space},
        {"BackSpace", 0xff08, KeyPressClass::backspace},
        {"Delete", 0xffff, KeyPressClass::backspace},
        {"KP_Delete", 0xff9f, KeyPressClass::backspace},
        {"Tab", 0xff09, KeyPressClass::modifier},
        {"ISO_Left_Tab", 0xfe20, KeyPressClass::modifier},
        {"Escape", 0xff1b, KeyPressClass::modifier},
        {"Left", 0xff51, KeyPressClass::modifier},
        {"Up", 0xff52, KeyPressClass::modifier},
        {"Right", 0xff53, KeyPressClass::modifier},
        {"Down", 0xff54, KeyPressClass::modifier},
        // Neighbours of the listed keys and other keys stay normal.
        {"zero", 0, KeyPressClass::normal},
        {"a", 0x61, KeyPressClass::normal},
        {"negative", -0xff0d, KeyPressClass::normal},
        {"KP_Multiply beside KP_Enter", 0xff8e, KeyPressClass::normal},
        {"KP_Tab", 0xff89, KeyPressClass::normal},
        {"KP_Space", 0xff80, KeyPressClass::normal},
        {"Home beside Left", 0xff50, KeyPressClass::normal},
        {"Prior beside Down", 0xff55, KeyPressClass::normal},
        {"Shift_L", 0xffe1, KeyPressClass::normal},
        {"F1", 0xffbe, KeyPressClass::normal},
        {"Linefeed beside Tab", 0xff0a, KeyPressClass::normal},
        {"keysym above the table", 0x1000020, KeyPressClass::normal},
        {"key code of the other platform's Return", 36, KeyPressClass::normal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(KeyPressClass::fromKeyCode(c.keysym), c.expected);
    }
}

TEST(KeyPressClass, rawValuesAndAllCases)
{
    const auto cases = allCases<KeyPressClass>();
    ASSERT_EQ(cases.size(), 5u);
    const char* raw[] = {"normal", "space", "enter", "backspace", "modifier"};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(toRaw(cases[i]), raw[i]);
        EXPECT_EQ(fromRaw<KeyPressClass>(std::string_view(raw[i])), cases[i]);
    }
    EXPECT_FALSE(fromRaw<KeyPressClass>(std::string_view("Enter")).has_value());
    EXPECT_NE(std::hash<KeyPressClass>{}(KeyPressClass::enter), std::hash<KeyPressClass>{}(KeyPressClass::space));
}

TEST(KeyPressEventJson, roundTripAndStrictDecode)
{
    const std::vector<KeyPressEvent> events = {{0.5, KeyPressClass::enter}, {1.25, KeyPressClass::backspace}};
    const auto json = listToJson<KeyPressEvent>(events);
    ASSERT_TRUE(json);
    EXPECT_EQ(json->dump(), R"([{"timestamp":0.5,"keyClass":"enter"},{"timestamp":1.25,"keyClass":"backspace"}])");
    const auto back = listFromJson<KeyPressEvent>(*json);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[1].timestamp, 1.25);
    EXPECT_EQ((*back)[1].keyClass, KeyPressClass::backspace);

    const struct {
        const char* name;
        Json press;
    } failures[] = {
        {"capitalised class", Json::parse(R"({"timestamp":1,"keyClass":"Enter"})")},
        {"missing class", Json::parse(R"({"timestamp":1})")},
        {"missing timestamp", Json::parse(R"({"keyClass":"enter"})")},
        {"string timestamp", Json::parse(R"({"timestamp":"1","keyClass":"enter"})")},
        {"NaN timestamp", Json{{"timestamp", std::nan("")}, {"keyClass", "enter"}}},
        {"not an object", Json::array({1, "enter"})},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        EXPECT_FALSE(listFromJson<KeyPressEvent>(Json::array({Json::parse(R"({"timestamp":0,"keyClass":"space"})"), f.press})));
    }
    const auto extra = KeyPressEvent::fromJson(Json::parse(R"({"timestamp":2,"keyClass":"modifier","code":48})"));
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->keyClass, KeyPressClass::modifier);

    EXPECT_FALSE((KeyPressEvent{std::nan(""), KeyPressClass::normal}.toJson()));
}
