#pragma once

// One item on the overlay lanes of the timeline. A shared object: the editor's list, the selection
// and the views all hold the same item. Main thread only.

#include "core/Identifiers.h"
#include "core/Property.h"
#include "model/TimelineItemPayloads.h"
#include "model/TimelineItemType.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace kelvara {

class TimelineItem;
class TimelineItemWrite;

// A field of an item: read and observed by all, written by the item's constructor and through
// `TimelineItemWrite` (the editor's operations, the document's loading, items made for the edit
// before they join it, fixtures), never by a view, which changes an item through the editor.
template <typename T, Equality E = defaultEquality<T>>
using ItemProperty = OwnedProperty<TimelineItem, T, E, TimelineItemWrite>;

// An optional payload: never compared, so every write notifies.
template <typename T>
using PayloadProperty = ItemProperty<std::optional<T>, Equality::never>;

// What an edit of an item's contents works on: its name and its payloads, copied out of the item.
struct TimelineItemContents {
    QString label;
    std::optional<TextOverlayData> textOverlay;
    std::optional<ImageOverlayData> imageOverlay;
    std::optional<VideoOverlayData> videoOverlay;
    std::optional<AudioClipData> audioClip;
    std::optional<BlurRegionData> blurRegion;
    std::optional<FocusRegionData> focusRegion;
    std::optional<AnnotationData> annotation;
    std::optional<TransitionData> transition;
};

class TimelineItem {
public:
    // A fresh id, unlocked, visible, no label and no payload; the creator sets the rest.
    TimelineItem();
    TimelineItem(QUuid id, TimelineItemType kind, double start, double length, int lane);

    TimelineItem(const TimelineItem&) = delete;
    TimelineItem& operator=(const TimelineItem&) = delete;

    const QUuid& id() const { return m_id; }

    // Equal writes are stored without notifying.
    ItemProperty<TimelineItemType> type{TimelineItemType::textOverlay};
    ItemProperty<double> startTime{0.0}; // edited seconds
    ItemProperty<double> duration{0.0};
    ItemProperty<int> trackIndex{0};
    ItemProperty<bool> isLocked{false};
    ItemProperty<bool> isVisible{true};
    ItemProperty<QString> label;

    // Payloads are never compared: every assignment and every in-place change notifies.
    PayloadProperty<TextOverlayData> textOverlay;
    PayloadProperty<ImageOverlayData> imageOverlay;
    PayloadProperty<VideoOverlayData> videoOverlay;
    PayloadProperty<AudioClipData> audioClip;
    PayloadProperty<BlurRegionData> blurRegion;
    PayloadProperty<FocusRegionData> focusRegion;
    PayloadProperty<AnnotationData> annotation;
    PayloadProperty<TransitionData> transition;

    // Progress of the entrance and exit animations at edited time t, each in [0, 1]. A blur whose
    // payload does not animate in (the redaction blurs of the sensitive-text scan) has neither.
    double entranceProgress(double t) const;
    double exitProgress(double t) const;

    // The label, or a name derived from the kind and its payload when the label is empty.
    QString displayName() const;

    TimelineItemContents contents() const;

private:
    QUuid m_id;
};

} // namespace kelvara
