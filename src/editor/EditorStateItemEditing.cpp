// Overlay items on the timeline lanes, and the project's media library.

#include "editor/EditorState.h"
#include "editor/MediaFileReading.h"
#include "editor/MediaLibraryItem.h"
#include "editor/MediaLibraryKind.h"

#include "core/Identifiers.h"
#include "core/MainThread.h"
#include "model/TimelineItemWrite.h"
#include "platform/media/MovieAsset.h"
#include "platform/media/ThumbnailGenerator.h"

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

constexpr double defaultVideoAspectRatio = 16.0 / 9.0;
// How long a movie or sound stays on the timeline until its file has told its length.
constexpr double placeholderLength = 5.0;

std::shared_ptr<TimelineItem> makeItem(TimelineItemType type, double start, double length, int lane, QString label)
{
    auto item = std::make_shared<TimelineItem>(newUuid(), type, start, length, lane);
    TimelineItemWrite::set(item->label, std::move(label));
    return item;
}

struct VideoOverlayDetails {
    double duration = 0;
    double aspectRatio = defaultVideoAspectRatio;
    std::optional<QImage> thumbnail;
};

// Blocking; runs on a worker thread.
VideoOverlayDetails loadVideoOverlayDetails(const QString& path)
{
    VideoOverlayDetails details;
    if (!isRegularFile(path))
        return details;
    const auto info = MovieAsset::probe(path);
    if (!info)
        return details;
    if (info->duration && std::isfinite(*info->duration) && *info->duration > 0)
        details.duration = *info->duration;
    if (const auto track = info->firstVideoTrack()) {
        const QSize shown = track->displaySize();
        if (shown.height() != 0)
            details.aspectRatio = std::abs(static_cast<double>(shown.width()) / shown.height());
    }
    ThumbnailOptions options;
    options.maximumSize = QSize(640, 360);
    options.toleranceBefore = std::numeric_limits<double>::infinity();
    options.toleranceAfter = std::numeric_limits<double>::infinity();
    if (auto generator = ThumbnailGenerator::create(path, options)) {
        if (auto frame = generator->frameAt(std::min(0.1 * details.duration, 1.0)); frame && !frame->image.isNull())
            details.thumbnail = frame->image;
    }
    return details;
}

// Blocking; nothing when the file's length cannot be read.
std::optional<double> loadAudioDuration(const QString& path)
{
    if (!isRegularFile(path))
        return std::nullopt;
    const auto info = MovieAsset::probe(path);
    // An empty file would make a zero-length item; it keeps its placeholder length instead.
    if (!info || !info->duration || !std::isfinite(*info->duration) || *info->duration <= 0)
        return std::nullopt;
    return *info->duration;
}

// How long a placed movie or sound stays on the timeline: up to the end of the edit, at least
// 0.2 s, at most the file's own length.
double placedLength(double editedDuration, double start, double fileDuration)
{
    return std::min(std::max(editedDuration - start, 0.2), fileDuration);
}

// Where a new item of `length` goes when asked for at `start`: inside the edit, so that it shows.
// Near the end it moves earlier and keeps its length; an edit shorter than the item holds it whole.
std::pair<double, double> spanWithinEdit(double editedDuration, double start, double length)
{
    if (!(editedDuration > 0))
        return {start, length};
    length = std::min(length, editedDuration);
    start = std::clamp(std::isfinite(start) ? start : 0.0, 0.0, editedDuration - length);
    return {start, length};
}

} // namespace

std::shared_ptr<TimelineItem> EditorState::selectedItem() const
{
    const auto& selected = selectedItemID();
    if (!selected)
        return nullptr;
    for (const auto& item : timelineItems())
        if (item->id() == *selected)
            return item;
    return nullptr;
}

void EditorState::appendAndSelect(std::shared_ptr<TimelineItem> item)
{
    const QUuid id = item->id();
    timelineItems.modify([&](auto& items) { items.push_back(std::move(item)); });
    selectItem(id);
}

void EditorState::addTextOverlay()
{
    pushUndoForEdit();
    const auto [start, length] = spanWithinEdit(editedDuration(), currentTime(), 3.0);
    auto item = makeItem(TimelineItemType::textOverlay, start, length, 0, QStringLiteral("Text"));
    TimelineItemWrite::set(item->textOverlay, TextOverlayData{});
    appendAndSelect(std::move(item));
}

void EditorState::addImageOverlay(QUrl url, std::optional<double> time, int track)
{
    pushUndoForEdit();
    const auto [start, length] = spanWithinEdit(editedDuration(), time.value_or(currentTime()), 5.0);
    auto item = makeItem(TimelineItemType::imageOverlay, start, length, track, fileNameWithoutExtension(url));
    ImageOverlayData data;
    data.url = url;
    data.aspectRatio = 1.0;
    TimelineItemWrite::set(item->imageOverlay, std::move(data));

    // Decoding takes time whatever the file's size, so it runs on a worker; only regular files,
    // within size bounds: a dropped FIFO or a huge image must not stall or exhaust the editor.
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    runInBackground([path]() { return readImageFile(path); },
                    [weakState = weak_from_this(), weakItem = std::weak_ptr<TimelineItem>(item),
                     id = item->id()](Result<std::optional<QImage>> decoded) {
                        const auto state = weakState.lock();
                        if (!state || state->isTornDown() || !decoded)
                            return;
                        const std::optional<QImage> image = std::move(decoded).value();
                        if (!image || image->height() <= 0)
                            return;
                        const auto settle = [&](TimelineItem& target) {
                            if (!target.imageOverlay())
                                return;
                            TimelineItemWrite::modify(target.imageOverlay, [&](std::optional<ImageOverlayData>& overlay) {
                                overlay->aspectRatio =
                                    std::max(static_cast<double>(image->width()) / image->height(), 0.05);
                                overlay->cachedImage = image;
                            });
                        };
                        if (const auto placed = weakItem.lock())
                            settle(*placed);
                        state->settleItemInHistory(id, settle);
                    });
    appendAndSelect(std::move(item));
}

void EditorState::addVideoOverlay(QUrl url, std::optional<double> time, int track)
{
    pushUndoForEdit();
    const double start = time.value_or(currentTime());
    auto item =
        makeItem(TimelineItemType::videoOverlay, start, placeholderLength, track, fileNameWithoutExtension(url));
    VideoOverlayData data;
    data.url = url;
    TimelineItemWrite::set(item->videoOverlay, std::move(data));

    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    runInBackground([path]() { return loadVideoOverlayDetails(path); },
                    [weakState = weak_from_this(), weakItem = std::weak_ptr<TimelineItem>(item), id = item->id(),
                     start](Result<VideoOverlayDetails> loaded) {
                        const auto state = weakState.lock();
                        if (!state || state->isTornDown() || !loaded)
                            return;
                        const VideoOverlayDetails details = std::move(loaded).value();
                        const std::optional<double> length =
                            details.duration > 0
                                ? std::optional<double>(placedLength(state->editedDuration(), start, details.duration))
                                : std::nullopt;
                        // A copy in the history whose length someone has changed keeps that length.
                        const auto settle = [&](TimelineItem& target, bool placed) {
                            if (length && (placed || target.duration() == placeholderLength))
                                TimelineItemWrite::set(target.duration, *length);
                            if (!target.videoOverlay())
                                return;
                            TimelineItemWrite::modify(target.videoOverlay, [&](std::optional<VideoOverlayData>& v) {
                                v->aspectRatio = details.aspectRatio;
                                if (details.thumbnail)
                                    v->cachedThumbnail = details.thumbnail;
                            });
                        };
                        if (const auto placed = weakItem.lock())
                            settle(*placed, true);
                        state->settleItemInHistory(id, [&](TimelineItem& copy) { settle(copy, false); });
                    });
    appendAndSelect(std::move(item));
}

void EditorState::addAudioClip(QUrl url, std::optional<double> time, int track)
{
    pushUndoForEdit();
    const double start = time.value_or(currentTime());
    const QString name = fileNameWithoutExtension(url);
    auto item = makeItem(TimelineItemType::audioClip, start, placeholderLength, track, name);
    AudioClipData data;
    data.url = url;
    data.name = name;
    TimelineItemWrite::set(item->audioClip, std::move(data));

    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    runInBackground([path]() { return loadAudioDuration(path); },
                    [weakState = weak_from_this(), weakItem = std::weak_ptr<TimelineItem>(item), id = item->id(),
                     start](Result<std::optional<double>> loaded) {
                        const auto state = weakState.lock();
                        if (!state || state->isTornDown() || !loaded || !*loaded)
                            return;
                        const double fileDuration = **loaded;
                        const double length = placedLength(state->editedDuration(), start, fileDuration);
                        // A copy in the history whose length someone has changed keeps that length.
                        const auto settle = [&](TimelineItem& target, bool placed) {
                            if (target.audioClip()) {
                                TimelineItemWrite::modify(target.audioClip, 
                                    [&](std::optional<AudioClipData>& a) { a->fileDuration = fileDuration; });
                            }
                            if (placed || target.duration() == placeholderLength)
                                TimelineItemWrite::set(target.duration, length);
                        };
                        if (const auto placed = weakItem.lock())
                            settle(*placed, true);
                        state->settleItemInHistory(id, [&](TimelineItem& copy) { settle(copy, false); });
                    });
    appendAndSelect(std::move(item));
}

void EditorState::addAnnotation(AnnotationShape shape)
{
    pushUndoForEdit();
    const auto [start, length] = spanWithinEdit(editedDuration(), currentTime(), 3.0);
    auto item = makeItem(TimelineItemType::annotation, start, length, 0, toRawString(shape));
    AnnotationData data;
    data.shape = shape;
    if (shape == AnnotationShape::callout)
        data.calloutText = QStringLiteral("Callout");
    TimelineItemWrite::set(item->annotation, std::move(data));
    appendAndSelect(std::move(item));
}

void EditorState::addBlurRegion()
{
    pushUndoForEdit();
    const auto [start, length] = spanWithinEdit(editedDuration(), currentTime(), 5.0);
    auto item = makeItem(TimelineItemType::blurRegion, start, length, 0, QStringLiteral("Blur"));
    TimelineItemWrite::set(item->blurRegion, BlurRegionData{});
    appendAndSelect(std::move(item));
}

void EditorState::addFocusRegion()
{
    pushUndoForEdit();
    const auto [start, length] = spanWithinEdit(editedDuration(), currentTime(), 5.0);
    auto item = makeItem(TimelineItemType::focusRegion, start, length, 0, QStringLiteral("Focus"));
    TimelineItemWrite::set(item->focusRegion, FocusRegionData{});
    appendAndSelect(std::move(item));
}

std::vector<std::shared_ptr<MediaLibraryItem>> EditorState::importMediaFiles(const std::vector<QUrl>& urls)
{
    std::vector<std::shared_ptr<MediaLibraryItem>> created;
    for (const QUrl& url : urls) {
        const auto kind = mediaLibraryKindForFileURL(url);
        if (!kind)
            continue;
        // Regular files only: a FIFO, a device or a folder named like media is not media.
        if (!url.isLocalFile() || !isRegularFile(url.toLocalFile()))
            continue;
        const auto& library = mediaLibrary();
        if (std::any_of(library.begin(), library.end(), [&url](const auto& entry) { return entry->url() == url; }))
            continue;
        if (created.empty())
            pushUndoForEdit();
        auto entry = MediaLibraryItem::create(newUuid(), url, *kind, fileNameWithoutExtension(url), 0);
        entry->loadDetails();
        mediaLibrary.modify([&entry](auto& items) { items.push_back(entry); });
        created.push_back(std::move(entry));
    }
    return created;
}

void EditorState::removeMediaLibraryItem(QUuid id)
{
    const auto& library = mediaLibrary();
    if (std::none_of(library.begin(), library.end(), [&id](const auto& entry) { return entry->id == id; }))
        return;
    pushUndoForEdit();
    mediaLibrary.modify([&id](auto& items) { std::erase_if(items, [&id](const auto& entry) { return entry->id == id; }); });
}

void EditorState::addMediaLibraryItemToTimeline(const MediaLibraryItem& item, std::optional<double> time, int track)
{
    // The entry may be dropped from the library while the item is added.
    const QUrl url = item.url();
    switch (item.kind()) {
    case MediaLibraryKind::image:
        addImageOverlay(url, time, track);
        break;
    case MediaLibraryKind::video:
        addVideoOverlay(url, time, track);
        break;
    case MediaLibraryKind::audio:
        addAudioClip(url, time, track);
        break;
    }
}

void EditorState::deleteItem(QUuid id)
{
    pushUndoForEdit();
    const auto& items = timelineItems();
    if (std::any_of(items.begin(), items.end(), [&id](const auto& item) { return item->id() == id; }))
        timelineItems.modify([&id](auto& list) { std::erase_if(list, [&id](const auto& item) { return item->id() == id; }); });
    unselectItem(id);
}

void EditorState::duplicateItem(QUuid id)
{
    const auto& items = timelineItems();
    const auto it = std::find_if(items.begin(), items.end(), [&id](const auto& item) { return item->id() == id; });
    if (it == items.end())
        return;
    pushUndoForEdit();
    const TimelineItem& source = **it;
    auto copy = makeItem(source.type(), source.startTime() + 0.5, source.duration(), source.trackIndex(),
                         source.label() + QStringLiteral(" (copy)"));
    TimelineItemWrite::set(copy->textOverlay, source.textOverlay());
    TimelineItemWrite::set(copy->imageOverlay, source.imageOverlay());
    TimelineItemWrite::set(copy->videoOverlay, source.videoOverlay());
    TimelineItemWrite::set(copy->audioClip, source.audioClip());
    TimelineItemWrite::set(copy->blurRegion, source.blurRegion());
    TimelineItemWrite::set(copy->focusRegion, source.focusRegion());
    TimelineItemWrite::set(copy->annotation, source.annotation());
    TimelineItemWrite::set(copy->transition, source.transition());
    appendAndSelect(std::move(copy));
}

void EditorState::splitAudioClip(QUuid id)
{
    const auto& items = timelineItems();
    const auto it = std::find_if(items.begin(), items.end(), [&id](const auto& item) { return item->id() == id; });
    if (it == items.end())
        return;
    const std::shared_ptr<TimelineItem> item = *it;
    if (item->type() != TimelineItemType::audioClip || !item->audioClip())
        return;
    const double t = currentTime();
    const double s = item->startTime();
    const double l = item->duration();
    if (!(s + 0.1 < t && t < s + l - 0.1))
        return;
    pushUndoForEdit();

    // Added sound plays along the edited timeline, so the second part starts that much later
    // in its file.
    AudioClipData payload = *item->audioClip();
    payload.trimStart += t - s;
    auto second = makeItem(TimelineItemType::audioClip, t, (s + l) - t, item->trackIndex(), item->label());
    TimelineItemWrite::set(second->isVisible, item->isVisible());
    TimelineItemWrite::set(second->audioClip, std::move(payload));

    TimelineItemWrite::set(item->duration, t - s);
    appendAndSelect(std::move(second));
    syncAudioClipPlayers(currentSourceTime(), true, true);
}

std::vector<std::shared_ptr<TimelineItem>> EditorState::visibleItems(double t) const
{
    std::vector<std::shared_ptr<TimelineItem>> visible;
    for (const auto& item : timelineItems())
        if (item->isVisible() && item->startTime() <= t && t < item->startTime() + item->duration())
            visible.push_back(item);
    return visible;
}

void EditorState::removeOverlayTrack(int index)
{
    if (overlayTrackCount() <= 1)
        return;
    pushUndoForEdit();
    for (const auto& item : timelineItems()) {
        if (item->trackIndex() == index)
            TimelineItemWrite::set(item->trackIndex, std::max(index - 1, 0));
        else if (item->trackIndex() > index)
            TimelineItemWrite::set(item->trackIndex, item->trackIndex() - 1);
    }
    overlayTrackCount = overlayTrackCount() - 1;
}

void EditorState::splitAtPlayhead()
{
    // Without a clip to split there is nothing to leave behind: a cut of a millisecond is below
    // the shortest cut and would change nothing.
    splitVideoClipAtPlayhead();
}

} // namespace kelvara
