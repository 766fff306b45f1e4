#include "privacy/SensitiveTextDriver.h"

#include "core/Identifiers.h"
#include "core/MainThread.h"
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

std::shared_ptr<TimelineItem> makeBlurItem(const EditorState& state, const SensitiveDetection& detection, double start,
                                           double length)
{
    auto item = std::make_shared<TimelineItem>(newUuid(), TimelineItemType::blurRegion, start, length, 0);
    item->label = detection.text;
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
    blur.keyframes.reserve(detection.keyframes.size());
    for (BlurKeyframe key : detection.keyframes) {
        // Keyframes are measured from the item's start on the timeline, so cuts and speed changes
        // between them move them as they move the text.
        key.time = std::max(0.0, state.editedTimeFromSource(detection.startTime + key.time) - start);
        blur.keyframes.push_back(key);
    }
    item->blurRegion = std::move(blur);
    return item;
}

} // namespace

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
    if (state.isDetectingSensitiveText())
        return;
    if (!state.recordingURL())
        return;
    state.isDetectingSensitiveText = true;
    state.sensitiveDetectProgress = 0;
    state.lastSensitiveDetectCount = std::nullopt;
    state.sensitiveDetectError = std::nullopt;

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
                [weak](double p) { postToMainThread(weak, [p](EditorState& model) { model.sensitiveDetectProgress = p; }); },
                *task);
        },
        [task, weak](Result<std::vector<SensitiveDetection>> result) {
            auto model = weak.lock();
            if (!model)
                return;
            // A scan cancelled after its last frame still adds nothing.
            if (result && !task->isCancelled()) {
                applySensitiveDetections(*model, *result);
            } else {
                model->lastSensitiveDetectCount = std::nullopt;
                if (!result && !result.error().is(ErrorKind::cancelled) && !task->isCancelled())
                    model->sensitiveDetectError = result.error().message;
            }
            model->isDetectingSensitiveText = false;
            if (model->sensitiveDetectTask() == task)
                model->setSensitiveDetectTask(nullptr);
        });
}

void applySensitiveDetections(EditorState& state, const std::vector<SensitiveDetection>& detections)
{
    std::vector<std::shared_ptr<TimelineItem>> added;
    for (const auto& detection : detections) {
        const double start = state.editedTimeFromSource(detection.startTime);
        const double length = state.editedTimeFromSource(detection.endTime) - start;
        if (!(length > shortestBlur))
            continue;
        if (added.empty())
            state.pushUndo();
        added.push_back(makeBlurItem(state, detection, start, length));
    }
    if (!added.empty())
        state.timelineItems.modify([&](auto& items) { items.insert(items.end(), added.begin(), added.end()); });
    state.lastSensitiveDetectCount = int(added.size());
}

} // namespace kelvara
