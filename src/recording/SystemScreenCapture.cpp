#include "recording/ScreenCaptureService.h"

#include "platform/capture/DisplaySession.h"
#include "platform/capture/PortalScreenGrabber.h"
#include "platform/system/UserDefaults.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>

// Kept apart from the service, so that code which never records the real screen (the service's
// tests) does not pull the grabbers in.

namespace kelvara {

namespace {

class GrabberFrameSource final : public ScreenFrameSource {
public:
    explicit GrabberFrameSource(std::unique_ptr<ScreenGrabber> grabber) : m_grabber(std::move(grabber)) {}
    QSize size() const override { return m_grabber->size(); }
    std::vector<QString> warnings() const override { return m_grabber->warnings(); }
    std::vector<WindowPlacement> windowPlacements() const override { return m_grabber->windowPlacements(); }

private:
    std::unique_ptr<ScreenGrabber> m_grabber;
};

class PortalFrameSource final : public ScreenFrameSource {
public:
    explicit PortalFrameSource(std::unique_ptr<PortalScreenGrabber> grabber) : m_grabber(std::move(grabber)) {}
    QSize size() const override { return m_grabber->size(); }
    std::vector<QString> warnings() const override { return m_grabber->warnings(); }
    std::optional<QRect> recordedDisplay() const override
    {
        const QRect monitor = m_grabber->monitor();
        return monitor.isEmpty() ? std::nullopt : std::optional<QRect>(monitor);
    }

private:
    std::unique_ptr<PortalScreenGrabber> m_grabber;
};

// The portal remembers a chosen source by a token: one for windows, and one per display, as the
// token of one monitor restores that monitor whichever display is chosen in the bar.
QString restoreTokenKey(const ScreenGrabSettings& settings)
{
    if (settings.target.kind == ScreenGrabTarget::Kind::window)
        return QStringLiteral("recording.screenCastRestoreToken.window");
    const QString name = settings.display.name;
    if (name.isEmpty())
        return QStringLiteral("recording.screenCastRestoreToken.monitor");
    return QStringLiteral("recording.screenCastRestoreToken.monitor.") + QString::fromLatin1(name.toUtf8().toPercentEncoding());
}

// Wayland tells no program about other windows, and the displays only through the toolkit, which
// belongs to the main thread.
Result<ScreenContent> waylandScreenContent()
{
    ScreenContent content;
    auto read = [&content] {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            return;
        const QScreen* primary = QGuiApplication::primaryScreen();
        std::uint32_t id = 1;
        for (const QScreen* screen : QGuiApplication::screens()) {
            ScreenDisplay display{id++, screen->name(), screen->geometry(), screen == primary};
            if (display.primary)
                content.displays.insert(content.displays.begin(), display);
            else
                content.displays.push_back(display);
        }
    };
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return Error(ErrorKind::notFound, QStringLiteral("There is no display to record."));
    if (QThread::currentThread() == application->thread())
        read();
    else
        QMetaObject::invokeMethod(application, read, Qt::BlockingQueuedConnection);
    if (content.displays.empty())
        return Error(ErrorKind::notFound, QStringLiteral("There is no display to record."));
    return content;
}

Result<std::unique_ptr<ScreenFrameSource>> startPortalFrames(const ScreenGrabSettings& settings, ScreenGrabber::FrameHandler frames,
                                                             ScreenGrabber::EndHandler ended)
{
    PortalGrabSettings portal;
    portal.target = settings.target;
    portal.framesPerSecond = settings.framesPerSecond;
    portal.display = settings.display;
    portal.abandoned = settings.abandoned;
    const QString key = restoreTokenKey(settings);
    portal.restoreToken = UserDefaults::standard().string(key).value_or(QString());
    auto grabber = PortalScreenGrabber::start(portal, std::move(frames), std::move(ended));
    if (!grabber) {
        // A refused token is not offered again.
        if (!grabber.error().is(ErrorKind::cancelled) && !portal.restoreToken.isEmpty())
            UserDefaults::standard().remove(key);
        return grabber.error();
    }
    const QString token = grabber.value()->restoreToken();
    if (token.isEmpty())
        UserDefaults::standard().remove(key);
    else if (token != portal.restoreToken)
        UserDefaults::standard().setString(key, token);
    return std::unique_ptr<ScreenFrameSource>(std::make_unique<PortalFrameSource>(std::move(grabber).value()));
}

} // namespace

ScreenCaptureBackend systemScreenCaptureBackend()
{
    ScreenCaptureBackend backend;
    if (currentDisplaySessionKind() == DisplaySessionKind::wayland) {
        backend.fetchContent = waylandScreenContent;
        backend.startFrames = startPortalFrames;
        backend.picturesFromCompositor = true;
        return backend;
    }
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
