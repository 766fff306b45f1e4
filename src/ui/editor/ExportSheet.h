#pragma once

// The export sheet: format, quality or GIF size, the estimate and the destination folder. Confirming
// stores the choices in the editor model and the settings, closes the sheet and hands the folder
// on; it renders nothing itself.

#include "ui/editor/ExportSheetModel.h"

#include <QAbstractButton>
#include <QDialog>

#include <functional>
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

    std::weak_ptr<EditorState> m_state;
    AppSettings& m_settings;
    ExportSheetPrompts m_prompts;
    ExportFormat m_format;
    ExportQuality m_quality;
    GIFSize m_gifSize;
    QString m_folder;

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
