// The GIF writer left before its end: cancelled, or dropped unfinished.

#include "platform/media/GifWriter.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

// An indexed picture of two colours, split where `step` says, so each differs from the one before.
QImage picture(QSize size, int step)
{
    QImage image(size, QImage::Format_Indexed8);
    image.setColorTable({qRgb(255, 0, 0), qRgb(0, 0, 255)});
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, (x + y * 3 + step * 7) % 11 < 5 ? 0 : 1);
    return image;
}

// The format's muxer holds each picture back until the next comes; left without its end, that held
// picture is released too (a sanitized run reports anything kept at exit), and no file is left.
TEST(GifWriterTest, AGifLeftUnfinishedLeavesNoFileAndHoldsNothing)
{
    test::ScopedTempHome home;
    for (const bool cancelled : {true, false}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "dropped");
        const QString folder = home.path(cancelled ? QStringLiteral("cancelled") : QStringLiteral("dropped"));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = QDir(folder).filePath(QStringLiteral("left.gif"));
        auto writer = GifWriter::create(path, QSize(64, 48));
        ASSERT_TRUE(writer) << qPrintable(writer.error().message);
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE((*writer)->appendPicture(picture(QSize(64, 48), i), i * 10));
        if (cancelled)
            (*writer)->cancel();
        writer->reset();
        EXPECT_TRUE(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty())
            << qPrintable(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).join(u' '));
    }
}

} // namespace
} // namespace kelvara
