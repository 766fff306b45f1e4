#include "ui/editor/EditorToolbar.h"

#include "editor/EditorState.h"
#include "model/AppSettings.h"
#include "platform/system/Workspace.h"
#include "project/ProjectFolder.h"
#include "ui/common/Icons.h"
#include "ui/common/Palette.h"
#include "ui/common/PropertyBinding.h"
#include "ui/common/Rows.h"
#include "ui/editor/EditorActions.h"
#include "ui/editor/EditorShortcuts.h"
#include "ui/editor/ProjectRename.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace kelvara {

namespace {

QString baseNameOf(const QUrl& url)
{
    // The last component without its last extension: "Demo.kelvara" → "Demo", "a.b.mov" → "a.b".
    return QFileInfo(url.toLocalFile()).completeBaseName();
}

} // namespace

QString projectDisplayName(const EditorState& state)
{
    if (const auto& folder = state.projectFolder(); folder && !folder->isEmpty())
        return baseNameOf(*folder);
    if (const auto& recording = state.recordingURL(); recording && !recording->isEmpty())
        return baseNameOf(*recording);
    return QCoreApplication::translate("EditorToolbar", "Untitled");
}

QString openProjectsFolder(const QString& setting, const std::function<bool(const QUrl&)>& open)
{
    const QString folder = resolvedProjectsDirectory(setting);
    QDir().mkpath(folder);
    const QUrl url = QUrl::fromLocalFile(folder);
    if (open)
        open(url);
    else
        openWithDefaultApplication(url);
    return folder;
}

ToolbarIconButton::ToolbarIconButton(const QString& symbol, int symbolSize, const QString& tooltip, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_symbolSize(symbolSize), m_animation(new QVariantAnimation(this))
{
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(metrics::toolbarButtonSide, metrics::toolbarButtonSide);
    m_animation->setDuration(150);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_hover = v.toDouble();
        update();
    });
}

QSize ToolbarIconButton::sizeHint() const { return {metrics::toolbarButtonSide, metrics::toolbarButtonSide}; }

void ToolbarIconButton::animateHover(double to)
{
    m_animation->stop();
    m_animation->setStartValue(m_hover);
    m_animation->setEndValue(to);
    m_animation->start();
}

void ToolbarIconButton::enterEvent(QEnterEvent* event)
{
    animateHover(1);
    QAbstractButton::enterEvent(event);
}

void ToolbarIconButton::leaveEvent(QEvent* event)
{
    animateHover(0);
    QAbstractButton::leaveEvent(event);
}

void ToolbarIconButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_hover > 0) {
        QPainterPath background;
        background.addRoundedRect(QRectF(rect()), 6, 6);
        p.fillPath(background, palette::white(0.08 * m_hover));
    }
    paintSymbol(p, rect(), m_symbol, m_symbolSize + 2, palette::white(0.45 + (0.8 - 0.45) * m_hover));
}

HistoryButton::HistoryButton(const QString& symbol, const QString& tooltip, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol)
{
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(metrics::toolbarButtonSide, metrics::toolbarButtonSide);
}

QSize HistoryButton::sizeHint() const { return {metrics::toolbarButtonSide, metrics::toolbarButtonSide}; }

QColor HistoryButton::symbolColour() const { return palette::white(isEnabled() ? 0.55 : 0.2); }

void HistoryButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintSymbol(p, rect(), m_symbol, 14, symbolColour());
}

ProjectNameCapsule::ProjectNameCapsule(QWidget* parent) : QWidget(parent), m_field(new QLineEdit(this))
{
    setFont(uiFont(12, QFont::Medium));
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setToolTip(tr("Click to Rename"));
    m_field->setFrame(false);
    m_field->setPlaceholderText(tr("Name"));
    m_field->setFont(uiFont(12, QFont::Medium));
    QPalette fieldPalette = m_field->palette();
    fieldPalette.setColor(QPalette::Base, Qt::transparent);
    fieldPalette.setColor(QPalette::Text, palette::white(0.9));
    m_field->setPalette(fieldPalette);
    m_field->hide();
    connect(m_field, &QLineEdit::returnPressed, this, [this] {
        m_editing = false;
        m_field->hide();
        updateGeometry();
        update();
        emit committed(m_field->text());
    });
}

void ProjectNameCapsule::beginEditing()
{
    if (m_editing)
        return;
    m_editing = true;
    m_field->setText(m_name);
    m_field->show();
    m_field->setFocus();
    m_field->selectAll();
    updateGeometry();
    resizeEvent(nullptr);
    update();
}

void ProjectNameCapsule::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        beginEditing();
    QWidget::mousePressEvent(event);
}

void ProjectNameCapsule::resizeEvent(QResizeEvent*)
{
    m_field->setGeometry(12 + 6 + 5, 0, std::max(0, width() - (12 + 6 + 5) - 12), height());
}

void ProjectNameCapsule::setName(const QString& name)
{
    m_name = name;
    setAccessibleName(name);
    updateGeometry();
    update();
}

QSize ProjectNameCapsule::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Dot, gap and text inside 12 px of padding either side; long names are cut at 320 px, the
    // field is 100 to 200 px wide.
    const int text = m_editing ? std::clamp(metrics.horizontalAdvance(m_field->text()) + 8, 100, 200)
                               : std::min(metrics.horizontalAdvance(m_name), 320);
    return {12 + 6 + 5 + text + 12, metrics.height() + 10};
}

void ProjectNameCapsule::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    p.setPen(Qt::NoPen);
    p.setBrush(palette::white(m_editing ? 0.1 : 0.06));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setBrush(palette::projectDot());
    p.drawEllipse(QRectF(12, r.center().y() - 3, 6, 6));
    if (m_editing)
        return;
    p.setPen(palette::white(0.7));
    const QRectF textRect(12 + 6 + 5, 0, r.width() - (12 + 6 + 5) - 12, r.height());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(font()).elidedText(m_name, Qt::ElideRight, static_cast<int>(textRect.width())));
}

EditorToolbar::EditorToolbar(const std::shared_ptr<EditorState>& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_centre(new QWidget(this)),
      m_undo(new HistoryButton(QStringLiteral("arrow.uturn.backward"), tr("Undo (%1)").arg(shortcutText(EditorCommand::undo)), m_centre)),
      m_redo(new HistoryButton(QStringLiteral("arrow.uturn.forward"), tr("Redo (%1)").arg(shortcutText(EditorCommand::redo)), m_centre)),
      m_addZoom(new HistoryButton(QStringLiteral("plus.viewfinder"),
                                  tr("Add Zoom at Playhead (%1)").arg(shortcutText(EditorCommand::addZoomAtPlayhead)), m_centre)),
      m_capsule(new ProjectNameCapsule(m_centre)),
      m_folder(new ToolbarIconButton(QStringLiteral("folder"), 12, tr("Open Projects Folder"), m_centre)),
      m_actions(new EditorActionsGroup(state, this))
{
    setFixedHeight(metrics::toolbarHeight);
    auto* centre = new QHBoxLayout(m_centre);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->setSpacing(6);
    auto* history = new QHBoxLayout;
    history->setSpacing(1);
    history->addWidget(m_undo);
    history->addWidget(m_redo);
    history->addWidget(m_addZoom);
    centre->addLayout(history);
    centre->addWidget(m_capsule);
    centre->addWidget(m_folder);

    connect(m_undo, &QAbstractButton::clicked, this, [this] {
        if (auto model = m_state.lock())
            model->undo();
    });
    connect(m_redo, &QAbstractButton::clicked, this, [this] {
        if (auto model = m_state.lock())
            model->redo();
    });
    connect(m_addZoom, &QAbstractButton::clicked, this, [this] {
        if (auto model = m_state.lock())
            model->addZoomRegionAtPlayhead();
    });
    connect(m_folder, &QAbstractButton::clicked, this, [] { openProjectsFolder(AppSettings::shared().projectDirectory()); });

    connect(m_capsule, &ProjectNameCapsule::committed, this, &EditorToolbar::commitRename);
    connect(m_capsule->field(), &QLineEdit::textChanged, this, [this] { placeCentreGroup(); });

    observeWhileAlive(state->undoHistoryRevision, this, [this] { refresh(); });
    observeWhileAlive(state->projectFolder, this, [this] { refresh(); });
    observeWhileAlive(state->recordingURL, this, [this] { refresh(); });
    refresh();
}

void EditorToolbar::refresh()
{
    auto model = m_state.lock();
    if (!model)
        return;
    m_undo->setEnabled(!model->undoStack().empty());
    m_redo->setEnabled(!model->redoStack().empty());
    m_undo->update();
    m_redo->update();
    m_capsule->setName(projectDisplayName(*model));
    placeCentreGroup();
}

void EditorToolbar::placeCentreGroup()
{
    m_centre->adjustSize();
    const QSize size = m_centre->sizeHint();
    m_centre->setGeometry((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
}

void EditorToolbar::placeTrailingGroup()
{
    m_actions->adjustSize();
    const QSize size = m_actions->sizeHint();
    // 16 px of room before the bar's trailing edge.
    m_actions->setGeometry(width() - 16 - size.width(), (height() - size.height()) / 2, size.width(), size.height());
}

void EditorToolbar::commitRename(const QString& typed)
{
    auto model = m_state.lock();
    if (!model)
        return;
    const RenameResult result = renameOpenProject(*model, typed, pausePlayback);
    if (result.problem) {
        const auto& prompts = m_actions->prompts();
        if (prompts.problem)
            prompts.problem(window(), result.problem->text, result.problem->informativeText);
        return;
    }
    if (result.project)
        emit projectRenamed(*result.project);
    if (result.moviePath)
        emit movieRenamed(*result.moviePath);
}

void EditorToolbar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeCentreGroup();
    placeTrailingGroup();
}

void EditorToolbar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette::editorBackground());
}

} // namespace kelvara
