#pragma once

// The desktop's screen-cast portal (org.freedesktop.portal.ScreenCast on the session bus): the
// only way a program may record the screen of a Wayland session. The portal's own chooser picks
// the monitor or window; the answer is a PipeWire remote (a file descriptor) and the node of the
// chosen source's video stream. A restore token from an earlier take lets the portal give the
// same source again without asking.
//
// Blocking: each call waits for the portal's answers (the chooser waits for the user), so never
// on the main thread.

#include "core/Result.h"

#include <QPoint>
#include <QSize>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kelvara {

struct ScreenCastPortalInfo {
    bool answered = false;         // the portal is on the bus and told its properties
    QString problem;               // why not, when it did not answer
    std::uint32_t version = 0;
    bool offersMonitors = false;
    bool offersWindows = false;
    bool offersPointerMetadata = false;  // the pointer as data beside the picture, not drawn in
};

// Asks the portal what it offers; a few seconds at most.
ScreenCastPortalInfo queryScreenCastPortal();

struct ScreenCastRequest {
    enum class Source { monitor, window };
    Source source = Source::monitor;
    QString restoreToken;  // empty: the chooser asks
    std::chrono::milliseconds chooserTimeout{std::chrono::minutes(10)};
    // Set (from any thread) when the take is stopped before the chooser is answered.
    std::shared_ptr<const std::atomic<bool>> abandoned;
};

// The chosen source, open until destroyed (which closes the portal session).
class ScreenCastSession {
public:
    ~ScreenCastSession();
    ScreenCastSession(const ScreenCastSession&) = delete;
    ScreenCastSession& operator=(const ScreenCastSession&) = delete;

    // Asks the portal for one source. cancelled when the user cancels the chooser or the request
    // is abandoned (its chooser is closed then, and the portal session with it); a restore token
    // the portal no longer honours is dropped and the chooser asked once without it.
    static Result<std::unique_ptr<ScreenCastSession>> open(const ScreenCastRequest& request);

    // A stream a compositor started through an interface of its own (GNOME's
    // org.gnome.Mutter.ScreenCast, which its portal drives): the node, what is known of its place
    // and size, whether it carries the pointer as data, and how to reach its PipeWire remote.
    struct Stream {
        std::uint32_t nodeID = 0;
        std::optional<QPoint> position;
        QSize size;
        bool pointerAsMetadata = false;
        std::function<Result<int>()> openRemote;
    };
    static std::unique_ptr<ScreenCastSession> ofStream(Stream stream);

    std::uint32_t nodeID() const { return m_nodeID; }
    // Where the source lies in the desktop (monitors), and its size; empty when the portal
    // does not say.
    std::optional<QPoint> position() const { return m_position; }
    QSize size() const { return m_size; }
    bool pointerAsMetadata() const { return m_pointerMetadata; }
    // For the next take; empty when the portal gave none.
    QString restoreToken() const { return m_restoreToken; }
    // A new descriptor of the PipeWire remote for the stream; the caller owns it.
    Result<int> openPipeWireRemote() const;

    // The texts the takes show.
    static QString cancelledText();
    static QString abandonedText();
    static QString unavailableText(const QString& reason);

private:
    ScreenCastSession() = default;
    QString m_sessionPath;
    std::uint32_t m_nodeID = 0;
    std::optional<QPoint> m_position;
    QSize m_size;
    bool m_pointerMetadata = false;
    QString m_restoreToken;
    std::function<Result<int>()> m_openRemote;  // a stream not of the portal
};

} // namespace kelvara
