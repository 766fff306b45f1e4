#pragma once

// The editor's live preview: the canvas of the open edit as the export will write it, drawn on a
// worker by the export's own frame builder and renderer at the size shown, and the editing layer
// on top (the selected item's outline and resize handle). The main thread only paints the last
// finished picture. Every model change that the picture shows asks for a new one, so a paused
// preview never shows a stale frame; while frames arrive from the players, each new one is drawn.
//
// The camera gizmo, while switched on, lies over the canvas's top-right corner: a drag on its pad
// turns the picture (Shift: shifts it, Alt: scales it), its slider rolls it, a double click on the
// pad sets the rotations back; on a camera region each gesture is one undo step.
//
// On the canvas: a click selects the topmost item under the pointer (or clears the selection off
// every item), a drag moves it or, from its corner handle, resizes it, inside the canvas, as one
// undo step; Escape clears the selection.

#include "core/Property.h"
#include "platform/player/Player.h"
#include "project/OpeningPicture.h"
#include "ui/preview/PreviewHitTest.h"
#include "ui/preview/PreviewInput.h"
#include "ui/preview/PreviewPictureWait.h"
#include "ui/preview/PreviewRenderWorker.h"

#include <QImage>
#include <QRectF>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPainter;

namespace kelvara {

class EditorState;
class Player;
struct ExportInputs;

// What the export of the model's edit reads as it stands; none without a recording.
using PreviewInputsSource = std::function<std::optional<ExportInputs>(const EditorState&)>;

class PreviewView : public QWidget {
    Q_OBJECT
public:
    PreviewView(std::shared_ptr<EditorState> state, PreviewInputsSource inputs, QWidget* parent = nullptr);
    ~PreviewView() override;

    // The canvas in this widget's coordinates; empty before there is an edit to show.
    QRectF canvasRect() const;
    // The last finished picture of the canvas (device pixels) and the request it answers.
    const QImage& picture() const { return m_shown.image; }
    std::uint64_t shownSerial() const { return m_shown.serial; }
    // The time of the recording's frame in the picture on show; none without one.
    std::optional<double> shownScreenFrameTime() const { return m_shown.screenFrameTime; }
    // The picture on show holds a frame of the recording and fits the canvas as laid out now.
    bool showsScreenFrame() const;
    // The newest request made; a picture with this serial shows the model as it stands.
    std::uint64_t requestedSerial() const { return m_requestedSerial; }
    // No change waits for a picture, the newest one is shown, and it was made from the frames the
    // players show now, none of them standing in for a seek's own frame.
    bool isUpToDate() const;
    // Looks for new frames on a timer: only while playing or while a change waits for a frame.
    bool isPolling() const { return m_poll.isActive(); }
    // The item boxes of the canvas at the playhead, topmost last (widget coordinates).
    using ItemBox = PreviewItemBox;
    std::vector<ItemBox> itemBoxes() const;
    // The item under the pointer, outlined while it is not selected.
    std::optional<QUuid> hoveredItemID() const { return m_hovered; }

    // A picture of this edit kept from an earlier opening, shown in the canvas until the first
    // picture of the recording's own frame, or until the screen's player can give none: the window
    // need not wait for the recording's first frame.
    void showStandIn(OpeningPicture picture, double time);
    bool showsStandIn() const { return !m_standIn.image.isNull(); }

    // The picture an opening of the edit as it is now would first draw at `time`: the one on show
    // when it is finished and of `time`, of the look now and of the frames at `time`; else the
    // first picture of the recording's frame since the preview was made, while every change of the
    // edit since would leave it as it is (none once the look changed); before it, the kept picture
    // on show in its place.
    struct FirstPicture {
        OpeningPicture picture;
        double time = 0;  // the playhead it shows
        bool standIn = false;
    };
    std::optional<FirstPicture> openingPicture(double time) const;

    // An opening's first picture: the next picture asked for with the recording's frame is awaited
    // (`screenFrameRequested` says when it is asked for), and until it comes the canvas is left in
    // the background's colour, never painted black and then filled. The window can go on screen
    // while the picture is drawn; its paints never wait for it, and its delivery repaints.
    void waitForFirstScreenFrame();
    // The opening's limit: paint what there is.
    void stopWaitingForFirstScreenFrame();
    // The canvas is held in the background's colour for the first picture.
    bool holdsCanvasForFirstFrame() const { return m_firstFrame.holdsCanvas(); }

signals:
    void pictureShown(std::uint64_t serial);
    // The first picture of the recording's frame was asked for (see `waitForFirstScreenFrame`).
    void screenFrameRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void observeModel();
    // The canvas's size in device pixels: the size of the pictures asked for.
    QSize canvasPixels() const;
    void observeItems();
    void lookChanged();
    void scheduleFrame();
    void requestFrame();
    void pollPlayers();
    // Runs the poll only while something waits that no frame notice announces.
    void updatePoll();
    // A step of the clock or the spring camera: drawn now, or with the recording's next frame.
    void clockChanged();
    bool clockWaitsForFrame() const;
    // Hears of every new frame of the screen's and the webcams' players.
    void observePlayers();
    // The screen's player is on its way to its first frame, or to a seek's frame while the playhead
    // is where the picture began to wait for it.
    bool holdForFrame() const;
    // The serials of the frames the players show now: screen, first and second webcam.
    std::array<std::uint64_t, 3> playerSerials() const;
    // A player shows a frame near its seek's time while the seek's own frame is decoded.
    bool showsNearbyFrame() const;
    void delivered(PreviewPicture picture);
    // Puts a finished picture on show; true unless it is older than the one on show.
    bool showPicture(PreviewPicture picture);
    std::shared_ptr<const PreviewLook> makeLook(const EditorState& state) const;
    void sizePlayerOutput(const EditorState& state, QSize canvasPixels);
    void select(std::optional<QUuid> id);
    // The camera gizmo's frame in this widget, while it is switched on.
    std::optional<QRectF> gizmoFrame() const;
    void setRoll(double x);
    void endDrag();
    void hover(QPointF at);
    // The screen's player is made or on its way, and has not failed.
    bool screenFrameMayCome() const;
    void dropStandIn();

    std::weak_ptr<EditorState> m_state;
    PreviewInputsSource m_inputs;
    ConnectionBag m_connections;
    ConnectionBag m_itemConnections;
    std::vector<PlayerObservation> m_playerObservations;
    // Made again on the first use after a change of the edit.
    mutable std::shared_ptr<const PreviewLook> m_look;
    const PreviewLook* look() const;
    std::unique_ptr<PreviewRenderWorker> m_worker;
    QTimer m_poll;
    bool m_frameScheduled = false;
    // A step of the clock waits for the recording's next frame, which is near.
    bool m_clockPending = false;
    std::uint64_t m_requestedSerial = 0;
    // A picture waits for the screen's player's first frame, or for its seek's frame at this
    // playhead time.
    std::optional<double> m_frameHold;
    // The picture on show and what it answers: its serial, look, playhead, frames and the place of
    // the recording on it (none before a picture or without room).
    PreviewPicture m_shown;
    FirstFrameWait m_firstFrame;
    // The kept picture on show in the picture's place, what it shows, and how long it may stand.
    OpeningPicture m_standIn;
    double m_standInTime = 0;
    QTimer m_standInLimit;
    // The first picture of the recording's frame; taken once, dropped when the look changes.
    std::optional<FirstPicture> m_opening;
    bool m_openingTaken = false;
    // The frames the last request was made from (serials of screen, first and second webcam).
    std::array<std::uint64_t, 3> m_mediaSerials{};
    const Player* m_sizedPlayer = nullptr;
    QSize m_playerOutput;

    std::unique_ptr<PreviewDrag> m_drag;
    std::optional<QUuid> m_hovered;
};

} // namespace kelvara
