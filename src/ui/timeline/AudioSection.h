#pragma once

// The audio section: the recording's System Audio and Microphone rows, one row per added audio
// track, and the "Add Audio Track" button. Rows span the full width; only their playhead line
// follows time. Each row paints its mute and solo buttons, name, volume slider and percentage.

#include "ui/timeline/TimelineTrack.h"

#include <QImage>
#include <QUrl>

#include <map>
#include <tuple>

#include <functional>

namespace kelvara::timeline {

// One row as the section gives it to the painter.
struct AudioRowModel {
    enum class Kind { systemAudio, microphone, added };
    Kind kind = Kind::added;
    int index = -1; // position in `audioTracks` for added rows
    QColor colour;
    bool silenced = false;
    std::optional<QUrl> file;
    QString label;
    std::optional<bool> soloed; // none: no solo button
    double volume = 1;
};
std::vector<AudioRowModel> audioRows(const EditorState& state);

// Bar heights of a row's waveform: one bar per 3 points, from the peaks when there are any, else
// the placeholder pattern seeded by the label.
std::vector<double> waveformBarHeights(double W, const std::vector<float>* peaks, const QString& label, bool smooth);

struct WaveformCacheKey {
    QString label;
    QString file;
    const void* peaks = nullptr;
    int width = 0;
    int dprPercent = 100;
    bool smooth = false;
    bool silenced = false;
    bool operator<(const WaveformCacheKey& o) const
    {
        return std::tie(label, file, peaks, width, dprPercent, smooth, silenced) <
               std::tie(o.label, o.file, o.peaks, o.width, o.dprPercent, o.smooth, o.silenced);
    }
};

class AudioSection : public TimelineTrack {
public:
    // The open panel of "Add Audio Track"; the window may replace it (tests do).
    std::function<std::optional<QUrl>(QWidget* parent)> chooseAudioFile;

    bool isVisible(const TrackContext& context) const override { return context.view.showAudioTrack; }
    double height(const TrackContext& context) const override;
    void paint(QPainter& painter, const TrackContext& context) const override;
    Qt::CursorShape cursorAt(const TrackContext&, QPointF) const override { return Qt::ArrowCursor; }
    bool press(TrackContext& context, const TrackPointer& pointer) override;
    void move(TrackContext& context, const TrackPointer& pointer) override;
    void release(TrackContext& context, const TrackPointer& pointer) override;
    void cancel(TrackContext& context) override;
    bool fillMenu(TrackContext& context, QPointF position, QMenu& menu) override;

    enum class Part { none, mute, solo, slider, addButton, row };
    struct Hit {
        Part part = Part::none;
        int row = -1;
    };
    static Hit hitTest(const TrackContext& context, QPointF position);

    // The row actions.
    static void toggleMute(EditorState& state, const AudioRowModel& row);
    static void toggleSolo(EditorState& state, const AudioRowModel& row);
    static void setVolume(EditorState& state, const AudioRowModel& row, double volume);
    // Removing a recorded track can be undone.
    static void removeRow(EditorState& state, const AudioRowModel& row);
    // Checks the chosen file by content off the main thread, then adds it as an audio item.
    static void addAudioFile(const std::shared_ptr<EditorState>& state, const QUrl& url);

private:
    // The bars of a row, drawn once per width, peaks and look: they change far less often than
    // the playhead that moves over them.
    const QImage& waveformStrip(const AudioRowModel& row, const WaveformCacheKey& key, double W, qreal dpr, bool smooth,
                                const std::vector<float>* peaks) const;

    // Everything but the playhead lines: drawn again only when a row's look or the width changes.
    struct Look {
        std::vector<QString> rows; // each row's look as text
        int width = 0;
        int dprPercent = 100;
        bool operator==(const Look&) const = default;
    };
    void paintRows(QPainter& p, const TrackContext& context, const std::vector<AudioRowModel>& rows, qreal dpr) const;

    int m_sliderRow = -1;
    mutable std::map<WaveformCacheKey, QImage> m_strips;
    mutable Look m_look;
    mutable QImage m_picture;
};

} // namespace kelvara::timeline
