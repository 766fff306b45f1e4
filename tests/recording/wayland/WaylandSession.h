#pragma once

// For the tests that run inside scripts/with-wayland-session.sh.

#include "RecordedMovieProbe.h"
#include "platform/capture/PortalScreenGrabber.h"
#include "recording/ScreenCaptureService.h"
#include "support/EventLoop.h"
#include "support/WaylandSession.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace kelvara::test {

// Keeps the ends of the take's source that the service reports.
class SourceEnds final : public ScreenCaptureServiceDelegate {
public:
    std::vector<Error> ends;
    void captureServiceDidReportDrops(const CaptureDropCounts&) override {}
    void captureServiceWriterDidFail(const std::optional<Error>&) override {}
    void captureServiceDidWarnLowDisk(const QString&) override {}
    void captureServiceMustStopForLowDisk(const QString&) override {}
    void captureServiceSourceDidEnd(const Error& error) override { ends.push_back(error); }
};

// The take's source ended under it: reported once, with the clear message, which the take's
// warnings keep.
inline void expectStreamEndReported(const SourceEnds& ends, const ScreenCaptureService& service)
{
    ASSERT_TRUE(test::waitUntil([&] { return !ends.ends.empty(); }, std::chrono::seconds(20)));
    ASSERT_EQ(ends.ends.size(), 1u);
    EXPECT_EQ(ends.ends.front().message, PortalScreenGrabber::streamEndedText());
    const auto warnings = service.lastRecordingWarnings();
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), PortalScreenGrabber::streamEndedText()), warnings.end());
}

// The take's dropped frames are the ticks of its rate its movie has no picture for.
inline void expectDropsAreTheEmptyTicks(const QString& movie, const ScreenCaptureService& service, int rate)
{
    const std::int64_t empty = emptyTicks(movie, rate);
    std::printf("dropped frames reported: %lld\n", (long long)service.lastDropCounts().droppedVideoFrames);
    EXPECT_EQ(service.lastDropCounts().droppedVideoFrames, empty);
}

} // namespace kelvara::test
