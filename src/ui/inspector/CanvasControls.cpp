#include "ui/inspector/CanvasBindings.h"

#include "core/MainThread.h"
#include "platform/media/StillImage.h"
#include "ui/common/Icons.h"
#include "ui/common/Palette.h"
#include "ui/inspector/CanvasPanelRules.h"

#include <QHelpEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>

namespace kelvara {

namespace {

QString entryKey(const QString& path, int side) { return path + QLatin1Char('\n') + QString::number(side); }

QPainterPath roundedPath(const QRectF& rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

void strokeInside(QPainter& p, const QRectF& rect, double radius, const QColor& colour, double width, bool dashed = false)
{
    const double inset = width / 2;
    QPen pen(colour, width);
    if (dashed)
        pen.setDashPattern({5 / width, 3 / width});
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(roundedPath(rect.adjusted(inset, inset, -inset, -inset), std::max(0.0, radius - inset)));
}

} // namespace

ImageLoader& ImageLoader::shared()
{
    static auto* loader = new ImageLoader;
    return *loader;
}

std::optional<QImage> ImageLoader::request(const QString& path, int maximumSide)
{
    const QString key = entryKey(path, maximumSide);
    const auto it = m_entries.constFind(key);
    if (it != m_entries.constEnd())
        return it->done && !it->failed ? std::optional(it->image) : std::nullopt;
    m_entries.insert(key, Entry{});
    runInBackground([path, maximumSide] { return readStillImage(path, maximumSide); },
                    [this, key, path](Result<QImage> result) {
                        auto entry = m_entries.find(key);
                        if (entry == m_entries.end())
                            return; // cleared meanwhile
                        entry->done = true;
                        entry->failed = !result || result->isNull();
                        if (!entry->failed)
                            entry->image = std::move(*result);
                        emit loaded(path);
                    });
    return std::nullopt;
}

bool ImageLoader::hasFailed(const QString& path, int maximumSide) const
{
    const auto it = m_entries.constFind(entryKey(path, maximumSide));
    return it != m_entries.constEnd() && it->failed;
}

void ImageLoader::clear() { m_entries.clear(); }

void paintAspectFill(QPainter& painter, const QRectF& target, const QImage& image)
{
    if (image.isNull() || target.isEmpty())
        return;
    const double scale = std::max(target.width() / image.width(), target.height() / image.height());
    const QSizeF drawn(image.width() * scale, image.height() * scale);
    const QRectF source((drawn.width() - target.width()) / 2 / scale, (drawn.height() - target.height()) / 2 / scale,
                        target.width() / scale, target.height() / scale);
    painter.drawImage(target, image, source);
}

namespace {

QColor mixed(const QColor& a, const QColor& b, double t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t), float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

} // namespace

// Segmented control

SegmentedControl::SegmentedControl(QStringList labels, bool compact, QWidget* parent)
    : QWidget(parent), m_labels(std::move(labels)), m_compact(compact), m_fade(new SelectionFade(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

QSize SegmentedControl::sizeHint() const
{
    const int text = m_compact ? 10 : 11;
    const int pad = m_compact ? 5 : 6;
    return {200, 3 + pad + QFontMetrics(uiFont(text, QFont::DemiBold)).height() + pad + 3};
}

void SegmentedControl::setCurrent(std::optional<int> index)
{
    if (m_current == index)
        return;
    m_current = index;
    m_fade->follow(index);
}

QRect SegmentedControl::segmentRect(int index) const
{
    const QRect inner = rect().adjusted(3, 3, -3, -3);
    const int n = std::max<int>(1, int(m_labels.size()));
    const int left = inner.left() + inner.width() * index / n;
    const int right = inner.left() + inner.width() * (index + 1) / n;
    return {left, inner.top(), right - left, inner.height()};
}

void SegmentedControl::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(roundedPath(rect(), 8), palette::white(0.04));
    for (int i = 0; i < m_labels.size(); ++i) {
        const double chosen = m_fade->amount(i);
        const bool selected = chosen >= 0.5;
        const QRect segment = segmentRect(i);
        if (chosen > 0)
            p.fillPath(roundedPath(segment, 6), palette::white(0.12 * chosen));
        p.setPen(palette::white(0.4 + 0.6 * chosen));
        // A long name in a narrow segment gets a smaller font before it gets cut; one measure
        // decides both, so a name that fits is never cut.
        const QRectF text = QRectF(segment).adjusted(2, 0, -2, 0);
        int size = m_compact ? 10 : 11;
        QFont font = uiFont(size, selected ? QFont::DemiBold : QFont::Medium);
        const auto advance = [&] { return QFontMetricsF(font, this).horizontalAdvance(m_labels[i]); };
        while (size > 8 && advance() > text.width())
            font.setPixelSize(--size);
        p.setFont(font);
        const QString shown = advance() <= text.width()
                                  ? m_labels[i]
                                  : QFontMetricsF(font, this).elidedText(m_labels[i], Qt::ElideRight, text.width());
        p.drawText(text, Qt::AlignCenter | Qt::TextDontClip, shown);
    }
}

void SegmentedControl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    for (int i = 0; i < m_labels.size(); ++i)
        if (segmentRect(i).contains(event->position().toPoint())) {
            const SelectionFade::ClickedChange clicked;
            emit chosen(i);
            return;
        }
}

// Flat button

FlatButton::FlatButton(const QString& symbol, const QString& text, FlatButtonLook look, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_look(std::move(look))
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void FlatButton::setSymbol(const QString& symbol)
{
    m_symbol = symbol;
    update();
}

QSize FlatButton::sizeHint() const
{
    const int textHeight = QFontMetrics(uiFont(m_look.textSize, QFont::Medium)).height();
    const int content = m_look.vertical ? m_look.symbolSide + 5 + textHeight : std::max(textHeight, m_look.symbolSide);
    return {120, content + 2 * m_look.paddingY};
}

void FlatButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    p.fillPath(roundedPath(box, m_look.radius),
               m_look.fillColour.isValid() ? m_look.fillColour : palette::white(m_look.fill));
    strokeInside(p, box, m_look.radius, m_look.borderColour.isValid() ? m_look.borderColour : palette::white(m_look.border),
                 m_look.borderWidth, m_look.dashed);
    const QColor colour = isEnabled() ? m_look.text : QColor(m_look.text.red(), m_look.text.green(), m_look.text.blue(),
                                                              m_look.text.alpha() / 2);
    p.setFont(uiFont(m_look.textSize, QFont::Medium));
    p.setPen(colour);
    const QFontMetrics metrics = p.fontMetrics();
    const int textWidth = metrics.horizontalAdvance(text());
    const bool hasSymbol = !iconResourceForSymbol(m_symbol).isEmpty();
    if (m_look.vertical) {
        const double top = (height() - (m_look.symbolSide + 5 + metrics.height())) / 2.0;
        if (hasSymbol)
            paintSymbol(p, QRectF(0, top, width(), m_look.symbolSide), m_symbol, m_look.symbolSide, colour);
        p.drawText(QRectF(0, top + m_look.symbolSide + 5, width(), metrics.height()), Qt::AlignCenter, text());
        return;
    }
    const int gap = hasSymbol ? 6 : 0;
    const int symbol = hasSymbol ? m_look.symbolSide : 0;
    const double left = (width() - (symbol + gap + textWidth)) / 2.0;
    if (hasSymbol)
        paintSymbol(p, QRectF(left, 0, symbol, height()), m_symbol, symbol, colour);
    p.drawText(QRectF(left + symbol + gap, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// Menu chip

ChipMenuButton::ChipMenuButton(QStringList items, bool stretch, QWidget* parent) : QPushButton(parent), m_stretch(stretch)
{
    auto* menu = new QMenu(this);
    for (int i = 0; i < items.size(); ++i)
        connect(menu->addAction(items[i]), &QAction::triggered, this, [this, i] { emit chosen(i); });
    setMenu(menu);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(stretch ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ChipMenuButton::sizeHint() const
{
    const QFontMetrics metrics(uiFont(m_stretch ? 11 : 10, m_stretch ? QFont::Medium : QFont::DemiBold));
    const int padY = m_stretch ? 7 : 6;
    return {10 + metrics.horizontalAdvance(text()) + 6 + 8 + 10, padY + metrics.height() + padY};
}

void ChipMenuButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double radius = m_stretch ? 7 : 6;
    p.fillPath(roundedPath(rect(), radius), palette::white(0.06));
    strokeInside(p, rect(), radius, palette::white(0.06), 1);
    const QColor colour = palette::white(m_stretch ? 0.6 : 0.55);
    p.setFont(uiFont(m_stretch ? 11 : 10, m_stretch ? QFont::Medium : QFont::DemiBold));
    p.setPen(colour);
    const QRectF inner = QRectF(rect()).adjusted(10, 0, -10, 0);
    p.drawText(inner, Qt::AlignVCenter | Qt::AlignLeft, text());
    // The up-down chevron, drawn: two small carets.
    const double side = m_stretch ? 8 : 7;
    const double x = m_stretch ? inner.right() - side : inner.left() + p.fontMetrics().horizontalAdvance(text()) + 6;
    const double cy = height() / 2.0;
    QPen pen(colour, 1.2);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    const double half = side / 2;
    p.drawPolyline(QPolygonF{{x, cy - 1}, {x + half, cy - half + 0.5}, {x + side, cy - 1}});
    p.drawPolyline(QPolygonF{{x, cy + 1}, {x + half, cy + half - 0.5}, {x + side, cy + 1}});
}

// Tile grid

TileGrid::TileGrid(QWidget* parent) : QWidget(parent), m_fade(new SelectionFade(this))
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setCursor(Qt::PointingHandCursor);
    connect(&ImageLoader::shared(), &ImageLoader::loaded, this, [this](const QString& path) {
        for (const GridTile& tile : m_tiles)
            if (tile.path == path) {
                update();
                return;
            }
    });
}

void TileGrid::setTiles(std::vector<GridTile> tiles)
{
    m_tiles = std::move(tiles);
    updateGeometry();
    update();
}

void TileGrid::setSelected(std::optional<int> index)
{
    if (m_selected == index)
        return;
    m_selected = index;
    m_fade->follow(index);
}

QRectF TileGrid::tileRectAt(int index) const { return tileRect(tileGridLayout(width()), index); }

int TileGrid::heightForWidth(int width) const { return tileGridHeight(tileGridLayout(width), count()); }

QSize TileGrid::sizeHint() const { return {239, heightForWidth(239)}; }

void TileGrid::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const TileGridLayout layout = tileGridLayout(width());
    const int side = int(std::ceil(std::max<double>(layout.tileWidth, kTileHeight) * devicePixelRatioF()));
    for (int i = 0; i < count(); ++i) {
        const QRectF cell = tileRect(layout, i);
        // Only tiles being painted ask for their pictures, so tiles never shown are never decoded.
        if (!event->rect().intersects(cell.toAlignedRect()))
            continue;
        // The ring and the scale move together as the choice passes from tile to tile.
        const double chosen = m_fade->amount(i);
        const double scale = 0.97 + 0.03 * chosen;
        const QRectF tile(cell.center() - QPointF(cell.width(), cell.height()) * scale / 2, cell.size() * scale);
        const QPainterPath shape = roundedPath(tile, 7);
        const GridTile& t = m_tiles[std::size_t(i)];
        p.save();
        p.setClipPath(shape);
        p.fillRect(tile, palette::white(0.04));
        if (t.path.isEmpty() && !t.gradient.empty()) {
            QLinearGradient gradient(tile.topLeft(), tile.bottomRight());
            for (std::size_t c = 0; c < t.gradient.size(); ++c)
                gradient.setColorAt(t.gradient.size() == 1 ? 0 : double(c) / double(t.gradient.size() - 1), t.gradient[c]);
            p.fillRect(tile, gradient);
        } else if (!t.path.isEmpty()) {
            if (auto image = ImageLoader::shared().request(t.path, side))
                paintAspectFill(p, tile, *image);
        }
        p.restore();
        strokeInside(p, tile, 7, mixed(palette::white(0.08), palette::white(0.65), chosen), 1 + chosen);
    }
}

void TileGrid::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (const auto hit = tileAt(tileGridLayout(width()), count(), event->position())) {
        const SelectionFade::ClickedChange clicked;
        emit tileClicked(*hit);
    }
}

bool TileGrid::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const auto hit = tileAt(tileGridLayout(width()), count(), help->pos());
        if (hit && !m_tiles[std::size_t(*hit)].toolTip.isEmpty())
            QToolTip::showText(help->globalPos(), m_tiles[std::size_t(*hit)].toolTip, this,
                               tileRect(tileGridLayout(width()), *hit).toAlignedRect());
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

// Image preview

ImagePreview::ImagePreview(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(56);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&ImageLoader::shared(), &ImageLoader::loaded, this, [this](const QString& path) {
        if (path == m_path) {
            update();
            emit failedChanged();
        }
    });
}

namespace {
constexpr int kPreviewSide = 640;
}

void ImagePreview::setPath(const QString& path)
{
    if (m_path == path)
        return;
    m_path = path;
    if (!m_path.isEmpty())
        ImageLoader::shared().request(m_path, kPreviewSide);
    update();
    emit failedChanged();
}

bool ImagePreview::isShowingPicture() const
{
    return !m_path.isEmpty() && ImageLoader::shared().request(m_path, kPreviewSide).has_value();
}

bool ImagePreview::hasFailed() const
{
    return !m_path.isEmpty() && ImageLoader::shared().hasFailed(m_path, kPreviewSide);
}

void ImagePreview::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = rect();
    p.save();
    p.setClipPath(roundedPath(box, 8));
    p.fillRect(box, palette::white(0.04));
    if (!m_path.isEmpty())
        if (auto image = ImageLoader::shared().request(m_path, kPreviewSide))
            paintAspectFill(p, box, *image);
    p.restore();
    strokeInside(p, box, 8, palette::white(0.10), 1);
}

// Slider groups and small pieces

SliderGroup* boundSliderGroup(EditorState& state, SettingProperty<double> EditorState::*setting, const QString& label,
                              double minimum, double maximum, std::function<QString(double)> text, QWidget* parent)
{
    auto* group = new SliderGroup(label, minimum, maximum, parent);
    bindProperty(state.*setting, group, [group, text](double value) {
        group->slider()->setDoubleValue(value);
        group->row()->setValueText(text(value));
    });
    QObject::connect(group->slider(), &DoubleSlider::doubleValueChanged, group,
                     [weak = state.weak_from_this(), setting](double value) {
                         if (auto model = weak.lock())
                             model->setSetting(setting, value);
                     });
    return group;
}

ToggleRow* boundToggleRow(EditorState& state, SettingProperty<bool> EditorState::*setting, const QString& title,
                          QWidget* parent)
{
    auto* row = new ToggleRow(title, parent);
    bindProperty(state.*setting, row->toggle(), [row](bool on) { row->toggle()->setChecked(on); });
    QObject::connect(row->toggle(), &QAbstractButton::toggled, row, [weak = state.weak_from_this(), setting](bool on) {
        if (auto model = weak.lock())
            model->setSetting(setting, on);
    });
    return row;
}

QWidget* cardDivider(QWidget* parent)
{
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, palette::white(0.05));
    line->setPalette(p);
    return line;
}

QLabel* makeText(const QString& text, int pixelSize, QFont::Weight weight, const QColor& colour, QWidget* parent,
                 bool monospaced)
{
    auto* label = new QLabel(text, parent);
    label->setFont(uiFont(pixelSize, weight, monospaced));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    return label;
}

} // namespace kelvara
