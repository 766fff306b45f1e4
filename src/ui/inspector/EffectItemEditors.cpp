#include "ui/inspector/EffectItemEditors.h"

#include "editor/EditorState.h"
#include "ui/common/Palette.h"
#include "ui/common/PanelControls.h"
#include "ui/common/PropertyBinding.h"
#include "ui/common/Rows.h"
#include "ui/common/ValueText.h"
#include "ui/inspector/SelectedItemCard.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

namespace kelvara {

namespace {

constexpr int kEditorSpacing = 10;

QString wholeNumber(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("0");
    return QString::number(static_cast<long long>(std::trunc(std::clamp(value, -1e15, 1e15))));
}

QVBoxLayout* editorColumn(QWidget* content, const QString& title)
{
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kEditorSpacing);
    column->addWidget(makeSectionHeader(title, content));
    return column;
}

struct RegionSliders {
    QWidget* block;
    SliderGroup* x;
    SliderGroup* y;
    SliderGroup* width;
    SliderGroup* height;
};

// "Region" over X and Y at the left, W and H at the right.
RegionSliders makeRegionBlock(QWidget* parent)
{
    auto* block = new QWidget(parent);
    block->setObjectName(QStringLiteral("regionBlock"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* caption = new QLabel(QObject::tr("Region"), block);
    caption->setFont(uiFont(10, QFont::Medium));
    setLabelColour(caption, palette::labelText());
    column->addWidget(caption);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(2);
    column->addLayout(grid);
    auto make = [block](const QString& letter, double minimum, const char* name) {
        auto* group = new SliderGroup(letter, minimum, 1, valueText::percent, block);
        group->setObjectName(QLatin1String(name));
        return group;
    };
    RegionSliders sliders{block, make(QStringLiteral("X"), 0, "regionX"), make(QStringLiteral("Y"), 0, "regionY"),
                          make(QStringLiteral("W"), 0.05, "regionW"), make(QStringLiteral("H"), 0.05, "regionH")};
    grid->addWidget(sliders.x, 0, 0);
    grid->addWidget(sliders.y, 1, 0);
    grid->addWidget(sliders.width, 0, 1);
    grid->addWidget(sliders.height, 1, 1);
    return sliders;
}

} // namespace

QWidget* makeBlurRegionEditor(const std::shared_ptr<EditorState>& state, const std::shared_ptr<TimelineItem>& item)
{
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("blurRegionEditor"));
    auto* column = editorColumn(content, QObject::tr("Edit Blur Region"));

    auto* styleRow = new QWidget(content);
    auto* styleLine = new QHBoxLayout(styleRow);
    styleLine->setContentsMargins(0, 0, 0, 0);
    auto* styleCaption = new QLabel(QObject::tr("Style"), styleRow);
    styleCaption->setFont(uiFont(10));
    setLabelColour(styleCaption, palette::labelText());
    auto* style = new QComboBox(styleRow);
    style->setObjectName(QStringLiteral("blurStyle"));
    style->setFixedWidth(100);
    for (const auto& entry : EnumTable<BlurRegionData::BlurStyle>::entries)
        style->addItem(QString::fromLatin1(entry.raw.data(), qsizetype(entry.raw.size())), static_cast<int>(entry.value));
    styleLine->addWidget(styleCaption);
    styleLine->addStretch(1);
    styleLine->addWidget(style);
    column->addWidget(styleRow);

    auto* intensity = new SliderGroup(QObject::tr("Blur Intensity"), 5, 50, wholeNumber, content);
    intensity->setObjectName(QStringLiteral("blurIntensity"));
    column->addWidget(intensity);

    // Regions the scan found follow their text; only their margin is edited.
    auto* tracked = new QWidget(content);
    tracked->setObjectName(QStringLiteral("trackedBlurControls"));
    auto* trackedColumn = new QVBoxLayout(tracked);
    trackedColumn->setContentsMargins(0, 0, 0, 0);
    trackedColumn->setSpacing(4);
    auto* foundText = new QLabel(tracked);
    foundText->setObjectName(QStringLiteral("trackedText"));
    foundText->setFont(uiFont(10, QFont::Normal, true));
    setLabelColour(foundText, palette::white(0.55));
    trackedColumn->addWidget(foundText);
    trackedColumn->addWidget(makeNote(QObject::tr("Auto-tracked — follows the detected text."), 9, 0.35, tracked));
    auto* padding = new SliderGroup(QObject::tr("Padding"), 0, 0.05, [](double v) { return wholeNumber(v * 1000 + (v >= 0 ? 1e-9 : -1e-9)); },
                                    tracked);
    padding->setObjectName(QStringLiteral("blurPadding"));
    trackedColumn->addWidget(padding);
    column->addWidget(tracked);

    const RegionSliders region = makeRegionBlock(content);
    column->addWidget(region.block);
    addItemDurationAndDelete(column, content, state, item, 60);

    bindProperty(item->blurRegion, content, [=](const std::optional<BlurRegionData>& data) {
        if (!data)
            return;
        const QSignalBlocker blockStyle(style);
        style->setCurrentIndex(style->findData(static_cast<int>(data->style)));
        intensity->setValue(data->blurRadius);
        padding->setValue(data->extraPadding);
        region.x->setValue(data->x);
        region.y->setValue(data->y);
        region.width->setValue(data->width);
        region.height->setValue(data->height);
        tracked->setVisible(data->isContentSpace);
        region.block->setVisible(!data->isContentSpace);
    });
    bindProperty(item->label, foundText, [foundText](const QString& label) {
        foundText->setText(label);
        foundText->setVisible(!label.isEmpty());
    });

    const auto write = payloadWriter(state, item->id(), &TimelineItemContents::blurRegion);
    auto onMove = [content, write](SliderGroup* group, double BlurRegionData::*field) {
        QObject::connect(group, &SliderGroup::moved, content,
                         [write, field](double value) { write([&](BlurRegionData& d) { d.*field = value; }); });
    };
    onMove(intensity, &BlurRegionData::blurRadius);
    onMove(padding, &BlurRegionData::extraPadding);
    onMove(region.x, &BlurRegionData::x);
    onMove(region.y, &BlurRegionData::y);
    onMove(region.width, &BlurRegionData::width);
    onMove(region.height, &BlurRegionData::height);
    QObject::connect(style, &QComboBox::activated, content, [write, style](int index) {
        const auto chosen = static_cast<BlurRegionData::BlurStyle>(style->itemData(index).toInt());
        write([&](BlurRegionData& d) { d.style = chosen; });
    });
    return content;
}

QWidget* makeFocusRegionEditor(const std::shared_ptr<EditorState>& state, const std::shared_ptr<TimelineItem>& item)
{
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("focusRegionEditor"));
    auto* column = editorColumn(content, QObject::tr("Edit Focus Region"));
    auto* dim = new SliderGroup(QObject::tr("Dim Amount"), 0, 1, valueText::percent, content);
    dim->setObjectName(QStringLiteral("focusDim"));
    auto* feather = new SliderGroup(QObject::tr("Feather"), 0, 30, valueText::pixels, content);
    feather->setObjectName(QStringLiteral("focusFeather"));
    auto* corner = new SliderGroup(QObject::tr("Corner Radius"), 0, 40, valueText::pixels, content);
    corner->setObjectName(QStringLiteral("focusCorner"));
    column->addWidget(dim);
    column->addWidget(feather);
    column->addWidget(corner);
    const RegionSliders region = makeRegionBlock(content);
    column->addWidget(region.block);
    addItemDurationAndDelete(column, content, state, item, 60);

    bindProperty(item->focusRegion, content, [=](const std::optional<FocusRegionData>& data) {
        if (!data)
            return;
        dim->setValue(data->dimAmount);
        feather->setValue(data->featherRadius);
        corner->setValue(data->cornerRadius);
        region.x->setValue(data->x);
        region.y->setValue(data->y);
        region.width->setValue(data->width);
        region.height->setValue(data->height);
    });

    const auto write = payloadWriter(state, item->id(), &TimelineItemContents::focusRegion);
    auto onMove = [content, write](SliderGroup* group, double FocusRegionData::*field) {
        QObject::connect(group, &SliderGroup::moved, content,
                         [write, field](double value) { write([&](FocusRegionData& d) { d.*field = value; }); });
    };
    onMove(dim, &FocusRegionData::dimAmount);
    onMove(feather, &FocusRegionData::featherRadius);
    onMove(corner, &FocusRegionData::cornerRadius);
    onMove(region.x, &FocusRegionData::x);
    onMove(region.y, &FocusRegionData::y);
    onMove(region.width, &FocusRegionData::width);
    onMove(region.height, &FocusRegionData::height);
    return content;
}

QWidget* makeImageOverlayEditor(const std::shared_ptr<EditorState>& state, const std::shared_ptr<TimelineItem>& item)
{
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("imageOverlayEditor"));
    auto* column = editorColumn(content, QObject::tr("Image Overlay"));
    auto* fileName = new QLabel(content);
    fileName->setObjectName(QStringLiteral("imageFileName"));
    fileName->setFont(uiFont(10));
    setLabelColour(fileName, palette::white(0.5));
    column->addWidget(fileName);

    auto* positionRow = new QWidget(content);
    auto* positionLine = new QHBoxLayout(positionRow);
    positionLine->setContentsMargins(0, 0, 0, 0);
    auto* positionCaption = new QLabel(QObject::tr("Position"), positionRow);
    positionCaption->setFont(uiFont(10));
    setLabelColour(positionCaption, palette::labelText());
    auto* position = new QComboBox(positionRow);
    position->setObjectName(QStringLiteral("imagePosition"));
    position->setFixedWidth(130);
    for (const auto& entry : EnumTable<OverlayPosition>::entries)
        position->addItem(QString::fromLatin1(entry.raw.data(), qsizetype(entry.raw.size())), static_cast<int>(entry.value));
    positionLine->addWidget(positionCaption);
    positionLine->addStretch(1);
    positionLine->addWidget(position);
    column->addWidget(positionRow);

    auto* size = new SliderGroup(QObject::tr("Size"), 0.05, 1.5, valueText::percent, content);
    size->setObjectName(QStringLiteral("imageSize"));
    auto* opacity = new SliderGroup(QObject::tr("Opacity"), 0.1, 1, valueText::percent, content);
    opacity->setObjectName(QStringLiteral("imageOpacity"));
    auto* corner = new SliderGroup(QObject::tr("Corner Radius"), 0, 30, valueText::pixels, content);
    corner->setObjectName(QStringLiteral("imageCorner"));
    column->addWidget(size);
    column->addWidget(opacity);
    column->addWidget(corner);
    addItemDurationAndDelete(column, content, state, item, 60);

    bindProperty(item->imageOverlay, content, [=](const std::optional<ImageOverlayData>& data) {
        if (!data)
            return;
        const QSignalBlocker blockPosition(position);
        fileName->setText(data->url.fileName());
        position->setCurrentIndex(position->findData(static_cast<int>(data->position)));
        size->setValue(data->size);
        opacity->setValue(data->opacity);
        corner->setValue(data->cornerRadius);
    });
    const auto write = payloadWriter(state, item->id(), &TimelineItemContents::imageOverlay);
    auto onMove = [content, write](SliderGroup* group, double ImageOverlayData::*field) {
        QObject::connect(group, &SliderGroup::moved, content,
                         [write, field](double value) { write([&](ImageOverlayData& d) { d.*field = value; }); });
    };
    onMove(size, &ImageOverlayData::size);
    onMove(opacity, &ImageOverlayData::opacity);
    onMove(corner, &ImageOverlayData::cornerRadius);
    QObject::connect(position, &QComboBox::activated, content, [write, position](int index) {
        const auto chosen = static_cast<OverlayPosition>(position->itemData(index).toInt());
        write([&](ImageOverlayData& d) { d.position = chosen; });
    });
    return content;
}

} // namespace kelvara
