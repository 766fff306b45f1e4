#include "core/Property.h"
#include "ui/common/CornerGlyph.h"
#include "ui/common/DoubleSlider.h"
#include "ui/common/Icons.h"
#include "ui/common/Palette.h"
#include "ui/common/PropertyBinding.h"
#include "ui/common/Rows.h"
#include "ui/common/WindowHelpers.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QTest>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

TEST(DoubleSlider, EndsAreExactAndAnOutOfRangeValueStaysUntilMoved)
{
    DoubleSlider slider;
    slider.setDoubleRange(0.1, 0.7);
    QSignalSpy moved(&slider, &DoubleSlider::doubleValueChanged);

    slider.setDoubleValue(2.5); // stored outside the range
    EXPECT_EQ(slider.doubleValue(), 2.5);
    EXPECT_EQ(moved.count(), 0) << "filling reported a user change";

    slider.setValue(0);
    EXPECT_EQ(slider.doubleValue(), 0.1);
    slider.setValue(slider.maximum());
    EXPECT_EQ(slider.doubleValue(), 0.7) << "the top end went through rounding";
    EXPECT_EQ(moved.count(), 2);

    struct Case {
        int position, steps;
        double minimum, maximum, expected;
    };
    for (const Case& c : {Case{0, 1000, 0.1, 0.7, 0.1}, Case{1000, 1000, 0.1, 0.7, 0.7}, Case{500, 1000, 0, 2, 1.0},
                          Case{-3, 1000, 0, 1, 0}, Case{2000, 1000, 0, 1, 1}})
        EXPECT_EQ(sliderValueAt(c.position, c.steps, c.minimum, c.maximum), c.expected);
    EXPECT_EQ(sliderPositionFor(std::numeric_limits<double>::quiet_NaN(), 1000, 0, 1), 0);
    EXPECT_EQ(sliderPositionFor(5, 1000, 0, 1), 1000);
}

TEST(DoubleSlider, APressOnTheTrackJumpsThereAndDragsOnWhileAPressOnTheHandleMovesNothing)
{
    const std::unique_ptr<QStyle> style(withSliderJumps(QStyleFactory::create(QStringLiteral("Fusion"))));
    QWidget window;
    auto* slider = new DoubleSlider(&window);
    slider->setStyle(style.get());
    slider->setDoubleRange(0, 10);
    slider->setDoubleValue(5);
    slider->setGeometry(10, 10, 300, 24);
    window.resize(320, 44);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QSignalSpy pressed(slider, &QSlider::sliderPressed);
    QSignalSpy released(slider, &QSlider::sliderReleased);

    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = Qt::Horizontal;
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    const QRect handle = style->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    const int y = handle.center().y();

    QTest::mouseClick(slider, Qt::LeftButton, {}, handle.center());
    EXPECT_EQ(slider->doubleValue(), 5) << "a click on the handle moved it";

    // The handle's centre lands under the pointer: a fraction of the track less the handle.
    const auto valueUnder = [&](int x) { return 10.0 * (x - handle.width() / 2.0) / (slider->width() - handle.width()); };
    const int at80 = int(std::lround(handle.width() / 2.0 + 0.8 * (slider->width() - handle.width())));
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(at80, y));
    EXPECT_NEAR(slider->doubleValue(), 8, 0.05);
    EXPECT_TRUE(slider->hasFocus() || slider->focusPolicy() == Qt::NoFocus);

    const int at20 = int(std::lround(handle.width() / 2.0 + 0.2 * (slider->width() - handle.width())));
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(at20, y));
    EXPECT_NEAR(slider->doubleValue(), 2, 0.05);
    QTest::mouseMove(slider, QPoint(at20 + 60, y));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(at20 + 60, y));
    EXPECT_NEAR(slider->doubleValue(), valueUnder(at20 + 60), 0.05) << "the press went on as a drag";
    EXPECT_EQ(pressed.count(), 3);
    EXPECT_EQ(released.count(), 3);
}

// The menu bar asks for its overflow button's icon as it is made: drawn, in both directions, and
// without the first reading of a picture file, which loads every image format plug-in while the
// editor's window waits.
TEST(ApplicationStyle, TheOverflowButtonsChevronIsDrawnWithoutLoadingImagePlugins)
{
    const auto imagePluginsLoaded = [] {
        QFile maps(QStringLiteral("/proc/self/maps"));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/imageformats/");
    };
    ASSERT_FALSE(imagePluginsLoaded()) << "loaded before the test: it would show nothing";
    palette::applyApplicationStyle(*qApp);
    QMenuBar bar;
    bar.addMenu(QStringLiteral("File"));
    EXPECT_FALSE(imagePluginsLoaded());

    std::vector<QImage> drawn;
    for (const auto which : {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton}) {
        const QImage image = bar.style()->standardIcon(which, nullptr, &bar).pixmap(QSize(16, 16)).toImage();
        ASSERT_FALSE(image.isNull());
        int ink = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ink += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
        EXPECT_GT(ink, 10) << "an icon that draws nothing";
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "not see-through around the chevron";
        drawn.push_back(image);
    }
    EXPECT_NE(drawn[0], drawn[1]) << "the vertical chevron points the same way";
}

TEST(PropertyBinding, FillsInPlaceWithoutWritingBackAndStopsWithTheControl)
{
    Property<double> value{0.25};
    int writes = 0;
    auto slider = std::make_unique<DoubleSlider>();
    slider->setDoubleRange(0, 1);
    QObject::connect(slider.get(), &DoubleSlider::doubleValueChanged, [&](double v) {
        ++writes;
        value = v;
    });
    QSlider* before = slider.get();
    bindProperty(value, slider.get(), [s = slider.get()](double v) { s->setDoubleValue(v); });
    EXPECT_EQ(slider->doubleValue(), 0.25);
    value = 0.75;
    EXPECT_EQ(slider->doubleValue(), 0.75);
    EXPECT_EQ(slider.get(), before);
    EXPECT_EQ(writes, 0) << "filling the control wrote back into the model";
    EXPECT_EQ(value.observerCount(), 1u);
    slider.reset();
    EXPECT_EQ(value.observerCount(), 0u);
    value = 0.5; // no control left to fill
}

TEST(ToggleRow, FollowsItsPropertyBothWays)
{
    Property<bool> enabled{false};
    ToggleRow row(QStringLiteral("Shadow"));
    bindProperty(enabled, row.toggle(), [t = row.toggle()](bool on) { t->setChecked(on); });
    QObject::connect(row.toggle(), &QAbstractButton::toggled, [&](bool on) { enabled = on; });
    row.resize(200, 24);
    QTest::mouseClick(row.toggle(), Qt::LeftButton);
    EXPECT_TRUE(enabled());
    enabled = false;
    EXPECT_FALSE(row.toggle()->isChecked());
}

TEST(ProgressRow, ShowsCutPercentagesAndAlwaysASliver)
{
    ProgressRow row;
    struct Case {
        double progress;
        const char* text;
    };
    for (const Case& c : {Case{0, "0%"}, Case{0.427, "42%"}, Case{0.999, "99%"}, Case{1, "100%"}}) {
        row.setProgress(c.progress);
        EXPECT_EQ(row.percentText(), QString::fromLatin1(c.text));
    }
    EXPECT_EQ(progressFillWidth(259, 0), 2);
    EXPECT_EQ(progressFillWidth(259, 0.5), 129.5);
    EXPECT_EQ(progressFillWidth(259, 3), 259);
}

TEST(CornerGlyph, DotSitsInItsCorner)
{
    struct Case {
        WebcamPosition position;
        QPointF offset;
    };
    for (const Case& c : {Case{WebcamPosition::bottomLeft, {-7, 4}}, Case{WebcamPosition::bottomRight, {7, 4}},
                          Case{WebcamPosition::topLeft, {-7, -4}}, Case{WebcamPosition::topRight, {7, -4}}})
        EXPECT_EQ(cornerDotOffset(c.position), c.offset);

    CornerGlyph glyph(WebcamPosition::topRight);
    glyph.resize(24, 16);
    glyph.setChosen(true);
    const QImage image = glyph.grab().toImage();
    const QColor dot = image.pixelColor(12 + 7, 8 - 4);
    EXPECT_NEAR(dot.redF(), palette::accent().redF(), 0.05);
    EXPECT_NEAR(dot.blueF(), palette::accent().blueF(), 0.05);
}

TEST(Icons, EverySymbolOfTheTableDrawsInItsTint)
{
    for (const char* symbol : {"arrow.uturn.backward", "arrow.uturn.forward", "plus.viewfinder", "folder", "rectangle.inset.filled",
                               "photo", "textformat", "pencil.tip.crop.circle", "wand.and.stars", "person.crop.square",
                               "speaker.wave.2", "command", "cursorarrow.and.square.on.square.dashed", "music.note",
                               "tray.full"}) {
        const QPixmap pixmap = symbolPixmap(QString::fromLatin1(symbol), QSize(16, 16), QColor(255, 0, 0), 2.0);
        ASSERT_FALSE(pixmap.isNull()) << symbol;
        EXPECT_EQ(pixmap.deviceIndependentSize(), QSizeF(16, 16)) << symbol;
        const QImage image = pixmap.toImage();
        int painted = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() > 128) {
                    ++painted;
                    EXPECT_GT(c.red(), 200) << symbol;
                    EXPECT_LT(c.green(), 30) << symbol;
                }
            }
        EXPECT_GT(painted, 10) << symbol;
    }
    EXPECT_TRUE(symbolPixmap(QStringLiteral("no.such.symbol"), QSize(16, 16), Qt::white, 1).isNull());
}

TEST(WindowHelpers, DefaultSizeFollowsTheScreenWithinItsBounds)
{
    struct Case {
        QRect available;
        QSize expected;
    };
    const QSize largest(1440, 900), minimum(900, 600);
    for (const Case& c : {Case{{0, 0, 1600, 1000}, {1440, 900}}, Case{{0, 0, 1280, 800}, {1152, 720}},
                          Case{{0, 0, 800, 500}, {900, 600}}, Case{{0, 0, 3840, 2160}, {1440, 900}}})
        EXPECT_EQ(defaultWindowSize(c.available, largest, minimum), c.expected);
    EXPECT_EQ(centredRect({100, 50, 1000, 800}, {200, 100}), QRect(500, 400, 200, 100));
}

TEST(Rows, SectionHeaderShowsItsTitleInCapitals)
{
    std::unique_ptr<QLabel> header(makeSectionHeader(QStringLiteral("Custom Image")));
    EXPECT_EQ(header->text(), QStringLiteral("Custom Image"));
    EXPECT_EQ(header->font().capitalization(), QFont::AllUppercase);
    EXPECT_EQ(header->font().pixelSize(), 11);
    EXPECT_NEAR(header->font().letterSpacing(), 0.3, 0.01); // stored in 1/64 px
}

} // namespace
} // namespace kelvara
