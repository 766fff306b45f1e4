#include "model/EnumJson.h"
#include "model/TimelineItem.h"
#include "model/TimelineItemWrite.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>

using namespace kelvara;

namespace {

std::shared_ptr<TimelineItem> makeItem(TimelineItemType type, double start, double duration)
{
    return std::make_shared<TimelineItem>(newUuid(), type, start, duration, 0);
}

TEST(TimelineItem, EntranceAndExitProgressByKindAndPayload)
{
    struct Case {
        const char* name;
        TimelineItemType type;
        std::function<void(TimelineItem&)> payload;
        double t;
        double entrance;
        double exit;
    };
    // Items start at 10 and last 2 s unless a case says otherwise.
    auto text = [](double d) {
        return [d](TimelineItem& item) {
            TextOverlayData data;
            data.animationDuration = d;
            TimelineItemWrite::set(item.textOverlay, data);
        };
    };
    auto annotation = [](double d) {
        return [d](TimelineItem& item) {
            AnnotationData data;
            data.animationDuration = d;
            TimelineItemWrite::set(item.annotation, data);
        };
    };
    auto image = [](double d) {
        return [d](TimelineItem& item) {
            ImageOverlayData data;
            data.animationDuration = d;
            TimelineItemWrite::set(item.imageOverlay, data);
        };
    };
    auto blur = [](bool animated) {
        return [animated](TimelineItem& item) {
            BlurRegionData data;
            data.animateIn = animated;
            TimelineItemWrite::set(item.blurRegion, data);
        };
    };
    auto none = [](TimelineItem&) {};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"blur halfway in", TimelineItemType::blurRegion, none, 10.15, 0.5, 1.0},
        {"blur before start", TimelineItemType::blurRegion, none, 9.0, 0.0, 1.0},
        {"blur after end", TimelineItemType::blurRegion, none, 12.5, 1.0, 0.0},
        {"blur near end", TimelineItemType::blurRegion, none, 11.85, 1.0, 0.5},
        {"animated blur at its start", TimelineItemType::blurRegion, blur(true), 10.0, 0.0, 1.0},
        {"redaction blur at its start", TimelineItemType::blurRegion, blur(false), 10.0, 1.0, 1.0},
        {"redaction blur at its end", TimelineItemType::blurRegion, blur(false), 12.0, 1.0, 1.0},
        {"text with 1 s animation", TimelineItemType::textOverlay, text(1.0), 10.25, 0.25, 1.0},
        {"text exit with 1 s animation", TimelineItemType::textOverlay, text(1.0), 11.5, 1.0, 0.5},
        {"text without payload uses 0.3", TimelineItemType::textOverlay, none, 10.15, 0.5, 1.0},
        {"text with zero animation", TimelineItemType::textOverlay, text(0.0), 9.0, 1.0, 1.0},
        {"text with zero animation after end", TimelineItemType::textOverlay, text(0.0), 13.0, 1.0, 1.0},
        {"text with NaN animation", TimelineItemType::textOverlay, text(nan), 10.0, 1.0, 1.0},
        {"image with negative animation", TimelineItemType::imageOverlay, image(-1.0), 10.0, 1.0, 1.0},
        {"image with 0.5 s", TimelineItemType::imageOverlay, image(0.5), 11.75, 1.0, 0.5},
        {"annotation without payload enters over 0.2", TimelineItemType::annotation, none, 10.1, 0.5, 1.0},
        {"annotation without payload leaves over 0.3", TimelineItemType::annotation, none, 11.85, 1.0, 0.5},
        {"annotation 0.5 enters over 0.5", TimelineItemType::annotation, annotation(0.5), 10.25, 0.5, 1.0},
        {"annotation 0.5 still leaves over 0.3", TimelineItemType::annotation, annotation(0.5), 11.85, 1.0, 0.5},
        {"annotation with zero entrance", TimelineItemType::annotation, annotation(0.0), 9.0, 1.0, 1.0},
        {"video ignores payload", TimelineItemType::videoOverlay, none, 10.15, 0.5, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = makeItem(c.type, 10, 2);
        c.payload(*item);
        EXPECT_NEAR(item->entranceProgress(c.t), c.entrance, 1e-9);
        EXPECT_NEAR(item->exitProgress(c.t), c.exit, 1e-9);
    }

    // Shorter than its animation: at its start the exit is already under way.
    auto brief = makeItem(TimelineItemType::focusRegion, 5, 0.2);
    EXPECT_EQ(brief->entranceProgress(5), 0.0);
    EXPECT_NEAR(brief->exitProgress(5), 0.2 / 0.3, 1e-12);
}

TEST(TimelineItem, DisplayNameFallsBackByKind)
{
    struct Case {
        const char* name;
        TimelineItemType type;
        std::function<void(TimelineItem&)> setUp;
        QString expected;
    };
    const Case cases[] = {
        {"label wins", TimelineItemType::blurRegion, [](TimelineItem& i) { TimelineItemWrite::set(i.label, QStringLiteral("Mine")); }, "Mine"},
        {"text shows its text", TimelineItemType::textOverlay,
         [](TimelineItem& i) { TimelineItemWrite::set(i.textOverlay, TextOverlayData{}); }, "Title"},
        {"empty text stays empty", TimelineItemType::textOverlay,
         [](TimelineItem& i) {
             TextOverlayData d;
             d.text.clear();
             TimelineItemWrite::set(i.textOverlay, d);
         },
         ""},
        {"text without payload", TimelineItemType::textOverlay, [](TimelineItem&) {}, "Text"},
        {"image file name", TimelineItemType::imageOverlay,
         [](TimelineItem& i) {
             ImageOverlayData d;
             d.url = QUrl::fromLocalFile(QStringLiteral("/home/a/Pictures/shot.png"));
             TimelineItemWrite::set(i.imageOverlay, d);
         },
         "shot.png"},
        {"image without payload", TimelineItemType::imageOverlay, [](TimelineItem&) {}, "Image"},
        {"video file name", TimelineItemType::videoOverlay,
         [](TimelineItem& i) {
             VideoOverlayData d;
             d.url = QUrl::fromLocalFile(QStringLiteral("/tmp/clip one.mov"));
             TimelineItemWrite::set(i.videoOverlay, d);
         },
         "clip one.mov"},
        {"video without payload", TimelineItemType::videoOverlay, [](TimelineItem&) {}, "Video"},
        {"audio clip name", TimelineItemType::audioClip,
         [](TimelineItem& i) {
             AudioClipData d;
             d.name = QStringLiteral("theme");
             TimelineItemWrite::set(i.audioClip, d);
         },
         "theme"},
        {"audio without payload", TimelineItemType::audioClip, [](TimelineItem&) {}, "Audio"},
        {"blur", TimelineItemType::blurRegion, [](TimelineItem&) {}, "Blur Region"},
        {"focus", TimelineItemType::focusRegion, [](TimelineItem&) {}, "Focus Region"},
        {"annotation shape", TimelineItemType::annotation,
         [](TimelineItem& i) {
             AnnotationData d;
             d.shape = AnnotationShape::callout;
             TimelineItemWrite::set(i.annotation, d);
         },
         "Callout"},
        {"annotation without payload", TimelineItemType::annotation, [](TimelineItem&) {}, "Annotation"},
        {"transition type", TimelineItemType::transition,
         [](TimelineItem& i) { TimelineItemWrite::set(i.transition, TransitionData{TransitionType::fadeBlack, 0.5, 1}); }, "Fade to Black"},
        {"transition without payload", TimelineItemType::transition, [](TimelineItem&) {}, "Transition"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = makeItem(c.type, 0, 1);
        c.setUp(*item);
        EXPECT_EQ(item->displayName(), c.expected);
    }
}

TEST(TimelineItem, EqualWritesAreSilentAndPayloadWritesAlwaysNotify)
{
    TimelineItem item(newUuid(), TimelineItemType::blurRegion, 3.0, 2.0, 1);
    TimelineItemWrite::set(item.label, QStringLiteral("Box"));
    TimelineItemWrite::set(item.blurRegion, BlurRegionData{});

    int notifications = 0;
    ConnectionBag bag;
    auto count = [&] { ++notifications; };
    bag += item.type.observe(count);
    bag += item.startTime.observe(count);
    bag += item.duration.observe(count);
    bag += item.trackIndex.observe(count);
    bag += item.isLocked.observe(count);
    bag += item.isVisible.observe(count);
    bag += item.label.observe(count);
    bag += item.blurRegion.observe(count);
    bag += item.textOverlay.observe(count);

    struct Write {
        const char* name;
        std::function<void()> write;
        int expected;
    };
    const Write writes[] = {
        {"same type", [&] { TimelineItemWrite::set(item.type, TimelineItemType::blurRegion); }, 0},
        {"same start", [&] { TimelineItemWrite::set(item.startTime, 3.0); }, 0},
        {"same duration", [&] { TimelineItemWrite::set(item.duration, 2.0); }, 0},
        {"same lane", [&] { TimelineItemWrite::set(item.trackIndex, 1); }, 0},
        {"same lock", [&] { TimelineItemWrite::set(item.isLocked, false); }, 0},
        {"same visibility", [&] { TimelineItemWrite::set(item.isVisible, true); }, 0},
        {"equal label", [&] { TimelineItemWrite::set(item.label, QString::fromUtf8("Box")); }, 0},
        {"new start", [&] { TimelineItemWrite::set(item.startTime, 4.0); }, 1},
        {"new lane", [&] { TimelineItemWrite::set(item.trackIndex, 2); }, 1},
        {"hide", [&] { TimelineItemWrite::set(item.isVisible, false); }, 1},
        {"new label", [&] { TimelineItemWrite::set(item.label, QStringLiteral("Other")); }, 1},
        {"new type", [&] { TimelineItemWrite::set(item.type, TimelineItemType::focusRegion); }, 1},
        {"same payload again", [&] { TimelineItemWrite::set(item.blurRegion, item.blurRegion()); }, 1},
        {"absent payload again", [&] { TimelineItemWrite::set(item.textOverlay, std::nullopt); }, 1},
        {"payload field in place", [&] { TimelineItemWrite::modify(item.blurRegion, [](auto& d) { d->blurRadius = 40; }); }, 1},
        {"clear a payload", [&] { TimelineItemWrite::set(item.blurRegion, std::nullopt); }, 1},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        notifications = 0;
        w.write();
        EXPECT_EQ(notifications, w.expected);
    }
    EXPECT_EQ(item.startTime(), 4.0);
    EXPECT_FALSE(item.blurRegion().has_value());
}

TEST(TimelineItem, NewItemHasFreshIdentity)
{
    TimelineItem a;
    TimelineItem b;
    EXPECT_FALSE(a.id().isNull());
    EXPECT_NE(a.id(), b.id());
    EXPECT_TRUE(a.isVisible());
    EXPECT_FALSE(a.isLocked());
}

TEST(TimelineItemType, RawValuesAndStoredForm)
{
    EXPECT_EQ(fromRaw<TimelineItemType>(std::string_view("Text")), TimelineItemType::textOverlay);
    for (std::string_view wrong : {"text", "TEXT", "Text ", "textOverlay", "Blur Region", ""})
        EXPECT_FALSE(fromRaw<TimelineItemType>(wrong).has_value()) << wrong;

    const auto cases = allCases<TimelineItemType>();
    ASSERT_EQ(cases.size(), 8u);
    for (auto type : cases) {
        const Json stored = rawValueToJson(type);
        ASSERT_TRUE(stored.is_string());
        const auto back = rawValueFromJson<TimelineItemType>(Json::parse(stored.dump()), "TimelineItemType");
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, type);
        EXPECT_EQ(trackColor(type).alphaF(), 1.0f);
    }
    for (const Json& bad : {Json("annotation"), Json(3), Json::object(), Json(nullptr)})
        EXPECT_FALSE(rawValueFromJson<TimelineItemType>(bad, "TimelineItemType")) << bad.dump();

    const QColor focus = trackColor(TimelineItemType::focusRegion);
    EXPECT_NEAR(focus.redF(), 0.95, 1e-4);
    EXPECT_NEAR(focus.greenF(), 0.78, 1e-4);
    EXPECT_NEAR(focus.blueF(), 0.3, 1e-4);
}

} // namespace
