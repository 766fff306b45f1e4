#include "core/MainThread.h"

#include <QTimer>

#include <map>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#include <QCoreApplication>

#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>

namespace {

// Sanitized builds keep every library loaded when the application ends mapped until the process
// is gone: the leak check runs after Qt has unloaded its plugins, and what their own data still
// held would read as leaked, from code no longer mapped.
void keepLoadedLibrariesMapped()
{
    std::vector<std::string> loaded;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* names) {
            if (info->dlpi_name && *info->dlpi_name)
                static_cast<std::vector<std::string>*>(names)->emplace_back(info->dlpi_name);
            return 0;
        },
        &loaded);
    for (const std::string& name : loaded) {
        if (void* handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE))
            dlclose(handle);
    }
}

void keepLibrariesAtApplicationEnd()
{
    qAddPostRoutine(keepLoadedLibrariesMapped);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(keepLibrariesAtApplicationEnd)
#endif

namespace kelvara {

namespace {

struct PendingReleases {
    std::mutex mutex;
    std::map<std::uint64_t, std::function<void()>> waiting;
    std::uint64_t lastID = 0;
    QCoreApplication* hooked = nullptr;  // whose quit and end run what still waits
};

// Never destroyed: the application's end may come after static destruction has begun.
PendingReleases& pending()
{
    static auto* releases = new PendingReleases;
    return *releases;
}

std::function<void()> take(std::uint64_t id)
{
    auto& p = pending();
    std::lock_guard lock(p.mutex);
    const auto it = p.waiting.find(id);
    if (it == p.waiting.end())
        return {};
    auto release = std::move(it->second);
    p.waiting.erase(it);
    return release;
}

// What a release queues while running waits no longer either.
void runEveryWaitingRelease()
{
    auto& p = pending();
    for (;;) {
        std::map<std::uint64_t, std::function<void()>> batch;
        {
            std::lock_guard lock(p.mutex);
            batch.swap(p.waiting);
        }
        if (batch.empty())
            return;
        for (auto& [id, release] : batch)
            release();
    }
}

void runAtApplicationEnd()
{
    runEveryWaitingRelease();
    auto& p = pending();
    std::lock_guard lock(p.mutex);
    p.hooked = nullptr;
}

} // namespace

QThreadPool& backgroundThreadPool()
{
    // Never destroyed, as the global pool outlives static destruction too; the application's end
    // waits for what still runs, so a save in flight is finished.
    static QThreadPool* const pool = [] {
        auto* made = new QThreadPool;
        made->setObjectName(QStringLiteral("kelvara-background"));
        return made;
    }();
    static std::once_flag hooked;
    if (QCoreApplication::instance())
        std::call_once(hooked, [] { qAddPostRoutine([] { pool->waitForDone(); }); });
    return *pool;
}

void releaseOnMainThread(std::function<void()> release)
{
    auto* app = QCoreApplication::instance();
    if (!app) {
        release();
        return;
    }
    auto& p = pending();
    std::uint64_t id = 0;
    bool hook = false;
    {
        std::lock_guard lock(p.mutex);
        id = ++p.lastID;
        p.waiting.emplace(id, std::move(release));
        hook = p.hooked != app;
        p.hooked = app;
    }
    if (hook) {
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, &runEveryWaitingRelease);
        qAddPostRoutine(&runAtApplicationEnd);
    }
    postToMainThread([id] {
        if (auto waiting = take(id))
            waiting();
    });
}

namespace {

struct Turns {
    int count = 0;
    std::function<bool()> wanted;
    std::function<void(int)> step;
};

void runTurn(QPointer<QObject> context, std::shared_ptr<const Turns> turns, int index)
{
    if (!context || index >= turns->count || !turns->wanted())
        return;
    turns->step(index);
    if (context)
        QTimer::singleShot(0, context, [context, turns = std::move(turns), index] { runTurn(context, turns, index + 1); });
}

} // namespace

void runInTurns(QObject* context, int count, std::function<bool()> wanted, std::function<void(int)> step)
{
    runTurn(context, std::make_shared<const Turns>(Turns{count, std::move(wanted), std::move(step)}), 0);
}

} // namespace kelvara
