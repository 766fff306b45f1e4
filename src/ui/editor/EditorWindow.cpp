#include "ui/editor/EditorWindow.h"

#include "core/Numbers.h"
#include "editor/EditorState.h"
#include "ui/common/Palette.h"
#include "ui/common/PropertyBinding.h"
#include "ui/common/Rows.h"
#include "ui/common/WindowHelpers.h"
#include "ui/editor/EditorExport.h"
#include "ui/editor/EditorToolbar.h"
#include "ui/inspector/CanvasPanels.h"
#include "ui/inspector/ContentPanels.h"
#include "ui/inspector/SidebarView.h"
#include "ui/preview/PreviewView.h"
#include "ui/timeline/TimelineStyle.h"
#include "ui/timeline/TimelineView.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace kelvara {

namespace {

// A filled strip of one colour: the rules between the areas and the areas' stand-ins.
class Fill : public QWidget {
public:
    Fill(QColor colour, QWidget* parent) : QWidget(parent), m_colour(std::move(colour)) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), m_colour);
    }

private:
    QColor m_colour;
};

QWidget* horizontalRule(QWidget* parent)
{
    auto* rule = new Fill(palette::horizontalRule(), parent);
    rule->setFixedHeight(metrics::ruleThickness);
    return rule;
}

} // namespace

QSize editorWindowSize(const QRect& available)
{
    return defaultWindowSize(available, metrics::largestDefaultEditorSize, metrics::minimumEditorSize);
}

QString editorFrameText(const QRect& frame)
{
    return qFormat("{} {} {} {}", frame.x(), frame.y(), frame.width(), frame.height());
}

std::optional<QRect> restoredEditorFrame(const QString& text, const QRect& available, QSize minimum)
{
    const QStringList parts = text.split(QLatin1Char(' '));
    if (parts.size() != 4)
        return std::nullopt;
    int values[4] = {};
    for (int i = 0; i < 4; ++i) {
        const auto value = parseInteger(parts[i]);
        if (!value || *value < -100'000 || *value > 100'000)
            return std::nullopt;
        values[i] = int(*value);
    }
    const QRect frame(values[0], values[1], values[2], values[3]);
    if (frame.width() < minimum.width() || frame.height() < minimum.height() || !frame.intersects(available))
        return std::nullopt;
    return frame;
}

std::vector<QFont> EditorWindow::openingFonts()
{
    namespace style = timeline::style;
    // The panels' and the timeline header's first, which the window's layout measures; then those
    // only its first paint draws in.
    return {QFont(),
            uiFont(11, QFont::Medium),
            uiFont(11, QFont::Medium, true),
            uiFont(10, QFont::DemiBold),
            uiFont(11, QFont::DemiBold),
            uiFont(12, QFont::Medium),
            uiFont(13, QFont::DemiBold),
            uiFont(10, QFont::Medium),
            uiFont(9, QFont::DemiBold),
            style::font(8, QFont::Medium),
            style::font(9, QFont::Bold, true),
            style::font(9, QFont::Medium, true),
            style::font(10, QFont::DemiBold, true),
            style::font(10, QFont::Medium),
            style::font(10),
            style::font(11, QFont::Medium, true),
            style::font(11, QFont::Normal, true),
            style::font(7, QFont::Medium),
            style::font(7, QFont::Medium, true),
            style::font(8, QFont::Bold, true),
            style::font(9, QFont::DemiBold)};
}

EditorWindow::EditorWindow(EditorPlayback playback, QWidget* parent)
    : QWidget(parent, Qt::Window), m_playback(std::move(playback)), m_toolbar(new EditorToolbar(m_playback.state, this)),
      m_sidebar(new SidebarView(m_playback.state, this)), m_preview(new PreviewView(
          m_playback.state,
          [](const EditorState& state) -> std::optional<ExportInputs> {
              return makeEditorExportJob(state, AppSettings::shared(), std::nullopt);
          },
          this)),
      m_timeline(new Fill(palette::white(0.02), this))
{
    setObjectName(QStringLiteral("KelvaraEditor"));
    setMinimumSize(metrics::minimumEditorSize);
    setAttribute(Qt::WA_OpaquePaintEvent);

    m_preview->setObjectName(QStringLiteral("previewArea"));
    m_preview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_timeline->setObjectName(QStringLiteral("timelineArea"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_toolbar);
    column->addWidget(horizontalRule(this));
    auto* middle = new QHBoxLayout;
    middle->setSpacing(0);
    middle->addWidget(m_preview, 1);
    auto* divider = new Fill(palette::verticalRule(), this);
    divider->setFixedWidth(metrics::ruleThickness);
    middle->addWidget(divider);
    middle->addWidget(m_sidebar);
    column->addLayout(middle, 1);
    column->addWidget(horizontalRule(this));
    column->addWidget(m_timeline);
    auto* timelineColumn = new QVBoxLayout(m_timeline);
    timelineColumn->setContentsMargins(0, 0, 0, 0);
    m_timelineView = new timeline::TimelineView(m_playback.state, timeline::TimelineView::playbackOf(m_playback.preview), m_timeline);
    timelineColumn->addWidget(m_timelineView);
    // The timeline is as tall as its visible tracks ask; the preview takes the rest.
    m_timeline->setFixedHeight(m_timelineView->idealHeight());
    connect(m_timelineView, &timeline::TimelineView::idealHeightChanged, m_timeline, [timeline = m_timeline](int height) { timeline->setFixedHeight(height); });

    installCanvasPanels(*m_sidebar, m_playback.state);
    installContentPanels(*m_sidebar, m_playback);
    setWindowTitle(projectDisplayName(*m_playback.state));
    // A rename shows in the title at once.
    for (auto* address : {&m_playback.state->projectFolder, &m_playback.state->recordingURL})
        observeWhileAlive(*address, this, [this] { setWindowTitle(projectDisplayName(*m_playback.state)); });
    m_toolbar->pausePlayback = [weakPreview = std::weak_ptr<PreviewPlayback>(m_playback.preview), weakState = std::weak_ptr<EditorState>(m_playback.state)] {
        auto state = weakState.lock();
        if (auto preview = weakPreview.lock(); preview && state && state->isPlaying())
            preview->togglePlayback();
    };
    makeActions();
}

EditorWindow::~EditorWindow() = default;

void EditorWindow::makeActions()
{
    std::weak_ptr<EditorState> weakState = m_playback.state;
    std::weak_ptr<PreviewPlayback> weakPreview = m_playback.preview;
    EditorTransport transport;
    transport.seek = [weakPreview](double time) {
        if (auto preview = weakPreview.lock())
            preview->seek(time);
    };
    transport.togglePlayback = [weakPreview] {
        if (auto preview = weakPreview.lock())
            preview->togglePlayback();
    };
    const QPointer<EditorWindow> self(this);
    transport.rangeDragged = [self] { return self && self->m_timelineView && self->m_timelineView->hasDraggedRange(); };
    transport.cutDraggedRange = [self] {
        if (self && self->m_timelineView)
            self->m_timelineView->cutDraggedRange();
    };
    transport.clearDraggedRange = [self] {
        if (self && self->m_timelineView)
            self->m_timelineView->clearDraggedRange();
    };
    for (const auto& shortcut : editorShortcuts()) {
        auto* action = new QAction(editorCommandTitle(shortcut.command), this);
        action->setShortcuts(shortcut.keys);
        action->setShortcutContext(Qt::WindowShortcut);
        const EditorCommand command = shortcut.command;
        connect(action, &QAction::triggered, this, [weakState, transport, command] {
            if (auto state = weakState.lock(); state && !state->isTornDown())
                runEditorCommand(*state, transport, command);
        });
        addAction(action);
        m_actions[command] = action;
    }
}

QAction* EditorWindow::action(EditorCommand command) const
{
    const auto it = m_actions.find(command);
    return it == m_actions.end() ? nullptr : it->second;
}

void EditorWindow::closeNow()
{
    m_closingNow = true;
    close();
}

void EditorWindow::closeEvent(QCloseEvent* event)
{
    if (m_closingNow || !closeRequested || closeRequested()) {
        event->accept();
        return;
    }
    event->ignore();
}

void EditorWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette::editorBackground());
}

EmptyEditorWindow::EmptyEditorWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("KelvaraEditor"));
    setWindowTitle(tr("Kelvara"));
    setMinimumSize(metrics::minimumEditorSize);
    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    auto* title = new QLabel(tr("No recording is open"), this);
    title->setFont(uiFont(20, QFont::DemiBold));
    title->setAlignment(Qt::AlignCenter);
    QPalette titlePalette = title->palette();
    titlePalette.setColor(QPalette::WindowText, palette::titleText());
    title->setPalette(titlePalette);
    auto* hint = new QLabel(tr("To edit a recording, open its project folder or a movie file: choose Kelvara in "
                               "Files with \"Open With\", or run\n\nkelvara PATH\n\nwith the path of the folder or movie."),
                            this);
    hint->setFont(uiFont(13));
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    QPalette hintPalette = hint->palette();
    hintPalette.setColor(QPalette::WindowText, palette::labelText());
    hint->setPalette(hintPalette);
    hint->setFixedWidth(520);
    hint->setMinimumHeight(hint->heightForWidth(520));
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    column->addWidget(hint, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

void EmptyEditorWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette::editorBackground());
}

} // namespace kelvara
