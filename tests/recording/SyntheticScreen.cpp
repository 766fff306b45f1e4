#include "SyntheticScreen.h"

#include "platform/capture/CaptureClock.h"
#include "support/MediaFixtures.h"

#include <QImage>

#include <chrono>
#include <random>

namespace kelvara::test {

SyntheticScreen::SyntheticScreen(QSize size, int framesPerSecond, ScreenGrabber::FrameHandler frames, ScreenGrabber::EndHandler ended,
                                 std::shared_ptr<SyntheticScreenProbe> probe)
    : m_size(size), m_frames(std::move(frames)), m_ended(std::move(ended)), m_probe(std::move(probe))
{
    ++m_probe->running;
    m_thread = std::thread([this, framesPerSecond] { run(framesPerSecond); });
}

SyntheticScreen::~SyntheticScreen()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
    --m_probe->running;
}

void SyntheticScreen::run(int framesPerSecond)
{
    std::mt19937 noise(20261213);
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / std::max(1, framesPerSecond));
    auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_probe->firstPictureAfterMs.load());
    for (int number = 0;; ++number) {
        {
            std::unique_lock lock(m_mutex);
            if (m_wake.wait_until(lock, next, [this] { return m_stop; }))
                return;
        }
        next += interval;
        if (number == m_probe->endAfter || m_probe->endNow.exchange(false)) {
            if (m_ended)
                m_ended(Error(ErrorKind::notFound, QStringLiteral("The recorded window was closed.")));
            return;
        }
        if (const int skip = m_probe->skipEvery; skip > 0 && number % skip == skip - 1)
            continue;
        QImage image = fixtureFrame(m_size.width() + m_probe->extraWidth.load(), m_size.height(), number);
        if (m_probe->noise) {
            auto* bits = reinterpret_cast<std::uint32_t*>(image.bits());
            for (qsizetype i = 0; i < image.sizeInBytes() / 4; ++i)
                bits[i] = noise() | 0xff000000u;
        }
        m_frames(ScreenFrame{image.constBits(), image.bytesPerLine(), image.width(), image.height(), hostSeconds()});
        ++m_probe->delivered;
    }
}

ScreenCaptureBackend syntheticBackend(std::shared_ptr<SyntheticScreenProbe> probe, QSize size)
{
    ScreenCaptureBackend backend;
    backend.fetchContent = [] { return Result<ScreenContent>(Error(ErrorKind::notFound, QStringLiteral("no display"))); };
    backend.startFrames = [probe, size](const ScreenGrabSettings& settings, ScreenGrabber::FrameHandler frames,
                                        ScreenGrabber::EndHandler ended) -> Result<std::unique_ptr<ScreenFrameSource>> {
        {
            std::lock_guard lock(probe->mutex);
            probe->lastSettings = settings;
        }
        return std::unique_ptr<ScreenFrameSource>(std::make_unique<SyntheticScreen>(size, settings.framesPerSecond, std::move(frames), std::move(ended), probe));
    };
    backend.audioDevices = [] { return Result<AudioDeviceSnapshot>(AudioDeviceSnapshot{}); };
    backend.freeSpace = [probe](const QString&) {
        ++probe->freeSpaceReads;
        return probe->freeSpace.load();
    };
    backend.writerPollInterval = std::chrono::milliseconds(20);
    backend.diskCheckInterval = std::chrono::milliseconds(60);
    backend.lowDiskCheckInterval = std::chrono::milliseconds(10);
    return backend;
}

} // namespace kelvara::test
