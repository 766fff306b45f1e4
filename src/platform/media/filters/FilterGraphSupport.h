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

struct GraphDeleter {
    void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};
struct InOutDeleter {
    void operator()(AVFilterInOut* list) const { avfilter_inout_free(&list); }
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
