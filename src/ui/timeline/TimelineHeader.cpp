#include "ui/timeline/TimelineHeader.h"

#include "editor/EditorState.h"
#include "ui/common/DoubleSlider.h"
#include "ui/common/Icons.h"
#include "ui/common/PaintedButton.h"
#include "ui/common/PanelControls.h"
#include "ui/common/Palette.h"
#include "ui/timeline/TimelineStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace kelvara::timeline {

namespace {

QToolButton* menuButton(QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setPopupMode(QToolButton::InstantPopup);
    b->setAutoRaise(true);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setMenu(new QMenu(b));
    return b;
}

} // namespace

TimelineIconButton::TimelineIconButton(QString symbol, int symbolSize, QWidget* parent)
    : QAbstractButton(parent), m_symbol(std::move(symbol)), m_symbolSize(symbolSize), m_hover(new Fade(this))
{
    setFixedSize(m_side);
}

void TimelineIconButton::setSymbol(QString symbol)
{
    if (symbol != m_symbol) {
        m_symbol = std::move(symbol);
        update();
    }
}

void TimelineIconButton::enterEvent(QEnterEvent*)
{
    m_hover->setTarget(1);
}

void TimelineIconButton::leaveEvent(QEvent*)
{
    m_hover->setTarget(0);
}

void TimelineIconButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    const double hover = m_hover->value();
    if (enabled && hover > 0) {
        QPainterPath tile;
        tile.addRoundedRect(QRectF(rect()), 5, 5);
        p.fillPath(tile, palette::white(0.06 * hover));
    }
    const double opacity = !enabled ? 0.2 : 0.5 + 0.25 * hover;
    const int side = m_symbolSize + 4;
    paintSymbol(p, QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side), m_symbol, side, palette::white(opacity));
}

int TimelineHeader::visibleTrackCount(const EditorState& state, const TimelineViewState& view)
{
    const auto& cameras = state.cameras();
    const bool webcam = !cameras.empty() && cameras[0].enabled && cameras[0].url.has_value();
    return 1 + (view.showZoomTrack ? 1 : 0) + (view.showCameraTrack && !state.cameraRegions().empty() ? 1 : 0) +
           (view.showWebcamTrack && webcam ? 1 : 0) + (view.showAudioTrack ? 1 : 0) + (view.showOverlayTracks ? 1 : 0);
}

void TimelineHeader::deleteSelectedRegion(EditorState& state, TimelineViewState& view)
{
    const auto& s = view.selection;
    if (!s.start || !s.end || std::abs(*s.end - *s.start) <= shortestSelection)
        return;
    const double lo = std::min(*s.start, *s.end);
    const double hi = std::max(*s.start, *s.end);
    state.addCutRegion(state.sourceTimeFromEdited(lo), state.sourceTimeFromEdited(hi));
    view.selection = {};
}

TimelineHeader::TimelineHeader(std::shared_ptr<EditorState> state, TimelineViewState& view, TimelinePlayback playback, QWidget* parent)
    : QWidget(parent), m_state(std::move(state)), m_view(view), m_playback(std::move(playback))
{
    setObjectName(QStringLiteral("timelineHeader"));
    // Controls shown and hidden with the selection must not widen the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 12, 4);
    row->setSpacing(0);
    EditorState* s = m_state.get();
    auto changed = [this] {
        refresh();
        if (viewChanged)
            viewChanged();
    };

    // Track-visibility menu.
    m_trackMenu = menuButton(this);
    m_trackMenu->setObjectName(QStringLiteral("trackMenu"));
    m_trackMenu->setFont(style::font(10, QFont::Medium));
    connect(m_trackMenu->menu(), &QMenu::aboutToShow, this, [this, changed] {
        QMenu* menu = m_trackMenu->menu();
        menu->clear();
        const int count = visibleTrackCount(*m_state, m_view);
        menu->addAction(visibleTrackCountText(count))->setEnabled(false);
        menu->addSeparator();
        auto toggle = [&](const QString& text, bool TimelineViewState::*flag) {
            QAction* a = menu->addAction(text);
            a->setCheckable(true);
            a->setChecked(m_view.*flag);
            connect(a, &QAction::toggled, this, [this, flag, changed](bool on) {
                m_view.*flag = on;
                changed();
            });
        };
        const auto& cameras = m_state->cameras();
        toggle(tr("Show Zoom Track"), &TimelineViewState::showZoomTrack);
        if (!m_state->cameraRegions().empty())
            toggle(tr("Show Camera Track"), &TimelineViewState::showCameraTrack);
        if (!cameras.empty() && cameras[0].enabled && cameras[0].url)
            toggle(tr("Show Webcam Track"), &TimelineViewState::showWebcamTrack);
        toggle(tr("Show Audio Track"), &TimelineViewState::showAudioTrack);
        toggle(tr("Show Overlay Tracks"), &TimelineViewState::showOverlayTracks);
    });
    row->addWidget(m_trackMenu);
    row->addSpacing(16);
    row->addStretch(1);

    // Transport.
    auto transportButton = [this](const char* symbol, int size, bool primary) {
        auto* b = new PaintedButton(QSize(28, 26), [symbol, size, primary](QPainter& p, const QRectF&, const PaintedButton& self) {
            const QString name = QString::fromLatin1(self.active ? "pause.fill" : symbol);
            paintSymbol(p, QRectF((28 - size - 4) / 2.0, (26 - size - 4) / 2.0, size + 4, size + 4), name, size + 4, palette::white(primary ? 0.8 : 0.5));
        }, this);
        return b;
    };
    auto* toStart = transportButton("backward.end.fill", 10, false);
    auto* play = transportButton("play.fill", 12, true);
    auto* toEnd = transportButton("forward.end.fill", 10, false);
    toStart->setObjectName(QStringLiteral("goToStart"));
    play->setObjectName(QStringLiteral("playPause"));
    toEnd->setObjectName(QStringLiteral("goToEnd"));
    m_play = play;
    connect(toStart, &QAbstractButton::clicked, this, [this] {
        if (m_playback.seek)
            m_playback.seek(0);
    });
    connect(play, &QAbstractButton::clicked, this, [this] {
        if (m_playback.togglePlayback)
            m_playback.togglePlayback();
    });
    connect(toEnd, &QAbstractButton::clicked, this, [this] {
        if (m_playback.seek)
            m_playback.seek(m_state->editedDuration());
    });
    auto* transport = new QWidget(this);
    auto* transportRow = new QHBoxLayout(transport);
    transportRow->setContentsMargins(4, 2, 4, 2);
    transportRow->setSpacing(2);
    transportRow->addWidget(toStart);
    transportRow->addWidget(play);
    transportRow->addWidget(toEnd);
    row->addWidget(transport);
    row->addSpacing(12);

    auto iconButton = [this](const QString& name, const char* symbol, int size, const QString& help) {
        auto* b = new TimelineIconButton(QString::fromLatin1(symbol), size, this);
        b->setObjectName(name);
        b->setToolTip(help);
        m_buttons[name] = b;
        return b;
    };

    // Edit tools.
    auto* tools = new QHBoxLayout;
    tools->setSpacing(3);
    auto* split = iconButton(QStringLiteral("split"), "scissors.badge.ellipsis", 11, tr("Split at playhead (S)"));
    connect(split, &QAbstractButton::clicked, this, [s] { s->splitAtPlayhead(); });
    tools->addWidget(split);
    auto markButton = [this](const QString& letter, const QString& help) {
        auto* b = new PaintedButton(QSize(22, 22), [letter](QPainter& p, const QRectF&, const PaintedButton& self) {
            QPainterPath tile;
            tile.addRoundedRect(QRectF(0, 0, 22, 22), 5, 5);
            p.fillPath(tile, self.active ? palette::orange(0.35) : palette::white(0.06));
            p.setFont(style::font(9, QFont::Bold, true));
            p.setPen(self.active ? QColor(Qt::white) : palette::white(0.45));
            p.drawText(QRectF(0, 0, 22, 22), Qt::AlignCenter, letter);
        }, this);
        b->setToolTip(help);
        return b;
    };
    m_markInButton = markButton(QStringLiteral("I"), tr("Set In point (I)"));
    m_markOutButton = markButton(QStringLiteral("O"), tr("Set Out point (O)"));
    m_markInButton->setObjectName(QStringLiteral("markIn"));
    m_markOutButton->setObjectName(QStringLiteral("markOut"));
    connect(m_markInButton, &QAbstractButton::clicked, this, [s] { s->setMarkIn(); });
    connect(m_markOutButton, &QAbstractButton::clicked, this, [s] { s->setMarkOut(); });
    tools->addWidget(m_markInButton);
    tools->addWidget(m_markOutButton);
    const QString cutText = tr("Cut I-O");
    const QFont cutFont = style::font(8, QFont::Bold, true);
    const int cutWidth = int(QFontMetricsF(cutFont).horizontalAdvance(cutText)) + 14;
    m_cutRange = new PaintedButton(QSize(cutWidth, 24), [cutText, cutFont](QPainter& p, const QRectF&, const PaintedButton& self) {
        const bool on = self.isEnabled();
        QPainterPath tile;
        tile.addRoundedRect(QRectF(self.rect()), 5, 5);
        p.fillPath(tile, on ? palette::red(0.3) : palette::white(0.04));
        p.setFont(cutFont);
        p.setPen(on ? QColor(Qt::white) : palette::white(0.3));
        p.drawText(QRectF(self.rect()), Qt::AlignCenter, cutText);
    }, this);
    m_cutRange->setObjectName(QStringLiteral("cutRange"));
    m_cutRange->setToolTip(tr("Delete between In and Out points"));
    connect(m_cutRange, &QAbstractButton::clicked, this, [s] { s->cutMarkedRange(); });
    tools->addWidget(m_cutRange);

    m_speedPresets = menuButton(this);
    m_speedPresets->setObjectName(QStringLiteral("speedPresets"));
    m_speedPresets->setText(tr("Speed"));
    m_speedPresets->setFont(style::font(8, QFont::Bold, true));
    m_speedPresets->setToolTip(tr("Apply slow-motion or fast-forward to the marked In/Out region"));
    {
        QMenu* menu = m_speedPresets->menu();
        menu->addSection(tr("Slow Motion"));
        const std::pair<double, QString> slow[] = {{0.25, tr("0.25× (quarter speed)")}, {0.5, tr("0.5× (half speed)")}, {0.75, tr("0.75×")}};
        for (const auto& [v, text] : slow)
            menu->addAction(text, [s, v] { s->addSpeedSegment(v); s->scheduleCompositionRebuild(); });
        menu->addSection(tr("Fast Forward"));
        const std::pair<double, QString> fast[] = {{1.5, tr("1.5×")}, {2, tr("2× (double speed)")}, {3, tr("3×")}, {4, tr("4× (quadruple)")}};
        for (const auto& [v, text] : fast)
            menu->addAction(text, [s, v] { s->addSpeedSegment(v); s->scheduleCompositionRebuild(); });
    }
    tools->addWidget(m_speedPresets);

    auto* cutSelection = iconButton(QStringLiteral("deleteSelection"), "scissors", 11, tr("Delete selected region"));
    connect(cutSelection, &QAbstractButton::clicked, this, [this, changed] {
        deleteSelectedRegion(*m_state, m_view);
        changed();
    });
    tools->addWidget(cutSelection);
    auto* undo = iconButton(QStringLiteral("undo"), "arrow.uturn.backward", 10, tr("Undo (Ctrl+Z)"));
    connect(undo, &QAbstractButton::clicked, this, [s] { s->undo(); });
    tools->addWidget(undo);
    auto* clearCuts = iconButton(QStringLiteral("clearCuts"), "trash", 10, tr("Clear all cuts"));
    connect(clearCuts, &QAbstractButton::clicked, this, [s] { s->clearAllCuts(); });
    tools->addWidget(clearCuts);
    auto* clearSelection = iconButton(QStringLiteral("clearSelection"), "xmark.circle", 10, tr("Clear selection"));
    connect(clearSelection, &QAbstractButton::clicked, this, [this, changed] {
        m_view.selection = {};
        changed();
    });
    tools->addWidget(clearSelection);
    auto* clearMarks = iconButton(QStringLiteral("clearMarks"), "xmark.circle", 10, tr("Clear In/Out points"));
    connect(clearMarks, &QAbstractButton::clicked, this, [s] { s->clearMarks(); });
    tools->addWidget(clearMarks);
    row->addLayout(tools);
    row->addSpacing(8);

    auto* marker = iconButton(QStringLiteral("addMarker"), "flag.fill", 10, tr("Add marker (M)"));
    connect(marker, &QAbstractButton::clicked, this, [s] { s->addMarker(QString()); });
    row->addWidget(marker);
    row->addSpacing(8);

    // Timeline zoom.
    auto* zoomOut = iconButton(QStringLiteral("zoomOut"), "minus.magnifyingglass", 10, tr("Zoom out (Ctrl+-)"));
    connect(zoomOut, &QAbstractButton::clicked, this, [s] { s->stepTimelineScale(-1); });
    m_scaleText = makeColouredLabel(QString(), style::font(9, QFont::Medium, true), palette::white(0.3), this);
    m_scaleText->setFixedWidth(34);
    m_scaleText->setAlignment(Qt::AlignCenter);
    auto* zoomIn = iconButton(QStringLiteral("zoomIn"), "plus.magnifyingglass", 10, tr("Zoom in (Ctrl+=)"));
    connect(zoomIn, &QAbstractButton::clicked, this, [s] { s->stepTimelineScale(1); });
    auto* zoomReset = iconButton(QStringLiteral("zoomReset"), "arrow.left.and.right.square", 10, tr("Reset zoom (Ctrl+0)"));
    connect(zoomReset, &QAbstractButton::clicked, this, [s] { s->setTimelineScale(1.0); });
    auto* zoom = new QHBoxLayout;
    zoom->setSpacing(2);
    zoom->addWidget(zoomOut);
    zoom->addWidget(m_scaleText);
    zoom->addWidget(zoomIn);
    zoom->addWidget(zoomReset);
    row->addLayout(zoom);
    row->addSpacing(8);

    m_playbackSpeed = menuButton(this);
    m_playbackSpeed->setObjectName(QStringLiteral("playbackSpeed"));
    m_playbackSpeed->setFont(style::font(10, QFont::DemiBold, true));
    connect(m_playbackSpeed->menu(), &QMenu::aboutToShow, this, [this, s] {
        QMenu* menu = m_playbackSpeed->menu();
        menu->clear();
        menu->addSection(tr("Playback Speed"));
        for (const double v : {0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0, 4.0})
            menu->addAction(formatPlaybackSpeed(v), [s, v] { s->setSetting(&EditorState::speed, v); });
        if (s->markedRange()) {
            menu->addSection(tr("Speed Ramp (In/Out range)"));
            for (const double v : {0.25, 0.5, 0.75, 1.5, 2.0, 3.0, 4.0})
                menu->addAction(tr("Ramp to %1").arg(formatSpeed(v)), [s, v] { s->addSpeedSegment(v); s->scheduleCompositionRebuild(); });
        }
    });
    row->addWidget(m_playbackSpeed);
    row->addStretch(1);

    // Timecode.
    auto* timecodeRow = new QHBoxLayout;
    timecodeRow->setSpacing(3);
    m_timecode = makeColouredLabel(QString(), style::font(11, QFont::Medium, true), palette::white(0.65), this);
    m_timecode->setObjectName(QStringLiteral("timecode"));
    m_durationText = makeColouredLabel(QString(), style::font(11, QFont::Normal, true), palette::white(0.35), this);
    timecodeRow->addWidget(m_timecode);
    timecodeRow->addWidget(makeColouredLabel(QStringLiteral("/"), style::font(10), palette::white(0.2), this));
    timecodeRow->addWidget(m_durationText);
    row->addLayout(timecodeRow);
    row->addSpacing(12);

    // Volume.
    m_volumeIcon = new TimelineIconButton(QStringLiteral("speaker.wave.2.fill"), 9, this);
    m_volumeIcon->setObjectName(QStringLiteral("volumeIcon"));
    connect(m_volumeIcon, &QAbstractButton::clicked, this, [s] { s->setSetting(&EditorState::previewVolume, s->previewVolume() > 0 ? 0.0 : 1.0); });
    m_volume = new DoubleSlider(this);
    m_volume->setObjectName(QStringLiteral("volume"));
    m_volume->setOrientation(Qt::Horizontal);
    m_volume->setDoubleRange(0, 1);
    m_volume->setFixedWidth(55);
    connect(m_volume, &DoubleSlider::doubleValueChanged, this, [s](double v) { s->setSetting(&EditorState::previewVolume, v); });
    auto* volumeRow = new QHBoxLayout;
    volumeRow->setSpacing(4);
    volumeRow->addWidget(m_volumeIcon);
    volumeRow->addWidget(m_volume);
    row->addLayout(volumeRow);

    refresh();
}

TimelineIconButton* TimelineHeader::button(const QString& name) const
{
    const auto it = m_buttons.find(name);
    return it == m_buttons.end() ? nullptr : it->second;
}

void TimelineHeader::refresh()
{
    EditorState& s = *m_state;
    const int count = visibleTrackCount(s, m_view);
    m_trackMenu->setText(visibleTrackCountText(count));
    static_cast<PaintedButton*>(m_play)->active = s.isPlaying();
    m_play->update();
    static_cast<PaintedButton*>(m_markInButton)->active = s.markIn().has_value();
    static_cast<PaintedButton*>(m_markOutButton)->active = s.markOut().has_value();
    m_markInButton->update();
    m_markOutButton->update();
    const bool range = s.markedRange().has_value();
    m_cutRange->setEnabled(range);
    m_speedPresets->setEnabled(range);
    const bool selection = hasSelection(m_view.selection);
    m_buttons[QStringLiteral("deleteSelection")]->setEnabled(selection);
    m_buttons[QStringLiteral("undo")]->setEnabled(!s.undoStack().empty());
    m_buttons[QStringLiteral("clearCuts")]->setVisible(!s.cutRegions().empty());
    m_buttons[QStringLiteral("clearSelection")]->setVisible(selection);
    m_buttons[QStringLiteral("clearMarks")]->setVisible(s.markIn() || s.markOut());
    const double scale = s.timelineScale();
    m_buttons[QStringLiteral("zoomOut")]->setEnabled(scale > 1);
    m_buttons[QStringLiteral("zoomIn")]->setEnabled(scale < 4);
    m_buttons[QStringLiteral("zoomReset")]->setEnabled(scale != 1);
    m_scaleText->setText(scalePercentText(scale));
    m_playbackSpeed->setText(formatPlaybackSpeed(s.speed()));
    const double D = axisDuration ? axisDuration() : s.editedDuration();
    showTime();
    m_durationText->setText(s.awaitsRecordingDetails() ? QString() : formatTimecode(usableDuration(D) ? D : 0.0));
    m_volumeIcon->setSymbol(QString::fromLatin1(s.previewVolume() > 0 ? "speaker.wave.2.fill" : "speaker.slash.fill"));
    const QSignalBlocker blocker(m_volume);
    m_volume->setDoubleValue(s.previewVolume());
}

void TimelineHeader::showTime()
{
    const double t = m_state->currentTime();
    const QString text = formatTimecode(std::isfinite(t) ? std::max(0.0, t) : 0.0);
    if (text == m_timecode->text())
        return;
    const bool sameLength = text.size() == m_timecode->text().size();
    m_timecode->setText(text);
    // Its digits are monospaced: held at the size of its text, a new time of the same length
    // repaints the label without laying out the header again.
    if (!sameLength)
        m_timecode->setFixedSize(m_timecode->sizeHint());
}

void TimelineHeader::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), style::background());
}

} // namespace kelvara::timeline
