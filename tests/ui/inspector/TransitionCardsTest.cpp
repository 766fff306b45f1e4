#include "ui/inspector/TransitionCards.h"

#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"
#include "model/TimelineItemWrite.h"
#include "support/EventLoop.h"
#include "support/TempHome.h"
#include "ui/common/Icons.h"
#include "ui/inspector/EffectsPanel.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLocale>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <clocale>
#include <ostream>
#include <string>

namespace kelvara {

// Readable failures: gtest finds this through the type's namespace.
void PrintTo(const EffectRowLook& look, std::ostream* out)
{
    *out << '{' << look.symbol.toStdString() << ", " << look.text.toStdString() << ", " << look.detail.toStdString() << '}';
}

namespace {

std::shared_ptr<TimelineItem> transitionItem(std::optional<TransitionType> type, double start)
{
    auto item = std::make_shared<TimelineItem>(QUuid::createUuid(), TimelineItemType::transition, start, 0.5, 0);
    if (type)
        TimelineItemWrite::set(item->transition, TransitionData{*type, 0.5, 0});
    return item;
}

SpeedSegment segment(double start, double end, double speed)
{
    SpeedSegment s;
    s.startTime = start;
    s.endTime = end;
    s.speed = speed;
    return s;
}

bool drawn(const QString& symbol)
{
    return !symbolPixmap(symbol, QSize(9, 9), Qt::white, 1).isNull();
}

std::vector<QString> rowTexts(const EffectListCard& card)
{
    std::vector<QString> texts;
    for (EffectListRow* row : card.rows())
        texts.push_back(row->look().text);
    return texts;
}

// What each row shows, as it reads on screen; numbers never follow the user's locale.
TEST(TransitionCards, RowTexts)
{
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const QLocale qtBefore;
    std::setlocale(LC_ALL, "de_DE.UTF-8"); // may be missing; the Qt default still changes
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

    const struct {
        std::optional<TransitionType> type;
        EffectRowLook look;
    } transitions[] = {
        {TransitionType::fadeWhite, {QStringLiteral("rectangle"), QStringLiteral("Fade to White"), {}}},
        {TransitionType::fadeBlack, {QStringLiteral("rectangle.fill"), QStringLiteral("Fade to Black"), {}}},
        {TransitionType::wipe, {QStringLiteral("rectangle.lefthalf.inset.filled.arrow.left"), QStringLiteral("Wipe"), {}}},
        {std::nullopt, {QStringLiteral("sparkles"), QStringLiteral("Transition"), {}}},
    };
    for (const auto& c : transitions) {
        const auto data = c.type ? std::optional<TransitionData>(TransitionData{*c.type, 1, 0}) : std::nullopt;
        EXPECT_EQ(transitionRowLook(data), c.look) << c.look.text.toStdString();
    }
    const struct {
        SpeedSegment segment;
        EffectRowLook look;
    } ramps[] = {
        {segment(0, 12.26, 2), {QStringLiteral("hare"), QStringLiteral("2x"), QStringLiteral("(0.0s - 12.3s)")}},
        {segment(3, 7.5, 0.5), {QStringLiteral("tortoise"), QStringLiteral("0.5x"), QStringLiteral("(3.0s - 7.5s)")}},
        {segment(1.5, 4, 1), {QStringLiteral("tortoise"), QStringLiteral("1x"), QStringLiteral("(1.5s - 4.0s)")}},
        {segment(0, 1, 1.75), {QStringLiteral("hare"), QStringLiteral("1.8x"), QStringLiteral("(0.0s - 1.0s)")}},
        // Exact halves round as printf rounds them: to the even digit.
        {segment(6, 7.25, 1.25), {QStringLiteral("hare"), QStringLiteral("1.2x"), QStringLiteral("(6.0s - 7.2s)")}},
    };
    for (const auto& c : ramps)
        EXPECT_EQ(speedRampRowLook(c.segment), c.look) << c.look.text.toStdString();
    EXPECT_EQ(speedRampsTitle(3), QStringLiteral("Speed Ramps (3)"));
    EXPECT_EQ(speedRampsTitle(1234), QStringLiteral("Speed Ramps (1234)"));

    // Every symbol a row can show has a drawing.
    for (TransitionType type : allCases<TransitionType>())
        EXPECT_TRUE(drawn(transitionRowLook(TransitionData{type, 1, 0}).symbol)) << toRaw(type);
    for (const char* symbol : {"sparkles", "hare", "tortoise", "xmark.circle"})
        EXPECT_TRUE(drawn(QLatin1String(symbol))) << symbol;

    QLocale::setDefault(qtBefore);
    std::setlocale(LC_ALL, before.c_str());
}

// The transitions card is shown with the cuts, lists the transition items in timeline order, follows
// their edits in place, and its delete is one undo step that undo takes back whole.
TEST(TransitionCards, TransitionsFollowTheModelAndDeleteIsOneUndoStep)
{
    test::ScopedTempHome home;
    auto state = EditorState::create();
    auto wipe = transitionItem(TransitionType::wipe, 2);
    auto bare = transitionItem(std::nullopt, 4);
    auto text = std::make_shared<TimelineItem>(QUuid::createUuid(), TimelineItemType::textOverlay, 1, 2, 0);
    TimelineItemWrite::set(text->textOverlay, TextOverlayData{});
    DocumentRestore::set(state->timelineItems, {wipe, text, bare});
    EffectsPanel panel(state);
    panel.resize(320, 1200);
    panel.show();
    TransitionsCard& card = *panel.transitionsCard();

    // The last two cards of the panel, transitions first.
    auto* column = static_cast<QVBoxLayout*>(panel.layout());
    EXPECT_EQ(column->indexOf(&card), column->count() - 2);
    EXPECT_EQ(column->indexOf(panel.speedRampsCard()), column->count() - 1);

    // Transition items without a cut: no card. One cut: the card, rows in the timeline's order.
    EXPECT_FALSE(card.isVisible());
    DocumentRestore::set(state->cutRegions, std::vector<CutPair>{{1, 2}});
    ASSERT_TRUE(card.isVisible());
    EXPECT_EQ(rowTexts(card), (std::vector<QString>{QStringLiteral("Wipe"), QStringLiteral("Transition")}));
    EXPECT_EQ(card.rows()[0]->deleteButton()->toolTip(), QStringLiteral("Delete Transition"));
    // The hint says what the card does: nothing here or on the timeline adds transitions.
    auto* hint = card.findChild<QLabel*>(QStringLiteral("transitionsHint"));
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text(), QStringLiteral("Transitions come with the project, at its cut points. Delete one here to remove it."));

    // Edits show in place: a new payload refills its row, a changed kind joins the list.
    TimelineItemWrite::modify(wipe->transition, [](std::optional<TransitionData>& data) { data->type = TransitionType::zoomIn; });
    TimelineItemWrite::set(bare->transition, TransitionData{TransitionType::fadeWhite, 1, 0});
    EXPECT_EQ(rowTexts(card), (std::vector<QString>{QStringLiteral("Zoom In"), QStringLiteral("Fade to White")}));
    EXPECT_EQ(card.rows()[1]->look().symbol, QStringLiteral("rectangle"));
    EXPECT_EQ(card.rowsMade(), 2);
    TimelineItemWrite::set(text->type, TimelineItemType::transition);
    EXPECT_EQ(rowTexts(card), (std::vector<QString>{QStringLiteral("Zoom In"), QStringLiteral("Transition"), QStringLiteral("Fade to White")}));
    TimelineItemWrite::set(text->type, TimelineItemType::textOverlay);
    EXPECT_EQ(card.rows().size(), 2u);

    // The delete button: one undo step, the item gone, the selection with it, the other row kept.
    state->selectItem(bare->id());
    const std::size_t steps = state->undoStack().size();
    QTest::mouseClick(card.rows()[1]->deleteButton(), Qt::LeftButton);
    EXPECT_EQ(state->undoStack().size(), steps + 1);
    ASSERT_EQ(state->timelineItems().size(), 2u);
    EXPECT_EQ(state->timelineItems()[0]->id(), wipe->id());
    EXPECT_EQ(state->timelineItems()[1]->id(), text->id());
    EXPECT_FALSE(state->selectedItemID().has_value());
    EXPECT_EQ(rowTexts(card), std::vector<QString>{QStringLiteral("Zoom In")});
    test::drainEvents();

    state->undo();
    ASSERT_EQ(state->timelineItems().size(), 3u);
    const auto back = state->timelineItems()[2];
    EXPECT_EQ(back->id(), bare->id());
    ASSERT_TRUE(back->transition().has_value());
    EXPECT_EQ(back->transition()->type, TransitionType::fadeWhite);
    EXPECT_EQ(rowTexts(card), (std::vector<QString>{QStringLiteral("Zoom In"), QStringLiteral("Fade to White")}));

    // The last cut takes the card away though the transitions stay.
    DocumentRestore::set(state->cutRegions, std::vector<CutPair>{});
    EXPECT_FALSE(card.isVisible());
    EXPECT_EQ(state->timelineItems().size(), 3u);
}

// The speed ramps card counts and lists the segments; deleting one is one undo step, keeps the other
// rows, and deleting the last hides the card.
TEST(TransitionCards, SpeedRampsCountListAndDelete)
{
    test::ScopedTempHome home;
    auto state = EditorState::create();
    EffectsPanel panel(state);
    panel.resize(320, 1200);
    panel.show();
    SpeedRampsCard& card = *panel.speedRampsCard();
    EXPECT_FALSE(card.isVisible());
    EXPECT_FALSE(panel.transitionsCard()->isVisible());

    DocumentRestore::set(state->speedSegments, {segment(0, 2, 2), segment(3, 7.5, 0.5), segment(8, 9, 1)});
    ASSERT_TRUE(card.isVisible());
    EXPECT_EQ(card.header()->text(), QStringLiteral("Speed Ramps (3)"));
    EXPECT_EQ(rowTexts(card), (std::vector<QString>{QStringLiteral("2x"), QStringLiteral("0.5x"), QStringLiteral("1x")}));
    EXPECT_EQ(card.rows()[1]->look().detail, QStringLiteral("(3.0s - 7.5s)"));
    EXPECT_EQ(card.rows()[1]->deleteButton()->toolTip(), QStringLiteral("Delete Speed Ramp"));

    // A changed speed refills its row in place.
    const QUuid first = state->speedSegments()[0].id;
    state->setSpeedSegmentSpeed(first, 0.5);
    EXPECT_EQ(card.rows()[0]->look().symbol, QStringLiteral("tortoise"));
    EXPECT_EQ(card.rowsMade(), 3);

    const std::size_t steps = state->undoStack().size();
    EffectListRow* last = card.rows()[2];
    QTest::mouseClick(card.rows()[1]->deleteButton(), Qt::LeftButton);
    EXPECT_EQ(state->undoStack().size(), steps + 1);
    ASSERT_EQ(state->speedSegments().size(), 2u);
    EXPECT_DOUBLE_EQ(state->speedSegments()[1].startTime, 8);
    EXPECT_EQ(card.header()->text(), QStringLiteral("Speed Ramps (2)"));
    EXPECT_EQ(card.rows()[1], last);
    EXPECT_EQ(card.rowsMade(), 3);

    for (int i = 0; i < 2; ++i) {
        test::drainEvents();
        QTest::mouseClick(card.rows().front()->deleteButton(), Qt::LeftButton);
    }
    EXPECT_TRUE(state->speedSegments().empty());
    EXPECT_FALSE(card.isVisible());

    state->undo();
    ASSERT_EQ(state->speedSegments().size(), 1u);
    EXPECT_DOUBLE_EQ(state->speedSegments()[0].startTime, 8);
    EXPECT_TRUE(card.isVisible());
    EXPECT_EQ(card.header()->text(), QStringLiteral("Speed Ramps (1)"));
}

} // namespace
} // namespace kelvara
