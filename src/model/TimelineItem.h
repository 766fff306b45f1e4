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

// An optional payload. Assigning `std::nullopt` clears in place: GCC 12 reports a false
// maybe-uninitialized on moving a freshly made empty optional of a payload into the property.
template <typename T>
class PayloadProperty : public AlwaysNotifyingProperty<std::optional<T>> {
public:
    using AlwaysNotifyingProperty<std::optional<T>>::operator=;

    PayloadProperty& operator=(std::nullopt_t)
    {
        this->modify([](std::optional<T>& value) { value.reset(); });
        return *this;
    }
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
    Property<TimelineItemType> type{TimelineItemType::textOverlay};
    Property<double> startTime{0.0}; // edited seconds
    Property<double> duration{0.0};
    Property<int> trackIndex{0};
    Property<bool> isLocked{false};
    Property<bool> isVisible{true};
    Property<QString> label;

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

private:
    QUuid m_id;
};

} // namespace kelvara
