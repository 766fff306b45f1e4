// Writes a few small project documents into the folder given as the first argument.

#include "project/ProjectSnapshot.h"
#include "SeedFiles.h"

#include <QString>

#include <cstdio>

using namespace kelvara;
using fuzz::writeSeed;

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    writeSeed(folder, "minimal.json",
          R"({"version":2,"name":"P","savedAt":"2025-03-03T13:05:09Z","screenWidth":1512,"screenHeight":982,)"
          R"("duration":0,"hasSystemAudio":false,"hasMicrophone":false,"cursorEvents":[],"zoomRegions":[]})");

    ProjectSnapshot s;
    s.name = QStringLiteral("Kelvara 2025-03-03 at 14.05.09");
    s.savedAt = QDateTime(QDate(2025, 3, 3), QTime(13, 5, 9), Qt::UTC);
    s.screenWidth = 2560;
    s.screenHeight = 1600;
    s.duration = 12.5;
    s.cursorEvents = {CursorEvent{0.1, 1, 2, true, CursorType::iBeam, false}};
    s.zoomRegions = {ZoomRegion{1, 1.5, 3, 3.5, 2, 0.3, 0.7}};
    s.keyPressEvents = std::vector<KeyPressEvent>{{0.5, KeyPressClass::space}};
    s.keyPressTimestamps = std::vector<double>{0.25};
    s.videoClips = std::vector<VideoClipSnap>{{QStringLiteral("./recording.mov"), 0, 12.5, QStringLiteral("recording")}};
    s.cutRegions = std::vector<CutRegionSnap>{{2, 3}};
    s.speedSegments = std::vector<SpeedSegmentSnap>{{QUuid::createUuid(), 4, 6, 2, true, false}};
    TimelineItemSnap item;
    item.id = QUuid::createUuid();
    item.type = QStringLiteral("Blur");
    item.duration = 2;
    item.trackIndex = 1;
    BlurRegionSnap blur;
    blur.style = QStringLiteral("Pixelate");
    blur.keyframes = std::vector<BlurKeyframe>{BlurKeyframe{0, 0.1, 0.1, 0.2, 0.2}};
    item.blur = blur;
    item.transition = TransitionSnap{QStringLiteral("Wipe"), 1, 0};
    item.audio = AudioClipSnap{QStringLiteral("/m/a.m4a"), QStringLiteral("a"), 1, false, 0, 0, 10, 2};
    s.timelineItems = std::vector<TimelineItemSnap>{item};
    s.timelineMarkers = std::vector<TimelineMarkerSnap>{{1, QStringLiteral("m"), CodableColor{1, 0.8, 0, 1}}};
    s.mediaLibrary = std::vector<MediaLibraryItemSnap>{
        {QUuid::createUuid(), QStringLiteral("./a.png"), QStringLiteral("image"), QStringLiteral("a"), 0}};
    s.markIn = 1;
    s.speed = 1;
    s.canvas = CanvasSettingsSnap{0.05, 12, 20, 0.5, 0};
    s.webcam = WebcamSettingsSnap{};
    s.webcam->position = QStringLiteral("Bottom Left");
    s.webcam->borderColor = CodableColor{1, 1, 1, 1};
    s.webcam->startOffset = 0.5;
    s.audio = AudioSettingsSnap{};
    s.audio->keyboardSoundID = QStringLiteral("clicky");
    s.exportSettings = ExportSettingsSnap{QStringLiteral("MP4"), QStringLiteral("1080p"), QStringLiteral("16:9")};
    s.camera = CameraSettingsSnap{0, 0, 0, 1, 0, 0, 6};
    s.cameraRegions = std::vector<CameraRegionSnap>{
        {QUuid::createUuid(), 0, 1, 2, 3, 0.1, 0, 0, 1, 0, 0, 6, QStringLiteral("smootherstep")}};
    if (auto bytes = encodeProjectDocument(s))
        writeSeed(folder, "populated.json", *bytes);

    // At the bounds: nesting one level inside and one beyond the depth limit, and keys given twice
    // at the top, inside a streamed list's element and inside a record.
    const auto depth = static_cast<qsizetype>(kProjectDocumentLimits.maxDepth);
    writeSeed(folder, "deepest.json", R"({"timelineItems":)" + QByteArray(depth - 1, '[') + QByteArray(depth - 1, ']') + "}");
    writeSeed(folder, "too-deep.json", QByteArray(depth + 1, '[') + QByteArray(depth + 1, ']'));
    writeSeed(folder, "repeated-top.json",
          R"({"version":2,"name":"P","name":"Q","savedAt":"2025-03-03T13:05:09Z","screenWidth":1,"screenHeight":1,)"
          R"("duration":0,"hasSystemAudio":false,"hasMicrophone":false,"cursorEvents":[],"zoomRegions":[]})");
    writeSeed(folder, "repeated-sample.json",
          R"({"version":2,"name":"P","savedAt":"2025-03-03T13:05:09Z","screenWidth":1,"screenHeight":1,"duration":0,)"
          R"("hasSystemAudio":false,"hasMicrophone":false,"cursorEvents":[{"timestamp":0,"x":1,"x":2,"y":2,)"
          R"("isClick":false,"cursorType":"arrow"}],"zoomRegions":[]})");
    writeSeed(folder, "repeated-list.json",
          R"({"version":2,"name":"P","savedAt":"2025-03-03T13:05:09Z","screenWidth":1,"screenHeight":1,"duration":0,)"
          R"("hasSystemAudio":false,"hasMicrophone":false,"cursorEvents":[],"cursorEvents":[],"zoomRegions":[]})");
    return 0;
}
