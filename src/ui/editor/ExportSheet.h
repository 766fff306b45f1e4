#pragma once

// The export sheet: format, quality or GIF size, the estimate and the destination folder. Confirming
// stores the choices in the editor model and the settings, closes the sheet and hands the folder
// on; it renders nothing itself.

#include "core/MainThread.h"
#include "export/CancellationToken.h"
#include "ui/editor/ExportSheetModel.h"

#include <QAbstractButton>
#include <QDialog>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QStackedWidget;

namespace kelvara {

class AppSettings;
class EditorState;

// A card of the sheet's rows: title over subtitle, accent when selected, faint when disabled.
class OptionCard : public QAbstractButton {
    Q_OBJECT
public:
    OptionCard(const QString& title, const QString& subtitle, QWidget* parent = nullptr);
    void setSubtitle(const QString& subtitle);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QString title() const { return m_title; }
    QString subtitle() const { return m_subtitle; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_title;
    QString m_subtitle;
    bool m_selected = false;
};

// The questions of the sheet; modal dialogs by default, answers in tests.
struct ExportSheetPrompts {
    // True: the export goes on (asked only for a GIF longer than the warning length).
    std::function<bool(QWidget* parent, GifLengthVerdict verdict, double duration)> gifLength;
    // A new folder, or none when the user cancelled.
    std::function<std::optional<QString>(QWidget* parent, const QString& start)> chooseFolder;

    static ExportSheetPrompts dialogs();
};

class ExportSheet : public QDialog {
    Q_OBJECT
public:
    ExportSheet(const std::shared_ptr<EditorState>& state, AppSettings& settings, ExportSheetPrompts prompts,
                QWidget* parent = nullptr);
    ~ExportSheet() override;

    // The view state; nothing reaches the model or the settings before confirming.
    ExportFormat format() const { return m_format; }
    ExportQuality quality() const { return m_quality; }
    GIFSize gifSize() const { return m_gifSize; }
    QString folder() const { return m_folder; }
    void setFormat(ExportFormat format);
    void setQuality(ExportQuality quality);
    void setGifSize(GIFSize size);

    ExportChoices choices() const;
    OptionCard* formatCard(ExportFormat format) const;
    OptionCard* qualityCard(ExportQuality quality) const;
    OptionCard* gifSizeCard(GIFSize size) const;
    QString estimateText() const;
    // Whether the GIF's size is being measured; the computed estimate shows meanwhile.
    bool isMeasuringGif() const { return m_measuringGif.has_value(); }
    QString displayedFolder() const;
    QAbstractButton* exportButton() const { return m_export; }
    QAbstractButton* changeFolderButton() const { return m_change; }

    // The Export button: the GIF length check, then the choices are stored, the sheet closes and
    // `exportRequested` follows.
    void performExport();
    void chooseFolder();

signals:
    void exportRequested(const QString& folder);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    // The measured size of the chosen GIF, or none yet (a measurement is started when needed).
    std::optional<std::int64_t> measuredGifBytes(const ExportChoices& choices);
    void measureGif(GIFSize size);
    void stopMeasuringGif();
    // The edit changed: sizes measured before no longer hold.
    void editChanged();

    std::weak_ptr<EditorState> m_state;
    AppSettings& m_settings;
    ExportSheetPrompts m_prompts;
    ExportFormat m_format;
    ExportQuality m_quality;
    GIFSize m_gifSize;
    QString m_folder;

    // Measured GIF sizes by GIF size; none where the size could not be measured.
    std::map<GIFSize, std::optional<std::int64_t>> m_measuredGif;
    std::optional<GIFSize> m_measuringGif;
    std::shared_ptr<CancellationToken> m_measureToken;
    Generation m_measureGeneration;

    std::vector<OptionCard*> m_formatCards;
    std::vector<OptionCard*> m_qualityCards;
    std::vector<OptionCard*> m_gifCards;
    QLabel* m_formatDescription;
    QLabel* m_sizeCaption;
    QLabel* m_sizeDescription;
    QStackedWidget* m_sizeRows;
    QLabel* m_estimate;
    QLabel* m_folderLabel;
    QAbstractButton* m_change;
    QAbstractButton* m_export;
};

} // namespace kelvara
