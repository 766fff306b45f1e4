#include "platform/media/VideoFilterGraph.h"

#include "support/MediaFixtures.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

using namespace kelvara;

TEST(VideoFilterGraph, filtersThatReachOutsideTheGraphAreRefusedBeforeAnythingIsMade)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString planted = dir.filePath(QStringLiteral("planted.png"));
    struct Case {
        QString description;
        ErrorKind kind;
    };
    const Case cases[] = {
        {QStringLiteral("movie=%1[out]").arg(planted), ErrorKind::unsupported},
        {QStringLiteral("[in0]scale=32:24,drawtext=text=x[out]"), ErrorKind::unsupported},
        {QStringLiteral("[in0]null[a];movie@x=%1[b];[a][b]overlay[out]").arg(planted), ErrorKind::unsupported},
        {QStringLiteral("[in0]scale=32:24[out"), ErrorKind::invalidArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description.toStdString());
        auto graph = VideoFilterGraph::create(c.description, {{QSize(64, 48), 100}});
        ASSERT_FALSE(graph);
        EXPECT_EQ(graph.error().kind, c.kind);
    }
    EXPECT_FALSE(QFile::exists(planted));
}

TEST(VideoFilterGraph, picturesComeOutScaledOrIndexedThroughOnePalette)
{
    const QSize size(64, 48);
    auto stats = VideoFilterGraph::create(QStringLiteral("[in0]scale=32:24,palettegen=max_colors=16,format=bgra[out]"),
                                          {{size, 100}});
    ASSERT_TRUE(stats) << stats.error().message.toStdString();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE((*stats)->push(0, test::fixtureFrame(size.width(), size.height(), i), i * 10));
    ASSERT_TRUE((*stats)->finish(0));
    auto palettes = (*stats)->pull();
    ASSERT_TRUE(palettes);
    ASSERT_EQ(palettes->size(), 1u);
    const QImage palette = palettes->front().image;
    EXPECT_EQ(palette.size(), QSize(16, 16));

    auto mapping = VideoFilterGraph::create(QStringLiteral("[in0]scale=32:24[s];[s][in1]paletteuse[out]"),
                                            {{size, 100}, {palette.size(), 100}});
    ASSERT_TRUE(mapping) << mapping.error().message.toStdString();
    ASSERT_TRUE((*mapping)->push(1, palette, 0));
    ASSERT_TRUE((*mapping)->finish(1));
    std::vector<FilteredPicture> out;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE((*mapping)->push(0, test::fixtureFrame(size.width(), size.height(), i), i * 10));
        auto ready = (*mapping)->pull();
        ASSERT_TRUE(ready);
        out.insert(out.end(), ready->begin(), ready->end());
    }
    ASSERT_TRUE((*mapping)->finish(0));
    auto rest = (*mapping)->pull();
    ASSERT_TRUE(rest);
    out.insert(out.end(), rest->begin(), rest->end());
    ASSERT_EQ(out.size(), 3u);
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].image.format(), QImage::Format_Indexed8);
        EXPECT_EQ(out[i].image.size(), QSize(32, 24));
        EXPECT_EQ(out[i].time, static_cast<std::int64_t>(i) * 10);
        std::set<uchar> used;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 32; ++x)
                used.insert(out[i].image.constScanLine(y)[x]);
        EXPECT_LE(used.size(), 16u);
    }
    // A picture of another size than the input's is refused.
    EXPECT_FALSE((*mapping)->push(0, test::fixtureFrame(32, 32, 0), 40));
}
