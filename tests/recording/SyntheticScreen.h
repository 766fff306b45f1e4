#pragma once

// Pictures for the screen capture service's tests: numbered fixture frames (or noise, which the
// encoder cannot shrink) at a steady rate on a thread of their own, stamped on the host clock.

#include "recording/ScreenCaptureService.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace kelvara::test {

struct SyntheticScreenProbe {
    std::atomic<int> running{0};
    std::atomic<std::int64_t> delivered{0};
    std::atomic<int> extraWidth{0};  // pictures this much wider than the source's size
    std::atomic<bool> noise{false};
    std::atomic<int> endAfter{-1};   // frames before the source ends, as a closed window does
    std::atomic<bool> endNow{false};  // the running source ends at its next tick
    std::atomic<int> firstPictureAfterMs{0};  // a source slow to deliver its first picture
    std::atomic<int> skipEvery{0};  // every n-th tick goes without a picture, which the source does not count
    std::atomic<std::int64_t> freeSpace{0};
    std::atomic<int> freeSpaceReads{0};
    std::mutex mutex;
    ScreenGrabSettings lastSettings;
    std::vector<WindowPlacement> placements;  // what the source says of its window
};

class SyntheticScreen final : public ScreenFrameSource {
public:
    SyntheticScreen(QSize size, int framesPerSecond, ScreenGrabber::FrameHandler frames, ScreenGrabber::EndHandler ended,
                    std::shared_ptr<SyntheticScreenProbe> probe);
    ~SyntheticScreen() override;
    QSize size() const override { return m_size; }
    std::vector<QString> warnings() const override { return {}; }
    std::vector<WindowPlacement> windowPlacements() const override
    {
        std::lock_guard lock(m_probe->mutex);
        return m_probe->placements;
    }

private:
    void run(int framesPerSecond);

    QSize m_size;
    ScreenGrabber::FrameHandler m_frames;
    ScreenGrabber::EndHandler m_ended;
    std::shared_ptr<SyntheticScreenProbe> m_probe;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

// A backend of synthetic pictures, a given sound server reading and free space from the probe,
// with monitor intervals short enough for tests.
ScreenCaptureBackend syntheticBackend(std::shared_ptr<SyntheticScreenProbe> probe, QSize size = {320, 240});

} // namespace kelvara::test
