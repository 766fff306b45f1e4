#pragma once

// Internal to the media library: the filter graphs' shared pieces. Descriptions are checked against an allow-list
// before anything is made, since filters start their work as the parser creates them (movie and
// amovie open files, others load libraries) and a description may come from a document we did
// not write.

#include "core/Result.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

#include <QByteArray>
#include <QString>

#include <memory>
#include <span>
#include <string_view>

namespace kelvara::media {

// libavfilter is opened when the first graph is made, not linked: it pulls in some thirty
// libraries the program does not need to start. Every function the graphs call, once.
#define KELVARA_FILTER_FUNCTIONS(X)                                                                                    \
    X(avfilter_graph_alloc)                                                                                           \
    X(avfilter_graph_free)                                                                                            \
    X(avfilter_graph_config)                                                                                          \
    X(avfilter_graph_create_filter)                                                                                   \
    X(avfilter_graph_parse_ptr)                                                                                       \
    X(avfilter_get_by_name)                                                                                           \
    X(avfilter_inout_alloc)                                                                                           \
    X(avfilter_inout_free)                                                                                            \
    X(av_buffersrc_add_frame_flags)                                                                                   \
    X(av_buffersink_get_frame)                                                                                        \
    X(av_buffersink_get_time_base)

struct FilterFunctions {
#define KELVARA_FILTER_FUNCTION(name) decltype(&::name) name = nullptr;
    KELVARA_FILTER_FUNCTIONS(KELVARA_FILTER_FUNCTION)
#undef KELVARA_FILTER_FUNCTION
};

// Opens libavfilter on the first call; `failed` with the loader's reason when it cannot.
Result<const FilterFunctions*> openFilterFunctions();
// The functions once `openFilterFunctions` has succeeded, as it has before any graph exists.
const FilterFunctions& filters();

struct GraphDeleter {
    void operator()(AVFilterGraph* graph) const { filters().avfilter_graph_free(&graph); }
};
struct InOutDeleter {
    void operator()(AVFilterInOut* list) const { filters().avfilter_inout_free(&list); }
};
using FilterGraphPointer = std::unique_ptr<AVFilterGraph, GraphDeleter>;
using FilterInOut = std::unique_ptr<AVFilterInOut, InOutDeleter>;

struct FilterAllowList {
    std::span<const char* const> names;
    const char* kind; // "audio" or "video", for the messages
};

bool isAllowedFilter(const FilterAllowList& allowed, std::string_view name);
Error refusedFilter(const FilterAllowList& allowed, const QString& description, std::string_view name);
Error invalidFilter(const FilterAllowList& allowed, const QString& description);

// Walks every filter `text` names, following the graph parser's grammar with FFmpeg's own
// tokenizer, and refuses the first one the list does not hold.
Status checkFilterNames(const FilterAllowList& allowed, const QString& description, const QByteArray& text);

// Parses `text` into `graph` between the given ends (either may be a list), then checks every
// filter the parser made against the list too, in case it ever reads a description differently.
Status parseAllowedGraph(const FilterAllowList& allowed, AVFilterGraph* graph, const QString& description,
                         const QByteArray& text, FilterInOut inputs, FilterInOut outputs);

} // namespace kelvara::media
