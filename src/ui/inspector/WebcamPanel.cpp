#include "ui/inspector/WebcamPanel.h"

#include "core/Numbers.h"
#include "editor/EditorState.h"
#include "platform/segmentation/PersonSegmentation.h"
#include "ui/common/Card.h"
#include "ui/common/ColorWell.h"
#include "ui/common/CornerGlyph.h"
#include "ui/common/Icons.h"
#include "ui/common/Palette.h"
#include "ui/common/PanelControls.h"
#include "ui/common/PropertyBinding.h"
#include "ui/common/Rows.h"
#include "ui/common/ValueText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvara {

namespace {

// The track of camera `index`, or nothing when the project has no such camera.
const CameraTrack* trackAt(const EditorState& state, int index)
{
    const auto& tracks = state.cameras();
    return index >= 0 && static_cast<std::size_t>(index) < tracks.size() ? &tracks[static_cast<std::size_t>(index)] : nullptr;
}

// Changes one look field of camera `index`.
template <typename T>
void editTrack(const std::weak_ptr<EditorState>& weak, int index, T CameraTrack::*field, T value)
{
    if (auto state = weak.lock())
        state->setCameraLook(index, field, std::move(value));
}

QString speedText(double value)
{
    return printfFormat("%.1fx", value);
}

// A position or aspect tile: accent plate and outline when chosen.
class ChoiceTile : public QAbstractButton {
public:
    ChoiceTile(const QString& text, QSize fixed, QWidget* parent) : QAbstractButton(parent)
    {
        setText(text);
        setFont(uiFont(10, QFont::Medium));
        setCursor(Qt::PointingHandCursor);
        if (fixed.width() > 0)
            setFixedSize(fixed);
        else
            setFixedHeight(fixed.height());
    }
    void setChosen(bool chosen)
    {
        if (m_chosen != chosen) {
            m_chosen = chosen;
            update();
        }
    }
    bool isChosen() const { return m_chosen; }
    QSize sizeHint() const override { return {44, height()}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette::accent();
        fill.setAlphaF(0.15f);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        p.fillPath(shape, m_chosen ? fill : palette::white(0.04));
        if (m_chosen) {
            QColor line = palette::accent();
            line.setAlphaF(0.4f);
            p.setPen(QPen(line, 1));
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5.5, 5.5);
        }
        if (!text().isEmpty()) {
            p.setPen(m_chosen ? QColor(Qt::white) : palette::white(0.55));
            p.drawText(rect(), Qt::AlignCenter, text());
        }
    }

private:
    bool m_chosen = false;
};

Card* sectionCard(QWidget* parent, int spacing)
{
    auto* card = new Card(parent);
    card->contentLayout()->setSpacing(spacing);
    return card;
}

// A slider of one double field of the camera; follows the model, writes the user's moves.
SliderGroup* trackSlider(const std::weak_ptr<EditorState>& weak, int index, const QString& label, double minimum,
                         double maximum, std::function<QString(double)> format, double CameraTrack::*field, const char* name,
                         QWidget* parent)
{
    auto* group = new SliderGroup(label, minimum, maximum, std::move(format), parent);
    group->setObjectName(QLatin1String(name));
    QObject::connect(group, &SliderGroup::moved, group,
                     [weak, index, field](double value) { editTrack(weak, index, field, value); });
    return group;
}

ToggleRow* trackToggle(const std::weak_ptr<EditorState>& weak, int index, const QString& title, bool CameraTrack::*field,
                       const char* name, QWidget* parent)
{
    auto* row = new ToggleRow(title, parent);
    row->setObjectName(QLatin1String(name));
    QObject::connect(row->toggle(), &QAbstractButton::toggled, row,
                     [weak, index, field](bool on) { editTrack(weak, index, field, on); });
    return row;
}

QWidget* colourRow(const std::weak_ptr<EditorState>& weak, int index, const QString& label, QColor CameraTrack::*field,
                   const char* name, ColorWell** well, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QLatin1String(name));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* caption = new QLabel(label, row);
    caption->setFont(uiFont(11, QFont::Medium));
    setLabelColour(caption, palette::labelText());
    *well = new ColorWell(row);
    line->addWidget(caption);
    line->addStretch(1);
    line->addWidget(*well);
    QObject::connect(*well, &ColorWell::colorPicked, row,
                     [weak, index, field](const QColor& c) { editTrack(weak, index, field, c); });
    return row;
}

// The camera's full-screen moments: count, hint or rows, and the add button. The rows are made
// again only when the moments, the selection or the time map they are shown in change.
class FullscreenSection : public QWidget {
public:
    FullscreenSection(const std::shared_ptr<EditorState>& state, int index, std::function<void(double)> seek, QWidget* parent)
        : QWidget(parent), m_state(state), m_index(index), m_seek(std::move(seek))
    {
        setObjectName(QStringLiteral("fullscreenSection"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        auto* header = new QHBoxLayout;
        header->addWidget(makeSectionHeader(tr("Fullscreen Moments"), this));
        header->addStretch(1);
        m_count = new QLabel(this);
        m_count->setObjectName(QStringLiteral("fullscreenCount"));
        m_count->setFont(uiFont(9, QFont::DemiBold, true));
        setLabelColour(m_count, palette::white(0.4));
        header->addWidget(m_count);
        column->addLayout(header);
        m_hint = makeNote(tr("Mark In/Out on the timeline, then add a region where this camera takes over the canvas."), 10, 0.35,
                          this);
        m_hint->setObjectName(QStringLiteral("fullscreenHint"));
        column->addWidget(m_hint);
        m_list = new QVBoxLayout;
        m_list->setSpacing(4);
        column->addLayout(m_list);
        column->addWidget(makeRule(0.05, this));
        m_add = new QToolButton(this);
        m_add->setObjectName(QStringLiteral("addFullscreen"));
        m_add->setText(tr("Add from Marked Range"));
        m_add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_add->setAutoRaise(true);
        m_add->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_add->setFont(uiFont(10, QFont::Medium));
        std::weak_ptr<EditorState> weak = state;
        connect(m_add, &QToolButton::clicked, this, [weak, index] {
            if (auto model = weak.lock(); model && trackAt(*model, index))
                model->addWebcamFullscreenRegion(index, 0.5);
        });
        column->addWidget(m_add);

        auto again = [this] { refresh(); };
        observeWhileAlive(state->cameras, this, again);
        observeWhileAlive(state->markIn, this, again);
        observeWhileAlive(state->markOut, this, again);
        observeWhileAlive(state->cutRegions, this, again);
        observeWhileAlive(state->speedSegments, this, again);
        observeWhileAlive(state->duration, this, again);
        refresh();
    }

private:
    struct Row {
        QUuid id;
        QString times;
        bool operator==(const Row&) const = default;
    };

    void refresh()
    {
        auto state = m_state.lock();
        const CameraTrack* track = state ? trackAt(*state, m_index) : nullptr;
        if (!track)
            return;
        const bool marked = state->markedRange().has_value();
        m_add->setEnabled(marked);
        QPalette addPalette = m_add->palette();
        addPalette.setColor(QPalette::ButtonText, palette::white(marked ? 0.75 : 0.3));
        addPalette.setColor(QPalette::Button, palette::white(marked ? 0.06 : 0.02));
        m_add->setPalette(addPalette);

        std::vector<Row> rows;
        for (const auto& region : track->fullscreenRegions)
            rows.push_back({region.id, printfFormat("%.1fs \u2192 %.1fs", state->editedTimeFromSource(region.startTime),
                                                         state->editedTimeFromSource(region.endTime))});
        m_count->setText(QString::asprintf("%lld", static_cast<long long>(rows.size())));
        m_hint->setVisible(rows.empty());
        if (rows == m_rows)
            return;
        m_rows = rows;
        while (QLayoutItem* item = m_list->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        std::weak_ptr<EditorState> weak = state;
        for (std::size_t position = 0; position < rows.size(); ++position)
            m_list->addWidget(makeRow(weak, rows[position], static_cast<int>(position)));
    }

    QWidget* makeRow(const std::weak_ptr<EditorState>& weak, const Row& row, int position)
    {
        auto* widget = new QWidget(this);
        widget->setObjectName(QStringLiteral("fullscreenRow"));
        widget->setAutoFillBackground(true);
        QPalette rowPalette = widget->palette();
        rowPalette.setColor(QPalette::Window, palette::white(0.04));
        widget->setPalette(rowPalette);
        auto* line = new QHBoxLayout(widget);
        line->setContentsMargins(6, 3, 6, 3);
        line->setSpacing(6);
        auto* glyph = new QLabel(widget);
        glyph->setPixmap(symbolPixmap(QStringLiteral("person.crop.square"), QSize(9, 9), palette::webcamTeal(),
                                      devicePixelRatioF()));
        line->addWidget(glyph);
        auto* times = new QLabel(row.times, widget);
        times->setObjectName(QStringLiteral("fullscreenTimes"));
        times->setFont(uiFont(10, QFont::Medium, true));
        setLabelColour(times, palette::white(0.6));
        line->addWidget(times);
        line->addStretch(1);
        const int index = m_index;
        const QUuid id = row.id;
        auto* seek = new QToolButton(widget);
        seek->setObjectName(QStringLiteral("seekFullscreen"));
        seek->setAutoRaise(true);
        seek->setText(QStringLiteral("\u2192"));
        seek->setToolTip(tr("Seek to Region"));
        connect(seek, &QToolButton::clicked, this, [this, weak, index, id] {
            auto model = weak.lock();
            const CameraTrack* track = model ? trackAt(*model, index) : nullptr;
            if (!track)
                return;
            // The row's place is looked up now: the list may have been sorted since it was drawn.
            const auto& regions = track->fullscreenRegions;
            const auto it = std::find_if(regions.begin(), regions.end(), [&id](const auto& r) { return r.id == id; });
            if (it == regions.end())
                return;
            const int place = static_cast<int>(it - regions.begin());
            if (m_seek)
                m_seek(model->editedTimeFromSource(it->startTime));
            model->selectWebcamFullscreenRegion(index, place);
        });
        line->addWidget(seek);
        auto* remove = new QToolButton(widget);
        remove->setObjectName(QStringLiteral("deleteFullscreen"));
        remove->setAutoRaise(true);
        remove->setIcon(QIcon(symbolPixmap(QStringLiteral("xmark.circle.fill"), QSize(10, 10), palette::destructive(0.6),
                                           devicePixelRatioF())));
        remove->setToolTip(tr("Delete Region"));
        connect(remove, &QToolButton::clicked, this, [weak, index, id] {
            if (auto model = weak.lock(); model && trackAt(*model, index))
                model->removeWebcamFullscreenRegion(index, id);
        });
        line->addWidget(remove);
        (void)position;
        return widget;
    }

    std::weak_ptr<EditorState> m_state;
    int m_index;
    std::function<void(double)> m_seek;
    QLabel* m_count;
    QLabel* m_hint;
    QVBoxLayout* m_list;
    QToolButton* m_add;
    std::vector<Row> m_rows;
};

QWidget* makeCameraBlock(const std::shared_ptr<EditorState>& state, int index, const QString& title,
                         std::function<void(double)> seek, QWidget* parent)
{
    std::weak_ptr<EditorState> weak = state;
    auto* block = new QWidget(parent);
    block->setObjectName(QStringLiteral("camera%1").arg(index + 1));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);

    auto* headerCard = sectionCard(block, 10);
    auto* enabled = trackToggle(weak, index, title, &CameraTrack::enabled, "cameraEnabled", headerCard);
    headerCard->contentLayout()->addWidget(enabled);
    column->addWidget(headerCard);

    auto* settings = new QWidget(block);
    settings->setObjectName(QStringLiteral("cameraSettings"));
    auto* settingsColumn = new QVBoxLayout(settings);
    settingsColumn->setContentsMargins(0, 0, 0, 0);
    settingsColumn->setSpacing(2);
    column->addWidget(settings);

    // Position.
    auto* positionCard = sectionCard(settings, 10);
    positionCard->contentLayout()->addWidget(makeSectionHeader(QObject::tr("Position"), positionCard));
    auto* positionRow = new QHBoxLayout;
    positionRow->setSpacing(5);
    std::vector<std::pair<ChoiceTile*, CornerGlyph*>> positionTiles;
    for (const auto& entry : EnumTable<WebcamPosition>::entries) {
        auto* tile = new ChoiceTile(QString(), QSize(44, 32), positionCard);
        tile->setObjectName(QStringLiteral("positionTile"));
        tile->setToolTip(QString::fromLatin1(entry.raw.data(), qsizetype(entry.raw.size())));
        auto* glyph = new CornerGlyph(entry.value, tile);
        glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
        glyph->setGeometry(10, 8, 24, 16);
        const WebcamPosition corner = entry.value;
        QObject::connect(tile, &QAbstractButton::clicked, tile,
                         [weak, index, corner] { editTrack(weak, index, &CameraTrack::position, corner); });
        positionRow->addWidget(tile);
        positionTiles.emplace_back(tile, glyph);
    }
    positionRow->addStretch(1);
    positionCard->contentLayout()->addLayout(positionRow);
    settingsColumn->addWidget(positionCard);

    // Aspect, size and roundness.
    auto* aspectCard = sectionCard(settings, 8);
    aspectCard->contentLayout()->addWidget(makeSectionHeader(QObject::tr("Aspect"), aspectCard));
    auto* aspectRow = new QHBoxLayout;
    aspectRow->setSpacing(5);
    std::vector<std::pair<ChoiceTile*, WebcamAspect>> aspectTiles;
    for (const auto& entry : EnumTable<WebcamAspect>::entries) {
        auto* tile = new ChoiceTile(QString::fromLatin1(entry.raw.data(), qsizetype(entry.raw.size())), QSize(0, 26), aspectCard);
        tile->setObjectName(QStringLiteral("aspectTile"));
        const WebcamAspect aspect = entry.value;
        QObject::connect(tile, &QAbstractButton::clicked, tile,
                         [weak, index, aspect] { editTrack(weak, index, &CameraTrack::aspect, aspect); });
        aspectRow->addWidget(tile, 1);
        aspectTiles.emplace_back(tile, aspect);
    }
    aspectCard->contentLayout()->addLayout(aspectRow);
    aspectCard->contentLayout()->addWidget(makeRule(0.05, aspectCard));
    auto* size = trackSlider(weak, index, QObject::tr("Size"), 0.08, 0.4, valueText::percent, &CameraTrack::size, "cameraSize",
                             aspectCard);
    auto* roundness = trackSlider(weak, index, QObject::tr("Roundness"), 0, 1, valueText::percent, &CameraTrack::roundness,
                                  "cameraRoundness", aspectCard);
    aspectCard->contentLayout()->addWidget(size);
    aspectCard->contentLayout()->addWidget(roundness);
    settingsColumn->addWidget(aspectCard);

    // Border.
    auto* borderCard = sectionCard(settings, 8);
    auto* borderWidth = trackSlider(weak, index, QObject::tr("Border"), 0, 8, valueText::pixels, &CameraTrack::borderWidth,
                                    "borderWidth", borderCard);
    auto* borderOpacity = trackSlider(weak, index, QObject::tr("Border opacity"), 0, 1, valueText::percent,
                                      &CameraTrack::borderOpacity, "borderOpacity", borderCard);
    ColorWell* borderWell = nullptr;
    auto* borderColour = colourRow(weak, index, QObject::tr("Border color"), &CameraTrack::borderColor, "borderColor",
                                   &borderWell, borderCard);
    auto* opacity = trackSlider(weak, index, QObject::tr("Opacity"), 0.3, 1, valueText::percent, &CameraTrack::opacity,
                                "cameraOpacity", borderCard);
    for (QWidget* row : {static_cast<QWidget*>(borderWidth), static_cast<QWidget*>(borderOpacity), borderColour,
                         makeRule(0.05, borderCard), static_cast<QWidget*>(opacity)})
        borderCard->contentLayout()->addWidget(row);
    settingsColumn->addWidget(borderCard);

    // Border beam.
    auto* beamCard = sectionCard(settings, 8);
    auto* beam = trackToggle(weak, index, QObject::tr("Border Beam"), &CameraTrack::borderBeamEnabled, "borderBeam", beamCard);
    ColorWell* beamWell = nullptr;
    auto* beamColour = colourRow(weak, index, QObject::tr("Beam color"), &CameraTrack::borderBeamColor, "beamColor", &beamWell,
                                 beamCard);
    auto* beamSpeed = trackSlider(weak, index, QObject::tr("Speed"), 0.2, 3.0, speedText, &CameraTrack::borderBeamSpeed,
                                  "beamSpeed", beamCard);
    for (QWidget* row : {static_cast<QWidget*>(beam), beamColour, static_cast<QWidget*>(beamSpeed)})
        beamCard->contentLayout()->addWidget(row);
    settingsColumn->addWidget(beamCard);

    // Shadow.
    auto* shadowCard = sectionCard(settings, 8);
    auto* shadow = trackToggle(weak, index, QObject::tr("Shadow"), &CameraTrack::shadow, "shadow", shadowCard);
    auto* shadowBlur = trackSlider(weak, index, QObject::tr("Blur"), 0, 40, valueText::pixels, &CameraTrack::shadowRadius,
                                   "shadowBlur", shadowCard);
    auto* shadowStrength = trackSlider(weak, index, QObject::tr("Strength"), 0, 1, valueText::percent, &CameraTrack::shadowOpacity,
                                       "shadowStrength", shadowCard);
    auto* shadowOffset = trackSlider(weak, index, QObject::tr("Offset Y"), 0, 20, valueText::pixels, &CameraTrack::shadowYOffset,
                                     "shadowOffset", shadowCard);
    for (QWidget* row : {static_cast<QWidget*>(shadow), static_cast<QWidget*>(shadowBlur), static_cast<QWidget*>(shadowStrength),
                         static_cast<QWidget*>(shadowOffset)})
        shadowCard->contentLayout()->addWidget(row);
    settingsColumn->addWidget(shadowCard);

    // Mirror and background removal. Without the segmentation model the switch says why it cannot
    // be turned on (one already on can still be turned off).
    auto* mirrorCard = sectionCard(settings, 8);
    auto* removal = trackToggle(weak, index, QObject::tr("Remove Background"), &CameraTrack::backgroundRemoval,
                                "backgroundRemoval", mirrorCard);
    const std::optional<QString> removalMissing = segmentationModelsMissing();
    QLabel* removalNote = nullptr;
    if (removalMissing) {
        removalNote = makeNote(*removalMissing, 10, 0.35, mirrorCard);
        removalNote->setObjectName(QStringLiteral("backgroundRemovalUnavailable"));
        removalNote->setWordWrap(true);
        removal->setToolTip(*removalMissing);
    }
    for (QWidget* row : {static_cast<QWidget*>(trackToggle(weak, index, QObject::tr("Mirror"), &CameraTrack::mirror, "mirror", mirrorCard)),
                         makeRule(0.05, mirrorCard), static_cast<QWidget*>(removal)})
        mirrorCard->contentLayout()->addWidget(row);
    if (removalNote)
        mirrorCard->contentLayout()->addWidget(removalNote);
    settingsColumn->addWidget(mirrorCard);

    auto* momentsCard = sectionCard(settings, 8);
    momentsCard->contentLayout()->addWidget(new FullscreenSection(state, index, std::move(seek), momentsCard));
    settingsColumn->addWidget(momentsCard);

    auto* mirror = mirrorCard->findChild<ToggleRow*>(QStringLiteral("mirror"));
    bindProperty(state->cameras, block, [=](const std::vector<CameraTrack>& tracks) {
        // A project without this camera shows nothing of it.
        if (static_cast<std::size_t>(index) >= tracks.size()) {
            block->hide();
            return;
        }
        block->show();
        const CameraTrack& t = tracks[static_cast<std::size_t>(index)];
        const QSignalBlocker b1(enabled->toggle()), b2(beam->toggle()), b3(shadow->toggle()), b4(mirror->toggle()),
            b5(removal->toggle());
        enabled->toggle()->setChecked(t.enabled);
        settings->setVisible(t.enabled);
        for (auto& [tile, glyph] : positionTiles) {
            tile->setChosen(glyph->position() == t.position);
            glyph->setChosen(glyph->position() == t.position);
        }
        for (auto& [tile, aspect] : aspectTiles)
            tile->setChosen(aspect == t.aspect);
        size->setValue(t.size);
        roundness->setValue(t.roundness);
        borderWidth->setValue(t.borderWidth);
        borderOpacity->setValue(t.borderOpacity);
        borderColour->setVisible(t.borderWidth > 0);
        borderWell->setColor(t.borderColor);
        opacity->setValue(t.opacity);
        beam->toggle()->setChecked(t.borderBeamEnabled);
        beamColour->setVisible(t.borderBeamEnabled);
        beamSpeed->setVisible(t.borderBeamEnabled);
        beamWell->setColor(t.borderBeamColor);
        beamSpeed->setValue(t.borderBeamSpeed);
        shadow->toggle()->setChecked(t.shadow);
        for (SliderGroup* group : {shadowBlur, shadowStrength, shadowOffset})
            group->setVisible(t.shadow);
        shadowBlur->setValue(t.shadowRadius);
        shadowStrength->setValue(t.shadowOpacity);
        shadowOffset->setValue(t.shadowYOffset);
        mirror->toggle()->setChecked(t.mirror);
        removal->toggle()->setChecked(t.backgroundRemoval);
        removal->toggle()->setEnabled(!removalMissing || t.backgroundRemoval);
    });
    return block;
}

} // namespace

WebcamPanel::WebcamPanel(const std::shared_ptr<EditorState>& state, std::function<void(double)> seek, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_blocks[0] = makeCameraBlock(state, 0, tr("Show Webcam"), seek, this);
    column->addWidget(m_blocks[0]);
    auto* divider = makeRule(0.08, this);
    column->addSpacing(8);
    auto* inset = new QHBoxLayout;
    inset->setContentsMargins(4, 0, 4, 0);
    inset->addWidget(divider);
    column->addLayout(inset);
    column->addSpacing(8);
    m_blocks[1] = makeCameraBlock(state, 1, tr("Enable Camera 2"), seek, this);
    column->addWidget(m_blocks[1]);
}

QWidget* WebcamPanel::cameraBlock(int index) const
{
    return index == 0 || index == 1 ? m_blocks[index] : nullptr;
}

} // namespace kelvara
