#include "ui/inspector/MediaPanel.h"

#include "editor/EditorState.h"
#include "editor/MediaFileCheck.h"
#include "editor/MediaLibraryItem.h"
#include "platform/system/Workspace.h"
#include "ui/common/Card.h"
#include "ui/common/Icons.h"
#include "ui/common/Palette.h"
#include "ui/common/PanelControls.h"
#include "ui/common/PropertyBinding.h"
#include "ui/common/Rows.h"
#include "ui/common/WindowHelpers.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace kelvara {

namespace {

constexpr int kTileHeight = 54;
constexpr int kColumnWidth = 96;

QString kindSymbol(MediaLibraryKind kind)
{
    switch (kind) {
    case MediaLibraryKind::image:
        return QStringLiteral("photo");
    case MediaLibraryKind::video:
        return QStringLiteral("film");
    case MediaLibraryKind::audio:
        break;
    }
    return QStringLiteral("waveform");
}

// One library item: the thumbnail tile with its badges, and the caption under it.
class MediaCell : public QWidget {
public:
    MediaCell(std::shared_ptr<MediaLibraryItem> item, std::weak_ptr<EditorState> state, QWidget* parent)
        : QWidget(parent), m_item(std::move(item)), m_state(std::move(state))
    {
        setObjectName(QStringLiteral("mediaCell"));
        setMinimumWidth(kColumnWidth);
        setFixedHeight(kTileHeight + 4 + 14);
        setCursor(Qt::PointingHandCursor);
        setToolTip(m_item->name());
        // The loads finish on the main thread and repaint the tile in place.
        observeWhileAlive(m_item->thumbnail, this, [this] { update(); });
        observeWhileAlive(m_item->duration, this, [this] { update(); });
        observeWhileAlive(m_item->name, this, [this] { update(); });
    }
    const std::shared_ptr<MediaLibraryItem>& item() const { return m_item; }

    void addToTimeline()
    {
        if (auto model = m_state.lock())
            model->addMediaLibraryItemToTimeline(*m_item, std::nullopt, 0);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF tile(0, 0, width(), kTileHeight);
        QPainterPath shape;
        shape.addRoundedRect(tile, 6, 6);
        p.fillPath(shape, palette::white(0.05));
        const auto& thumbnail = m_item->thumbnail();
        if (thumbnail && !thumbnail->isNull()) {
            p.save();
            p.setClipPath(shape);
            const QSizeF filled = QSizeF(thumbnail->size()).scaled(tile.size(), Qt::KeepAspectRatioByExpanding);
            p.drawImage(QRectF(tile.center().x() - filled.width() / 2, tile.center().y() - filled.height() / 2, filled.width(),
                               filled.height()),
                        *thumbnail);
            p.restore();
        } else {
            paintSymbol(p, tile, kindSymbol(m_item->kind()), 20, palette::white(0.35));
        }
        p.setPen(QPen(palette::white(0.08), 0.5));
        p.drawRoundedRect(tile.adjusted(0.25, 0.25, -0.25, -0.25), 6, 6);

        // Kind badge, top left.
        const QRectF kindBadge(3, 3, 14, 14);
        p.setPen(Qt::NoPen);
        p.setBrush(palette::black(0.55));
        p.drawRoundedRect(kindBadge, 3, 3);
        paintSymbol(p, kindBadge, kindSymbol(m_item->kind()), 8, palette::white(0.85));

        const QString duration = m_item->kind() == MediaLibraryKind::image ? QString() : mediaDurationText(m_item->duration());
        if (!duration.isEmpty()) {
            p.setFont(uiFont(8, QFont::DemiBold, true));
            const QFontMetricsF metrics(p.font());
            const QSizeF badge(metrics.horizontalAdvance(duration) + 8, metrics.height() + 2);
            const QRectF box(tile.right() - 3 - badge.width(), tile.bottom() - 3 - badge.height(), badge.width(), badge.height());
            p.setBrush(palette::black(0.55));
            p.drawRoundedRect(box, 3, 3);
            p.setPen(palette::white(0.9));
            p.drawText(box, Qt::AlignCenter, duration);
        }

        p.setFont(uiFont(10, QFont::Medium));
        p.setPen(palette::white(0.7));
        const QRectF caption(0, kTileHeight + 4, width(), height() - kTileHeight - 4);
        p.drawText(caption, Qt::AlignLeft | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(m_item->name(), Qt::ElideMiddle, width()));
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            m_pressAt = event->position().toPoint();
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!m_pressAt || !(event->buttons() & Qt::LeftButton))
            return;
        if ((event->position().toPoint() - *m_pressAt).manhattanLength() < QApplication::startDragDistance())
            return;
        m_pressAt.reset();
        // The drag carries the file, for the timeline or any other application.
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls({m_item->url()});
        drag->setMimeData(data);
        if (const auto& thumbnail = m_item->thumbnail(); thumbnail && !thumbnail->isNull())
            drag->setPixmap(QPixmap::fromImage(thumbnail->scaledToHeight(36, Qt::SmoothTransformation)));
        drag->exec(Qt::CopyAction);
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        const bool click = m_pressAt && event->button() == Qt::LeftButton
                           && QRect(0, 0, width(), kTileHeight).contains(event->position().toPoint());
        m_pressAt.reset();
        if (click)
            addToTimeline();
    }

    void contextMenuEvent(QContextMenuEvent* event) override
    {
        QMenu menu(this);
        menu.addAction(tr("Add to Timeline at Playhead"), this, [this] { addToTimeline(); });
        const QString path = m_item->url().toLocalFile();
        menu.addAction(tr("Show in Files"), this, [path] { revealInFileManager(path); });
        menu.addSeparator();
        const QUuid id = m_item->id;
        std::weak_ptr<EditorState> weak = m_state;
        menu.addAction(tr("Remove from Library"), this, [weak, id] {
            // Later: the menu runs inside this cell, which the removal takes away.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [weak, id] {
                if (auto model = weak.lock())
                    model->removeMediaLibraryItem(id);
            }, Qt::QueuedConnection);
        });
        menu.exec(event->globalPos());
    }

private:
    std::shared_ptr<MediaLibraryItem> m_item;
    std::weak_ptr<EditorState> m_state;
    std::optional<QPoint> m_pressAt;
};

} // namespace

QString mediaDurationText(double seconds)
{
    if (!(seconds > 0) || !std::isfinite(seconds))
        return {};
    const long long total = std::llround(std::min(seconds, 1e15));
    return QString::asprintf("%lld:%02lld", total / 60, total % 60);
}

MediaPanel::MediaPanel(const std::shared_ptr<EditorState>& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_emptyCard(new Card(this)), m_grid(new QWidget(this)),
      m_gridLayout(new QGridLayout(m_grid))
{
    setAcceptDrops(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new Card(this);
    header->contentLayout()->setSpacing(10);
    header->contentLayout()->addWidget(makeSectionHeader(tr("Media Library"), header));
    auto* import = new PanelButton(QStringLiteral("plus.circle.fill"), tr("Import Media"), false, header);
    import->setObjectName(QStringLiteral("importMedia"));
    connect(import, &QAbstractButton::clicked, this, &MediaPanel::chooseFiles);
    header->contentLayout()->addWidget(import);
    header->contentLayout()->addWidget(makeNote(
        tr("Add audio, video, or image clips, then drag them onto the timeline. Click a thumbnail to insert it at the playhead."), 9,
        0.3, header));
    column->addWidget(header);

    m_emptyCard->setObjectName(QStringLiteral("mediaDropZone"));
    auto* empty = m_emptyCard->contentLayout();
    empty->setSpacing(6);
    empty->setContentsMargins(10, 16, 10, 16);
    auto* tray = new QLabel(m_emptyCard);
    tray->setAlignment(Qt::AlignCenter);
    tray->setPixmap(symbolPixmap(QStringLiteral("tray"), QSize(18, 18), palette::white(0.25), devicePixelRatioF()));
    empty->addWidget(tray);
    auto* nothing = new QLabel(tr("No media yet"), m_emptyCard);
    nothing->setAlignment(Qt::AlignCenter);
    nothing->setFont(uiFont(11, QFont::Medium));
    setLabelColour(nothing, palette::white(0.4));
    empty->addWidget(nothing);
    auto* hint = makeNote(tr("Drop files here or click Import."), 9, 0.28, m_emptyCard);
    hint->setAlignment(Qt::AlignCenter);
    empty->addWidget(hint);
    column->addWidget(m_emptyCard);

    m_grid->setObjectName(QStringLiteral("mediaGrid"));
    m_gridLayout->setContentsMargins(4, 6, 4, 0);
    m_gridLayout->setSpacing(8);
    column->addWidget(m_grid);

    observeWhileAlive(state->mediaLibrary, this, [this] { rebuildGrid(); });
    rebuildGrid();
}

void MediaPanel::rebuildGrid()
{
    auto state = m_state.lock();
    const auto library = state ? state->mediaLibrary() : std::vector<std::shared_ptr<MediaLibraryItem>>{};
    // Cells of items still in the library stay; the grid is laid out again in library order.
    std::vector<MediaCell*> kept;
    for (auto* cell : m_grid->findChildren<MediaCell*>(QString(), Qt::FindDirectChildrenOnly)) {
        m_gridLayout->removeWidget(cell);
        const bool stays = std::any_of(library.begin(), library.end(), [cell](const auto& item) { return item == cell->item(); });
        if (stays) {
            kept.push_back(cell);
        } else {
            cell->hide();
            cell->setParent(nullptr);
            cell->deleteLater();
        }
    }
    const int columns = std::max(1, (std::max(width(), 259) - 8 + 8) / (kColumnWidth + 8));
    int index = 0;
    for (const auto& item : library) {
        auto found = std::find_if(kept.begin(), kept.end(), [&item](MediaCell* cell) { return cell->item() == item; });
        MediaCell* cell = found != kept.end() ? *found : new MediaCell(item, m_state, m_grid);
        m_gridLayout->addWidget(cell, index / columns, index % columns);
        cell->show();
        ++index;
    }
    m_emptyCard->setVisible(library.empty());
    m_grid->setVisible(!library.empty());
}

void MediaPanel::importFiles(std::vector<QUrl> urls, std::function<void()> done)
{
    QPointer<MediaPanel> self(this);
    std::weak_ptr<EditorState> weak = m_state;
    checkMediaFilesInBackground(std::move(urls), [self, weak, done = std::move(done)](const MediaFileChecks& checks) {
        if (auto model = weak.lock(); model && !model->isTornDown()) {
            std::vector<QUrl> passed;
            for (const CheckedMediaFile& file : checks.accepted)
                passed.push_back(file.url);
            model->importMediaFiles(passed);
        }
        if (self)
            showFileRefusals(self, checks.refusalMessage());
        if (done)
            done();
    });
}

void MediaPanel::chooseFiles()
{
    auto* dialog = new QFileDialog(window(), tr("Import Media"));
    dialog->setObjectName(QStringLiteral("importMediaDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setNameFilter(tr("Media (*.mov *.mp4 *.m4v *.mkv *.webm *.avi *.png *.jpg *.jpeg *.gif *.bmp *.tif *.tiff *.webp "
                             "*.heic *.heif *.wav *.mp3 *.m4a *.aac *.flac *.ogg *.aif *.aiff *.caf)"));
    QPointer<MediaPanel> self(this);
    // Qt's own dialog reports its choice only as files (a desktop's dialog as URLs too): the
    // accepted dialog's selection serves both.
    connect(dialog, &QDialog::accepted, this, [self, dialog] {
        const QList<QUrl> urls = dialog->selectedUrls();
        if (self)
            self->importFiles(std::vector<QUrl>(urls.begin(), urls.end()));
    });
    dialog->open();
}

void MediaPanel::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void MediaPanel::dropEvent(QDropEvent* event)
{
    std::vector<QUrl> urls;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            urls.push_back(url);
    if (urls.empty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    importFiles(std::move(urls));
}

} // namespace kelvara
