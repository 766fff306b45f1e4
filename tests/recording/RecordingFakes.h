#pragma once

// Stand-ins for the services a recording controller drives. Each writes what it was asked into
// one shared journal, so a test can compare the order of calls with the expected order. Their
// completions arrive later on the main thread, as the real services' do; a stand-in told to hold
// its completion keeps it until the test releases it.

#include "core/MainThread.h"
#include "editor/EditorState.h"
#include "platform/system/TemporaryFolder.h"
#include "recording/RecordingServices.h"
#include "recording/ScreenCaptureService.h"

#include <QFile>
#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelvara::test {

struct Journal {
    std::vector<std::string> calls;
    void add(std::string call) { calls.push_back(std::move(call)); }
};

// Holds the real capture service's start after its grab has begun, where a loaded machine is
// slow (making the movie and its encoders; here the reading of the machine's load made with them).
struct StartGate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = true;
    std::atomic<int> held{0};
    void hold()
    {
        std::lock_guard lock(mutex);
        open = false;
    }
    void release()
    {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
    void pass()
    {
        std::unique_lock lock(mutex);
        if (!open)
            ++held;
        opened.wait(lock, [&] { return open; });
    }
    // `backend`'s start passes through this gate.
    static void place(const std::shared_ptr<StartGate>& gate, ScreenCaptureBackend& backend)
    {
        backend.systemLoad = [gate, read = backend.systemLoad] {
            gate->pass();
            return read ? read() : SystemLoadSample{};
        };
    }
};

// A movie of a few bytes under one of our temporary names, as a capture writes it.
inline QString makeTemporaryMovie(const QString& prefix)
{
    static int counter = 0;
    Result<QString> path = createExclusiveTemporaryFile(prefix + QString::number(1700000000 + ++counter) + ".mov");
    if (!path)
        return {};
    QFile file(*path);
    if (file.open(QIODevice::WriteOnly))
        file.write("movie");
    return *path;
}

template <typename F>
void later(QObject* context, F f)
{
    postToMainThread(context, std::move(f));
}

// Keeps a completion for the test to run later, dropped with its caller.
template <typename F>
void hold(QObject* context, F f, std::function<void()>& held)
{
    held = [context = QPointer<QObject>(context), f = std::move(f)] {
        if (context)
            f();
    };
}

class FakeCapture final : public ScreenCapturing {
public:
    FakeCapture(Journal& journal, std::shared_ptr<CaptureTimeline> timeline) : m_journal(journal), m_timeline(std::move(timeline)) {}

    Journal& m_journal;
    std::shared_ptr<CaptureTimeline> m_timeline;
    ScreenCaptureServiceDelegate* delegate = nullptr;
    std::vector<ScreenDisplay> displays;
    std::vector<ScreenWindow> windows;
    Status refreshStatus;
    std::optional<Error> startFailure;
    bool holdStart = false;
    std::function<void()> heldStart;
    bool micCaptured = false;
    std::optional<bool> systemAudioCaptured;  // none: as asked for
    std::optional<QString> micError;
    CaptureDropCounts drops;
    std::optional<Error> stopFailure;
    bool stopWithoutMovie = false;
    std::optional<QString> movie;
    std::optional<double> movieLength;
    CaptureStartRequest lastRequest;

    void setDelegate(ScreenCaptureServiceDelegate* d) override { delegate = d; }
    void refreshContent(QObject* context, Completion done) override
    {
        m_journal.add("capture.refresh");
        later(context, [this, done] { done(refreshStatus); });
    }
    std::vector<ScreenDisplay> availableDisplays() const override { return displays; }
    std::vector<ScreenWindow> availableWindows() const override { return windows; }
    void startCapture(const CaptureStartRequest& request, QObject* context, StartCompletion done) override
    {
        lastRequest = request;
        m_journal.add(std::string("capture.start(audio=") + (request.captureAudio ? "1" : "0") +
                      ",mic=" + (request.captureMic ? "1" : "0") + ")");
        abandoned = false;
        auto finish = [this, done] {
            if (abandoned)
                return done(Error(ErrorKind::cancelled, QStringLiteral("given up")));
            if (startFailure)
                return done(*startFailure);
            movie = makeTemporaryMovie("Kelvara_");
            m_timeline->setOrigin(hostSeconds());
            done(*movie);
        };
        if (holdStart) {
            heldStart = [context = QPointer<QObject>(context), finish] {
                if (context)
                    finish();
            };
            return;
        }
        later(context, finish);
    }
    // As the service: a start held while `waitsOnDesktop` (its chooser open) ends cancelled when
    // the test runs `heldStart`; any other start is not touched.
    void abandonStart() override
    {
        ++abandonStarts;
        if (heldStart && waitsOnDesktop)
            abandoned = true;
    }
    bool waitsOnDesktop = false;
    bool abandoned = false;
    int abandonStarts = 0;
    void pauseCapture() override { m_journal.add("capture.pause"); }
    void resumeCapture() override { m_journal.add("capture.resume"); }
    void stopCapture(QObject* context, StopCompletion done) override
    {
        m_journal.add("capture.stop");
        later(context, [this, done] {
            if (drops.any() && delegate)
                delegate->captureServiceDidReportDrops(drops);
            CaptureStopResult result;
            result.movieURL = stopWithoutMovie ? std::nullopt : movie;
            result.failure = stopFailure;
            result.movieLength = movieLength;
            movie.reset();
            done(result);
        });
    }
    void cancelCapture(QObject* context, CancelCompletion done) override
    {
        m_journal.add("capture.cancel");
        auto finish = [this, done] {
            auto abandoned = movie;
            movie.reset();
            done(abandoned);
        };
        if (holdCancel)
            return hold(context, finish, heldCancel);
        later(context, finish);
    }
    // The writer lets go of the movie only when the test runs `heldCancel`.
    bool holdCancel = false;
    std::function<void()> heldCancel;
    bool isRecording() const override { return movie.has_value(); }
    std::optional<QString> outputURL() const override { return movie; }
    bool lastRecordingCapturedMicrophone() const override { return micCaptured; }
    bool lastRecordingCapturedSystemAudio() const override { return systemAudioCaptured.value_or(lastRequest.captureAudio); }
    std::optional<QString> lastMicrophoneError() const override { return micError; }
    bool lastRecordingVoiceIsolation() const override { return false; }
    CaptureDropCounts lastDropCounts() const override { return drops; }
    std::optional<double> lastRecordingSessionStartHostPTS() const override { return m_timeline->origin(); }
    std::vector<QString> lastRecordingWarnings() const override { return warnings; }
    std::vector<QString> warnings;
};

// Pointer or key tracking: journals each call as "<name>.<call>" and hands back `recorded`.
template <class Tracking, class Event>
class FakeTracking : public Tracking {
public:
    FakeTracking(Journal& journal, std::string name) : m_journal(journal), m_name(std::move(name)) {}
    Journal& m_journal;
    std::string m_name;
    std::vector<Event> recorded;
    void startTracking() override { m_journal.add(m_name + ".start"); }
    void pauseTracking() override { m_journal.add(m_name + ".pause"); }
    void resumeTracking() override { m_journal.add(m_name + ".resume"); }
    void stopTracking() override { m_journal.add(m_name + ".stop"); }
    std::vector<Event> events() const override { return recorded; }
};

class FakePointer final : public FakeTracking<PointerTracking, CursorEvent> {
public:
    explicit FakePointer(Journal& journal) : FakeTracking(journal, "pointer") {}
};

class FakeKeys final : public FakeTracking<KeyTracking, KeyPressEvent> {
public:
    explicit FakeKeys(Journal& journal) : FakeTracking(journal, "keys") {}
};

class FakeCamera final : public CameraRecording {
public:
    FakeCamera(Journal& journal, std::string name, QString prefix)
        : m_journal(journal), m_name(std::move(name)), m_prefix(std::move(prefix)) {}
    Journal& m_journal;
    std::string m_name;
    QString m_prefix;
    std::optional<Error> startFailure;
    std::optional<QString> movie;
    std::optional<double> firstFrame;
    bool recording = false;

    bool isRecording() const override { return recording; }
    void startRecording(bool includeAudio, QObject* context, Completion done) override
    {
        m_journal.add(m_name + ".start(audio=" + (includeAudio ? "1" : "0") + ")");
        auto finish = [this, done] {
            if (startFailure)
                return done(*startFailure);
            recording = true;
            movie = makeTemporaryMovie(m_prefix);
            done(ok());
        };
        if (holdStart)
            return hold(context, finish, heldStart);
        later(context, finish);
    }
    // The camera has started only when the test runs `heldStart`.
    bool holdStart = false;
    std::function<void()> heldStart;
    void pauseRecording() override { m_journal.add(m_name + ".pause"); }
    void resumeRecording() override { m_journal.add(m_name + ".resume"); }
    void stopRecording(QObject* context, MovieCompletion done) override
    {
        m_journal.add(m_name + ".stop");
        later(context, [this, done] {
            recording = false;
            done(movie);
        });
    }
    void cancelRecording(QObject* context, MovieCompletion done) override
    {
        m_journal.add(m_name + ".cancel");
        auto finish = [this, done] {
            recording = false;
            auto abandoned = movie;
            movie.reset();
            done(abandoned);
        };
        if (holdCancel)
            return hold(context, finish, heldCancel);
        later(context, finish);
    }
    // The writer lets go of the movie only when the test runs `heldCancel`.
    bool holdCancel = false;
    std::function<void()> heldCancel;
    std::optional<double> firstFrameHostTime() const override { return firstFrame; }
    void clearFirstFrameHostTime() override { firstFrame.reset(); }
    std::optional<QString> outputURL() const override { return recording ? movie : std::nullopt; }
    std::optional<Error> recordingError() const override { return error; }
    std::optional<Error> error;  // the last movie ended badly
};

class FakeMicrophones final : public MicrophoneServices {
public:
    explicit FakeMicrophones(Journal& journal) : m_journal(journal) {}
    Journal& m_journal;
    bool granted = true;
    std::optional<AudioDeviceSnapshot> snapshot = AudioDeviceSnapshot{};
    void requestAccess(QObject* context, std::function<void(bool)> done) override
    {
        m_journal.add("mic.access");
        later(context, [this, done] { done(granted); });
    }
    std::optional<AudioDeviceSnapshot> devices() const override { return snapshot; }
    std::function<void()> changed;
    void watch(QObject* context, std::function<void()> handler) override
    {
        changed = [guard = QPointer<QObject>(context), handler] {
            if (guard)
                handler();
        };
    }
    void stopLevelMeter(QObject* context, std::function<void()> done) override
    {
        m_journal.add("mic.stopMeter");
        later(context, done);
    }
};

class FakeTeleprompter final : public TeleprompterControl {
public:
    explicit FakeTeleprompter(Journal& journal) : m_journal(journal) {}
    Journal& m_journal;
    int page = 0;
    int currentPage() const override { return page; }
    void setCurrentPage(int p) override
    {
        m_journal.add("teleprompter.page=" + std::to_string(p));
        page = p;
    }
    void start() override { m_journal.add("teleprompter.start"); }
    void stop() override { m_journal.add("teleprompter.stop"); }
    void resetPosition() override
    {
        m_journal.add("teleprompter.reset");
        page = 0;
    }
};

class FakeTeleprompterWindow final : public TeleprompterWindow {
public:
    explicit FakeTeleprompterWindow(Journal& journal) : m_journal(journal) {}
    Journal& m_journal;
    void refresh(bool isRecording) override
    {
        m_journal.add(std::string("teleprompterWindow.refresh(") + (isRecording ? "1" : "0") + ")");
    }
};

class FakeExporter final : public QuickExporting {
public:
    explicit FakeExporter(Journal& journal) : m_journal(journal) {}
    Journal& m_journal;
    std::optional<ExportJob> job;
    std::optional<Error> failure;
    bool hold = false;
    std::function<void()> held;
    void exportVideo(ExportJob j, QObject* context, Completion done) override
    {
        m_journal.add("export");
        job = j;
        auto finish = [this, done, context = QPointer<QObject>(context)] {
            if (!context)
                return;
            if (failure)
                return done(std::nullopt, failure);
            const QString path = (job->outputDirectory ? *job->outputDirectory : QStringLiteral("/nowhere")) + "/export.mp4";
            done(path, std::nullopt);
        };
        if (hold) {
            held = finish;
            return;
        }
        later(context, finish);
    }
    std::shared_ptr<VideoProcessor> processor() const override { return nullptr; }
};

// The real project store, with its calls written down; it can be told to fail.
class JournalledProjects final : public ProjectStoring {
public:
    JournalledProjects(Journal& journal, std::unique_ptr<ProjectStoring> real) : m_journal(journal), m_real(std::move(real)) {}
    Journal& m_journal;
    std::unique_ptr<ProjectStoring> m_real;
    bool failCreate = false;
    std::optional<Error> saveFailure;  // every save fails with it, writing nothing
    int saves = 0;
    void createProject(const QString& screenMovie, const std::optional<QString>& webcamMovie,
                       const std::optional<QString>& webcam2Movie, QObject* context,
                       std::function<void(std::optional<Project>)> done) override
    {
        m_journal.add("project.create");
        if (failCreate)
            return later(context, [done] { done(std::nullopt); });
        m_real->createProject(screenMovie, webcamMovie, webcam2Movie, context, std::move(done));
    }
    void saveProject(const Project& project, const EditorState& state, QObject* context,
                     std::function<void(Status)> done) override
    {
        m_journal.add("project.save");
        if (saveFailure)
            return later(context, [this, done] {
                ++saves;
                done(*saveFailure);
            });
        m_real->saveProject(project, state, context, [this, done](Status status) {
            ++saves;
            done(status);
        });
    }
};

class FakeEditorWindows final : public EditorWindowOpening {
public:
    explicit FakeEditorWindows(Journal& journal) : m_journal(journal) {}
    Journal& m_journal;
    std::optional<EditorLaunch> open;
    void closeEditor(QObject* context, std::function<void()> done) override
    {
        m_journal.add("editor.close");
        if (!open)
            return later(context, done);
        // The open editor saves before it goes.
        auto launch = std::move(*open);
        open.reset();
        launch.closeAction(launch.state, [context = QPointer<QObject>(context), done] {
            if (context)
                done();
        });
    }
    void hideRecordingBar() override { m_journal.add("editor.hideBar"); }
    void showRecordingBar() override { m_journal.add("editor.showBar"); }
    void present(EditorLaunch launch) override
    {
        m_journal.add("editor.present");
        open = std::move(launch);
    }
};

class FakeAreaSelector final : public AreaSelecting {
public:
    explicit FakeAreaSelector(Journal& journal) : m_journal(journal) {}
    Journal& m_journal;
    std::optional<QRect> answer;
    std::optional<ScreenDisplay> offered;
    void selectArea(const ScreenDisplay& display, QObject* context, std::function<void(std::optional<QRect>)> done) override
    {
        m_journal.add("areaSelector.select");
        offered = display;
        later(context, [this, done] { done(answer); });
    }
};

class FakeWindowPicker final : public WindowPicking {
public:
    explicit FakeWindowPicker(Journal& journal) : m_journal(journal) {}
    Journal& m_journal;
    std::optional<ScreenWindow> answer;
    std::vector<ScreenWindow> offered;
    void pickWindow(const std::vector<ScreenWindow>& windows, QObject* context,
                    std::function<void(std::optional<ScreenWindow>)> done) override
    {
        m_journal.add("windowPicker.pick");
        offered = windows;
        later(context, [this, done] { done(answer); });
    }
};

class FakeNotices final : public RecordingNotices {
public:
    explicit FakeNotices(Journal& journal) : m_journal(journal) {}
    Journal& m_journal;
    std::vector<QString> alerts;
    std::vector<QString> revealed;
    void showAlert(const QString& message) override
    {
        m_journal.add("alert");
        alerts.push_back(message);
    }
    void revealFile(const QString& path) override
    {
        m_journal.add("reveal");
        revealed.push_back(path);
    }
};

} // namespace kelvara::test
