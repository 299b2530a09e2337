#pragma once
// The preview window: any sheet of the file at full page size, drawn on demand by the job's
// own drawing code on a picture of the paper, with next and previous, zoom to fit and 100%,
// the sheet's number and, once counted in idle time, the count.
#include <QDialog>
#include <QImage>
#include <memory>
#include <optional>
#include <string>

#include "Dialogs.h"

class CairoPrinter;
class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;

class PreviewWindow : public QDialog {
    Q_OBJECT
public:
    // `printer` holds the paper, orientation and font chosen; `source` was made on it.
    PreviewWindow(std::unique_ptr<CairoPrinter> printer, std::unique_ptr<TSheetSource> source,
                  const std::string& fileName, QWidget* parent = nullptr);
    ~PreviewWindow() override;

    int sheet() const { return sheet_; }
    std::optional<int> count() const { return source_->Count(); }
    // Shows that sheet, or the nearest one the file has.
    void showSheet(int number);
    void next() { showSheet(sheet_ + 1); }
    void previous() { showSheet(sheet_ - 1); }
    void first() { showSheet(1); }
    // Only once the count is known: finding the end is the idle counting's work.
    void last();
    bool fitted() const { return fit_; }
    void setFitted(bool fit);
    // The sheet as it shows now.
    QImage picture() const { return picture_; }
    // The picture's resolution at 100%: the screen's.
    double actualDpi() const;
    const TSheetSource& source() const { return *source_; }
    // Tests: counts on until the count is known, as the idle time would.
    void countToTheEnd();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void redraw();
    void countStep();
    void updateControls();
    QSizeF paperPoints() const;

    std::unique_ptr<CairoPrinter> printer_;
    std::unique_ptr<TSheetSource> source_;
    int sheet_ = 1;
    bool fit_ = true;
    QImage picture_;
    QLabel* number_ = nullptr;
    QLabel* page_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QPushButton* previous_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* fitButton_ = nullptr;
    QPushButton* actualButton_ = nullptr;
    // Counts in idle time on the GUI thread; owned by the window, so it stops with it.
    QTimer* counter_ = nullptr;
};
