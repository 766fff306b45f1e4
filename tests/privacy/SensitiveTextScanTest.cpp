#include "privacy/ScreenFixture.h"
#include "editor/DocumentRestore.h"
#include "editor/PlaybackRuntime.h"
#include "privacy/SensitiveTextDetector.h"
#include "privacy/SensitiveTextDriver.h"
#include "privacy/SensitiveTextMatching.h"

#include "platform/system/Modules.h"
#include "platform/system/TemporaryFolder.h"
#include "support/EventLoop.h"
#include "support/MediaFixtures.h"
#include "support/RecognitionWorkers.h"

#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using test::PlantKind;

QString screenMovie()
{
    static const QString path = [] {
        auto folder = privateTemporaryDirectory();
        if (!folder)
            return QString();
        const QString file = *folder + QStringLiteral("/screen-fixture.mp4");
        return test::writeScreenMovie(test::smallScreenScript(), file) ? file : QString();
    }();
    return path;
}

// Every file under `root` with its size, to see that a scan leaves nothing behind.
QMap<QString, qint64> filesUnder(const QString& root)
{
    QMap<QString, qint64> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        files.insert(it.filePath(), it.fileInfo().size());
    }
    return files;
}

// Collects what the process writes to standard error and through Qt's message handler.
class OutputCapture {
public:
    explicit OutputCapture(const QString& file) : m_file(file)
    {
        s_messages.clear();
        m_previousHandler = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
            s_messages += message + QLatin1Char('\n');
        });
        std::fflush(stderr);
        m_savedError = ::dup(STDERR_FILENO);
        const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~OutputCapture() { restore(); }

    QString finish()
    {
        restore();
        QFile file(m_file);
        const QString errors = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        QFile::remove(m_file);
        return errors + s_messages;
    }

private:
    void restore()
    {
        if (m_savedError < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_savedError, STDERR_FILENO);
        ::close(m_savedError);
        m_savedError = -1;
        qInstallMessageHandler(m_previousHandler);
    }

    static inline QString s_messages;
    QString m_file;
    int m_savedError = -1;
    QtMessageHandler m_previousHandler = nullptr;
};

bool isSensitive(PlantKind kind)
{
    return kind == PlantKind::email || kind == PlantKind::phone || kind == PlantKind::keyword;
}

// The main road: a screen recording with an address, a phone number that comes and goes and a
// keyword that scrolls, among distractors. Each is blurred in every frame that shows it, nothing
// else is blurred, the items enter in one undo step, and nothing read is printed or left behind.
TEST(SensitiveTextScan, BlursEveryPlantedFindingInEveryFrameThatShowsItAndNothingElse)
{
    const QString movie = screenMovie();
    ASSERT_FALSE(movie.isEmpty());
    const test::ScreenScript script = test::smallScreenScript();
    auto state = EditorState::create();
    DocumentRestore::set(state->recordingURL, QUrl::fromLocalFile(movie));
    PlaybackRuntime::set(state->duration, script.duration);
    DocumentRestore::set(state->sensitiveDetectPhones, true);
    DocumentRestore::set(state->sensitiveDetectKeywords, QStringLiteral("Payroll, ab"));
    std::vector<double> progress;
    auto watch = state->sensitiveDetectProgress.observe([&] { progress.push_back(state->sensitiveDetectProgress()); });

    const QString capturePath = *privateTemporaryDirectory() + QStringLiteral("/captured-output.txt");
    OutputCapture capture(capturePath);
    const QString home = QString::fromLocal8Bit(qgetenv("HOME"));
    auto filesBefore = filesUnder(home);
    filesBefore.remove(capturePath);
    detectSensitiveText(*state);
    EXPECT_TRUE(state->isDetectingSensitiveText());
    ASSERT_TRUE(test::waitUntil([&] { return !state->isDetectingSensitiveText(); }, 300s));
    const QString output = capture.finish();

    ASSERT_FALSE(state->sensitiveDetectError()) << state->sensitiveDetectError()->toStdString();
    EXPECT_FALSE(state->sensitiveDetectTask());
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_EQ(state->undoStack().size(), 1u);
    const auto& items = state->timelineItems();
    EXPECT_EQ(state->lastSensitiveDetectCount(), int(items.size()));
    EXPECT_FALSE(state->lastSensitiveDetectSkippedPhones());

    // Nothing else: every item names a planted finding, by its kind with the text masked, and lies
    // on it.
    QSet<QString> wanted;
    for (const auto& text : script.texts) {
        if (text.kind == PlantKind::email)
            wanted.insert(sensitiveItemLabel(SensitiveKind::email, text.sensitive.toLower()));
        else if (text.kind == PlantKind::phone)
            wanted.insert(sensitiveItemLabel(SensitiveKind::phoneNumber, text.sensitive.toLower()));
        else if (text.kind == PlantKind::keyword)
            wanted.insert(sensitiveItemLabel(SensitiveKind::keyword, test::plantedKeyword()));
    }
    for (const auto& item : items) {
        EXPECT_TRUE(wanted.contains(item->label())) << "blurred: " << item->label().toStdString();
        EXPECT_TRUE(item->blurRegion()->isContentSpace);
    }

    // Everything planted, in every frame: some item active then covers the text's ink.
    const int frames = int(std::lround(script.duration * script.fps));
    for (int f = 0; f < frames; ++f) {
        const double t = double(f) / script.fps;
        std::vector<test::VisibleText> visible;
        test::drawScreen(script, t, &visible);
        for (const auto& shown : visible) {
            const auto& planted = script.texts[std::size_t(shown.index)];
            if (!isSensitive(planted.kind))
                continue;
            const bool covered = std::any_of(items.begin(), items.end(), [&](const auto& item) {
                if (t < item->startTime() || t >= item->startTime() + item->duration())
                    return false;
                return item->blurRegion()->rectAtTime(t - item->startTime()).contains(shown.sensitiveRect);
            });
            EXPECT_TRUE(covered) << planted.sensitive.toStdString() << " uncovered at " << t << " s";
        }
    }

    for (const auto& text : script.texts) {
        if (!text.sensitive.isEmpty()) {
            EXPECT_FALSE(output.contains(text.sensitive, Qt::CaseInsensitive)) << "printed: " << output.toStdString();
        }
    }
    EXPECT_FALSE(output.contains(QStringLiteral("example.com"))) << output.toStdString();
    EXPECT_EQ(filesUnder(home), filesBefore);

    state->undo();
    EXPECT_TRUE(state->timelineItems().empty());
}

// A movie stored turned, with a rotation to show it upright, is read upright: the blur lies on the
// text as shown.
TEST(SensitiveTextScan, ATurnedMovieIsReadAsShown)
{
    for (const int rotation : {90, 270}) {
        SCOPED_TRACE(rotation);
        test::ScreenScript script = test::smallScreenScript();
        script.duration = 0.5;
        script.rotationDegrees = rotation;
        std::erase_if(script.texts, [](const test::PlantedText& text) { return text.kind != PlantKind::email; });
        const QString movie = *privateTemporaryDirectory() + QStringLiteral("/turned-%1.mp4").arg(rotation);
        ASSERT_TRUE(test::writeScreenMovie(script, movie));

        SensitiveTextDetector detector(sensitiveScanOptions(false, {}));
        TaskHandle task;
        auto detections = detector.detect(movie, {}, task);
        ASSERT_TRUE(detections) << detections.error().message.toStdString();
        ASSERT_EQ(detections->size(), 1u);
        const auto& found = detections->front();
        EXPECT_EQ(found.text, script.texts.front().sensitive.toLower());
        const auto& k = found.keyframes.front();
        EXPECT_TRUE(QRectF(k.x, k.y, k.width, k.height).contains(test::visibleTexts(script, 0).front().sensitiveRect));
    }
}

// A chosen frame that shows what the engines last read repeats that reading instead of being read
// again: a still screen is read once, however many heartbeats it lasts, and stays blurred
// throughout; a text that appears is read.
TEST(SensitiveTextScan, AStillScreenIsReadOnceAndAChangeIsRead)
{
    test::ScreenScript script = test::smallScreenScript();
    script.duration = 3.5;
    std::erase_if(script.texts, [](const test::PlantedText& text) { return text.kind != PlantKind::email; });
    ASSERT_EQ(script.texts.size(), 1u);
    script.texts[0].appear = 0;
    script.texts[0].disappear = script.duration;
    script.texts[0].velocity = {};
    const QString still = *privateTemporaryDirectory() + QStringLiteral("/still-screen.mp4");
    ASSERT_TRUE(test::writeScreenMovie(script, still));
    test::PlantedText late = script.texts[0];
    late.text = late.sensitive = QStringLiteral("ines.costa@example.org");
    late.appear = 1.5;
    late.origin.ry() += 0.2;
    script.texts.push_back(late);
    const QString changing = *privateTemporaryDirectory() + QStringLiteral("/changing-screen.mp4");
    ASSERT_TRUE(test::writeScreenMovie(script, changing));

    SensitiveTextDetector detector(sensitiveScanOptions(false, {}));
    TaskHandle task;
    for (const auto& [movie, engineReadings, findings] : {std::tuple{still, 1u, 1u}, std::tuple{changing, 2u, 2u}}) {
        SCOPED_TRACE(movie.toStdString());
        SensitiveTextDetector::Statistics statistics;
        auto detections = detector.detect(movie, {}, task, &statistics);
        ASSERT_TRUE(detections) << detections.error().message.toStdString();
        EXPECT_GE(statistics.recognisedTimes.size(), 4u); // the first frame, heartbeats and the last
        EXPECT_EQ(statistics.engineTimes.size(), engineReadings);
        ASSERT_EQ(detections->size(), findings);
        EXPECT_EQ(detections->front().startTime, 0);
        EXPECT_NEAR(detections->front().endTime, script.duration, 0.11);
    }
}

// Only the rows of a chosen frame that show something new are read, the rest of the reading is
// carried over (moved with a scroll); the findings are those of whole readings, in every frame: a
// page that scrolls, its first line sliding under the title bar; a line that appears alone; an
// address that leaves while a line appears elsewhere, whose blur must end with it.
TEST(SensitiveTextScan, ReadingOnlyTheChangedRowsFindsWhatWholeReadingsFind)
{
    const auto line = [](const QString& text, PlantKind kind, const QString& sensitive, double appear, double disappear,
                         double y, bool sidebar = false) {
        test::PlantedText planted;
        planted.text = text;
        planted.kind = kind;
        planted.sensitive = sensitive;
        planted.appear = appear;
        planted.disappear = disappear;
        planted.origin = QPointF(sidebar ? 0.02 : 0.30, y);
        planted.onSidebar = sidebar;
        return planted;
    };
    const QString address = QStringLiteral("li.wei@corp.example.net");
    const QString number = QStringLiteral("(415) 555-0134");
    const QStringList filler{QStringLiteral("Quarterly review notes"), QStringLiteral("Team offsite agenda"),
                             QStringLiteral("Weekly status update"), QStringLiteral("Order 5550121 shipped"),
                             QStringLiteral("Meeting moved to Thursday"), QStringLiteral("Welcome to the team")};
    const auto page = [&](double duration, double scrollSpeed) {
        test::ScreenScript script = test::smallScreenScript();
        script.duration = duration;
        script.texts.clear();
        script.texts.push_back(line(QStringLiteral("From: ") + address, PlantKind::email, address, 0, duration, 0.10));
        for (int i = 0; i < filler.size(); ++i)
            script.texts.push_back(line(filler[i], PlantKind::filler, {}, 0, duration, 0.17 + 0.07 * i));
        script.texts.push_back(line(QStringLiteral("Phone: ") + number, PlantKind::phone, number, 0, duration, 0.59));
        script.texts.push_back(line(QStringLiteral("ines@example.org"), PlantKind::email,
                                    QStringLiteral("ines@example.org"), 0, duration, 0.40, true));
        for (auto& text : script.texts) {
            if (text.onSidebar)
                continue;
            // Whole pixels per frame, as a screen scrolls: 3 rows of 360 at 30 frames a second.
            text.velocity = QPointF(0, -scrollSpeed);
            text.scrollStart = 1.0;
            text.scrollEnd = 2.0;
        }
        return script;
    };
    test::ScreenScript scrolling = page(3, 0.25);
    test::ScreenScript appearing = page(3, 0);
    appearing.texts.push_back(line(QStringLiteral("Payroll report 7"), PlantKind::keyword, QStringLiteral("Payroll"),
                                   1.5, 3, 0.80));
    test::ScreenScript leaving = page(3, 0);
    leaving.texts.front().disappear = 1.5;
    leaving.texts.push_back(line(QStringLiteral("Budget spreadsheet attached"), PlantKind::filler, {}, 1.5, 3, 0.80));

    struct Case {
        const char* name;
        test::ScreenScript script;
        double mostPixelShare; // of the pixels whole readings read
    };
    const Case cases[] = {
        {"a page that scrolls", scrolling, 0.6},
        {"a line that appears", appearing, 0.7},
        {"an address that leaves as a line appears", leaving, 0.7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString movie = *privateTemporaryDirectory() + QStringLiteral("/changed-rows.mp4");
        ASSERT_TRUE(test::writeScreenMovie(c.script, movie));
        TaskHandle task;
        SensitiveTextDetector detector(sensitiveScanOptions(true, test::plantedKeyword()));
        SensitiveTextDetector::Statistics wholeStatistics, partialStatistics;
        detector.setPartialReading(false);
        auto whole = detector.detect(movie, {}, task, &wholeStatistics);
        detector.setPartialReading(true);
        auto partial = detector.detect(movie, {}, task, &partialStatistics);
        ASSERT_TRUE(whole) << whole.error().message.toStdString();
        ASSERT_TRUE(partial) << partial.error().message.toStdString();
        // Findings that start together may close in another order.
        for (auto* found : {&*whole, &*partial})
            std::stable_sort(found->begin(), found->end(), [](const SensitiveDetection& a, const SensitiveDetection& b) {
                return std::pair(a.startTime, a.text) < std::pair(b.startTime, b.text);
            });

        EXPECT_EQ(partialStatistics.recognisedTimes, wholeStatistics.recognisedTimes);
        EXPECT_LT(partialStatistics.preparedPixels, c.mostPixelShare * wholeStatistics.preparedPixels);
        ASSERT_EQ(partial->size(), whole->size());
        for (std::size_t i = 0; i < whole->size(); ++i) {
            const auto& found = (*partial)[i];
            const auto& expected = (*whole)[i];
            SCOPED_TRACE(expected.text.toStdString());
            EXPECT_EQ(found.text, expected.text);
            EXPECT_NEAR(found.startTime, expected.startTime, 0.13);
            EXPECT_NEAR(found.endTime, expected.endTime, 0.13);
        }
        // Every planted finding is blurred in every frame that shows it, and no blur outlasts its
        // text by more than a reading and the margin.
        const int frames = int(std::lround(c.script.duration * c.script.fps));
        for (int f = 0; f < frames; ++f) {
            const double t = double(f) / c.script.fps;
            for (const auto& shown : test::visibleTexts(c.script, t)) {
                const auto& planted = c.script.texts[std::size_t(shown.index)];
                if (!isSensitive(planted.kind))
                    continue;
                const QString text = planted.kind == PlantKind::keyword ? test::plantedKeyword() : planted.sensitive.toLower();
                const bool covered = std::any_of(partial->begin(), partial->end(), [&](const SensitiveDetection& d) {
                    if (d.text != text || t < d.startTime || t >= d.endTime)
                        return false;
                    BlurRegionData blur;
                    blur.keyframes = d.keyframes;
                    return blur.rectAtTime(t - d.startTime).contains(shown.sensitiveRect);
                });
                EXPECT_TRUE(covered) << text.toStdString() << " uncovered at " << t << " s";
            }
        }
        for (const auto& found : *partial) {
            const auto planted = std::find_if(c.script.texts.begin(), c.script.texts.end(), [&](const auto& text) {
                return !text.sensitive.isEmpty() && text.sensitive.toLower() == found.text;
            });
            if (planted != c.script.texts.end() && planted->disappear < c.script.duration) {
                EXPECT_LE(found.endTime, planted->disappear + 0.3) << found.text.toStdString();
            }
        }
    }
}

// National numbers count for the regions the whole recording shows, also when the number that shows
// the region comes later: a London number read before a British international one is blurred.
TEST(SensitiveTextScan, NationalNumbersOfARegionTheRecordingShowsLaterAreFound)
{
    test::ScreenScript script = test::smallScreenScript();
    script.duration = 3;
    script.texts.clear();
    const auto add = [&](const QString& text, const QString& number, double appear, double disappear, double y) {
        test::PlantedText planted;
        planted.text = text;
        planted.kind = PlantKind::phone;
        planted.sensitive = number;
        planted.appear = appear;
        planted.disappear = disappear;
        planted.origin = QPointF(0.32, y);
        script.texts.push_back(planted);
    };
    add(QStringLiteral("Office 020 7946 0958"), QStringLiteral("020 7946 0958"), 0, 1.5, 0.3);
    add(QStringLiteral("Call +44 20 7946 0011"), QStringLiteral("+44 20 7946 0011"), 1.5, 3, 0.5);
    const QString movie = *privateTemporaryDirectory() + QStringLiteral("/numbers.mp4");
    ASSERT_TRUE(test::writeScreenMovie(script, movie));

    SensitiveTextDetector detector(sensitiveScanOptions(true, {}));
    TaskHandle task;
    auto detections = detector.detect(movie, {}, task);
    ASSERT_TRUE(detections) << detections.error().message.toStdString();
    std::vector<QString> texts;
    for (const auto& found : *detections)
        texts.push_back(found.text);
    const std::vector<QString> expected{QStringLiteral("020 7946 0958"), QStringLiteral("+44 20 7946 0011")};
    EXPECT_EQ(texts, expected);
}

// A page of invoice numbers beside a real phone number: the numbers glued to their letters are
// identifiers and get no blur; the phone number does.
TEST(SensitiveTextScan, InvoiceNumbersAreNoPhoneNumbers)
{
    test::ScreenScript script = test::smallScreenScript();
    script.duration = 2;
    script.texts.clear();
    const auto add = [&](const QString& text, PlantKind kind, const QString& sensitive, double y) {
        test::PlantedText planted;
        planted.text = text;
        planted.kind = kind;
        planted.sensitive = sensitive;
        planted.appear = 0;
        planted.disappear = 2;
        planted.origin = QPointF(0.32, y);
        script.texts.push_back(planted);
    };
    add(QStringLiteral("Invoice INV-2024-001200 paid"), PlantKind::distractor, {}, 0.2);
    add(QStringLiteral("Order ORD-415-555-0132 shipped"), PlantKind::distractor, {}, 0.3);
    add(QStringLiteral("Questions? Call (415) 555-0199"), PlantKind::phone, QStringLiteral("(415) 555-0199"), 0.4);
    const QString movie = *privateTemporaryDirectory() + QStringLiteral("/invoices.mp4");
    ASSERT_TRUE(test::writeScreenMovie(script, movie));

    SensitiveTextDetector detector(sensitiveScanOptions(true, {}));
    TaskHandle task;
    auto detections = detector.detect(movie, {}, task);
    ASSERT_TRUE(detections) << detections.error().message.toStdString();
    std::vector<QString> texts;
    for (const auto& found : *detections)
        texts.push_back(found.text);
    EXPECT_EQ(texts, std::vector<QString>{QStringLiteral("(415) 555-0199")});
}

// An address a narrow panel wraps after a hyphen of its domain is blurred on both lines, each
// part by a finding named by the whole address, for as long as it shows.
TEST(SensitiveTextScan, AnAddressWrappedOverTwoLinesIsBlurredOnBoth)
{
    test::ScreenScript script = test::smallScreenScript();
    script.duration = 2;
    script.texts.clear();
    const QString parts[] = {QStringLiteral("accounts.receivable@northfield-"), QStringLiteral("supply.example.com")};
    const double rowHeight = 1.5 * script.textPixelSize / script.height;
    for (int i = 0; i < 2; ++i) {
        test::PlantedText planted;
        planted.text = parts[i];
        planted.kind = PlantKind::email;
        planted.sensitive = parts[i];
        planted.appear = 0;
        planted.disappear = 2;
        planted.origin = QPointF(0.32, 0.3 + i * rowHeight);
        script.texts.push_back(planted);
    }
    const QString movie = *privateTemporaryDirectory() + QStringLiteral("/wrapped-address.mp4");
    ASSERT_TRUE(test::writeScreenMovie(script, movie));

    SensitiveTextDetector detector(sensitiveScanOptions(false, {}));
    TaskHandle task;
    auto detections = detector.detect(movie, {}, task);
    ASSERT_TRUE(detections) << detections.error().message.toStdString();
    const QString whole = QStringLiteral("accounts.receivable@northfield-supply.example.com");
    for (const double t : {0.1, 1.0, 1.9}) {
        const auto shown = test::visibleTexts(script, t);
        ASSERT_EQ(shown.size(), 2u);
        for (const auto& part : shown) {
            SCOPED_TRACE(testing::Message() << parts[part.index].toStdString() << " at " << t << " s");
            EXPECT_TRUE(std::any_of(detections->begin(), detections->end(), [&](const SensitiveDetection& d) {
                return d.text == whole && test::covers(d, t, part.sensitiveRect);
            }));
        }
    }
    for (const auto& found : *detections)
        EXPECT_EQ(found.text, whole);
}

// Phone numbers are found by a module loaded when a scan first looks for them. Without it a scan
// that looks for them fails with an error that says so, before it reads a frame, while one that
// looks for addresses only still runs.
TEST(SensitiveTextScan, WithoutThePhoneNumberModuleAScanForNumbersFailsClearly)
{
    const QString movie = screenMovie();
    ASSERT_FALSE(movie.isEmpty());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The text recognition and media modules are there; the phone numbers' is not.
    for (const QString& module : {QStringLiteral("kelvara-ocr.so"), QStringLiteral("kelvara-media.so")})
        ASSERT_TRUE(QFile::link(moduleFolder() + QLatin1Char('/') + module, folder.filePath(module)));
    ASSERT_TRUE(QFile::link(moduleFolder() + QLatin1Char('/') + QLatin1String(kRecognitionWorker),
                            folder.filePath(QLatin1String(kRecognitionWorker))));
    setModuleFolderForTesting(folder.path());
    TaskHandle task;
    auto withNumbers = SensitiveTextDetector(sensitiveScanOptions(true, {})).detect(movie, {}, task);
    auto withoutNumbers = SensitiveTextDetector(sensitiveScanOptions(false, {})).detect(movie, {}, task);
    const Status available = phoneNumbersAvailable();
    setModuleFolderForTesting({});

    ASSERT_FALSE(withNumbers);
    EXPECT_EQ(withNumbers.error().kind, ErrorKind::notFound);
    EXPECT_TRUE(withNumbers.error().message.startsWith(QStringLiteral("Finding phone numbers is not available")))
        << withNumbers.error().message.toStdString();
    EXPECT_FALSE(available);
    EXPECT_TRUE(withoutNumbers) << withoutNumbers.error().message.toStdString();
    EXPECT_TRUE(phoneNumbersAvailable());
}

// Cancelling stops the frame loop at once: no frame after the cancel is decoded, and the model
// gets neither items nor an error.
TEST(SensitiveTextScan, CancellingStopsTheScanAndAddsNothing)
{
    const QString movie = screenMovie();
    ASSERT_FALSE(movie.isEmpty());
    SensitiveTextDetector detector(sensitiveScanOptions(true, QStringLiteral("payroll")));
    TaskHandle task;
    SensitiveTextDetector::Statistics statistics;
    int reports = 0;
    auto result = detector.detect(
        movie, [&](double) { ++reports, task.cancel(); }, task, &statistics);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::cancelled);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(statistics.decodedFrames, 2); // the report comes after the second frame
    EXPECT_TRUE(statistics.recognisedTimes.empty());

    auto state = EditorState::create();
    DocumentRestore::set(state->recordingURL, QUrl::fromLocalFile(movie));
    PlaybackRuntime::set(state->duration, 4);
    state->recordSensitiveScanFindings(3, false);
    detectSensitiveText(*state);
    EXPECT_EQ(state->lastSensitiveDetectCount(), std::nullopt);
    ASSERT_TRUE(state->sensitiveDetectTask());
    state->sensitiveDetectTask()->cancel();
    ASSERT_TRUE(test::waitUntil([&] { return !state->isDetectingSensitiveText(); }, 120s));
    EXPECT_TRUE(state->timelineItems().empty());
    EXPECT_TRUE(state->undoStack().empty());
    EXPECT_EQ(state->lastSensitiveDetectCount(), std::nullopt);
    EXPECT_EQ(state->sensitiveDetectError(), std::nullopt);
    EXPECT_FALSE(state->sensitiveDetectTask());
}

// Text recognition runs in a worker process: when it dies it is started once more, and when that
// one dies too the scan fails saying how it ended (a crash with its signal, an exit with its status,
// a kill by signal 9, which the kernel sends when memory runs out, as likely that) and adds
// nothing, while the editor goes on.
TEST(SensitiveTextScan, ARecognitionWorkerThatDiesTwiceFailsTheScanSayingHow)
{
    const QString movie = screenMovie();
    ASSERT_FALSE(movie.isEmpty());
    // Its engine ready, it reads the start of the first picture and then does what follows.
    const QString ready = QStringLiteral("printf '\\002\\000\\000\\000\\004\\000\\000\\000\\377\\377\\377\\377'\nhead -c 64 > /dev/null\n");
    struct Case {
        const char* name;
        QString behaviour;
        QString said;
    };
    const Case cases[] = {
        {"crashes at its start", QStringLiteral("kill -SEGV $$\n"),
         QStringLiteral("Text recognition stopped: its worker crashed with signal 11 (SIGSEGV).")},
        {"is killed at its first picture", ready + QStringLiteral("kill -KILL $$\n"),
         QStringLiteral("Text recognition stopped: its worker was killed (signal 9), possibly for lack of memory.")},
        {"crashes at its first picture", ready + QStringLiteral("kill -SEGV $$\n"),
         QStringLiteral("Text recognition stopped: its worker crashed with signal 11 (SIGSEGV).")},
        {"aborts at its first picture", ready + QStringLiteral("kill -ABRT $$\n"),
         QStringLiteral("Text recognition stopped: its worker crashed with signal 6 (SIGABRT).")},
        {"ends with a status at its first picture", ready + QStringLiteral("exit 3\n"),
         QStringLiteral("Text recognition stopped: its worker ended with status 3.")},
        {"has too little memory", QStringLiteral("exec prlimit --as=150000000 \"$real\" \"$@\"\n"),
         QStringLiteral("There was not enough memory to scan the recording.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::RecognitionWorkerStandIn worker(c.behaviour);
        auto state = EditorState::create();
        DocumentRestore::set(state->recordingURL, QUrl::fromLocalFile(movie));
        PlaybackRuntime::set(state->duration, 4);
        detectSensitiveText(*state);
        ASSERT_TRUE(test::waitUntil([&] { return !state->isDetectingSensitiveText(); }, 120s));
        EXPECT_EQ(state->sensitiveDetectError(), c.said);
        EXPECT_EQ(state->lastSensitiveDetectCount(), std::nullopt);
        EXPECT_TRUE(state->timelineItems().empty());
        EXPECT_TRUE(state->undoStack().empty());
        EXPECT_EQ(worker.starts().size(), 2);
    }
}

// A recognition worker that cannot start (a library missing: the loader says which and ends it
// with 127) is not taken for a lack of memory: the scan fails saying the worker could not start,
// in the loader's words, without a second try, and adds nothing.
TEST(SensitiveTextScan, ARecognitionWorkerThatCannotStartSaysSo)
{
    const QString movie = screenMovie();
    ASSERT_FALSE(movie.isEmpty());
    test::RecognitionWorkerStandIn worker(QStringLiteral(
        "echo \"$0: error while loading shared libraries: libleptonica.so.6: cannot open shared object file: No such file "
        "or directory\" >&2\nexit 127\n"));
    auto state = EditorState::create();
    DocumentRestore::set(state->recordingURL, QUrl::fromLocalFile(movie));
    PlaybackRuntime::set(state->duration, 4);
    detectSensitiveText(*state);
    ASSERT_TRUE(test::waitUntil([&] { return !state->isDetectingSensitiveText(); }, 120s));
    EXPECT_EQ(state->sensitiveDetectError(),
              QStringLiteral("Text recognition could not start its worker: %1/%2: error while loading shared libraries: "
                             "libleptonica.so.6: cannot open shared object file: No such file or directory")
                  .arg(worker.path(), QLatin1String(kRecognitionWorker)));
    EXPECT_EQ(state->lastSensitiveDetectCount(), std::nullopt);
    EXPECT_TRUE(state->timelineItems().empty());
    EXPECT_EQ(worker.starts().size(), 1);
}

// A recording that cannot be read to its end fails the scan with a message and adds nothing; one
// without a picture, or without length, holds nothing to find.
TEST(SensitiveTextScan, AMovieThatFailsToReadSaysSoAndAddsNothing)
{
    auto folder = privateTemporaryDirectory();
    ASSERT_TRUE(folder);
    test::FixtureMovieSpec streamable;
    streamable.duration = 2;
    streamable.indexAtFront = true;
    QFile whole(test::fixtureMovie(streamable));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    auto write = [&](const QString& name, const QByteArray& content) {
        const QString path = *folder + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        return path;
    };
    test::FixtureMovieSpec soundOnly;
    soundOnly.video = false;
    soundOnly.audioTracks = {test::FixtureTone{}};

    struct Case {
        const char* name;
        QString path;
        bool fails;
    };
    const Case cases[] = {
        {"cut off", write(QStringLiteral("cut-off.mp4"), bytes.left(bytes.size() * 6 / 10)), true},
        {"not a movie", write(QStringLiteral("not-a-movie.mp4"), QByteArray(4096, 'x')), true},
        {"missing", *folder + QStringLiteral("/missing.mp4"), true},
        {"no picture", test::fixtureMovie(soundOnly), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = EditorState::create();
        DocumentRestore::set(state->recordingURL, QUrl::fromLocalFile(c.path));
        PlaybackRuntime::set(state->duration, 2);
        detectSensitiveText(*state);
        ASSERT_TRUE(test::waitUntil([&] { return !state->isDetectingSensitiveText(); }, 120s));
        EXPECT_EQ(state->sensitiveDetectError().has_value(), c.fails);
        EXPECT_EQ(state->lastSensitiveDetectCount(), c.fails ? std::nullopt : std::optional<int>(0));
        EXPECT_TRUE(state->timelineItems().empty());
        EXPECT_TRUE(state->undoStack().empty());
    }
}

} // namespace
} // namespace kelvara
