#include "ui/editor/ExportSheet.h"

#include "editor/EditorState.h"
#include "export/GifSizeEstimate.h"
#include "model/AppSettings.h"
#include "ui/common/HeldModal.h"
#include "ui/common/Icons.h"
#include "ui/common/PaintedButton.h"
#include "ui/common/Palette.h"
#include "ui/common/PropertyBinding.h"
#include "ui/common/Rows.h"
#include "ui/editor/EditorExport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace kelvara {

namespace {

constexpr int kSheetWidth = 520;

QLabel* makeLabel(const QString& text, int size, QFont::Weight weight, double opacity, QWidget* parent,
                  bool monospaced = false)
{
    auto* label = new QLabel(text, parent);
    label->setFont(uiFont(size, weight, monospaced));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, palette::white(opacity));
    label->setPalette(p);
    return label;
}

// A symbol drawn at a fixed size.
class SymbolLabel : public QWidget {
public:
    SymbolLabel(QString symbol, int side, double opacity, QWidget* parent)
        : QWidget(parent), m_symbol(std::move(symbol)), m_side(side), m_opacity(opacity)
    {
        setFixedSize(side + 2, side + 2);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintSymbol(p, rect(), m_symbol, m_side, palette::white(m_opacity));
    }

private:
    QString m_symbol;
    int m_side;
    double m_opacity;
};

QString tr(const char* text)
{
    return QCoreApplication::translate("ExportSheet", text);
}

} // namespace

OptionCard::OptionCard(const QString& title, const QString& subtitle, QWidget* parent)
    : QAbstractButton(parent), m_title(title), m_subtitle(subtitle)
{
    setAccessibleName(title);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void OptionCard::setSubtitle(const QString& subtitle)
{
    if (subtitle == m_subtitle)
        return;
    m_subtitle = subtitle;
    update();
}

void OptionCard::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

QSize OptionCard::sizeHint() const
{
    const QFontMetrics title(uiFont(13, QFont::DemiBold));
    const QFontMetrics subtitle(uiFont(10));
    return {std::max(title.horizontalAdvance(m_title), subtitle.horizontalAdvance(m_subtitle)) + 16,
            10 + title.height() + 3 + subtitle.height() + 10};
}

void OptionCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.3);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, 8, 8);
    QColor accentFill = palette::accent();
    accentFill.setAlphaF(0.85f);
    p.fillPath(shape, m_selected ? accentFill : palette::white(0.06));
    p.setPen(QPen(m_selected ? palette::accent() : palette::white(0.04), 1));
    p.drawPath(shape);

    const QFont titleFont = uiFont(13, QFont::DemiBold);
    const QFont subtitleFont = uiFont(10);
    const int titleHeight = QFontMetrics(titleFont).height();
    const int subtitleHeight = QFontMetrics(subtitleFont).height();
    const int top = (height() - titleHeight - 3 - subtitleHeight) / 2;
    p.setFont(titleFont);
    p.setPen(palette::white(1));
    p.drawText(QRect(0, top, width(), titleHeight), Qt::AlignCenter, m_title);
    p.setFont(subtitleFont);
    p.setPen(palette::white(0.45));
    p.drawText(QRect(0, top + titleHeight + 3, width(), subtitleHeight), Qt::AlignCenter, m_subtitle);
}

ExportSheetPrompts ExportSheetPrompts::dialogs()
{
    ExportSheetPrompts prompts;
    prompts.gifLength = [](QWidget* parent, GifLengthVerdict verdict, double duration) {
        HeldModal<QMessageBox> box(QMessageBox::Warning, gifLengthMessage(verdict), gifLengthMessage(verdict), QMessageBox::NoButton, parent);
        box->setInformativeText(gifLengthInformativeText(verdict, duration));
        box->setWindowModality(Qt::ApplicationModal);
        if (verdict == GifLengthVerdict::refuse) {
            box->addButton(QMessageBox::Ok);
            box->exec();
            return false;
        }
        auto* go = box->addButton(tr("Export GIF"), QMessageBox::AcceptRole);
        box->addButton(QMessageBox::Cancel);
        box->setDefaultButton(go);
        box->exec();
        return box && box->clickedButton() == go;
    };
    prompts.chooseFolder = [](QWidget* parent, const QString& start) -> std::optional<QString> {
        HeldModal<QFileDialog> dialog(parent, tr("Choose where to save the exported file"), start);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        dialog->setLabelText(QFileDialog::Accept, tr("Choose"));
        if (dialog->exec() != QDialog::Accepted || !dialog || dialog->selectedFiles().isEmpty())
            return std::nullopt;
        return dialog->selectedFiles().first();
    };
    return prompts;
}

ExportSheet::ExportSheet(const std::shared_ptr<EditorState>& state, AppSettings& settings, ExportSheetPrompts prompts,
                         QWidget* parent)
    : QDialog(parent), m_state(state), m_settings(settings), m_prompts(std::move(prompts)), m_format(state->exportFormat()),
      m_quality(state->exportQuality()), m_gifSize(state->exportGIFSize())
{
    setObjectName(QStringLiteral("exportSheet"));
    setWindowTitle(tr("Export"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(kSheetWidth);
    const QUrl last = settings.lastExportFolder();
    m_folder = last.isLocalFile() && !last.toLocalFile().isEmpty() ? last.toLocalFile() : AppSettings::defaultLastExportFolder().toLocalFile();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(18);
    column->setSizeConstraint(QLayout::SetFixedSize);

    auto* header = new QHBoxLayout;
    header->addWidget(makeLabel(tr("Export"), 17, QFont::DemiBold, 1.0, this));
    header->addStretch(1);
    // The round close button keeps the arrow.
    auto* close = new PaintedButton(QSize(22, 22), [](QPainter& p, const QRectF& rect, const PaintedButton&) {
        p.setPen(Qt::NoPen);
        p.setBrush(palette::white(0.06));
        p.drawEllipse(rect);
        paintSymbol(p, rect, QStringLiteral("xmark"), 11, palette::white(0.55));
    }, this);
    close->unsetCursor();
    close->setToolTip(tr("Close"));
    close->setAccessibleName(close->toolTip());
    close->setFocusPolicy(Qt::NoFocus);
    connect(close, &QAbstractButton::clicked, this, &QDialog::reject);
    header->addWidget(close);
    column->addLayout(header);

    auto section = [this](const QString& caption, QLabel** captionOut) {
        auto* box = new QVBoxLayout;
        box->setSpacing(8);
        auto* label = makeLabel(caption, 12, QFont::Medium, 0.55, this);
        if (captionOut)
            *captionOut = label;
        box->addWidget(label);
        return box;
    };
    auto cardRow = [](QWidget* parent, const std::vector<OptionCard*>& cards) {
        auto* row = new QHBoxLayout(parent);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        for (auto* card : cards)
            row->addWidget(card, 1);
    };

    auto* formats = section(tr("Format"), nullptr);
    auto* formatRow = new QWidget(this);
    const std::pair<ExportFormat, std::pair<const char*, const char*>> formatCards[] = {
        {ExportFormat::mp4, {"MP4", "H.264"}}, {ExportFormat::mov, {"MOV", "HEVC"}}, {ExportFormat::gif, {"GIF", QT_TRANSLATE_NOOP("ExportSheet", "Loop")}}};
    for (const auto& [format, texts] : formatCards) {
        auto* card = new OptionCard(QString::fromLatin1(texts.first),
                                    format == ExportFormat::gif ? tr(texts.second) : QString::fromLatin1(texts.second), formatRow);
        card->setProperty("format", int(format));
        connect(card, &QAbstractButton::clicked, this, [this, format] { setFormat(format); });
        m_formatCards.push_back(card);
    }
    cardRow(formatRow, m_formatCards);
    formats->addWidget(formatRow);
    m_formatDescription = makeLabel({}, 11, QFont::Normal, 0.45, this);
    m_formatDescription->setWordWrap(true);
    formats->addWidget(m_formatDescription);
    column->addLayout(formats);

    auto* sizes = section(tr("Quality"), &m_sizeCaption);
    m_sizeRows = new QStackedWidget(this);
    auto* qualityRow = new QWidget(m_sizeRows);
    for (const auto quality : {ExportQuality::original, ExportQuality::uhd4k, ExportQuality::fhd1080, ExportQuality::hd720}) {
        auto* card = new OptionCard(kelvara::qualityCard(quality, 0, 0).title, {}, qualityRow);
        connect(card, &QAbstractButton::clicked, this, [this, quality] { setQuality(quality); });
        m_qualityCards.push_back(card);
    }
    cardRow(qualityRow, m_qualityCards);
    auto* gifRow = new QWidget(m_sizeRows);
    for (const auto size : {GIFSize::standard, GIFSize::hd}) {
        auto* card = new OptionCard(gifSizeTitle(size), {}, gifRow);
        connect(card, &QAbstractButton::clicked, this, [this, size] { setGifSize(size); });
        m_gifCards.push_back(card);
    }
    cardRow(gifRow, m_gifCards);
    m_sizeRows->addWidget(qualityRow);
    m_sizeRows->addWidget(gifRow);
    m_sizeRows->setFixedHeight(m_qualityCards.front()->sizeHint().height());
    sizes->addWidget(m_sizeRows);
    m_sizeDescription = makeLabel({}, 11, QFont::Normal, 0.45, this);
    m_sizeDescription->setWordWrap(true);
    sizes->addWidget(m_sizeDescription);
    column->addLayout(sizes);

    auto* estimateRow = new QHBoxLayout;
    estimateRow->setSpacing(6);
    estimateRow->addWidget(new SymbolLabel(QStringLiteral("info.circle"), 11, 0.4, this));
    m_estimate = makeLabel({}, 11, QFont::Normal, 0.55, this, true);
    estimateRow->addWidget(m_estimate, 1);
    column->addLayout(estimateRow);

    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, palette::white(0.06));
    divider->setPalette(dividerPalette);
    column->addWidget(divider);

    auto* destination = new QHBoxLayout;
    destination->setSpacing(10);
    destination->addWidget(new SymbolLabel(QStringLiteral("folder"), 12, 0.5, this));
    auto* folderText = new QVBoxLayout;
    folderText->setSpacing(1);
    folderText->addWidget(makeLabel(tr("Save to"), 10, QFont::Normal, 0.45, this));
    m_folderLabel = makeLabel({}, 12, QFont::Medium, 0.85, this);
    m_folderLabel->setFixedWidth(kSheetWidth - 44 - 24 - 20 - 90);
    folderText->addWidget(m_folderLabel);
    destination->addLayout(folderText, 1);
    auto* change = new QPushButton(tr("Change…"), this);
    change->setAutoDefault(false);
    change->setFont(uiFont(11));
    connect(change, &QAbstractButton::clicked, this, &ExportSheet::chooseFolder);
    m_change = change;
    destination->addWidget(change);
    column->addLayout(destination);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setAutoDefault(false);
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    auto* exportButton = new QPushButton(tr("Export"), this);
    exportButton->setDefault(true);
    exportButton->setObjectName(QStringLiteral("export"));
    QPalette prominent = exportButton->palette();
    prominent.setColor(QPalette::Button, palette::accent());
    prominent.setColor(QPalette::ButtonText, palette::white(1));
    exportButton->setPalette(prominent);
    connect(exportButton, &QAbstractButton::clicked, this, &ExportSheet::performExport);
    m_export = exportButton;
    buttons->addWidget(exportButton);
    column->addLayout(buttons);

    // The cards and the estimate follow the model's size and length while the sheet is open.
    observeWhileAlive(state->screenWidth, this, [this] { editChanged(); });
    observeWhileAlive(state->screenHeight, this, [this] { editChanged(); });
    observeWhileAlive(state->duration, this, [this] { editChanged(); });
    observeWhileAlive(state->speed, this, [this] { editChanged(); });
    observeWhileAlive(state->videoPixelSize, this, [this] { editChanged(); });
    observeWhileAlive(state->cutRegions, this, [this] { editChanged(); });
    observeWhileAlive(state->speedSegments, this, [this] { editChanged(); });
    observeWhileAlive(settings.quickExportCompression, this, [this] { refresh(); });
    refresh();
}

ExportSheet::~ExportSheet()
{
    stopMeasuringGif();
}

void ExportSheet::editChanged()
{
    stopMeasuringGif();
    m_measuredGif.clear();
    refresh();
}

std::optional<std::int64_t> ExportSheet::measuredGifBytes(const ExportChoices& c)
{
    if (c.format != ExportFormat::gif || !(c.duration > 0)) {
        stopMeasuringGif();
        return std::nullopt;
    }
    if (const auto known = m_measuredGif.find(c.gifSize); known != m_measuredGif.end()) {
        stopMeasuringGif();
        return known->second;
    }
    if (m_measuringGif != c.gifSize)
        measureGif(c.gifSize);
    return std::nullopt;
}

void ExportSheet::measureGif(GIFSize size)
{
    stopMeasuringGif();
    auto model = m_state.lock();
    std::optional<ExportJob> job = model ? makeEditorExportJob(*model, m_settings, std::nullopt) : std::nullopt;
    if (!job) {
        m_measuredGif[size] = std::nullopt; // nothing to measure: the computed size stays
        return;
    }
    job->config.format = ExportFormat::gif;
    job->config.gifSize = size;
    auto token = std::make_shared<CancellationToken>();
    m_measureToken = token;
    m_measuringGif = size;
    const std::uint64_t generation = m_measureGeneration.advance();
    runInBackground(
        [inputs = ExportInputs(std::move(*job)), token]() {
            // Beside the user's other work: two drawing threads are enough for a few frames.
            ExportRenderOptions options;
            options.renderThreads = 2;
            return estimateGifBytes(inputs, *token, options);
        },
        [self = QPointer<ExportSheet>(this), generation, size](Result<std::int64_t> bytes) {
            if (!self || !self->m_measureGeneration.isCurrent(generation))
                return;
            self->m_measuringGif.reset();
            self->m_measureToken.reset();
            self->m_measuredGif[size] = bytes ? std::optional<std::int64_t>(*bytes) : std::nullopt;
            self->refresh();
        });
}

void ExportSheet::stopMeasuringGif()
{
    if (m_measureToken)
        m_measureToken->cancel();
    m_measureToken.reset();
    m_measuringGif.reset();
    m_measureGeneration.advance();
}

void ExportSheet::setFormat(ExportFormat format)
{
    m_format = format;
    refresh();
}

void ExportSheet::setQuality(ExportQuality quality)
{
    auto model = m_state.lock();
    if (!model)
        return;
    const QSize source = exportSourceSize(*model);
    // A preset that would not scale down cannot be chosen.
    if (!kelvara::qualityCard(quality, source.width(), source.height()).enabled)
        return;
    m_quality = quality;
    refresh();
}

void ExportSheet::setGifSize(GIFSize size)
{
    m_gifSize = size;
    refresh();
}

ExportChoices ExportSheet::choices() const
{
    ExportChoices c;
    c.format = m_format;
    c.quality = m_quality;
    c.gifSize = m_gifSize;
    c.compression = m_settings.quickExportCompression();
    if (auto model = m_state.lock()) {
        const QSize source = exportSourceSize(*model);
        c.sourceWidth = source.width();
        c.sourceHeight = source.height();
        c.duration = model->duration() > 0 ? exportedDuration(*model) : 0;
    }
    return c;
}

OptionCard* ExportSheet::formatCard(ExportFormat format) const
{
    for (auto* card : m_formatCards) {
        if (card->property("format").toInt() == int(format))
            return card;
    }
    return nullptr;
}

OptionCard* ExportSheet::qualityCard(ExportQuality quality) const { return m_qualityCards[std::size_t(quality)]; }
OptionCard* ExportSheet::gifSizeCard(GIFSize size) const { return m_gifCards[std::size_t(size)]; }
QString ExportSheet::estimateText() const { return m_estimate->text(); }
QString ExportSheet::displayedFolder() const { return m_folderLabel->text(); }

void ExportSheet::refresh()
{
    const ExportChoices c = choices();
    for (auto* card : m_formatCards)
        card->setSelected(card->property("format").toInt() == int(m_format));
    m_formatDescription->setText(formatDescription(m_format));
    const bool gif = m_format == ExportFormat::gif;
    m_sizeRows->setCurrentIndex(gif ? 1 : 0);
    m_sizeCaption->setText(gif ? tr("GIF Size") : tr("Quality"));
    m_sizeDescription->setText(gif ? gifSizeDescription(m_gifSize) : qualityDescription(m_quality));
    for (std::size_t i = 0; i < m_qualityCards.size(); ++i) {
        const auto model = kelvara::qualityCard(ExportQuality(i), c.sourceWidth, c.sourceHeight);
        auto* card = m_qualityCards[i];
        card->setSubtitle(model.subtitle);
        card->setEnabled(model.enabled);
        card->setToolTip(model.tooltip);
        card->setSelected(ExportQuality(i) == m_quality);
    }
    for (std::size_t i = 0; i < m_gifCards.size(); ++i) {
        m_gifCards[i]->setSubtitle(pixelSizeText(gifFrameSize(GIFSize(i), c.sourceWidth, c.sourceHeight)));
        m_gifCards[i]->setSelected(GIFSize(i) == m_gifSize);
    }
    const auto measured = measuredGifBytes(c);
    m_estimate->setText(kelvara::estimateText(c, measured, isMeasuringGif()));
    const QString shown = displayPath(QDir::cleanPath(m_folder), QDir::homePath());
    m_folderLabel->setText(QFontMetrics(m_folderLabel->font()).elidedText(shown, Qt::ElideMiddle, m_folderLabel->width()));
    m_folderLabel->setToolTip(shown);
}

void ExportSheet::chooseFolder()
{
    if (!m_prompts.chooseFolder)
        return;
    if (const auto chosen = m_prompts.chooseFolder(this, m_folder); chosen && !chosen->isEmpty()) {
        m_folder = *chosen;
        refresh();
    }
}

void ExportSheet::performExport()
{
    auto model = m_state.lock();
    if (!model)
        return;
    if (m_format == ExportFormat::gif) {
        const double duration = choices().duration;
        const auto verdict = gifLengthVerdict(duration);
        if (verdict != GifLengthVerdict::fine && (!m_prompts.gifLength || !m_prompts.gifLength(this, verdict, duration)))
            return;
        if (verdict == GifLengthVerdict::refuse)
            return;
    }
    model->setSetting(&EditorState::exportFormat, m_format);
    model->setSetting(&EditorState::exportQuality, m_quality);
    model->setSetting(&EditorState::exportGIFSize, m_gifSize);
    m_settings.quickExportFormat = m_format;
    m_settings.quickExportResolution = m_quality;
    m_settings.lastExportFolder = QUrl::fromLocalFile(m_folder);
    const QString folder = m_folder;
    stopMeasuringGif(); // the export itself follows
    accept();
    emit exportRequested(folder);
}

void ExportSheet::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette::editorBackground());
}

} // namespace kelvara
