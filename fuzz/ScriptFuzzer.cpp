// Any bytes as an imported teleprompter script: read through the import (UTF-8, or UTF-16/32 with a
// mark; bounded), then cut into segments, counted and paged. Small scripts are also cut the plain
// way, each marker searched from each point on, and both must agree; the segments must cover the
// script exactly.

#include "platform/system/TemporaryFolder.h"
#include "platform/system/UserDefaults.h"
#include "teleprompter/Script.h"
#include "teleprompter/TeleprompterState.h"

#include <QCoreApplication>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace kelvara;

namespace {

std::vector<ScriptSegment> segmentsMarkerByMarker(const QString& script)
{
    std::vector<ScriptSegment> segments;
    qsizetype from = 0;
    while (from < script.size()) {
        qsizetype earliest = -1;
        CueMarker found = CueMarker::pause;
        for (const CueMarker marker : allCases<CueMarker>()) {
            const qsizetype at = script.indexOf(toRawString(marker), from, Qt::CaseInsensitive);
            if (at >= 0 && (earliest < 0 || at < earliest)) {
                earliest = at;
                found = marker;
            }
        }
        if (earliest < 0) {
            segments.push_back(ScriptSegment::text(script.mid(from)));
            break;
        }
        if (earliest > from)
            segments.push_back(ScriptSegment::text(script.mid(from, earliest - from)));
        segments.push_back(ScriptSegment::cue(found));
        from = earliest + toRawString(found).size();
    }
    return segments;
}

void fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

struct Harness {
    int scriptFile = -1;  // in memory, imported through its /proc path
    UserDefaults* defaults = nullptr;
    TeleprompterState* state = nullptr;
};

Harness& harness()
{
    static Harness h;
    return h;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    new QCoreApplication(*argc, *argv);  // lives for the whole run
    auto folder = privateTemporaryDirectory();
    if (!folder)
        fail("no private temporary folder");
    Harness& h = harness();
    // Never written: the state saves on a timer, and no event loop runs.
    h.defaults = new UserDefaults(*folder + QStringLiteral("/fuzz-script-defaults-%1.json").arg(::getpid()));
    h.state = new TeleprompterState(*h.defaults);
    h.scriptFile = ::memfd_create("script", MFD_CLOEXEC);
    if (h.scriptFile < 0)
        fail("no memory file");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Harness& h = harness();
    if (::ftruncate(h.scriptFile, 0) != 0 || ::pwrite(h.scriptFile, data, size, 0) != ssize_t(size))
        fail("the script cannot be written");
    const QString path = QStringLiteral("/proc/self/fd/%1").arg(h.scriptFile);
    const QString before = h.state->scriptText();
    if (!h.state->importScript(path)) {
        if (h.state->scriptText() != before)
            fail("a refused import changed the script");
        return 0;
    }
    const QString script = h.state->scriptText();
    const auto& segments = h.state->segments();
    qsizetype covered = 0;
    for (const ScriptSegment& segment : segments) {
        if (segment.isText() && segment.textValue().isEmpty())
            fail("an empty text segment");
        covered += segment.isText() ? segment.textValue().size() : toRawString(segment.cueValue()).size();
    }
    if (covered != script.size())
        fail("the segments do not cover the script");
    if (script.size() <= 4096 && segments != segmentsMarkerByMarker(script))
        fail("the segments differ from a marker-by-marker search");
    (void)h.state->wordCount();
    (void)h.state->pages();
    (void)h.state->contentHeight();
    (void)h.state->readingTimeText();
    return 0;
}
