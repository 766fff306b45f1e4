#include "ui/recording/WindowPicker.h"

#include "core/MainThread.h"
#include "platform/capture/ScreenContent.h"
#include "platform/capture/ScreenGrabber.h"
#include "ui/common/Palette.h"
#include "ui/common/WindowHelpers.h"
#include "ui/recording/BarWidgets.h"
#include "ui/recording/OwnWindows.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <future>
#include <condition_variable>
#include <mutex>

namespace kelvara {

namespace {

// The cards, painted in one widget.
class CardGrid : public QWidget {
public:
    explicit CardGrid(WindowPickerPanel* panel) : QWidget(panel), m_panel(panel)
    {
        setObjectName(QStringLiteral("windowPickerGrid"));
        setMouseTracking(true);
    }
    int indexAt(QPointF point) const
    {
        for (int i = 0; i < int(m_panel->entries().size()); ++i)
            if (pickerGrid::cardRect(i, width()).contains(point))
                return i;
        return -1;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const auto& entries = m_panel->entries();
        for (int i = 0; i < int(entries.size()); ++i) {
            const QRectF card = pickerGrid::cardRect(i, width());
            const bool selected = m_panel->selectedIndex() == i;
            const bool hovered = m_hovered == i;
            QColor fill = selected ? palette::pickerSelection() : hovered ? palette::white(0.06) : palette::white(0.03);
            QColor border = selected ? palette::recordingAccent() : hovered ? palette::white(0.12) : palette::white(0.06);
            p.setPen(QPen(border, selected ? 2 : 1));
            p.setBrush(fill);
            p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
            const WindowEntry& entry = entries[std::size_t(i)];
            const QRectF preview(card.x() + 10, card.y() + 6, card.width() - 20, card.height() - 50);
            QPainterPath clip;
            clip.addRoundedRect(preview, 6, 6);
            p.save();
            p.setClipPath(clip);
            if (!entry.thumbnail.isNull()) {
                p.fillRect(preview, palette::black(0.3));
                const QSizeF size = QSizeF(entry.thumbnail.size()).scaled(preview.size(), Qt::KeepAspectRatio);
                p.drawImage(QRectF(preview.center().x() - size.width() / 2, preview.center().y() - size.height() / 2,
                                   size.width(), size.height()),
                            entry.thumbnail);
            } else {
                p.fillRect(preview, palette::white(0.05));
                QFont font = p.font();
                font.setPixelSize(11);
                p.setFont(font);
                p.setPen(palette::white(0.2));
                p.drawText(preview, Qt::AlignCenter, QCoreApplication::translate("WindowPicker", "No Preview"));
            }
            p.restore();
            QFont name = p.font();
            name.setPixelSize(12);
            name.setWeight(QFont::DemiBold);
            p.setFont(name);
            p.setPen(palette::white(0.85));
            const QRectF nameRect(card.x() + 14, card.bottom() - 38, card.width() - 28, 16);
            p.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetrics(name).elidedText(entry.appName, Qt::ElideRight, int(nameRect.width())));
            if (!entry.title.isEmpty() && entry.title != entry.appName) {
                QFont title = p.font();
                title.setPixelSize(10);
                title.setWeight(QFont::Normal);
                p.setFont(title);
                p.setPen(palette::white(0.4));
                const QRectF titleRect(card.x() + 14, card.bottom() - 20, card.width() - 28, 14);
                p.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                           QFontMetrics(title).elidedText(entry.title, Qt::ElideRight, int(titleRect.width())));
            }
            if (selected) {
                const QRectF badge(card.right() - 30, card.y() + 8, 22, 22);
                p.setPen(Qt::NoPen);
                p.setBrush(palette::recordingAccent());
                p.drawEllipse(badge);
                QFont mark = p.font();
                mark.setPixelSize(14);
                mark.setBold(true);
                p.setFont(mark);
                p.setPen(Qt::white);
                p.drawText(badge, Qt::AlignCenter, QStringLiteral("\u2713"));
            }
        }
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        const int hovered = indexAt(event->position());
        if (hovered != m_hovered) {
            m_hovered = hovered;
            update();
        }
    }
    void leaveEvent(QEvent*) override
    {
        m_hovered = -1;
        update();
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        const int index = indexAt(event->position());
        if (index >= 0 && event->button() == Qt::LeftButton)
            m_panel->select(index);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        const int index = indexAt(event->position());
        if (index >= 0 && event->button() == Qt::LeftButton)
            m_panel->confirmIndex(index);
    }

private:
    WindowPickerPanel* m_panel;
    int m_hovered = -1;
};

} // namespace

WindowPickerPanel::WindowPickerPanel(std::vector<WindowEntry> entries, Answer answer, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint), m_entries(std::move(entries)), m_answer(std::move(answer))
{
    setObjectName(QStringLiteral("windowPicker"));
    setWindowTitle(tr("Select Window to Record"));
    setFixedSize(720, 500);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, palette::windowBackground());
    setPalette(pal);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* hint = new QLabel(tr("Click a window to select it, then confirm"), this);
    QPalette hintPalette = hint->palette();
    hintPalette.setColor(QPalette::WindowText, palette::white(0.4));
    hint->setPalette(hintPalette);
    hint->setContentsMargins(20, 20, 20, 8);
    layout->addWidget(hint);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto* grid = new CardGrid(this);
    const int visible = 500 - 56 - 65;
    grid->resize(720 - 2, pickerGrid::height(int(m_entries.size()), visible));
    m_scroll->setWidget(grid);
    layout->addWidget(m_scroll, 1);

    auto* bottom = new QWidget(this);
    bottom->setFixedHeight(56);
    bottom->setAutoFillBackground(true);
    QPalette bottomPalette = bottom->palette();
    bottomPalette.setColor(QPalette::Window, palette::pickerFooter());
    bottom->setPalette(bottomPalette);
    auto* buttons = new QHBoxLayout(bottom);
    buttons->setContentsMargins(0, 13, 15, 13);
    buttons->addStretch(1);
    // The area overlay's buttons, the confirming one in the recording blue.
    auto* cancelButton = toolbarButton(tr("Cancel"), palette::white(0.1), palette::white(0.8), bottom);
    cancelButton->setObjectName(QStringLiteral("cancel"));
    cancelButton->setAutoDefault(false);
    cancelButton->setMinimumWidth(std::max(cancelButton->minimumWidth(), 90));
    auto* confirmButton = toolbarButton(tr("Record Window"), palette::recordingAccent(), Qt::white, bottom);
    confirmButton->setObjectName(QStringLiteral("recordWindow"));
    confirmButton->setAutoDefault(false);
    confirmButton->setMinimumWidth(std::max(confirmButton->minimumWidth(), 105));
    buttons->addWidget(cancelButton);
    buttons->addSpacing(10);
    buttons->addWidget(confirmButton);
    layout->addWidget(bottom);
    connect(cancelButton, &QPushButton::clicked, this, &WindowPickerPanel::cancel);
    connect(confirmButton, &QPushButton::clicked, this, [this] {
        if (m_selected)
            confirmIndex(*m_selected);
    });
}

std::vector<ScreenWindow> WindowPickerPanel::takeCurrentWindows(const std::vector<ScreenWindow>& pickable)
{
    const std::optional<std::uint32_t> selected =
        m_selected ? std::optional<std::uint32_t>(m_entries[std::size_t(*m_selected)].window.id) : std::nullopt;
    const auto byID = [&](std::uint32_t id) {
        return std::find_if(pickable.begin(), pickable.end(), [id](const ScreenWindow& w) { return w.id == id; });
    };
    bool changed = false;
    std::erase_if(m_entries, [&](WindowEntry& entry) {
        const auto now = byID(entry.window.id);
        if (now == pickable.end()) {
            changed = true;
            return true;
        }
        if (!(*now == entry.window)) {
            const QImage thumbnail = entry.thumbnail;
            entry = makeWindowEntry(*now);
            entry.thumbnail = thumbnail;
            changed = true;
        }
        return false;
    });
    std::vector<ScreenWindow> added;
    for (const ScreenWindow& window : pickable) {
        if (std::none_of(m_entries.begin(), m_entries.end(), [&](const WindowEntry& e) { return e.window.id == window.id; }))
            added.push_back(window);
    }
    if (changed)
        entriesChanged(selected);
    return added;
}

void WindowPickerPanel::addEntries(std::vector<WindowEntry> entries)
{
    if (entries.empty())
        return;
    const std::optional<std::uint32_t> selected =
        m_selected ? std::optional<std::uint32_t>(m_entries[std::size_t(*m_selected)].window.id) : std::nullopt;
    for (WindowEntry& entry : entries) {
        if (std::none_of(m_entries.begin(), m_entries.end(), [&](const WindowEntry& e) { return e.window.id == entry.window.id; }))
            m_entries.push_back(std::move(entry));
    }
    sortWindowEntries(m_entries);
    entriesChanged(selected);
}

// The grid follows the entries; the selection stays on its window, or goes with it.
void WindowPickerPanel::entriesChanged(std::optional<std::uint32_t> selectedWindow)
{
    m_selected.reset();
    for (std::size_t i = 0; selectedWindow && i < m_entries.size(); ++i) {
        if (m_entries[i].window.id == *selectedWindow)
            m_selected = int(i);
    }
    grid()->resize(grid()->width(), pickerGrid::height(int(m_entries.size()), m_scroll->viewport()->height()));
    grid()->update();
}

QWidget* WindowPickerPanel::grid() const
{
    return m_scroll->widget();
}

void WindowPickerPanel::select(int index)
{
    if (index < 0 || index >= int(m_entries.size()))
        return;
    m_selected = index;
    grid()->update();
}

void WindowPickerPanel::answer(std::optional<ScreenWindow> window)
{
    if (Answer answer = std::exchange(m_answer, nullptr))
        answer(std::move(window));
}

void WindowPickerPanel::confirmIndex(int index)
{
    if (index < 0 || index >= int(m_entries.size()))
        return;
    answer(m_entries[std::size_t(index)].window);
    hide();
}

void WindowPickerPanel::cancel()
{
    answer(std::nullopt);
    hide();
}

void WindowPickerPanel::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        cancel();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_selected) {
        confirmIndex(*m_selected);
        return;
    }
    QWidget::keyPressEvent(event);
}

void WindowPickerPanel::closeEvent(QCloseEvent* event)
{
    answer(std::nullopt);
    QWidget::closeEvent(event);
}

QImage captureWindowThumbnail(const ScreenWindow& window)
{
    struct First {
        std::mutex mutex;
        std::condition_variable arrived;
        QImage picture;
        bool done = false;
    };
    auto first = std::make_shared<First>();
    ScreenGrabSettings settings;
    settings.target.kind = ScreenGrabTarget::Kind::window;
    settings.target.window = window.id;
    settings.framesPerSecond = 30;
    auto grabber = ScreenGrabber::start(
        settings,
        [first](const ScreenFrame& frame) {
            std::lock_guard lock(first->mutex);
            if (first->done)
                return;
            const QImage view(frame.bgra, frame.width, frame.height, qsizetype(frame.bytesPerLine), QImage::Format_RGB32);
            const QSize size = thumbnailSize(view.size());
            // At its own size scaled() hands back the view, whose memory the grabber frees when it ends.
            first->picture = size == view.size() ? view.copy()
                                                 : view.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            first->done = true;
            first->arrived.notify_all();
        },
        [first](const Error&) {
            std::lock_guard lock(first->mutex);
            first->done = true;
            first->arrived.notify_all();
        });
    if (!grabber)
        return {};
    std::unique_lock lock(first->mutex);
    first->arrived.wait_for(lock, std::chrono::seconds(2), [&] { return first->done; });
    QImage picture = first->picture;
    lock.unlock();
    grabber.value().reset();
    return picture;
}

namespace {

std::vector<WindowEntry> pickableEntries(const std::vector<ScreenWindow>& windows)
{
    std::vector<WindowEntry> entries;
    const std::vector<std::uint32_t> own = OwnWindowList::shared().windows();
    for (const ScreenWindow& window : windows) {
        if (isPickableWindow(window, QCoreApplication::applicationPid(), own))
            entries.push_back(makeWindowEntry(window));
    }
    return entries;
}

// Not on the main thread.
std::vector<WindowEntry> withThumbnails(std::vector<WindowEntry> entries)
{
    // The pictures are taken together, a few at a time, each with a connection of its own.
    constexpr std::size_t together = 8;
    for (std::size_t first = 0; first < entries.size(); first += together) {
        std::vector<std::future<QImage>> pictures;
        const std::size_t end = std::min(entries.size(), first + together);
        for (std::size_t i = first; i < end; ++i)
            pictures.push_back(std::async(std::launch::async, [window = entries[i].window] {
                return captureWindowThumbnail(window);
            }));
        for (std::size_t i = first; i < end; ++i)
            entries[i].thumbnail = pictures[i - first].get();
    }
    sortWindowEntries(entries);
    return entries;
}

} // namespace

WindowPickerService::WindowPickerService(WindowLister listWindows, std::chrono::milliseconds relistInterval)
    : m_listWindows(listWindows ? std::move(listWindows)
                                : WindowLister([]() -> Result<std::vector<ScreenWindow>> {
                                      auto content = fetchScreenContent();
                                      if (!content)
                                          return content.error();
                                      return std::move(content->windows);
                                  }))
    , m_relistInterval(relistInterval)
{
}

void WindowPickerService::relist()
{
    if (!m_panel || !m_panel->isVisible() || m_listing)
        return;
    m_listing = true;
    std::weak_ptr<WindowPickerService*> alive = m_alive;
    runInBackground([list = m_listWindows] { return list(); },
                    [alive](Result<std::vector<ScreenWindow>> windows) {
                        auto service = alive.lock();
                        if (!service)
                            return;
                        (*service)->m_listing = false;
                        // A listing that failed for now changes nothing; the next one is asked for.
                        if (windows)
                            (*service)->windowsListed(*windows);
                    });
}

void WindowPickerService::windowsListed(const std::vector<ScreenWindow>& windows)
{
    if (!m_panel)
        return;
    std::vector<ScreenWindow> pickable;
    for (const WindowEntry& entry : pickableEntries(windows))
        pickable.push_back(entry.window);
    std::vector<WindowEntry> entries;
    for (const ScreenWindow& window : m_panel->takeCurrentWindows(pickable)) {
        if (std::find(m_joining.begin(), m_joining.end(), window.id) == m_joining.end()) {
            m_joining.push_back(window.id);
            entries.push_back(makeWindowEntry(window));
        }
    }
    if (entries.empty())
        return;
    std::vector<std::uint32_t> ids;
    for (const WindowEntry& entry : entries)
        ids.push_back(entry.window.id);
    std::weak_ptr<WindowPickerService*> alive = m_alive;
    QPointer<WindowPickerPanel> panel = m_panel;
    runInBackground([entries = std::move(entries)]() mutable { return withThumbnails(std::move(entries)); },
                    [alive, panel, ids](Result<std::vector<WindowEntry>> made) {
                        auto service = alive.lock();
                        if (!service)
                            return;
                        for (const std::uint32_t id : ids)
                            std::erase((*service)->m_joining, id);
                        if (!made)
                            return;
                        // Only a panel still up takes them; the next listing says whether they are still there.
                        if (panel && panel == (*service)->m_panel)
                            panel->addEntries(std::move(*made));
                    });
}

void WindowPickerService::pickWindow(const std::vector<ScreenWindow>& windows, QObject* context,
                                     std::function<void(std::optional<ScreenWindow>)> done)
{
    // An earlier pick still waiting is answered with none and its panel goes.
    if (m_panel) {
        m_panel->hide();
        m_panel->deleteLater();
    }
    QPointer<QObject> guard(context);
    const std::uint64_t ticket = m_pending.open([guard, done](std::optional<ScreenWindow> window) {
        if (guard && done)
            done(std::move(window));
    });
    std::vector<WindowEntry> entries = pickableEntries(windows);
    if (entries.empty()) {
        m_pending.answer(ticket, std::nullopt);
        return;
    }
    std::weak_ptr<WindowPickerService*> alive = m_alive;
    runInBackground(
        [entries = std::move(entries)]() mutable { return withThumbnails(std::move(entries)); },
        [alive, ticket](Result<std::vector<WindowEntry>> entries) {
            auto service = alive.lock();
            if (!service)
                return;
            (*service)->showPanel(ticket, entries ? std::move(*entries) : std::vector<WindowEntry>{});
        });
}

void WindowPickerService::showPanel(std::uint64_t ticket, std::vector<WindowEntry> entries)
{
    // A newer pick replaced this one while the pictures were taken.
    if (ticket != m_pending.ticket() || !m_pending.isWaiting())
        return;
    if (entries.empty()) {
        m_pending.answer(ticket, std::nullopt);
        return;
    }
    auto* panel = new WindowPickerPanel(std::move(entries), [this, ticket](std::optional<ScreenWindow> window) {
        m_pending.answer(ticket, std::move(window));
    });
    panel->setAttribute(Qt::WA_DeleteOnClose);
    m_panel = panel;
    leaveOutOfRecordings(panel);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        panel->setGeometry(centredRect(screen->availableGeometry(), panel->size()));
    showAndActivate(panel);
    auto* relisting = new QTimer(panel);
    QObject::connect(relisting, &QTimer::timeout, panel, [this] { relist(); });
    relisting->start(m_relistInterval);
}

WindowPickerService::~WindowPickerService()
{
    delete m_panel.data();
}

} // namespace kelvara
