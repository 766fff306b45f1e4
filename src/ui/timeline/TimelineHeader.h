#pragma once

// The timeline's header bar: track-visibility menu, transport, edit tools, add marker, timeline
// zoom, playback speed, timecode and preview volume. Everything it changes goes through the
// model's operations; it shows the model's state again on every `refresh`.

#include "ui/timeline/Fade.h"
#include "ui/timeline/TimelineTrack.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QToolButton;

namespace kelvara {

class DoubleSlider;

namespace timeline {

// The borderless symbol button of the header: brightens with a faint tile under the pointer and
// dims when disabled.
class TimelineIconButton : public QAbstractButton {
    Q_OBJECT
public:
    TimelineIconButton(QString symbol, int symbolSize, QWidget* parent = nullptr);
    void setSymbol(QString symbol);
    QSize sizeHint() const override { return m_side; }
    // 0 to 1: how far the hover look has faded in.
    const Fade& hoverFade() const { return *m_hover; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QString m_symbol;
    int m_symbolSize;
    QSize m_side{24, 24};
    Fade* m_hover;

    friend class TimelineHeader;
};

class TimelineHeader : public QWidget {
    Q_OBJECT
public:
    TimelineHeader(std::shared_ptr<EditorState> state, TimelineViewState& view, TimelinePlayback playback, QWidget* parent = nullptr);

    // Shows the model and the view state again.
    void refresh();
    // Shows the playhead's time; cheap when it did not change.
    void showTime();
    // Runs after the header changed the view state (track switches, selection).
    std::function<void()> viewChanged;
    // The length of the timeline's axis; the model's edited length when unset.
    std::function<double()> axisDuration;

    // The visible-track count the menu shows.
    static int visibleTrackCount(const EditorState& state, const TimelineViewState& view);
    // Cuts the clip-track range selection out of the edit (one undo step) and clears it.
    static void deleteSelectedRegion(EditorState& state, TimelineViewState& view);

    QToolButton* trackMenuButton() const { return m_trackMenu; }
    TimelineIconButton* button(const QString& name) const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::shared_ptr<EditorState> m_state;
    TimelineViewState& m_view;
    TimelinePlayback m_playback;
    QToolButton* m_trackMenu = nullptr;
    QToolButton* m_speedPresets = nullptr;
    QToolButton* m_playbackSpeed = nullptr;
    QAbstractButton* m_play = nullptr;
    QAbstractButton* m_markInButton = nullptr;
    QAbstractButton* m_markOutButton = nullptr;
    QAbstractButton* m_cutRange = nullptr;
    QLabel* m_scaleText = nullptr;
    QLabel* m_timecode = nullptr;
    QLabel* m_durationText = nullptr;
    TimelineIconButton* m_volumeIcon = nullptr;
    DoubleSlider* m_volume = nullptr;
    std::map<QString, TimelineIconButton*> m_buttons;
};

} // namespace timeline
} // namespace kelvara
