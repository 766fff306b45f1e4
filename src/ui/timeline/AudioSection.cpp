#include "ui/timeline/AudioSection.h"

#include "core/MainThread.h"
#include "editor/EditorState.h"
#include "platform/media/MovieAsset.h"
#include "playback/AudioTrackExport.h"
#include "playback/WaveformCache.h"
#include "ui/common/HeldModal.h"
#include "ui/common/Icons.h"
#include "ui/common/Palette.h"
#include "ui/timeline/TimelineStyle.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kelvara::timeline {

namespace {

constexpr double padding = 8;
constexpr double muteSide = 16;
constexpr double soloSide = 12;
constexpr double sliderWidth = 50;
constexpr double percentWidth = 28;
constexpr double addButtonHeight = 20;

double rowTop(int row)
{
    return row * (audioRowHeight + audioRowSpacing);
}

QRectF muteRect(int row)
{
    return QRectF(padding, rowTop(row) + (audioRowHeight - muteSide) / 2, muteSide, muteSide);
}

QRectF soloRect(int row)
{
    return QRectF(padding + muteSide + 6, rowTop(row) + (audioRowHeight - soloSide) / 2, soloSide, soloSide);
}

QRectF sliderRect(int row, double W)
{
    return QRectF(W - padding - percentWidth - 10 - sliderWidth, rowTop(row) + 5, sliderWidth, audioRowHeight - 10);
}

double sliderValue(double x, double W)
{
    const QRectF r = sliderRect(0, W);
    return std::clamp((x - r.left()) / r.width(), 0.0, 1.0);
}

} // namespace

std::vector<AudioRowModel> audioRows(const EditorState& state)
{
    std::vector<AudioRowModel> rows;
    const auto& tracks = state.audioTracks();
    const bool anySolo = anyAudioTrackSoloed(tracks);
    if (state.sourceSystemAudioTrackIndex()) {
        rows.push_back({AudioRowModel::Kind::systemAudio, -1, palette::systemAudioRow(),
                        state.systemAudioVolume() <= 0 || anySolo, std::nullopt, QObject::tr("System Audio"), std::nullopt,
                        state.systemAudioVolume()});
    }
    if (state.sourceMicrophoneTrackIndex()) {
        rows.push_back({AudioRowModel::Kind::microphone, -1, palette::microphoneRow(),
                        state.micVolume() <= 0 || anySolo, std::nullopt, QObject::tr("Microphone"), std::nullopt, state.micVolume()});
    }
    for (std::size_t k = 0; k < tracks.size(); ++k) {
        const AudioTrack& t = tracks[k];
        rows.push_back({AudioRowModel::Kind::added, int(k), palette::addedAudioRow(),
                        t.isMuted || (anySolo && !t.isSoloed), t.url, t.name, t.isSoloed, t.volume});
    }
    return rows;
}

std::vector<double> waveformBarHeights(double W, const std::vector<float>* peaks, const QString& label, bool smooth)
{
    const int n = std::max(1, std::isfinite(W) && W > 0 ? int(std::min(W / 3, 100000.0)) : 0);
    std::vector<double> heights(std::size_t(n), 3.0);
    if (peaks && !peaks->empty()) {
        const auto c = peaks->size();
        for (int i = 0; i < n; ++i) {
            const auto k = std::min(c - 1, std::size_t(double(i) / n * double(c)));
            const float peak = std::isfinite((*peaks)[k]) ? std::clamp((*peaks)[k], 0.0f, 1.0f) : 0.0f;
            heights[std::size_t(i)] = peak * 18.0 + 3;
        }
        return heights;
    }
    const int seed = int(qHash(label, 0) % 100);
    for (int i = 0; i < n; ++i) {
        const double x = 0.7 * i + seed;
        const double b = std::abs(std::sin(x) * std::cos(0.3 * x));
        heights[std::size_t(i)] = smooth ? 14 * (0.6 * b + 0.4 * std::abs(std::sin(0.15 * x))) + 3 : 14 * b + 3;
    }
    return heights;
}

const QImage& AudioSection::waveformStrip(const AudioRowModel& row, const WaveformCacheKey& key, double W, qreal dpr, bool smooth,
                                          const std::vector<float>* peaks) const
{
    if (const auto it = m_strips.find(key); it != m_strips.end())
        return it->second;
    if (m_strips.size() > 16)
        m_strips.clear();
    const QSize pixels(std::max(1, int(std::ceil(W * dpr))), int(std::ceil(audioRowHeight * dpr)));
    QImage strip(pixels, QImage::Format_ARGB32_Premultiplied);
    strip.setDevicePixelRatio(dpr);
    strip.fill(Qt::transparent);
    {
        QPainter p(&strip);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath band;
        band.addRoundedRect(QRectF(0, 0, W, audioRowHeight), 6, 6);
        p.setClipPath(band);
        const auto heights = waveformBarHeights(W, peaks, row.label, smooth);
        const double gap = smooth ? 1.5 : 1.0;
        const double radius = smooth ? 1.0 : 0.5;
        const double stripW = 2 * double(heights.size()) + gap * double(heights.size() - 1);
        double x = (W - stripW) / 2;
        p.setPen(Qt::NoPen);
        p.setBrush(palette::white(row.silenced ? 0.06 : 0.15));
        for (const double h : heights) {
            if (x + 2 >= 0 && x <= W)
                p.drawRoundedRect(QRectF(x, (audioRowHeight - h) / 2, 2, h), radius, radius);
            x += 2 + gap;
        }
    }
    return m_strips.emplace(key, std::move(strip)).first->second;
}

double AudioSection::height(const TrackContext& c) const
{
    const auto count = audioRows(c.state).size();
    return double(count) * (audioRowHeight + audioRowSpacing) + addButtonHeight;
}

AudioSection::Hit AudioSection::hitTest(const TrackContext& c, QPointF pos)
{
    const auto rows = audioRows(c.state);
    const double buttonTop = rowTop(int(rows.size()));
    if (pos.y() >= buttonTop && pos.y() <= buttonTop + addButtonHeight)
        return {Part::addButton, -1};
    for (int r = 0; r < int(rows.size()); ++r) {
        if (pos.y() < rowTop(r) || pos.y() > rowTop(r) + audioRowHeight)
            continue;
        if (muteRect(r).adjusted(-2, -4, 2, 4).contains(pos))
            return {Part::mute, r};
        if (rows[std::size_t(r)].soloed && soloRect(r).adjusted(-2, -6, 2, 6).contains(pos))
            return {Part::solo, r};
        if (sliderRect(r, c.W).adjusted(-4, -4, 4, 4).contains(pos))
            return {Part::slider, r};
        return {Part::row, r};
    }
    return {};
}

void AudioSection::toggleMute(EditorState& state, const AudioRowModel& row)
{
    switch (row.kind) {
    case AudioRowModel::Kind::systemAudio:
        state.setSetting(&EditorState::systemAudioVolume, state.systemAudioVolume() <= 0 ? 1.0 : 0.0);
        break;
    case AudioRowModel::Kind::microphone:
        state.setSetting(&EditorState::micVolume, state.micVolume() <= 0 ? 1.0 : 0.0);
        break;
    case AudioRowModel::Kind::added:
        state.toggleAudioTrackMuted(row.index);
        break;
    }
}

void AudioSection::toggleSolo(EditorState& state, const AudioRowModel& row)
{
    if (row.kind == AudioRowModel::Kind::added)
        state.toggleAudioTrackSoloed(row.index);
}

void AudioSection::setVolume(EditorState& state, const AudioRowModel& row, double volume)
{
    // The model keeps every volume within 0...1.
    switch (row.kind) {
    case AudioRowModel::Kind::systemAudio:
        state.setSetting(&EditorState::systemAudioVolume, volume);
        break;
    case AudioRowModel::Kind::microphone:
        state.setSetting(&EditorState::micVolume, volume);
        break;
    case AudioRowModel::Kind::added:
        state.setAudioTrackVolume(row.index, volume);
        break;
    }
}

void AudioSection::removeRow(EditorState& state, const AudioRowModel& row)
{
    switch (row.kind) {
    case AudioRowModel::Kind::systemAudio:
        state.removeRecordedSystemAudio();
        break;
    case AudioRowModel::Kind::microphone:
        state.removeRecordedMicrophone();
        break;
    case AudioRowModel::Kind::added:
        state.removeAudioTrack(row.index);
        break;
    }
}

void AudioSection::addAudioFile(const std::shared_ptr<EditorState>& state, const QUrl& url)
{
    std::weak_ptr<EditorState> weak = state;
    MovieAsset::load(url.toLocalFile(), nullptr, [weak, url](Result<MovieInfo> info) {
        auto s = weak.lock();
        if (!s || s->isTornDown())
            return;
        const QString name = QFileInfo(url.toLocalFile()).fileName();
        if (!info || info->audioTracks().empty()) {
            s->reportMediaLoadError(QObject::tr("\"%1\" is not a sound file Kelvara can read.").arg(name));
            return;
        }
        s->importMediaFiles({url});
        s->addAudioClip(url, 0.0, 0);
    });
}

bool AudioSection::press(TrackContext& c, const TrackPointer& pointer)
{
    const Hit hit = hitTest(c, pointer.position);
    const auto rows = audioRows(c.state);
    switch (hit.part) {
    case Part::mute:
        toggleMute(c.state, rows[std::size_t(hit.row)]);
        return true;
    case Part::solo:
        toggleSolo(c.state, rows[std::size_t(hit.row)]);
        return true;
    case Part::slider:
        m_sliderRow = hit.row;
        setVolume(c.state, rows[std::size_t(hit.row)], sliderValue(pointer.position.x(), c.W));
        return true;
    case Part::addButton: {
        const std::optional<QUrl> url = chooseAudioFile ? chooseAudioFile(c.widget) : std::nullopt;
        if (url && url->isLocalFile())
            addAudioFile(c.state.shared_from_this(), *url);
        return true;
    }
    default:
        return false;
    }
}

void AudioSection::move(TrackContext& c, const TrackPointer& pointer)
{
    const auto rows = audioRows(c.state);
    if (m_sliderRow >= 0 && std::size_t(m_sliderRow) < rows.size())
        setVolume(c.state, rows[std::size_t(m_sliderRow)], sliderValue(pointer.position.x(), c.W));
}

void AudioSection::release(TrackContext& c, const TrackPointer&)
{
    cancel(c);
}

void AudioSection::cancel(TrackContext& c)
{
    const auto rows = audioRows(c.state);
    if (m_sliderRow >= 0 && std::size_t(m_sliderRow) < rows.size() && rows[std::size_t(m_sliderRow)].kind != AudioRowModel::Kind::added)
        c.state.scheduleCompositionRebuild(); // the new level reaches the preview
    m_sliderRow = -1;
}

bool AudioSection::fillMenu(TrackContext& c, QPointF position, QMenu& menu)
{
    const Hit hit = hitTest(c, position);
    if (hit.row < 0)
        return false;
    const auto row = audioRows(c.state)[std::size_t(hit.row)];
    std::weak_ptr<EditorState> weak = c.state.weak_from_this();
    QWidget* parent = c.widget;
    auto exportTrack = [weak, parent](AudioTrackKind kind) {
        auto state = weak.lock();
        if (!state)
            return;
        AudioTrackExportPrompts prompts;
        prompts.chooseDestination = [parent](const QString& proposed, const QString& message) -> std::optional<QString> {
            const QString path = QFileDialog::getSaveFileName(parent, message, proposed, QObject::tr("MPEG-4 audio (*.m4a)"));
            return path.isEmpty() ? std::nullopt : std::optional(path);
        };
        prompts.showFailure = [parent](const QString& message, const QString& informative) {
            HeldModal<QMessageBox> box(QMessageBox::Warning, message, message, QMessageBox::Ok, parent);
            box->setInformativeText(informative);
            box->exec();
        };
        exportAudioTrack(*state, kind, prompts);
    };
    EditorState* state = &c.state;
    switch (row.kind) {
    case AudioRowModel::Kind::systemAudio:
        menu.addAction(QMenu::tr("Export System Audio\u2026"), [exportTrack] { exportTrack(AudioTrackKind::systemAudio); });
        menu.addSeparator();
        menu.addAction(QMenu::tr("Remove System Audio"), [state, row] { removeRow(*state, row); });
        break;
    case AudioRowModel::Kind::microphone:
        menu.addAction(QMenu::tr("Export Microphone Audio\u2026"), [exportTrack] { exportTrack(AudioTrackKind::microphone); });
        menu.addSeparator();
        menu.addAction(QMenu::tr("Remove Microphone"), [state, row] { removeRow(*state, row); });
        break;
    case AudioRowModel::Kind::added:
        menu.addAction(QMenu::tr("Remove \"%1\"").arg(row.label), [state, row] { removeRow(*state, row); });
        break;
    }
    return true;
}

void AudioSection::paint(QPainter& painter, const TrackContext& c) const
{
    const double W = c.W;
    const auto rows = audioRows(c.state);
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    Look look;
    look.width = int(std::lround(W * dpr));
    look.dprPercent = int(std::lround(dpr * 100));
    const bool waveforms = c.state.showAudioWaveform();
    const bool smooth = c.state.smoothWaveform();
    for (const AudioRowModel& row : rows) {
        const void* peaks = nullptr;
        if (waveforms && row.file)
            peaks = WaveformCache::shared()->requestPeaks(*row.file).get();
        look.rows.push_back(QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
                                .arg(int(row.kind))
                                .arg(row.colour.rgba64().toArgb32())
                                .arg(row.silenced)
                                .arg(row.file ? row.file->toString() : QString())
                                .arg(row.label)
                                .arg(row.soloed ? int(*row.soloed) : -1)
                                .arg(row.volume, 0, 'g', 17)
                                .arg(quintptr(peaks))
                                .arg(int(waveforms) * 2 + int(smooth)));
    }
    if (m_picture.isNull() || !(look == m_look)) {
        m_picture = QImage(QSize(std::max(1, int(std::ceil(W * dpr))), std::max(1, int(std::ceil(height(c) * dpr)))),
                           QImage::Format_ARGB32_Premultiplied);
        m_picture.setDevicePixelRatio(dpr);
        m_picture.fill(Qt::transparent);
        QPainter p(&m_picture);
        paintRows(p, c, rows, dpr);
        m_look = std::move(look);
    }
    painter.drawImage(QPointF(0, 0), m_picture);
    if (usableDuration(c.D)) {
        const double x = playheadX(c.state, c.D, W);
        for (int r = 0; r < int(rows.size()); ++r)
            style::fillWithGlow(painter, style::centred(x, rowTop(r) + audioRowHeight / 2, 1.5, audioRowHeight),
                                palette::playhead(0.55), palette::playhead(0.3), 2);
    }
}

void AudioSection::paintRows(QPainter& p, const TrackContext& c, const std::vector<AudioRowModel>& rows, qreal dpr) const
{
    const double W = c.W;
    p.setRenderHint(QPainter::Antialiasing);
    for (int r = 0; r < int(rows.size()); ++r) {
        const AudioRowModel& row = rows[std::size_t(r)];
        const double top = rowTop(r);
        const QRectF band(0, top, W, audioRowHeight);
        QPainterPath shape;
        shape.addRoundedRect(band, 6, 6);
        QColor fill = row.colour;
        fill.setAlphaF(row.silenced ? 0.3f : 1.0f);
        p.fillPath(shape, fill);
        p.setPen(QPen(palette::white(0.04), 0.5));
        p.setBrush(Qt::NoBrush);
        p.drawPath(shape);

        if (c.state.showAudioWaveform()) {
            const bool smooth = c.state.smoothWaveform();
            WaveformCache::Peaks peaks;
            if (row.file)
                peaks = WaveformCache::shared()->requestPeaks(*row.file);
            const WaveformCacheKey key{row.label, row.file ? row.file->toString() : QString(), peaks.get(), int(std::lround(W)),
                                       int(std::lround(dpr * 100)), smooth, row.silenced};
            p.drawImage(QPointF(0, top), waveformStrip(row, key, W, dpr, smooth, peaks.get()));
        }

        paintSymbol(p, muteRect(r).adjusted(3, 3, -3, -3), QString::fromLatin1(row.silenced ? "speaker.slash.fill" : "speaker.wave.2.fill"), 10,
                    row.silenced ? palette::red(0.7) : palette::white(0.55));
        double nameX = muteRect(r).right() + 6;
        if (row.soloed) {
            const QRectF solo = soloRect(r);
            QPainterPath tile;
            tile.addRoundedRect(solo, 3, 3);
            p.fillPath(tile, *row.soloed ? palette::yellow(0.18) : palette::white(0.05));
            p.setFont(style::font(8, QFont::Bold, true));
            p.setPen(*row.soloed ? palette::yellow() : palette::white(0.35));
            p.drawText(solo, Qt::AlignCenter, QStringLiteral("S"));
            nameX = solo.right() + 6;
        }
        const QRectF slider = sliderRect(r, W);
        p.setFont(style::font(9, QFont::Medium));
        p.setPen(palette::white(row.silenced ? 0.25 : 0.55));
        const QRectF nameRect(nameX, top, std::max(0.0, slider.left() - 6 - nameX), audioRowHeight);
        p.drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft, p.fontMetrics().elidedText(row.label, Qt::ElideRight, int(nameRect.width())));

        // Volume slider: groove, filled part, knob.
        const double v = std::isfinite(row.volume) ? std::clamp(row.volume, 0.0, 1.0) : 0.0;
        const double cy = slider.center().y();
        p.setPen(Qt::NoPen);
        p.setBrush(palette::white(0.12));
        p.drawRoundedRect(QRectF(slider.left(), cy - 1.5, slider.width(), 3), 1.5, 1.5);
        p.setBrush(palette::white(0.3));
        p.drawRoundedRect(QRectF(slider.left(), cy - 1.5, slider.width() * v, 3), 1.5, 1.5);
        p.setBrush(palette::white(0.85));
        p.drawEllipse(QPointF(slider.left() + slider.width() * v, cy), 4, 4);
        p.setFont(style::font(8, QFont::Medium, true));
        p.setPen(palette::white(0.3));
        p.drawText(QRectF(W - padding - percentWidth, top, percentWidth, audioRowHeight), Qt::AlignCenter, volumePercentText(row.volume));

    }
    const QRectF button(0, rowTop(int(rows.size())), W, addButtonHeight);
    QPainterPath buttonShape;
    buttonShape.addRoundedRect(button, 5, 5);
    p.fillPath(buttonShape, palette::white(0.03));
    const QString text = QObject::tr("Add Audio Track");
    const QFont font = style::font(9, QFont::Medium);
    p.setFont(font);
    const double textW = QFontMetricsF(font).horizontalAdvance(text);
    const double startX = button.center().x() - (textW + 14) / 2;
    paintSymbol(p, QRectF(startX, button.center().y() - 5, 10, 10), QStringLiteral("plus.circle"), 10, palette::white(0.35));
    p.setPen(palette::white(0.35));
    p.drawText(QRectF(startX + 14, button.top(), textW + 2, button.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
}

} // namespace kelvara::timeline
