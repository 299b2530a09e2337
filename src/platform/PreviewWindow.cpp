/*
 * Shows one sheet of a file at a time as a picture and counts the sheets in the background. Keys
 * and buttons lead to showSheet() or setFitted(), which set sheet_ or fit_ and call redraw(); this
 * has the printer make a picture that the source draws on, then updates the controls. A
 * zero-interval timer runs countStep() until the source knows its count. Until then the end is
 * unknown, and redraw() steps back when a draw runs past it.
 */
#include "PreviewWindow.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "Printers.h"
#include "SysUtils.h"
#include "TextCodec.h"

namespace {
// A counting step's share of the GUI thread, so the window stays live.
constexpr int StepMilliseconds = 15;
// The window's first size: room for a fitted sheet without filling a small screen.
constexpr int StartWidth = 900;
constexpr int StartHeight = 700;
} // namespace

PreviewWindow::PreviewWindow(std::unique_ptr<CairoPrinter> printer,
                             std::unique_ptr<TSheetSource> source, const std::string& fileName,
                             QWidget* parent)
    : QDialog(parent), printer_(std::move(printer)), source_(std::move(source)) {
    setObjectName("PreviewWindow");
    const std::string name = ExtractFileName(fileName);
    setWindowTitle(name.empty() ? QStringLiteral("Preview") : "Preview - " + DecodeText(name));
    auto* column = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    previous_ = new QPushButton("&Previous");
    previous_->setObjectName("PreviousSheet");
    next_ = new QPushButton("&Next");
    next_->setObjectName("NextSheet");
    number_ = new QLabel;
    number_->setObjectName("SheetNumber");
    number_->setTextFormat(Qt::PlainText);
    fitButton_ = new QPushButton("&Fit");
    fitButton_->setObjectName("ZoomFit");
    fitButton_->setToolTip("The whole sheet in the window");
    actualButton_ = new QPushButton("&100%");
    actualButton_->setObjectName("ZoomActual");
    actualButton_->setToolTip("The sheet at the paper's size");
    auto* close = new QPushButton("&Close");
    for (QPushButton* b : {previous_, next_, fitButton_, actualButton_, close}) {
        // The keys below stay the window's, wherever a click left the focus.
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoDefault(false);
    }
    fitButton_->setCheckable(true);
    actualButton_->setCheckable(true);
    bar->addWidget(previous_);
    bar->addWidget(next_);
    bar->addSpacing(12);
    bar->addWidget(number_);
    bar->addStretch();
    bar->addWidget(fitButton_);
    bar->addWidget(actualButton_);
    bar->addSpacing(12);
    bar->addWidget(close);
    column->addLayout(bar);

    page_ = new QLabel;
    page_->setObjectName("Picture");
    page_->setAlignment(Qt::AlignCenter);
    scroll_ = new QScrollArea;
    scroll_->setWidget(page_);
    scroll_->setWidgetResizable(true);
    scroll_->setAlignment(Qt::AlignCenter);
    scroll_->setBackgroundRole(QPalette::Dark);
    scroll_->setFocusPolicy(Qt::NoFocus);
    column->addWidget(scroll_, 1);

    connect(previous_, &QPushButton::clicked, this, [this] { previous(); });
    connect(next_, &QPushButton::clicked, this, [this] { next(); });
    connect(fitButton_, &QPushButton::clicked, this, [this] { setFitted(true); });
    connect(actualButton_, &QPushButton::clicked, this, [this] { setFitted(false); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    auto key = [this](QKeySequence sequence, auto act) {
        connect(new QShortcut(sequence, this), &QShortcut::activated, this, act);
    };
    for (auto k : {Qt::Key_PageDown, Qt::Key_Right, Qt::Key_Down})
        key(QKeySequence(k), [this] { next(); });
    for (auto k : {Qt::Key_PageUp, Qt::Key_Left, Qt::Key_Up})
        key(QKeySequence(k), [this] { previous(); });
    key(QKeySequence(Qt::Key_Home), [this] { first(); });
    key(QKeySequence(Qt::Key_End), [this] { last(); });

    counter_ = new QTimer(this);
    // An interval of 0 fires once the waiting window events are processed, so input and painting
    // go before counting.
    counter_->setInterval(0);
    connect(counter_, &QTimer::timeout, this, [this] { countStep(); });
    if (!source_->Count()) counter_->start();

    resize(StartWidth, StartHeight);
    redraw();
}

// Defined here since the header only declares CairoPrinter, and unique_ptr needs the complete type
// to delete it.
PreviewWindow::~PreviewWindow() = default;

double PreviewWindow::actualDpi() const {
    return logicalDpiX();
}

QSizeF PreviewWindow::paperPoints() const {
    QSizeF paper = printer_->PageSize().size(QPageSize::Point);
    const bool landscape = printer_->Orientation() == poLandscape;
    // Swaps the sides only when the paper's shape disagrees with the orientation: 595 x 842 points
    // stays as it is in portrait and becomes 842 x 595 in landscape.
    if (landscape != (paper.width() > paper.height())) paper.transpose();
    return paper;
}

void PreviewWindow::showSheet(int number) {
    // With a count of 5, sheet 9 becomes 5 and sheet 0 becomes 1. While the count is unknown there
    // is no upper limit here; redraw() handles a number past the end.
    if (const auto n = source_->Count()) number = std::min(number, *n);
    number = std::max(1, number);
    if (number == sheet_ && !picture_.isNull()) return;
    sheet_ = number;
    redraw();
}

void PreviewWindow::last() {
    if (const auto n = source_->Count()) showSheet(*n);
}

void PreviewWindow::setFitted(bool fit) {
    fit_ = fit;
    redraw();
}

void PreviewWindow::redraw() {
    const QSizeF paper = paperPoints();
    double scale = actualDpi() / 72.0;
    if (fit_) {
        // maximumViewportSize() is the room without scroll bars, so bars left from 100% do not
        // shrink the fit; the 8 pixels keep the picture clear of the edges.
        const QSize room = scroll_->maximumViewportSize() - QSize(8, 8);
        scale = std::min(room.width() / paper.width(), room.height() / paper.height());
    }
    // At 96 dpi a paper 595 points wide gives 595 * 96 / 72, rounded to 793 pixels. The minimum of
    // 1 covers a window too small to leave room.
    const int width = std::max(1, static_cast<int>(std::lround(paper.width() * scale)));
    bool drawn = false;
    picture_ = printer_->Preview([&](TPrinter& p) { drawn = source_->Draw(p, sheet_); }, width);
    // The file ended before this sheet: the last one it has.
    if (!drawn && source_->Count() && sheet_ > *source_->Count()) {
        // With 7 sheets not yet counted, next() on sheet 7 asks for 8; the draw finds the end and
        // returns false, the count is now known, and sheet 7 is drawn again.
        sheet_ = *source_->Count();
        picture_ = printer_->Preview([&](TPrinter& p) { source_->Draw(p, sheet_); }, width);
    }
    page_->setPixmap(QPixmap::fromImage(picture_));
    updateControls();
}

void PreviewWindow::countStep() {
    QElapsedTimer clock;
    clock.start();
    // Counting needs a printer as drawing does, so it borrows one for a picture 1 pixel wide,
    // which is thrown away. At least one step is done per call, even if it takes longer than the
    // time share.
    printer_->Preview(
        [&](TPrinter& p) {
            while (!source_->CountStep(p) && clock.elapsed() < StepMilliseconds) {
            }
        },
        1);
    if (source_->Count()) {
        counter_->stop();
        updateControls();
    }
}

void PreviewWindow::countToTheEnd() {
    while (!source_->Count())
        countStep();
}

void PreviewWindow::updateControls() {
    const auto n = source_->Count();
    const QString unit = QString::fromStdString(source_->Unit());
    number_->setText(n ? unit + " " + QString::number(sheet_) + " of " + QString::number(*n)
                       : unit + " " + QString::number(sheet_) + " (counting...)");
    previous_->setEnabled(sheet_ > 1);
    next_->setEnabled(!n || sheet_ < *n);
    fitButton_->setChecked(fit_);
    actualButton_->setChecked(!fit_);
}

void PreviewWindow::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // At 100% the picture does not depend on the window's size, so only a fitted one is drawn
    // again.
    if (fit_ && isVisible()) redraw();
}
