#include "privacy/SensitiveTextDriver.h"

#include "core/Text.h"
#include "core/Identifiers.h"
#include "core/MainThread.h"
#include "model/TimelineItemWrite.h"
#include "privacy/SensitiveTextDetector.h"
#include "privacy/TextTracks.h"

#include <QRegularExpression>

#include <algorithm>
#include <memory>

namespace kelvara {

namespace {

// A finding that keeps no more than this on the timeline lies in removed ranges.
constexpr double shortestBlur = 0.05;
constexpr int shortestKeyword = 3;

// Whitespace other than line breaks.
bool isBlank(QChar c)
{
    return c.isSpace() && c != QLatin1Char('\n') && c != QLatin1Char('\r') && c != QChar(0x0B) && c != QChar(0x0C)
           && c != QChar(0x85) && c != QChar(0x2028) && c != QChar(0x2029);
}

QString trimBlanks(const QString& piece)
{
    qsizetype start = 0;
    qsizetype end = piece.size();
    while (start < end && isBlank(piece[start]))
        ++start;
    while (end > start && isBlank(piece[end - 1]))
        --end;
    return piece.mid(start, end - start);
}

// The finding's keyframes in edited time, from the item's start `start`. Keyframes inside a removed
// range would all fall on the cut and show the text where it was before the cut; they are dropped,
// and a cut through moving text gets two keyframes at its time instead: where the text was as the
// cut begins, then (the later one holds from that time on) where it is as the cut ends.
std::vector<BlurKeyframe> editedKeyframes(const EditorState& state, const SensitiveDetection& detection, double start)
{
    BlurRegionData source;
    source.keyframes = detection.keyframes;
    const auto rectAt = [&](double sourceTime) { return source.rectAtTime(sourceTime - detection.startTime); };
    struct Stop {
        double sourceTime;
        QRectF rect;
        bool atCut;
    };
    std::vector<TimeRateSpan> cuts = state.timeRateSpans();
    std::erase_if(cuts, [](const TimeRateSpan& span) { return span.rate != 0; });
    const auto insideCut = [&](double t) {
        return std::any_of(cuts.begin(), cuts.end(), [t](const TimeRateSpan& c) { return c.start < t && t < c.end; });
    };
    std::vector<Stop> stops;
    for (const BlurKeyframe& key : detection.keyframes) {
        const double t = detection.startTime + key.time;
        if (!insideCut(t))
            stops.push_back({t, QRectF(key.x, key.y, key.width, key.height), false});
    }
    for (const auto& cut : cuts) {
        if (cut.end <= detection.startTime || cut.start >= detection.endTime)
            continue;
        if (cut.start > detection.startTime)
            stops.push_back({cut.start, rectAt(cut.start), true});
        if (cut.end < detection.endTime)
            stops.push_back({cut.end, rectAt(cut.end), true});
    }
    std::stable_sort(stops.begin(), stops.end(), [](const Stop& a, const Stop& b) { return a.sourceTime < b.sourceTime; });
    // A cut's keyframe that equals the keyframes beside it changes nothing.
    std::vector<Stop> kept;
    for (std::size_t i = 0; i < stops.size(); ++i) {
        const Stop& stop = stops[i];
        const bool hasNext = i + 1 < stops.size();
        const bool redundant = stop.atCut && (!kept.empty() || hasNext)
                               && (kept.empty() || kept.back().rect == stop.rect)
                               && (!hasNext || stops[i + 1].rect == stop.rect);
        if (!redundant)
            kept.push_back(stop);
    }
    if (kept.empty()) {
        const double t = state.sourceTimeOutsideCuts(detection.startTime);
        kept.push_back({t, rectAt(t), false});
    }
    std::vector<BlurKeyframe> keys;
    keys.reserve(kept.size());
    for (const Stop& stop : kept) {
        const double time = std::max(0.0, state.editedTimeFromSource(stop.sourceTime) - start);
        keys.push_back(BlurKeyframe{time, stop.rect.x(), stop.rect.y(), stop.rect.width(), stop.rect.height()});
    }
    return keys;
}

std::shared_ptr<TimelineItem> makeBlurItem(const EditorState& state, const SensitiveDetection& detection, double start,
                                           double length)
{
    auto item = std::make_shared<TimelineItem>(newUuid(), TimelineItemType::blurRegion, start, length, 0);
    TimelineItemWrite::set(item->label, sensitiveItemLabel(detection.kind, detection.text));
    BlurRegionData blur;
    if (!detection.keyframes.empty()) {
        const auto& first = detection.keyframes.front();
        blur.x = first.x;
        blur.y = first.y;
        blur.width = first.width;
        blur.height = first.height;
    }
    blur.blurRadius = 20;
    blur.cornerRadius = 8;
    blur.style = BlurRegionData::BlurStyle::gaussian;
    blur.animateIn = false;
    blur.isContentSpace = true;
    blur.extraPadding = 0;
    // Keyframes are measured from the item's start on the timeline, so cuts and speed changes
    // between them move them as they move the text.
    if (!detection.keyframes.empty())
        blur.keyframes = editedKeyframes(state, detection, start);
    TimelineItemWrite::set(item->blurRegion, std::move(blur));
    return item;
}

} // namespace

QString sensitiveItemLabel(SensitiveKind kind, const QString& text)
{
    const QString hidden = QStringLiteral("\u2022\u2022\u2022");
    const QString first = text.isEmpty() ? QString() : text.left(1);
    switch (kind) {
    case SensitiveKind::email: {
        const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
        const QString domain = dot > text.indexOf(QLatin1Char('@')) ? text.mid(dot) : QString();
        return QObject::tr("E-mail address") + QLatin1Char(' ') + first + hidden + QLatin1Char('@') + hidden + domain;
    }
    case SensitiveKind::phoneNumber: {
        QString masked = text;
        for (QChar& c : masked)
            if (c.isDigit())
                c = QChar(0x2022);
        return QObject::tr("Phone number") + QLatin1Char(' ') + masked;
    }
    case SensitiveKind::keyword:
        return QObject::tr("Keyword") + QLatin1Char(' ') + first + hidden;
    }
    return hidden;
}

std::vector<QString> sensitiveKeywords(const QString& text)
{
    static const QRegularExpression separators(QStringLiteral("[,\\n\\r\\x{0B}\\x{0C}\\x{85}\\x{2028}\\x{2029}]"));
    std::vector<QString> keywords;
    for (const QString& piece : text.split(separators, Qt::SkipEmptyParts)) {
        const QString keyword = trimBlanks(piece).toLower();
        if (characterCount(keyword) < shortestKeyword)
            continue;
        if (std::find(keywords.begin(), keywords.end(), keyword) == keywords.end())
            keywords.push_back(keyword);
    }
    return keywords;
}

SensitiveTextOptions sensitiveScanOptions(bool phoneNumbers, const QString& keywordText)
{
    SensitiveTextOptions options;
    options.detectEmails = true;
    options.detectPhoneNumbers = phoneNumbers;
    options.customKeywords = sensitiveKeywords(keywordText);
    options.minOCRInterval = 0.12;
    options.heartbeat = 1.0;
    options.gapTolerance = 1.4;
    options.maxJump = 0.3;
    options.maxFuzzyJump = 0.06;
    options.timePad = 0.15;
    options.changeMaxCell = 10;
    options.changeMean = 2.5;
    options.motionMaxCell = 8;
    options.motionMean = 1.5;
    return options;
}

void detectSensitiveText(EditorState& state)
{
    if (!state.recordingURL() || !state.beginSensitiveScan())
        return;
    const bool skipsPhones = !state.sensitiveDetectPhones();

    auto detector = std::make_shared<SensitiveTextDetector>(
        sensitiveScanOptions(state.sensitiveDetectPhones(), state.sensitiveDetectKeywords()));
    auto task = std::make_shared<TaskHandle>();
    state.setSensitiveDetectTask(task);
    const QString path = state.recordingURL()->toLocalFile();
    std::weak_ptr<EditorState> weak = state.weak_from_this();

    runInBackground(
        [detector, path, task, weak]() {
            return detector->detect(
                path,
                [weak](double p) { postToMainThread(weak, [p](EditorState& model) { model.reportSensitiveScanProgress(p); }); },
                *task);
        },
        [task, weak, skipsPhones](Result<std::vector<SensitiveDetection>> result) {
            auto model = weak.lock();
            if (!model)
                return;
            // A scan cancelled after its last frame still adds nothing.
            std::optional<QString> error;
            if (result && !task->isCancelled())
                applySensitiveDetections(*model, *result, skipsPhones);
            else if (!result && !result.error().is(ErrorKind::cancelled) && !task->isCancelled())
                error = result.error().message;
            model->endSensitiveScan(std::move(error));
            if (model->sensitiveDetectTask() == task)
                model->setSensitiveDetectTask(nullptr);
        });
}

void applySensitiveDetections(EditorState& state, const std::vector<SensitiveDetection>& detections, bool skippedPhones)
{
    std::vector<std::shared_ptr<TimelineItem>> added;
    for (const auto& detection : detections) {
        const double start = state.editedTimeFromSource(detection.startTime);
        const double length = state.editedTimeFromSource(detection.endTime) - start;
        if (!(length > shortestBlur))
            continue;
        added.push_back(makeBlurItem(state, detection, start, length));
    }
    const int count = int(added.size());
    state.appendTimelineItems(std::move(added));
    state.recordSensitiveScanFindings(count, skippedPhones);
}

} // namespace kelvara
