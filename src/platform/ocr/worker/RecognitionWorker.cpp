// The recognition worker, "kelvara-ocr-worker": a process of its own for the text recognition
// library, started by a scan (`RecognitionPool`), so that a crash of the library (a failed
// allocation in it is no exception) ends only this process. Its standard input and output are its
// connection to the scan; jobs come in, each job's lines go out as soon as they are read.
//
// Arguments: --modules=<folder> --threads=<n> --scale=<x> --layout=<name> --normalize=<0|1>.

#include "platform/ocr/RecognitionWire.h"
#include "platform/ocr/worker/RecognitionThreads.h"
#include "platform/system/Modules.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>

namespace {

using namespace kelvara;

std::mutex& outputMutex()
{
    static std::mutex m;
    return m;
}

// A message to the scan; when the scan is gone there is nobody left to work for.
void send(const QByteArray& message)
{
    std::lock_guard lock(outputMutex());
    if (!ocrwire::writeExactly(STDOUT_FILENO, message.constData(), std::size_t(message.size())))
        ::_exit(0);
}

QString argument(int argc, char** argv, const char* name)
{
    const QByteArray prefix = QByteArray("--") + name + '=';
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix.constData(), std::size_t(prefix.size())) == 0)
            return QString::fromLocal8Bit(argv[i] + prefix.size());
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    // The scan that started it may end without a word: the worker goes with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::signal(SIGPIPE, SIG_IGN);

    TextRecognizerSettings settings;
    bool ok = false;
    settings.scale = argument(argc, argv, "scale").toDouble(&ok);
    if (!ok)
        return 2;
    const QString layout = argument(argc, argv, "layout");
    settings.layout = layout == QLatin1String("automatic")     ? PageLayout::automatic
                      : layout == QLatin1String("singleBlock") ? PageLayout::singleBlock
                                                               : PageLayout::sparseText;
    settings.normalizeBackground = argument(argc, argv, "normalize") != QLatin1String("0");
    const int threads = argument(argc, argv, "threads").toInt(&ok);
    if (!ok)
        return 2;
    // The engine's module is the one the scan's process would load, wherever that is.
    const QString modules = argument(argc, argv, "modules");
    if (!modules.isEmpty())
        setModuleFolderForTesting(modules);

    auto engines = RecognitionThreads::create(threads, settings);
    send(ocrwire::encodeReady(engines ? Status(kelvara::ok()) : Status(engines.error())));
    if (!engines)
        return 0;

    for (;;) {
        char head[ocrwire::headerSize];
        if (!ocrwire::readExactly(STDIN_FILENO, head, sizeof head))
            break; // the scan closed the connection
        const auto header = ocrwire::readHeader(head);
        if (!header || header->kind != ocrwire::Kind::job || header->size > ocrwire::largestJob)
            return 1;
        QByteArray body;
        try {
            body.resize(qsizetype(header->size));
        } catch (const std::bad_alloc&) {
            return 1;
        }
        if (!ocrwire::readExactly(STDIN_FILENO, body.data(), std::size_t(body.size())))
            break;
        auto job = ocrwire::decodeJob(body);
        if (!job)
            return 1;
        body = QByteArray();
        const std::uint64_t id = job->id;
        (*engines)->submit(std::move(job->picture), job->first,
                           [id](RecognitionResult result) { send(ocrwire::encodeResult(id, result)); });
    }
    (*engines)->cancel();
    engines->reset();
    return 0;
}
