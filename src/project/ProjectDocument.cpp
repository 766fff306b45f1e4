#include "project/ProjectDocument.h"

#include "project/ProjectSnapshot.h"

#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvara {

namespace {

// The lists written and read element by element; the other keys go through the record's table.
constexpr std::string_view kCursorEventsKey = "cursorEvents";
constexpr std::string_view kKeyPressEventsKey = "keyPressEvents";

// "ProjectSnapshot.cursorEvents": where the record's own decoder would name the list.
QString listPath(std::string_view key)
{
    return QStringLiteral("ProjectSnapshot.") + QString::fromLatin1(key.data(), static_cast<qsizetype>(key.size()));
}

void appendText(QByteArray& out, const Json& json)
{
    // Strings come from QString and are valid UTF-8; replacing guards against anything else.
    const std::string text = json.dump(-1, ' ', false, Json::error_handler_t::replace);
    out.append(text.data(), static_cast<qsizetype>(text.size()));
}

// What a list will take as text, judged from elements spread over it and a little more, so the
// document's text is reserved once and never moved while it grows.
template <typename Event>
std::size_t estimatedText(const std::vector<Event>& events)
{
    constexpr std::size_t kSampled = 256;
    if (events.empty())
        return 2;
    const std::size_t step = std::max<std::size_t>(1, events.size() / kSampled);
    std::size_t sampled = 0;
    std::size_t length = 0;
    for (std::size_t i = 0; i < events.size(); i += step, ++sampled) {
        const Result<Json> encoded = events[i].toJson();
        if (!encoded)
            return 0; // the real encoding reports it
        length += encoded->dump().size() + 1;
    }
    const std::size_t estimate = length * events.size() / sampled;
    return estimate + estimate / 32 + 64;
}

template <typename Event>
Status appendList(QByteArray& out, std::string_view key, const std::vector<Event>& events)
{
    out.append('[');
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Result<Json> encoded = events[i].toJson();
        if (!encoded)
            return listElementProblem(listPath(key), i, encoded.error());
        if (i > 0)
            out.append(',');
        appendText(out, *encoded);
    }
    out.append(']');
    return ok();
}

template <typename Event>
JsonArrayStream streamInto(std::string_view key, std::vector<Event>& events, std::optional<Error>& problem)
{
    return {key, [key, &events, &problem](const Json& element, std::size_t index) -> Status {
                Result<Event> decoded = Event::fromJson(element);
                if (!decoded) {
                    problem = listElementProblem(listPath(key), index, decoded.error());
                    return *problem;
                }
                events.push_back(std::move(decoded).value());
                return ok();
            }};
}

} // namespace

Result<QByteArray> encodeProjectDocument(ProjectSnapshot snapshot)
{
    try {
        const std::vector<CursorEvent> cursorEvents = std::exchange(snapshot.cursorEvents, {});
        std::optional<std::vector<KeyPressEvent>> keyPresses;
        if (snapshot.keyPressEvents)
            keyPresses = std::exchange(*snapshot.keyPressEvents, {});
        // The rest is small; its tree keeps the stored order, with empty lists standing in.
        const Result<Json> rest = snapshot.toJson();
        if (!rest)
            return rest.error();

        QByteArray out;
        out.reserve(static_cast<qsizetype>(estimatedText(cursorEvents) + (keyPresses ? estimatedText(*keyPresses) : 0)
                                           + rest->dump().size()));
        out.append('{');
        bool first = true;
        for (const auto& [key, value] : rest->items()) {
            if (!first)
                out.append(',');
            first = false;
            appendText(out, Json(key));
            out.append(':');
            Status listed = ok();
            if (key == kCursorEventsKey)
                listed = appendList(out, kCursorEventsKey, cursorEvents);
            else if (key == kKeyPressEventsKey && keyPresses)
                listed = appendList(out, kKeyPressEventsKey, *keyPresses);
            else
                appendText(out, value);
            if (!listed)
                return listed.error();
        }
        out.append('}');
        return out;
    } catch (const std::bad_alloc&) {
        return Error(ErrorKind::outOfMemory, QStringLiteral("The project is too large to save with the memory available"));
    }
}

Result<ProjectSnapshot> decodeProjectDocument(const QByteArray& bytes)
{
    try {
        std::vector<CursorEvent> cursorEvents;
        // No sample takes fewer bytes than this as text, so the list never has to grow and move;
        // what the reservation does not use is never touched and costs no memory.
        constexpr qsizetype kShortestSampleText = 60;
        cursorEvents.reserve(static_cast<std::size_t>(bytes.size() / kShortestSampleText));
        std::vector<KeyPressEvent> keyPresses;
        std::optional<Error> listError;
        const JsonArrayStream streams[] = {streamInto(kCursorEventsKey, cursorEvents, listError),
                                           streamInto(kKeyPressEventsKey, keyPresses, listError)};
        Result<Json> json =
            parseJson(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), kProjectDocumentLimits, streams);
        if (!json) {
            if (listError)
                return *listError;
            return Error(json.error().kind, QStringLiteral("project.json: %1").arg(json.error().message));
        }
        Result<ProjectSnapshot> snapshot = ProjectSnapshot::fromJson(*json);
        if (!snapshot)
            return snapshot;
        // The lists were taken as they came; their keys held empty lists in the tree.
        snapshot->cursorEvents = std::move(cursorEvents);
        if (snapshot->keyPressEvents)
            snapshot->keyPressEvents = std::move(keyPresses);
        return snapshot;
    } catch (const std::bad_alloc&) {
        return Error(ErrorKind::outOfMemory, QStringLiteral("project.json is too large to read with the memory available"));
    }
}

} // namespace kelvara
