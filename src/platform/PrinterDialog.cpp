/*
 * Builds and runs the modal print and set-up dialog for a CairoPrinter, and works out the folder
 * and name its PDF file is offered under. RunPrinterDialog makes one dialog object per call; its
 * constructor fills the controls from the printer's settings and the CUPS queues. Picking a
 * printer reloads that queue's capabilities, from which the paper and option lists are rebuilt,
 * and then the picture is redrawn. Pictures are drawn on separate CairoPrinter objects set up from
 * the controls, so the caller's printer is only read until OK, when the choices are written to it
 * in one go. The path helpers at the end serve both the file field and the comparison that tells a
 * typed name from the offered one.
 */
#include "PrinterDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <map>

#include "CupsDests.h"
#include "Dialogs.h"
#include "PreviewWindow.h"
#include "Printers.h"
#include "TextCodec.h"

namespace {
// The preview's longer side, in pixels, where the screen has room for it; it gives way
// first when the dialog would not fit, down to the smallest that still shows the sheet.
constexpr int PreviewBox = 330;
constexpr int SmallestPreview = 110;
// Room kept for the window's frame and title bar, which the dialog cannot measure before
// it shows.
constexpr int FrameRoom = 48;

// The sizes offered where the printer names none of its own, and after a queue's own.
QList<QPageSize> standardPageSizes() {
    QList<QPageSize> sizes;
    for (auto id : {QPageSize::A3, QPageSize::A4, QPageSize::A5, QPageSize::B5, QPageSize::Letter,
                    QPageSize::Legal, QPageSize::Executive, QPageSize::Tabloid})
        sizes << QPageSize(id);
    return sizes;
}

// The dialog's picture reads no more than this: a file of blank lines stripped away is not
// read to its end for a thumbnail.
constexpr std::uint64_t PictureReadLimit = 4 * 1024 * 1024;

// The preview in the dialog opens the preview window when clicked.
class PictureLabel : public QLabel {
public:
    // May be left empty; a click then does nothing beyond the label's own handling.
    std::function<void()> onClick;

protected:
    // The label finishes its own handling first, because the callback may run a whole modal window
    // before it returns.
    void mouseReleaseEvent(QMouseEvent* event) override {
        QLabel::mouseReleaseEvent(event);
        if (onClick) onClick();
    }
};

// Compares by dimensions, not by name, so a queue's own name for A4 still counts as the standard
// A4.
bool listed(const QList<QPageSize>& sizes, const QPageSize& size) {
    for (const QPageSize& s : sizes)
        if (s.isEquivalentTo(size)) return true;
    return false;
}

// Lives for one showing of the dialog. The control pointers are filled once by the constructor and
// not replaced; later changes only refill, hide or resize the controls.
class PrinterDialog {
public:
    PrinterDialog(CairoPrinter& printer, bool forPrinting, const std::string& fileName,
                  QWidget* parent);
    // True when OK was pressed and the choices were written to the printer; false leaves the
    // printer's settings as they were.
    bool exec();

private:
    // Shrinks the preview, then the file name's box, until the dialog fits the screen.
    void fitToScreen();
    QString chosenPrinter() const { return name_->currentData().toString(); }
    void printerChosen();
    void fillPaper(const QPageSize& keep);
    void fillOptions();
    void updatePreview();
    // Settings the pictures are drawn with: the printer, paper, orientation and font chosen.
    void choosePictureSettings(CairoPrinter& picture);
    void openPreview();
    void apply();

    CairoPrinter& printer_;
    bool forPrinting_;
    std::string fileName_;
    // Owns the controls below through Qt's parent links, so nothing here deletes them. It is also
    // the context of the connections, which end with it.
    QDialog dialog_;
    QFormLayout* form_ = nullptr;
    QComboBox* name_ = nullptr;
    QLabel* state_ = nullptr;
    QComboBox* paper_ = nullptr;
    QRadioButton* portrait_ = nullptr;
    QRadioButton* landscape_ = nullptr;
    QSpinBox* copies_ = nullptr;
    QCheckBox* perSheet_ = nullptr;
    QRadioButton* allSheets_ = nullptr;
    QRadioButton* someSheets_ = nullptr;
    QSpinBox* fromSheet_ = nullptr;
    QSpinBox* toSheet_ = nullptr;
    QLineEdit* file_ = nullptr;
    // The full path offered for this file. The apply step compares the field with it to see
    // whether the name was touched.
    QString suggestedFile_;
    QPushButton* browse_ = nullptr;
    QLabel* fileLabel_ = nullptr;
    PictureLabel* preview_ = nullptr;
    QPushButton* previewButton_ = nullptr;
    // The longer side of the picture now in use; fitToScreen may lower it, and nothing raises it
    // again.
    int previewBox_ = PreviewBox;
    // One row for each option the dialogs know; hidden where the queue lacks it.
    std::map<QString, QComboBox*> options_;
    // What the chosen queue can do, empty for the PDF printer. printerChosen must set it before
    // the paper and option lists are rebuilt, since both read it.
    CupsDests::Capabilities caps_;
    // Taken once when the dialog opens, so the states shown do not change while it is up.
    std::map<QString, CupsDests::Queue> queues_;
    // The preview is drawn on a printer of its own, so the real one changes only on OK.
    std::unique_ptr<CairoPrinter> picture_;
};

PrinterDialog::PrinterDialog(CairoPrinter& printer, bool forPrinting, const std::string& fileName,
                             QWidget* parent)
    : printer_(printer), forPrinting_(forPrinting), fileName_(fileName), dialog_(parent) {
    dialog_.setWindowTitle(PrinterDialogTitle(forPrinting, fileName));
    auto* columns = new QHBoxLayout(&dialog_);
    form_ = new QFormLayout;
    columns->addLayout(form_, 1);

    for (const CupsDests::Queue& queue : CupsDests::Queues())
        queues_[queue.name] = queue;
    name_ = new QComboBox;
    name_->setObjectName("Printer");
    QStringList names = CairoPrinter::AvailablePrinters();
    // The printer held now is listed even when the lookup no longer names it, so that findData
    // below can select it.
    if (!names.contains(printer.PrinterName())) names << printer.PrinterName();
    for (const QString& n : names) {
        // A name with no queue behind it is shown bare, without a state in brackets.
        auto queue = queues_.find(n);
        // The state beside the name; the whole reason is in the line below.
        const QString text = queue == queues_.end()
                                 ? n
                                 : n + " (" +
                                       QString::fromStdString(CutForMessage(
                                           CupsDests::StateText(queue->second).toStdString())) +
                                       ")";
        // The plain name travels as the item's data; chosenPrinter reads that, because the visible
        // text may carry the state as well.
        name_->addItem(text, n);
    }
    name_->setCurrentIndex(name_->findData(printer.PrinterName()));
    form_->addRow("&Printer:", name_);
    state_ = new QLabel;
    state_->setObjectName("QueueState");
    // By default a label guesses whether its text is markup; the queue's state must show
    // literally.
    state_->setTextFormat(Qt::PlainText);
    state_->setWordWrap(true);
    form_->addRow("Status:", state_);

    paper_ = new QComboBox;
    paper_->setObjectName("Paper");
    form_->addRow("Paper &size:", paper_);

    portrait_ = new QRadioButton("P&ortrait");
    landscape_ = new QRadioButton("&Landscape");
    // All the radio buttons here share one parent, and Qt makes such siblings exclude each other.
    // Without a group for each pair, choosing a sheet range would clear the orientation.
    auto* orientation = new QButtonGroup(&dialog_);
    orientation->addButton(portrait_);
    orientation->addButton(landscape_);
    (printer.Orientation() == poLandscape ? landscape_ : portrait_)->setChecked(true);
    auto* orientationRow = new QHBoxLayout;
    orientationRow->addWidget(portrait_);
    orientationRow->addWidget(landscape_);
    orientationRow->addStretch();
    form_->addRow("Orientation:", orientationRow);

    // The four keys used for the rows below must be among these names: looking up one that is
    // absent would insert a null pointer.
    for (const QString& option : CupsDests::OfferedOptions()) {
        auto* combo = new QComboBox;
        combo->setObjectName("Option:" + option);
        options_[option] = combo;
    }
    form_->addRow("&Two-sided:", options_["sides"]);
    form_->addRow("Color &mode:", options_["print-color-mode"]);
    form_->addRow("Paper so&urce:", options_["media-source"]);
    form_->addRow("&Quality:", options_["print-quality"]);

    // Parented at once: the set-up dialog never puts it in a layout, and it must not leak.
    copies_ = new QSpinBox(&dialog_);
    copies_->setObjectName("Copies");
    // Set before the value, which the spin box clamps to it: a printer holding 1200 copies would
    // show 999.
    copies_->setRange(1, 999);
    copies_->setValue(printer.Copies());
    if (forPrinting)
        form_->addRow("&Copies:", copies_);
    else
        copies_->hide();

    // Every Print starts from all sheets: a range is for one reprint.
    allSheets_ = new QRadioButton("&All");
    allSheets_->setObjectName("AllSheets");
    someSheets_ = new QRadioButton("F&rom");
    someSheets_->setObjectName("SomeSheets");
    auto* sheetsGroup = new QButtonGroup(&dialog_);
    sheetsGroup->addButton(allSheets_);
    sheetsGroup->addButton(someSheets_);
    allSheets_->setChecked(true);
    fromSheet_ = new QSpinBox;
    fromSheet_->setObjectName("FromSheet");
    toSheet_ = new QSpinBox;
    toSheet_->setObjectName("ToSheet");
    for (QSpinBox* box : {fromSheet_, toSheet_}) {
        box->setRange(1, 9999999);
        box->setValue(1);
        // Both start disabled to match "All" being checked; the handler below enables them.
        box->setEnabled(false);
    }
    someSheets_->setToolTip("Sheets before the range are counted, not printed, so the footers "
                            "keep their numbers. Without \"Print 2 Pages on 1\": pages.");
    auto* sheetsRow = new QHBoxLayout;
    sheetsRow->addWidget(allSheets_);
    sheetsRow->addWidget(someSheets_);
    sheetsRow->addWidget(fromSheet_);
    sheetsRow->addWidget(new QLabel("to"));
    sheetsRow->addWidget(toSheet_);
    sheetsRow->addStretch();
    form_->addRow("Sheets:", sheetsRow);
    // This one signal covers both directions, since choosing "All" makes the group uncheck this
    // button.
    QObject::connect(someSheets_, &QRadioButton::toggled, &dialog_, [this](bool on) {
        fromSheet_->setEnabled(on);
        toSheet_->setEnabled(on);
    });
    // The range never runs backwards.
    QObject::connect(fromSheet_, &QSpinBox::valueChanged, &dialog_, [this](int from) {
        // Raising "from" to 5 while "to" is 3 moves "to" up to 5. That fires the other handler,
        // which finds 5 is not above 5, so the two do not chase each other.
        if (toSheet_->value() < from) toSheet_->setValue(from);
    });
    QObject::connect(toSheet_, &QSpinBox::valueChanged, &dialog_, [this](int to) {
        if (fromSheet_->value() > to) fromSheet_->setValue(to);
    });

    perSheet_ = new QCheckBox("A print &job for each sheet");
    perSheet_->setObjectName("JobPerSheet");
    perSheet_->setChecked(printer.JobPerSheet());
    perSheet_->setToolTip("Off: the sheets of one Print command go to the printer as one job (one "
                          "PDF file). On: each sheet is a job of its own (numbered PDF files).");
    form_->addRow(perSheet_);

    // Named after the printed file unless a name was typed before.
    suggestedFile_ = PdfPath(PdfNameFor(fileName));
    file_ = new QLineEdit(printer.OutputFileName().isEmpty() ? suggestedFile_
                                                             : PdfPath(printer.OutputFileName()));
    file_->setObjectName("OutputFile");
    file_->setMinimumWidth(300);
    file_->setToolTip("An existing file is never overwritten: the next free name is used "
                      "(report-2.pdf, report-3.pdf, ...; with a job for each sheet "
                      "report-1.pdf, report-2.pdf, ...).");
    browse_ = new QPushButton("&Browse...");
    // Return always means OK, wherever the focus is.
    browse_->setAutoDefault(false);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(file_, 1);
    fileRow->addWidget(browse_);
    // A row that holds a layout gets no buddy of its own: the label names the line edit.
    fileLabel_ = new QLabel("PDF &file:");
    fileLabel_->setBuddy(file_);
    form_->addRow(fileLabel_, fileRow);
    QObject::connect(browse_, &QPushButton::clicked, &dialog_, [this] {
        const QString chosen = QFileDialog::getSaveFileName(
            &dialog_, "PDF File", PdfPath(file_->text().trimmed()),
            "PDF files (*.pdf);;All files (*)", nullptr,
            QFileDialog::DontConfirmOverwrite | QFileDialog::DontUseNativeDialog);
        // Cancelling gives an empty string, and the name already in the field stays.
        if (!chosen.isEmpty()) file_->setText(chosen);
    });

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog_, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog_, &QDialog::reject);
    form_->addRow(buttons);

    preview_ = new PictureLabel;
    preview_->setObjectName("Preview");
    preview_->setAlignment(Qt::AlignCenter);
    // The 8 extra pixels leave 4 on each side of the centred picture: a box of 330 asks for 338.
    preview_->setMinimumSize(previewBox_ + 8, previewBox_ + 8);
    preview_->setToolTip("The first sheet as it will print; click to see every sheet");
    preview_->setCursor(Qt::PointingHandCursor);
    preview_->onClick = [this] { openPreview(); };
    previewButton_ = new QPushButton("Pre&view...");
    previewButton_->setObjectName("PreviewButton");
    previewButton_->setAutoDefault(false);
    QObject::connect(previewButton_, &QPushButton::clicked, &dialog_, [this] { openPreview(); });
    auto* pictureColumn = new QVBoxLayout;
    pictureColumn->addWidget(preview_);
    pictureColumn->addWidget(previewButton_, 0, Qt::AlignHCenter);
    pictureColumn->addStretch();
    columns->addLayout(pictureColumn);

    // Must exist before the first updatePreview, which uses it without a check.
    picture_ = std::make_unique<CairoPrinter>();
    picture_->Canvas()->Font = printer.Canvas()->Font;
    // Gives the paper box a current item before printerChosen runs, which reads that item as the
    // paper to keep.
    fillPaper(printer.PageSize());
    printerChosen();
    // The queue's default paper does not replace the one the printer holds now.
    fillPaper(printer.PageSize());
    updatePreview();

    // Connected only after the lists are filled, so opening the dialog draws the picture once
    // instead of at every step above.
    QObject::connect(name_, &QComboBox::currentIndexChanged, &dialog_, [this] {
        printerChosen();
        updatePreview();
    });
    QObject::connect(paper_, &QComboBox::currentIndexChanged, &dialog_,
                     [this] { updatePreview(); });
    // Watching one button is enough: picking portrait unchecks landscape, which toggles it too.
    QObject::connect(landscape_, &QRadioButton::toggled, &dialog_, [this] { updatePreview(); });
}

// Brings the controls that depend on the printer in line with the one chosen. Redrawing the
// picture is left to the caller, which may still change the paper first.
void PrinterDialog::printerChosen() {
    const QString chosen = chosenPrinter();
    const bool pdf = chosen == CairoPrinter::PdfPrinterName;
    // Empty capabilities leave only the standard paper sizes and hide every option row.
    caps_ = pdf ? CupsDests::Capabilities{} : CupsDests::CapabilitiesOf(chosen);
    auto queue = queues_.find(chosen);
    state_->setText(pdf                      ? QStringLiteral("writes a PDF file")
                    : queue != queues_.end() ? CupsDests::StateText(queue->second)
                                             : QStringLiteral("unknown"));
    // A queue's own default paper, else the paper chosen so far.
    QPageSize keep = paper_->currentData().value<QPageSize>();
    // The queue's default is taken only when the queue does not list the paper chosen so far. With
    // A4 chosen and a default of Letter, A4 stays if the queue lists it, else Letter is selected.
    // A queue that names no default leaves the choice alone.
    if (caps_.defaultMedia) {
        bool own = false;
        for (const auto& m : caps_.media)
            own = own || m.size.isEquivalentTo(keep);
        if (!own) keep = caps_.defaultMedia->size;
    }
    fillPaper(keep);
    fillOptions();
    file_->setEnabled(pdf);
    browse_->setEnabled(pdf);
    // The field keeps its text while hidden, so going back to the PDF printer shows the same name
    // again.
    form_->setRowVisible(fileLabel_, pdf);
}

// The queue's own sizes first, then the standard ones it does not list; `keep` stays chosen,
// and is added where no list has it, so the settings always show as they are.
void PrinterDialog::fillPaper(const QPageSize& keep) {
    // Clearing and refilling would signal a change of paper and redraw the picture in between; the
    // callers redraw once when they are done.
    const QSignalBlocker quiet(paper_);
    QList<QPageSize> own;
    // Media of equal size under different names give one entry, the first.
    for (const auto& m : caps_.media)
        if (!listed(own, m.size)) own << m.size;
    QList<QPageSize> others;
    for (const QPageSize& s : standardPageSizes())
        if (!listed(own, s)) others << s;
    paper_->clear();
    for (const QPageSize& s : own)
        paper_->addItem(s.name(), QVariant::fromValue(s));
    // The separator takes an index of its own: after three own sizes it sits at 3 and the standard
    // ones start at 4. It holds no page size, so the search below passes over it for a valid
    // `keep`.
    if (!own.isEmpty() && !others.isEmpty()) paper_->insertSeparator(paper_->count());
    for (const QPageSize& s : others)
        paper_->addItem(s.name(), QVariant::fromValue(s));
    int selected = -1;
    for (int i = 0; i < paper_->count() && selected < 0; ++i)
        if (paper_->itemData(i).value<QPageSize>().isEquivalentTo(keep)) selected = i;
    if (selected < 0 && keep.isValid()) {
        // The count before adding is the index the new item gets.
        selected = paper_->count();
        paper_->addItem(keep.name(), QVariant::fromValue(keep));
    }
    // Still -1 only when `keep` is not a valid size and matched nothing; the first entry then
    // stands in.
    paper_->setCurrentIndex(selected < 0 ? 0 : selected);
}

// Rebuilds every option box for the queue in caps_. The starting choice comes from the printer's
// held options each time, so picks made in the dialog for one queue are not carried to the next.
void PrinterDialog::fillOptions() {
    std::map<QString, QString> held;
    for (const auto& [name, value] : printer_.JobOptions())
        held[QString::fromStdString(name)] = QString::fromStdString(value);
    for (auto& [name, combo] : options_) {
        combo->clear();
        const CupsDests::Option* offered = nullptr;
        for (const auto& o : caps_.options)
            if (o.name == name) offered = &o;
        // An option the queue lacks keeps an empty box in a hidden row; apply recognises it by its
        // count of 0.
        form_->setRowVisible(combo, offered != nullptr);
        if (!offered) continue;
        // The queue's own default unless the printer holds a choice this queue offers.
        if (offered->defaultValue.isEmpty()) combo->addItem("Printer default", QString());
        for (const auto& c : offered->choices)
            combo->addItem(c.label, c.value);
        // An empty default finds the "Printer default" item, whose value is empty as well.
        int index = combo->findData(offered->defaultValue);
        if (auto h = held.find(name); h != held.end() && combo->findData(h->second) >= 0)
            index = combo->findData(h->second);
        // No match means that the queue's default is not among its own choices; the first choice
        // is shown then.
        combo->setCurrentIndex(index < 0 ? 0 : index);
    }
}

void PrinterDialog::choosePictureSettings(CairoPrinter& picture) {
    const QPageSize size = paper_->currentData().value<QPageSize>();
    // A printer that cannot be selected must not stop the picture, so the PDF printer takes its
    // place here. The apply step has no such fallback: there the failure goes on to the caller of
    // the dialog.
    try {
        picture.SetPrinterName(chosenPrinter());
    } catch (const std::exception&) {
        picture.SetPrinterName(CairoPrinter::PdfPrinterName);
    }
    if (size.isValid()) picture.SetPageSize(size);
    picture.SetOrientation(landscape_->isChecked() ? poLandscape : poPortrait);
    picture.Canvas()->Font = printer_.Canvas()->Font;
}

// Does nothing when no preview maker is installed. The window gets a printer of its own because it
// takes ownership of it, while picture_ has to stay for the small picture.
void PrinterDialog::openPreview() {
    const TSheetPreview& make = SheetPreview();
    if (!make) return;
    auto picture = std::make_unique<CairoPrinter>();
    choosePictureSettings(*picture);
    // The source is made from the printer object itself, not from the pointer that owns it, so
    // moving that pointer into the window below does not change the object's address.
    auto sheets = make(*picture, fileName_);
    PreviewWindow window(std::move(picture), std::move(sheets), fileName_, &dialog_);
    window.exec();
}

void PrinterDialog::updatePreview() {
    choosePictureSettings(*picture_);
    // The listing prints portrait whatever is chosen: its source turns the picture so.
    const TSheetPreview& make = SheetPreview();
    std::unique_ptr<TSheetSource> sheets = make ? make(*picture_, fileName_) : nullptr;
    if (sheets) sheets->SetReadLimit(PictureReadLimit);
    // Asked of the picture after the source was made, not of the radio button, because making the
    // source may have turned it.
    const bool landscape = picture_->Orientation() == poLandscape;
    QSizeF paper = picture_->PageSize().size(QPageSize::Point);
    // Turns the size only when its shape disagrees with the orientation: A4, 595 by 842 points,
    // becomes 842 by 595 for landscape and stays as it is for portrait.
    if (landscape != (paper.width() > paper.height())) paper.transpose();
    // Only a width is passed on, so a tall sheet's is scaled to make its height fill the box: A4
    // portrait in a box of 330 gives 330 * 595 / 842, cut to 233. A wide sheet takes the full 330.
    const int width = paper.width() >= paper.height()
                          ? previewBox_
                          : static_cast<int>(previewBox_ * paper.width() / paper.height());
    QImage image = picture_->Preview(
        [&](TPrinter& p) {
            // The first sheet only. With no source nothing is drawn, and the paper is shown empty.
            if (sheets) sheets->Draw(p, 1);
        },
        width);
    // A thin frame shows where the white paper ends.
    QPainter frame(&image);
    frame.setPen(Qt::darkGray);
    // A one-pixel outline reaches one pixel beyond the given width and height; without the -1 its
    // right and bottom edges would fall outside the image.
    frame.drawRect(0, 0, image.width() - 1, image.height() - 1);
    frame.end();
    preview_->setPixmap(QPixmap::fromImage(image));
}

// Runs only after OK. The printer must have no document open: SetOrientation raises while one is,
// and by then the name and paper are already changed. The name goes first, so the IsPdf tests
// below concern the printer just chosen.
void PrinterDialog::apply() {
    printer_.SetPrinterName(chosenPrinter());
    const QPageSize size = paper_->currentData().value<QPageSize>();
    if (size.isValid()) printer_.SetPageSize(size);
    printer_.SetOrientation(landscape_->isChecked() ? poLandscape : poPortrait);
    // The set-up dialog hides the copies box, so the count held by the printer is left alone.
    if (forPrinting_) printer_.SetCopies(copies_->value());
    printer_.SetJobPerSheet(perSheet_->isChecked());
    // The default range, 0 to 0, contains every sheet. From 3 to 5 contains 3, 4 and 5, and from 1
    // to 1 is the first sheet alone.
    printer_.PrintRange =
        allSheets_->isChecked() ? TPageRange{} : TPageRange{fromSheet_->value(), toSheet_->value()};
    // Stays empty for the PDF printer, which clears the options held before. Otherwise options the
    // queue lacks and those left at "Printer default" are omitted, so the list names only definite
    // choices.
    std::vector<std::pair<std::string, std::string>> chosen;
    if (!printer_.IsPdf())
        for (const auto& [name, combo] : options_)
            if (combo->count() > 0 && !combo->currentData().toString().isEmpty())
                chosen.emplace_back(name.toStdString(),
                                    combo->currentData().toString().toStdString());
    printer_.SetJobOptions(chosen);
    if (printer_.IsPdf()) {
        // The name offered, untouched, goes on following the printed file.
        const QString typed = PdfPath(file_->text().trimmed());
        // Both sides are cleaned absolute paths, so typing just the offered file name counts as
        // untouched. An empty name is stored then, and the next dialog offers one made from its
        // own file.
        printer_.SetOutputFileName(typed == suggestedFile_ ? QString() : typed);
    }
}

// Must run before the dialog shows, while its size can still be settled. Each step measures
// afresh, so the file box gives way only for what the smaller picture did not save.
void PrinterDialog::fitToScreen() {
    QScreen* screen = dialog_.parentWidget() ? dialog_.parentWidget()->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    // The frame takes 24 pixels of the width and 48 of the height: 1366 by 768 available leaves
    // 1342 by 720.
    const QSize room = screen->availableGeometry().size() - QSize(FrameRoom / 2, FrameRoom);
    // The larger overshoot of the two directions; zero or less means the dialog fits.
    auto over = [&] {
        const QSize wanted = dialog_.sizeHint();
        return std::max(wanted.width() - room.width(), wanted.height() - room.height());
    };
    if (const int excess = over(); excess > 0) {
        // An excess of 100 takes the box from 330 to 230; an excess of 300 would leave 30, so it
        // stops at 110.
        previewBox_ = std::max(SmallestPreview, previewBox_ - excess);
        preview_->setMinimumSize(previewBox_ + 8, previewBox_ + 8);
        // The label's size hint follows its pixmap too, so the old, larger picture would keep the
        // dialog from shrinking.
        updatePreview();
    }
    if (const int excess = over(); excess > 0)
        file_->setMinimumWidth(std::max(120, file_->minimumWidth() - excess));
    // Keeps the dialog from being enlarged past the screen later. The lower bound of 1 by 1 keeps
    // the limit positive when hardly any room is left.
    dialog_.setMaximumSize(room.expandedTo(QSize(1, 1)));
    dialog_.resize(dialog_.sizeHint().boundedTo(room));
}

bool PrinterDialog::exec() {
    fitToScreen();
    if (dialog_.exec() != QDialog::Accepted) return false;
    apply();
    return true;
}
} // namespace

// Returns false both for Cancel and, without showing anything, for a printer that is not a
// CairoPrinter.
bool RunPrinterDialog(TPrinter& printer, bool forPrinting, const std::string& fileName,
                      QWidget* parent) {
    auto* cairo = dynamic_cast<CairoPrinter*>(&printer);
    if (!cairo) return false;
    PrinterDialog dialog(*cairo, forPrinting, fileName, parent);
    return dialog.exec();
}

QString PrinterDialogTitle(bool forPrinting, const std::string& fileName) {
    if (forPrinting) return QStringLiteral("Print");
    const std::string name = ExtractFileName(fileName);
    return name.empty() ? QStringLiteral("Print Setup") : "Print Setup - " + DecodeText(name);
}

// Prefers the current folder when it is writable and not the root, then the documents folder,
// which is created if it does not exist. When neither will do, the current folder is returned even
// though it failed the test, so callers must expect that writing there can fail.
QString PdfFolder() {
    const QString current = QDir::currentPath();
    if (current != "/" && QFileInfo(current).isWritable()) return current;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QDir().mkpath(documents)) return documents;
    return current;
}

// An absolute name keeps its folder and a relative one lands in PdfFolder, so passing a result
// through again changes nothing. "sub/../a.pdf" becomes "a.pdf" in that folder. No suffix is added
// here.
QString PdfPath(const QString& name) {
    const QString wanted = name.isEmpty() ? QStringLiteral("Pagepair.pdf") : name;
    return QDir::cleanPath(QDir(PdfFolder()).absoluteFilePath(wanted));
}

// Swaps the last suffix for ".pdf": "report.txt" gives "report.pdf" and "a.tar.gz" gives
// "a.tar.pdf". A name with nothing left, such as "...", falls back to the fixed one.
QString PdfNameFor(const std::string& printedFile) {
    QString name = QFileInfo(QFile::decodeName(ExtractFileName(printedFile).c_str())).fileName();
    const int dot = static_cast<int>(name.lastIndexOf('.'));
    // A dot in first place starts a hidden name, not a suffix: cutting there would leave nothing
    // of ".profile", which becomes "profile.pdf".
    if (dot > 0) name.truncate(dot);
    // A hidden file's PDF is not hidden.
    while (name.startsWith('.'))
        name.remove(0, 1);
    return name.isEmpty() ? QStringLiteral("Pagepair.pdf") : name + ".pdf";
}
