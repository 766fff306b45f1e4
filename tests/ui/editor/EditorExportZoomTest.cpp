// Where the exported zoom looks: a recording of a still texture is exported through the editor's
// own export path, and each exported frame's picture is found again in the texture.

#include "ui/editor/EditorExport.h"

#include "editor/DocumentRestore.h"
#include "platform/media/VideoFrameReader.h"
#include "support/EventLoop.h"
#include "support/MediaFixtures.h"
#include "support/PointerSamples.h"
#include "support/TempHome.h"

#include "ExportMovies.h"
#include "ExportTestSupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>

namespace kelvara {
namespace {

using test::waitUntil;

constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr double kLength = 3.4;
constexpr double kZoom = 2;
const QPointF kCentre(0.406, 0.576);

class EditorExportZoomTest : public test::TempHomeTest {
protected:
    void SetUp() override
    {
        test::FixtureMovieSpec spec;
        spec.width = kWidth;
        spec.height = kHeight;
        spec.duration = kLength;
        spec.locatorTexture = true;
        recording = test::fixtureMovie(spec);
        ASSERT_FALSE(recording.isEmpty());
        test::openAsRecording(*state, recording, {kWidth, kHeight}, kLength);
        // The screen fills the canvas, so a frame is the zoomed window of the recording alone.
        DocumentRestore::set(state->padding, 0);
        DocumentRestore::set(state->cornerRadius, 0);
        DocumentRestore::set(state->shadowOpacity, 0);
        // The pointer rests in the middle of the screen, as a recording's pointer does; it is
        // not drawn, so it hides nothing of the texture.
        DocumentRestore::set(state->cursorEvents, std::vector<CursorEvent>{test::pointerSample(0, kWidth / 2.0, kHeight / 2.0),
                                                       test::pointerSample(kLength, kWidth / 2.0, kHeight / 2.0)});
        DocumentRestore::set(state->cursorEnabled, false);
        DocumentRestore::set(state->autoZoom, true);
        DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{test::zoomRegion(0.2, 0.7, 2.7, 3.0, kZoom, kCentre.x(), kCentre.y())});
        ensureExportEngine(*state);
    }

    // Runs the editor's export and returns the written movie.
    QString exportMovie()
    {
        std::optional<std::optional<QString>> finished;
        std::vector<QString> failures;
        const EditorExportPrompts prompts{[](const QString&) {}, [&](const QString& text) { failures.push_back(text); }};
        if (!startEditorExport(state, settings, tempHome.path(QStringLiteral("exports")), prompts,
                               [&](std::optional<QString> path) { finished = path; })) {
            ADD_FAILURE() << "the export did not start";
            return {};
        }
        if (!waitUntil([&] { return finished.has_value(); }, std::chrono::seconds(180))) {
            ADD_FAILURE() << "the export did not end";
            return {};
        }
        if (!finished->has_value())
            ADD_FAILURE() << (failures.empty() ? std::string("no movie") : failures.front().toStdString());
        return finished->value_or(QString());
    }

    // The recording's point (fractions) at the middle of the exported frame shown at output time
    // `t`: the frame shrunk by the zoom is found in the texture.
    QPointF viewCentre(const QString& movie, double t)
    {
        auto reader = VideoFrameReader::open(movie);
        if (!reader) {
            ADD_FAILURE() << "cannot read the export";
            return {};
        }
        EXPECT_TRUE((*reader)->seek(t).hasValue());
        const auto frame = (*reader)->nextFrame();
        if (!frame) {
            ADD_FAILURE() << "no frame at " << t;
            return {};
        }
        EXPECT_EQ(frame->image.size(), QSize(kWidth, kHeight));
        const QSize shown(int(std::lround(kWidth / kZoom)), int(std::lround(kHeight / kZoom)));
        const QImage window = frame->image.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                  .copy(QRect(QPoint(12, 8), shown - QSize(24, 16)));
        const test::TextureMatch match = test::locateInTexture(test::fixtureLocatorTexture(kWidth, kHeight), window);
        EXPECT_GT(match.correlation, 0.9) << "at " << t;
        return QPointF(match.centre.x() / kWidth, match.centre.y() / kHeight);
    }

    // The centre the editor's preview shows at edited time `te`, after a seek there.
    QPointF previewCentre(double te)
    {
        state->resetPreviewZoomMotion();
        state->updatePreviewZoom(state->sourceTimeFromEdited(te));
        return QPointF(state->previewCenterX(), state->previewCenterY());
    }

    std::shared_ptr<EditorState> state = EditorState::create();
    AppSettings settings;
    QString recording;
};

TEST_F(EditorExportZoomTest, theExportedViewLooksAtTheRegionsCentreAsThePreviewDoes)
{
    struct Case {
        const char* name;
        QuickExportFrameRate rate;
        bool glide;
        std::vector<CutPair> cuts;
        double speed;
        std::vector<double> outputTimes; // inside the region's hold
    };
    const Case cases[] = {
        {"30 fps", QuickExportFrameRate::fps30, false, {}, 1, {1.6, 2.0, 2.4, 2.65}},
        {"60 fps", QuickExportFrameRate::fps60, false, {}, 1, {1.6, 2.0, 2.4, 2.65}},
        {"glide", QuickExportFrameRate::fps30, true, {}, 1, {1.6, 2.4, 2.65}},
        // A 1.2–1.6 s cut at twice the speed: the cut lies at output 0.6 s, and source 2.4 s
        // is output (2.4 − 0.4) / 2 = 1.0 s.
        {"cut and 2x", QuickExportFrameRate::fps60, false, {{1.2, 1.6}}, 2, {0.65, 0.8, 1.0, 1.1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.quickExportFrameRate = c.rate;
        DocumentRestore::set(state->glideEnabled, c.glide);
        DocumentRestore::set(state->cutRegions, c.cuts);
        DocumentRestore::set(state->speed, c.speed);
        const QString movie = exportMovie();
        ASSERT_FALSE(movie.isEmpty());
        for (const double t : c.outputTimes) {
            const QPointF seen = viewCentre(movie, t);
            const QPointF preview = previewCentre(t * c.speed);
            SCOPED_TRACE(testing::Message() << "output " << t << " s: export (" << seen.x() << ", " << seen.y()
                                            << "), preview (" << preview.x() << ", " << preview.y() << ")");
            // One recorded pixel is 0.003 across and 0.0056 down.
            EXPECT_NEAR(seen.x(), kCentre.x(), 0.01);
            EXPECT_NEAR(seen.y(), kCentre.y(), 0.012);
            EXPECT_NEAR(preview.x(), seen.x(), 0.01);
            EXPECT_NEAR(preview.y(), seen.y(), 0.012);
        }
        QFile::remove(movie);
    }
}

} // namespace
} // namespace kelvara
