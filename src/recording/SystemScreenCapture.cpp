#include "recording/ScreenCaptureService.h"

// Kept apart from the service, so that code which never records the real screen (the service's
// tests) does not pull the X grabber in.

namespace kelvara {

namespace {

class GrabberFrameSource final : public ScreenFrameSource {
public:
    explicit GrabberFrameSource(std::unique_ptr<ScreenGrabber> grabber) : m_grabber(std::move(grabber)) {}
    QSize size() const override { return m_grabber->size(); }
    std::vector<QString> warnings() const override { return m_grabber->warnings(); }
    std::int64_t ticksMissed() const override { return m_grabber->statistics().ticksMissed; }
    std::vector<WindowPlacement> windowPlacements() const override { return m_grabber->windowPlacements(); }

private:
    std::unique_ptr<ScreenGrabber> m_grabber;
};

} // namespace

ScreenCaptureBackend systemScreenCaptureBackend()
{
    ScreenCaptureBackend backend;
    backend.fetchContent = fetchScreenContent;
    backend.startFrames = [](const ScreenGrabSettings& settings, ScreenGrabber::FrameHandler frames,
                             ScreenGrabber::EndHandler ended) -> Result<std::unique_ptr<ScreenFrameSource>> {
        auto grabber = ScreenGrabber::start(settings, std::move(frames), std::move(ended));
        if (!grabber)
            return grabber.error();
        return std::unique_ptr<ScreenFrameSource>(std::make_unique<GrabberFrameSource>(std::move(grabber).value()));
    };
    return backend;
}

} // namespace kelvara
