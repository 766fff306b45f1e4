#include "platform/media/filters/FilterGraphSupport.h"

#include "platform/media/engine/MediaSupport.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>
#include <memory>

namespace kelvara::media {

namespace {

struct TokenDeleter {
    void operator()(char* token) const { av_free(token); }
};
using Token = std::unique_ptr<char, TokenDeleter>;

constexpr const char* kWhitespace = " \n\t\r";

// Skips a run of "[label]" link names the way the graph parser reads them; false when one is broken.
bool skipLinkNames(const char*& at)
{
    while (*at == '[') {
        ++at;
        Token label(av_get_token(&at, "]"));
        if (!label || !*label || *at != ']')
            return false;
        ++at;
        at += std::strspn(at, kWhitespace);
    }
    return true;
}

} // namespace

bool isAllowedFilter(const FilterAllowList& allowed, std::string_view name)
{
    return std::find(allowed.names.begin(), allowed.names.end(), name) != allowed.names.end();
}

Error refusedFilter(const FilterAllowList& allowed, const QString& description, std::string_view name)
{
    return Error(ErrorKind::unsupported, QStringLiteral("The %1 filter “%2” uses “%3”, which is not allowed.")
                                             .arg(QString::fromLatin1(allowed.kind), description,
                                                  QString::fromUtf8(name.data(), qsizetype(name.size()))));
}

Error invalidFilter(const FilterAllowList& allowed, const QString& description)
{
    return Error(ErrorKind::invalidArgument,
                 QStringLiteral("The %1 filter “%2” is not valid.").arg(QString::fromLatin1(allowed.kind), description));
}

Status checkFilterNames(const FilterAllowList& allowed, const QString& description, const QByteArray& text)
{
    const char* at = text.constData();
    for (;;) {
        at += std::strspn(at, kWhitespace);
        if (!skipLinkNames(at))
            return invalidFilter(allowed, description);
        Token name(av_get_token(&at, "=,;["));
        if (!name)
            return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
        // "name@instance" names an instance of the filter "name".
        const std::string_view filter(name.get(), std::strcspn(name.get(), "@"));
        if (filter.empty())
            return invalidFilter(allowed, description);
        if (!isAllowedFilter(allowed, filter))
            return refusedFilter(allowed, description, filter);
        if (*at == '=') {
            ++at;
            Token arguments(av_get_token(&at, "[],;"));
        }
        if (!skipLinkNames(at))
            return invalidFilter(allowed, description);
        at += std::strspn(at, kWhitespace);
        const char separator = *at;
        if (separator != ',' && separator != ';')
            return ok();
        ++at;
    }
}

Status parseAllowedGraph(const FilterAllowList& allowed, AVFilterGraph* graph, const QString& description,
                         const QByteArray& text, FilterInOut inputs, FilterInOut outputs)
{
    if (auto named = checkFilterNames(allowed, description, text); !named)
        return named;
    AVFilterInOut* rawInputs = inputs.release();
    AVFilterInOut* rawOutputs = outputs.release();
    const int rc = avfilter_graph_parse_ptr(graph, text.constData(), &rawInputs, &rawOutputs, nullptr);
    avfilter_inout_free(&rawInputs);
    avfilter_inout_free(&rawOutputs);
    if (rc < 0)
        return Error(ErrorKind::invalidArgument, QStringLiteral("The %1 filter “%2” is not valid: %3")
                                                     .arg(QString::fromLatin1(allowed.kind), description, errorText(rc)));
    for (unsigned i = 0; i < graph->nb_filters; ++i) {
        const char* made = graph->filters[i]->filter->name;
        if (!isAllowedFilter(allowed, made))
            return refusedFilter(allowed, description, made);
    }
    return ok();
}

} // namespace kelvara::media
