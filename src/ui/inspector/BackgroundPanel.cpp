#include "ui/inspector/BackgroundPanel.h"

#include "core/MainThread.h"
#include "core/Numbers.h"
#include "editor/EditorState.h"
#include "platform/media/StillImage.h"
#include "project/BackgroundImage.h"
#include "ui/common/Card.h"
#include "ui/common/ColorWell.h"
#include "ui/common/Palette.h"
#include "ui/inspector/CanvasBindings.h"
#include "ui/inspector/CanvasPanelRules.h"
#include "ui/inspector/WallpaperLibrary.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QVBoxLayout>

namespace kelvara {

namespace {

constexpr int kQuickPresets = 5;
constexpr int kWallpaperProbeSide = 640;

QStringList typeLabels()
{
    QStringList labels;
    // The type names are shown as the model stores them.
    for (const auto& entry : EnumTable<BackgroundType>::entries)
        labels << QString::fromLatin1(entry.raw);
    return labels;
}

// The gradient preview bar: drawn from the model, so it follows the colour dialog live.
class GradientBar : public QWidget {
public:
    GradientBar(std::shared_ptr<EditorState> state, QWidget* parent) : QWidget(parent), m_state(std::move(state))
    {
        setFixedHeight(44);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        observeWhileAlive(m_state->gradientColor1, this, [this] { update(); });
        observeWhileAlive(m_state->gradientColor2, this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, m_state->gradientColor1());
        gradient.setColorAt(1, m_state->gradientColor2());
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(shape, gradient);
        QPainterPath border;
        border.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
        p.setPen(QPen(palette::white(0.08), 1));
        p.drawPath(border);
    }

private:
    std::shared_ptr<EditorState> m_state;
};

QVBoxLayout* column(QWidget* widget, int spacing)
{
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QWidget* captionedWell(ColorWell* well, const QString& caption, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* layout = column(box, 4);
    layout->addWidget(well, 0, Qt::AlignHCenter);
    layout->addWidget(makeText(caption, 9, QFont::Medium, palette::labelText(), box), 0, Qt::AlignHCenter);
    return box;
}

ColorWell* boundWell(EditorState& state, SettingProperty<QColor> EditorState::*setting, QWidget* parent)
{
    auto* well = new ColorWell(parent);
    bindProperty(state.*setting, well, [well](const QColor& colour) { well->setColor(colour); });
    QObject::connect(well, &ColorWell::colorPicked, well, [weak = state.weak_from_this(), setting](const QColor& colour) {
        if (auto model = weak.lock())
            model->setSetting(setting, colour);
    });
    return well;
}

} // namespace

BackgroundPanel::BackgroundPanel(std::shared_ptr<EditorState> state, WallpaperLibrary& library, QWidget* parent)
    : QWidget(parent), m_state(std::move(state)), m_library(library)
{
    choosePicture = [this]() -> std::optional<QString> {
        QStringList patterns;
        for (const QString& extension : stillImageExtensions())
            patterns << QStringLiteral("*.") + extension;
        const QString path = QFileDialog::getOpenFileName(this, QString(), QString(),
                                                          tr("Images (%1)").arg(patterns.join(QLatin1Char(' '))));
        return path.isEmpty() ? std::nullopt : std::optional(path);
    };

    auto* panel = column(this, 0);
    auto* typeCard = new Card(this);
    typeCard->contentLayout()->setSpacing(10);
    m_typePicker = new SegmentedControl(typeLabels(), false, typeCard);
    typeCard->contentLayout()->addWidget(m_typePicker);
    bindProperty(m_state->backgroundType, m_typePicker,
                 [this](BackgroundType type) { m_typePicker->setCurrent(int(type)); });
    connect(m_typePicker, &SegmentedControl::chosen, this, [this](int index) {
        // An equal value stores silently, so the chosen segment writes nothing.
        m_state->setSetting(&EditorState::backgroundType, static_cast<BackgroundType>(index));
    });

    m_sections[0] = makeWallpaperSection();
    m_sections[1] = makeGradientSection();
    m_sections[2] = makeSolidSection();
    m_sections[3] = makeImageSection();
    for (QWidget* section : m_sections)
        typeCard->contentLayout()->addWidget(section);
    m_note = makeText(QString(), 10, QFont::Medium, palette::warningText(), typeCard);
    m_note->setWordWrap(true);
    typeCard->contentLayout()->addWidget(m_note);
    bindProperty(m_state->backgroundType, this, [this](BackgroundType type) {
        for (int i = 0; i < 4; ++i)
            m_sections[i]->setVisible(i == int(type));
        updateNote();
    });
    panel->addWidget(typeCard);

    auto* blurCard = new Card(this);
    blurCard->contentLayout()->setSpacing(8);
    blurCard->contentLayout()->addWidget(makeSectionHeader(tr("Background Blur"), blurCard));
    m_blur = boundSliderGroup(*m_state, &EditorState::backgroundBlur, tr("Amount"), 0, 30, wholeNumberText, blurCard);
    blurCard->contentLayout()->addWidget(m_blur);
    panel->addWidget(blurCard);

    connect(&ImageLoader::shared(), &ImageLoader::loaded, this, [this] { updateNote(); });
    connect(m_preview, &ImagePreview::failedChanged, this, [this] { updateNote(); });
}

QWidget* BackgroundPanel::makeWallpaperSection()
{
    auto* section = new QWidget(this);
    auto* layout = column(section, 10);

    QStringList quick;
    for (int i = 0; i < kQuickPresets; ++i)
        quick << wallpaperPresetName(static_cast<WallpaperPreset>(i));
    m_quickRow = new SegmentedControl(quick, true, section);
    layout->addWidget(m_quickRow);
    bindProperty(m_state->wallpaperPreset, m_quickRow, [this](WallpaperPreset preset) {
        const int index = int(preset);
        m_quickRow->setCurrent(index < kQuickPresets ? std::optional(index) : std::nullopt);
    });
    // The quick row chooses the preset only; a chosen desktop picture stays until a tile clears it.
    connect(m_quickRow, &SegmentedControl::chosen, this,
            [this](int index) { m_state->setSetting(&EditorState::wallpaperPreset, static_cast<WallpaperPreset>(index)); });

    FlatButtonLook randomLook;
    randomLook.text = palette::white(0.55);
    m_random = new FlatButton(QStringLiteral("sparkles"), tr("Random wallpaper"), randomLook, section);
    layout->addWidget(m_random);
    connect(m_random, &QAbstractButton::clicked, this, [this] {
        const auto count = EnumTable<WallpaperPreset>::entries.size();
        m_state->setSetting(&EditorState::wallpaperPreset, static_cast<WallpaperPreset>(QRandomGenerator::global()->bounded(int(count))));
        m_state->setSetting(&EditorState::systemWallpaperURL, std::nullopt);
    });

    m_presets = new TileGrid(section);
    std::vector<GridTile> tiles;
    for (const auto& entry : EnumTable<WallpaperPreset>::entries)
        tiles.push_back(GridTile{gradientColors(entry.value), QString(), QString()});
    m_presets->setTiles(std::move(tiles));
    layout->addWidget(m_presets);
    auto selectPreset = [this] {
        m_presets->setSelected(m_state->systemWallpaperURL() ? std::nullopt
                                                              : std::optional(int(m_state->wallpaperPreset())));
    };
    observeWhileAlive(m_state->wallpaperPreset, m_presets, selectPreset);
    observeWhileAlive(m_state->systemWallpaperURL, m_presets, selectPreset);
    selectPreset();
    connect(m_presets, &TileGrid::tileClicked, this, [this](int index) {
        m_state->setSetting(&EditorState::wallpaperPreset, static_cast<WallpaperPreset>(index));
        m_state->setSetting(&EditorState::systemWallpaperURL, std::nullopt);
    });

    m_systemGroup = new QWidget(section);
    auto* group = column(m_systemGroup, 8);
    group->setContentsMargins(0, 4, 0, 0);
    group->addWidget(makeSectionHeader(tr("From your desktop"), m_systemGroup));
    m_system = new TileGrid(m_systemGroup);
    group->addWidget(m_system);
    layout->addWidget(m_systemGroup);
    m_systemGroup->hide();
    connect(m_system, &TileGrid::tileClicked, this, [this](int index) {
        const auto& pictures = m_library.wallpapers();
        if (index >= 0 && std::size_t(index) < pictures.size())
            m_state->setSetting(&EditorState::systemWallpaperURL, QUrl::fromLocalFile(pictures[std::size_t(index)].path));
    });
    observeWhileAlive(m_state->systemWallpaperURL, m_system, [this] {
        fillSystemGrid();
        updateNote();
    });
    connect(&m_library, &WallpaperLibrary::ready, this, [this] { fillSystemGrid(); });
    m_library.load();
    fillSystemGrid();
    return section;
}

void BackgroundPanel::fillSystemGrid()
{
    const auto& pictures = m_library.wallpapers();
    if (m_system->count() != int(pictures.size())) {
        std::vector<GridTile> tiles;
        for (const SystemWallpaper& picture : pictures)
            tiles.push_back(GridTile{{}, picture.path,
                                     picture.isCurrent ? tr("%1 (current desktop)").arg(picture.name) : picture.name});
        m_system->setTiles(std::move(tiles));
    }
    m_systemGroup->setVisible(!pictures.empty());
    std::optional<int> selected;
    if (const auto& url = m_state->systemWallpaperURL())
        for (std::size_t i = 0; i < pictures.size(); ++i)
            if (QUrl::fromLocalFile(pictures[i].path) == *url)
                selected = int(i);
    m_system->setSelected(selected);
}

QWidget* BackgroundPanel::makeGradientSection()
{
    auto* section = new QWidget(this);
    auto* layout = column(section, 10);
    layout->addWidget(makeSectionHeader(tr("Colors"), section));
    auto* wells = new QHBoxLayout;
    wells->setSpacing(12);
    m_start = boundWell(*m_state, &EditorState::gradientColor1, section);
    m_end = boundWell(*m_state, &EditorState::gradientColor2, section);
    wells->addWidget(captionedWell(m_start, tr("Start"), section));
    wells->addWidget(captionedWell(m_end, tr("End"), section));
    wells->addStretch(1);
    layout->addLayout(wells);
    m_gradientBar = new GradientBar(m_state, section);
    layout->addWidget(m_gradientBar);
    return section;
}

QWidget* BackgroundPanel::makeSolidSection()
{
    auto* section = new QWidget(this);
    auto* layout = column(section, 8);
    layout->addWidget(makeSectionHeader(tr("Solid Color"), section));
    auto* row = new QHBoxLayout;
    row->addWidget(makeText(tr("Background Color"), 11, QFont::Medium, palette::white(0.6), section));
    row->addStretch(1);
    m_solid = boundWell(*m_state, &EditorState::solidColor, section);
    row->addWidget(m_solid);
    layout->addLayout(row);
    return section;
}

QWidget* BackgroundPanel::makeImageSection()
{
    auto* section = new QWidget(this);
    auto* layout = column(section, 10);
    layout->addWidget(makeSectionHeader(tr("Custom Image"), section));
    m_preview = new ImagePreview(section);
    layout->addWidget(m_preview);

    FlatButtonLook chooseLook;
    chooseLook.fill = 0.03;
    chooseLook.border = 0.08;
    chooseLook.dashed = true;
    chooseLook.radius = 8;
    chooseLook.paddingY = 16;
    chooseLook.text = palette::white(0.4);
    chooseLook.vertical = true;
    chooseLook.symbolSide = 20;
    m_choose = new FlatButton(QStringLiteral("photo.badge.plus"), tr("Choose Image"), chooseLook, section);
    layout->addWidget(m_choose);
    connect(m_choose, &QAbstractButton::clicked, this, &BackgroundPanel::chooseImage);

    FlatButtonLook removeLook;
    removeLook.fill = 0.03;
    removeLook.border = 0.07;
    removeLook.text = palette::warningText();
    m_remove = new FlatButton(QStringLiteral("trash"), tr("Remove Image"), removeLook, section);
    layout->addWidget(m_remove);
    connect(m_remove, &QAbstractButton::clicked, this, [this] {
        m_importError.clear();
        m_state->setSetting(&EditorState::backgroundImageURL, std::nullopt);
        if (m_state->backgroundType() == BackgroundType::image)
            m_state->setSetting(&EditorState::backgroundType, BackgroundType::wallpaper);
    });

    bindProperty(m_state->backgroundImageURL, section, [this](const std::optional<QUrl>& url) {
        const bool set = url.has_value();
        m_preview->setVisible(set);
        m_remove->setVisible(set);
        m_preview->setPath(set && url->isLocalFile() ? url->toLocalFile() : QString());
        m_choose->setText(set ? tr("Change Image") : tr("Choose Image"));
        m_choose->setSymbol(set ? QStringLiteral("photo") : QStringLiteral("photo.badge.plus"));
        updateNote();
    });
    return section;
}

void BackgroundPanel::chooseImage()
{
    if (m_importing || !choosePicture)
        return;
    const auto chosen = choosePicture();
    if (!chosen)
        return;
    const QString folder = m_state->projectFolder() ? m_state->projectFolder()->toLocalFile() : QString();
    m_importing = true;
    m_importError.clear();
    runInBackground([path = *chosen, folder] { return keepBackgroundImage(path, folder); },
                    [guard = QPointer<BackgroundPanel>(this)](Result<QString> kept) {
                        if (!guard)
                            return;
                        guard->m_importing = false;
                        if (kept)
                            guard->m_state->setSetting(&EditorState::backgroundImageURL, QUrl::fromLocalFile(*kept));
                        else
                            guard->m_importError = kept.error().message;
                        guard->updateNote();
                        emit guard->importFinished();
                    });
}

void BackgroundPanel::updateNote()
{
    if (!m_note)
        return;
    QString text;
    const BackgroundType type = m_state->backgroundType();
    if (type == BackgroundType::image) {
        if (!m_importError.isEmpty())
            text = m_importError;
        else if (m_preview && m_preview->hasFailed())
            text = tr("The image could not be read; the wallpaper preset is shown instead.");
    } else if (type == BackgroundType::wallpaper) {
        if (const auto& url = m_state->systemWallpaperURL(); url && url->isLocalFile()) {
            ImageLoader::shared().request(url->toLocalFile(), kWallpaperProbeSide);
            if (ImageLoader::shared().hasFailed(url->toLocalFile(), kWallpaperProbeSide))
                text = tr("The desktop picture could not be read; the preset is shown instead.");
        }
    }
    m_note->setText(text);
    m_note->setVisible(!text.isEmpty());
}

} // namespace kelvara
