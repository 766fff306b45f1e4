#include "platform/system/Modules.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

namespace kelvara {

namespace {

std::mutex& modulesMutex()
{
    static std::mutex m;
    return m;
}

QString& folderForTesting()
{
    static QString folder;
    return folder;
}

// Opened modules by path; never closed, as their code may still run on other threads.
std::map<std::string, void*>& openedLibraries()
{
    static std::map<std::string, void*> opened;
    return opened;
}

// Under the modules mutex. The module's own references are bound as it loads (every module is
// linked with -z now), so one that does not fit the program or the libraries installed fails here
// with the loader's reason, not on a later call; the libraries it brings bind theirs as they are
// called, as they would linked into the program, which spares binding every function of FFmpeg's
// hundred-odd libraries up front.
Result<void*> open(const QString& feature, const std::string& file)
{
    auto& opened = openedLibraries();
    if (auto it = opened.find(file); it != opened.end())
        return it->second;
    dlerror();
    void* handle = dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        return Error(ErrorKind::failed, feature + QStringLiteral(" is not available: ") + QString::fromStdString(file)
                                            + QStringLiteral(" could not be loaded (")
                                            + QString::fromUtf8(reason ? reason : "unknown reason") + QStringLiteral(")."));
    }
    opened.emplace(file, handle);
    return handle;
}

Result<void*> symbolOf(const QString& feature, void* handle, const std::string& file, const char* symbol)
{
    dlerror();
    void* address = dlsym(handle, symbol);
    if (!address)
        return Error(ErrorKind::failed, feature + QStringLiteral(" is not available: ") + QString::fromStdString(file)
                                            + QStringLiteral(" lacks ") + QString::fromUtf8(symbol) + QStringLiteral("."));
    return address;
}

} // namespace

QString moduleFolderFor(const QString& executable, const QString& buildRoot, const QString& buildModules,
                        const QString& relativeFolder)
{
    const QString root = QDir::cleanPath(buildRoot);
    if (!root.isEmpty() && executable.startsWith(root + QLatin1Char('/')))
        return QDir::cleanPath(buildModules);
    return QDir::cleanPath(QFileInfo(executable).path() + QLatin1Char('/') + relativeFolder);
}

QString moduleFolder()
{
    {
        std::lock_guard lock(modulesMutex());
        if (!folderForTesting().isEmpty())
            return folderForTesting();
    }
    // The real file, wherever a link to it was started from.
    static const QString folder = [] {
        const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        const QString buildRoot = QFileInfo(QStringLiteral(KELVARA_BUILD_ROOT)).canonicalFilePath();
        return moduleFolderFor(executable, buildRoot, QStringLiteral(KELVARA_BUILD_MODULES),
                               QStringLiteral(KELVARA_INSTALLED_MODULES));
    }();
    return folder;
}

Result<void*> moduleEntry(const QString& feature, const char* name, const char* entry)
{
    const QString path = moduleFolder() + QStringLiteral("/kelvara-") + QString::fromUtf8(name) + QStringLiteral(".so");
    const QFileInfo info(path);
    if (!info.exists())
        return Error(ErrorKind::notFound, feature + QStringLiteral(" is not available: its module ") + path
                                              + QStringLiteral(" is not installed."));
    if (!info.isFile())
        return Error(ErrorKind::failed, feature + QStringLiteral(" is not available: its module ") + path
                                            + QStringLiteral(" is not a regular file."));
    const std::string file = QFile::encodeName(path).toStdString();
    std::lock_guard lock(modulesMutex());
    auto handle = open(feature, file);
    if (!handle)
        return handle.error();
    return symbolOf(feature, *handle, file, entry);
}

void setModuleFolderForTesting(const QString& folder)
{
    std::lock_guard lock(modulesMutex());
    folderForTesting() = folder;
}

} // namespace kelvara
