#include "editor/RecordingTime.h"
#include "model/VideoClip.h"

#include <gtest/gtest.h>

using namespace kelvara;

namespace {

VideoClip clip(const QString& path, double start, double length)
{
    VideoClip c;
    c.sourceURL = QUrl::fromLocalFile(path);
    c.sourceStartTime = start;
    c.sourceDuration = length;
    c.sourceTotalDuration = start + length;
    return c;
}

} // namespace

TEST(RecordingTime, mapsPositionsThroughTheClipsAndHidesOtherFiles)
{
    const QUrl recording = QUrl::fromLocalFile(QStringLiteral("/p/A.kelvara/recording.mov"));
    const std::vector<VideoClip> clips{clip(QStringLiteral("/p/A.kelvara/recording.mov"), 10, 5),
                                       clip(QStringLiteral("/p/other.mov"), 0, 3),
                                       clip(QStringLiteral("/p/A.kelvara//./recording.mov"), 2, 4)};
    struct Case {
        double position;
        std::optional<double> expected;
    };
    const Case cases[] = {{-1, 10}, {0, 10}, {4.5, 14.5}, {5, std::nullopt}, {7.9, std::nullopt},
                          {8, 2}, {11, 5}, {12, 6}, {99, 6}};
    for (const auto& c : cases)
        EXPECT_EQ(recordingTimeAtClipPosition(clips, std::optional<QUrl>(recording), c.position), c.expected)
            << c.position;
    EXPECT_EQ(recordingTimeAtClipPosition(std::vector<VideoClip>{}, std::optional<QUrl>(recording), 3.5), 3.5);
}
