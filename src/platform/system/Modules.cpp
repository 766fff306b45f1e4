#include "platform/system/Modules.h"

#include "core/StartupStages.h"
#include "platform/system/ModuleInterface.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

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

QString lowerFirst(const QString& text)
{
    if (text.size() < 2 || text[1].isUpper())
        return text; // "HEIF …"
    return text.left(1).toLower() + text.mid(1);
}

// Whether the loader failed for want of memory rather than for the module: it says so, or it
// could not map a file (the module or a library it brings) where twice that file's size and some
// more cannot be reserved either. The loader leaves errno alone, so the reservation tells; the
// room a file's segments take beyond its size is far less than the file. A library the loader
// names without its folder is measured by the module; the spare 64 MB covers the largest of them.
bool lackedMemory(const QString& reason, const std::string& module)
{
    // The loader's text after the object's name: "<file>: <what failed>[: <system error>]".
    const qsizetype colon = reason.indexOf(QStringLiteral(": "));
    const QString what = colon < 0 ? reason : reason.mid(colon + 2);
    if (what.contains(QStringLiteral("annot allocate memory")) || what.contains(QStringLiteral("out of memory")))
        return true;
    if (!what.startsWith(QStringLiteral("failed to map segment")))
        return false;
    struct stat info {};
    const QByteArray named = reason.left(colon < 0 ? 0 : colon).toLocal8Bit();
    if ((named.isEmpty() || ::stat(named.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        && (::stat(module.c_str(), &info) != 0 || !S_ISREG(info.st_mode)))
        return false;
    const auto size = std::size_t(info.st_size) * 2 + (std::size_t(64) << 20);
    void* room = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED)
        return errno == ENOMEM;
    ::munmap(room, size);
    return false;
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
    const std::string name = startupStagesWanted() ? file.substr(file.rfind('/') + 1) : std::string();
    if (!name.empty())
        markStartupStage(("module loads: " + name).c_str());
    void* handle = dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!name.empty())
        markStartupStage(("module loaded: " + name).c_str());
    if (!handle) {
        const char* error = dlerror();
        const QString reason = QString::fromUtf8(error ? error : "unknown reason");
        if (lackedMemory(reason, file))
            return Error(ErrorKind::outOfMemory, QStringLiteral("There was not enough memory for ") + lowerFirst(feature)
                                                     + QLatin1Char('.'));
        return Error(ErrorKind::failed, feature + QStringLiteral(" is not available: ") + QString::fromStdString(file)
                                            + QStringLiteral(" could not be loaded (") + reason + QStringLiteral(")."));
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
    // A module of another build may read the program's calls otherwise: its entry is not handed out.
    auto interface = symbolOf(feature, *handle, file, "kelvara_module_interface");
    if (!interface)
        return interface.error();
    if (std::strncmp(static_cast<const char*>(*interface), KELVARA_MODULE_INTERFACE, sizeof(KELVARA_MODULE_INTERFACE)) != 0)
        return Error(ErrorKind::failed, feature + QStringLiteral(" is not available: ") + QString::fromStdString(file)
                                            + QStringLiteral(" is of another build of Kelvara."));
    return symbolOf(feature, *handle, file, entry);
}

void setModuleFolderForTesting(const QString& folder)
{
    std::lock_guard lock(modulesMutex());
    folderForTesting() = folder;
}

} // namespace kelvara
