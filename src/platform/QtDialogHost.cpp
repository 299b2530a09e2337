#include "QtDialogHost.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFontDialog>
#include <QFontInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPageSize>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cmath>

#include "Printers.h"
#include "TextCodec.h"

namespace {
QWidget* dialogParent() {
    return QApplication::activeWindow();
}

void messageBox(QMessageBox::Icon icon, const std::string& title, const std::string& text) {
    QMessageBox box(icon, DecodeText(title), DecodeText(text), QMessageBox::Ok, dialogParent());
    box.exec();
}

// Fills the paper list for a printer, keeping `keep` selected; a size the printer does not
// list is added, so the current settings always show as they are.
void fillPaper(QComboBox* paper, const QList<QPageSize>& sizes, const QPageSize& keep) {
    paper->clear();
    int selected = -1;
    for (const QPageSize& size : sizes) {
        if (size.isEquivalentTo(keep)) selected = paper->count();
        paper->addItem(size.name(), QVariant::fromValue(size));
    }
    if (selected < 0 && keep.isValid()) {
        selected = paper->count();
        paper->addItem(keep.name(), QVariant::fromValue(keep));
    }
    paper->setCurrentIndex(selected < 0 ? 0 : selected);
}

// The print set-up and print dialogs: printer, paper, orientation, the PDF printer's output
// file, and for printing the number of copies. The printer changes only on OK.
bool printerDialog(TPrinter& printer, bool forPrinting, const std::string& fileName) {
    auto* qt = dynamic_cast<CairoPrinter*>(&printer);
    if (!qt) return false;
    QDialog dialog(dialogParent());
    dialog.setWindowTitle(PrinterDialogTitle(forPrinting, fileName));
    auto* form = new QFormLayout(&dialog);

    auto* name = new QComboBox;
    name->addItems(CairoPrinter::AvailablePrinters());
    if (name->findText(qt->PrinterName()) < 0) name->addItem(qt->PrinterName());
    name->setCurrentText(qt->PrinterName());
    form->addRow("&Printer:", name);

    auto* paper = new QComboBox;
    fillPaper(paper, CairoPrinter::PageSizes(qt->PrinterName()), qt->PageSize());
    form->addRow("Paper &size:", paper);

    auto* portrait = new QRadioButton("P&ortrait");
    auto* landscape = new QRadioButton("&Landscape");
    auto* orientation = new QButtonGroup(&dialog);
    orientation->addButton(portrait);
    orientation->addButton(landscape);
    (printer.Orientation() == poLandscape ? landscape : portrait)->setChecked(true);
    auto* orientationRow = new QHBoxLayout;
    orientationRow->addWidget(portrait);
    orientationRow->addWidget(landscape);
    orientationRow->addStretch();
    form->addRow("Orientation:", orientationRow);

    // Parented at once: the set-up dialog never puts it in a layout, and it must not leak.
    auto* copies = new QSpinBox(&dialog);
    copies->setRange(1, 999);
    copies->setValue(printer.Copies());
    if (forPrinting)
        form->addRow("&Copies:", copies);
    else
        copies->hide();

    // Parented at once, like the copies: the set-up dialog shows it too.
    auto* perSheet = new QCheckBox("A print &job for each sheet", &dialog);
    perSheet->setObjectName("JobPerSheet");
    perSheet->setChecked(qt->JobPerSheet());
    perSheet->setToolTip("Off: the sheets of one Print command go to the printer as one job (one "
                         "PDF file). On: each sheet is a job of its own (numbered PDF files).");
    form->addRow(perSheet);

    auto* file = new QLineEdit(qt->OutputFileName());
    file->setObjectName("OutputFile");
    file->setMinimumWidth(260);
    file->setToolTip("A relative name is in the current directory. An existing file is never "
                     "overwritten: the next free name is used.");
    auto* browse = new QPushButton("&Browse...");
    // Return always means OK, wherever the focus is.
    browse->setAutoDefault(false);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(file, 1);
    fileRow->addWidget(browse);
    // A row that holds a layout gets no buddy of its own: the label names the line edit.
    auto* fileLabel = new QLabel("PDF &file:");
    fileLabel->setBuddy(file);
    form->addRow(fileLabel, fileRow);
    QObject::connect(browse, &QPushButton::clicked, &dialog, [&] {
        const QString start = QDir::current().absoluteFilePath(
            file->text().isEmpty() ? QStringLiteral("Pagepair.pdf") : file->text());
        const QString chosen = QFileDialog::getSaveFileName(
            &dialog, "PDF File", start, "PDF files (*.pdf);;All files (*)", nullptr,
            QFileDialog::DontConfirmOverwrite | QFileDialog::DontUseNativeDialog);
        if (!chosen.isEmpty()) file->setText(chosen);
    });

    auto pdfChosen = [&] {
        const bool pdf = name->currentText() == CairoPrinter::PdfPrinterName;
        file->setEnabled(pdf);
        browse->setEnabled(pdf);
    };
    pdfChosen();
    QObject::connect(name, &QComboBox::currentTextChanged, &dialog, [&](const QString& text) {
        fillPaper(paper, CairoPrinter::PageSizes(text), paper->currentData().value<QPageSize>());
        pdfChosen();
    });

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);

    if (dialog.exec() != QDialog::Accepted) return false;
    qt->SetPrinterName(name->currentText());
    const QPageSize size = paper->currentData().value<QPageSize>();
    if (size.isValid()) qt->SetPageSize(size);
    printer.SetOrientation(landscape->isChecked() ? poLandscape : poPortrait);
    if (forPrinting) printer.SetCopies(copies->value());
    qt->SetJobPerSheet(perSheet->isChecked());
    if (qt->IsPdf())
        qt->SetOutputFileName(file->text().trimmed().isEmpty() ? QStringLiteral("Pagepair.pdf")
                                                               : file->text().trimmed());
    return true;
}

// Qt's font dialog without its buttons, inside our own dialog that adds the colour. Its keys
// go to the outer dialog, so Return and Escape answer the whole dialog.
class EmbeddedFontDialog : public QFontDialog {
public:
    explicit EmbeddedFontDialog(QWidget* parent) : QFontDialog(parent) {
        setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
        setWindowFlags(Qt::Widget);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override { event->ignore(); }
    // Its lists answer Return themselves by accepting: that answers the outer dialog.
    void done(int result) override {
        if (auto* outer =
                qobject_cast<QDialog*>(parentWidget() ? parentWidget()->window() : nullptr))
            outer->done(result);
    }
};

struct NamedColor {
    const char* name;
    unsigned rgb;
};
// The sixteen colours of the classic font dialog.
constexpr NamedColor fontColors[] = {
    {"Black", 0x000000},  {"Maroon", 0x800000},  {"Green", 0x008000}, {"Olive", 0x808000},
    {"Navy", 0x000080},   {"Purple", 0x800080},  {"Teal", 0x008080},  {"Gray", 0x808080},
    {"Silver", 0xC0C0C0}, {"Red", 0xFF0000},     {"Lime", 0x00FF00},  {"Yellow", 0xFFFF00},
    {"Blue", 0x0000FF},   {"Fuchsia", 0xFF00FF}, {"Aqua", 0x00FFFF},  {"White", 0xFFFFFF},
};

QIcon swatch(const QColor& color) {
    QPixmap pixmap(16, 12);
    pixmap.fill(color);
    QPainter painter(&pixmap);
    painter.drawRect(0, 0, 15, 11);
    return QIcon(pixmap);
}
} // namespace

QString PrinterDialogTitle(bool forPrinting, const std::string& fileName) {
    if (forPrinting) return QStringLiteral("Print");
    const std::string name = ExtractFileName(fileName);
    return name.empty() ? QStringLiteral("Print Setup") : "Print Setup - " + DecodeText(name);
}

QString RealFontFamily(const QString& faceName) {
    return QFontInfo(QFont(faceName)).family();
}

std::string ChosenFontFamily(const std::string& requested, const QString& chosen) {
    const QString name = DecodeText(requested);
    if (chosen.compare(name, Qt::CaseInsensitive) == 0 ||
        chosen.compare(RealFontFamily(name), Qt::CaseInsensitive) == 0)
        return requested;
    return FromQString(chosen);
}

QColor ColorFromTColor(unsigned color) {
    if (color == clWindowText) return QApplication::palette().color(QPalette::WindowText);
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

unsigned TColorFromColor(const QColor& color) {
    return static_cast<unsigned>(color.red()) | static_cast<unsigned>(color.green()) << 8 |
           static_cast<unsigned>(color.blue()) << 16;
}

void QtDialogHost::showMessage(const std::string& title, const std::string& text) {
    messageBox(QMessageBox::NoIcon, title, text);
}

int QtDialogHost::messageDlg(const std::string& title, const std::string& text, TMsgDlgType type,
                             TMsgDlgButtons) {
    QMessageBox::Icon icon = type == mtWarning        ? QMessageBox::Warning
                             : type == mtError        ? QMessageBox::Critical
                             : type == mtInformation  ? QMessageBox::Information
                             : type == mtConfirmation ? QMessageBox::Question
                                                      : QMessageBox::NoIcon;
    messageBox(icon, title, text);
    return mrOk;
}

void QtDialogHost::errorBox(const std::string& title, const std::string& text) {
    messageBox(QMessageBox::Critical, title, text);
}

bool QtDialogHost::printerSetup(TPrinter& printer, const std::string& fileName) {
    return printerDialog(printer, false, fileName);
}
bool QtDialogHost::print(TPrinter& printer, const std::string& fileName) {
    return printerDialog(printer, true, fileName);
}

bool QtDialogHost::open(TOpenDialog& dialog) {
    // No title, no filter: Qt's own "Open" caption and every file listed.
    QFileDialog box(dialogParent());
    box.setAcceptMode(QFileDialog::AcceptOpen);
    // Without ofFileMustExist a typed name is taken even when no such file exists.
    box.setFileMode(dialog.Options & ofAllowMultiSelect ? QFileDialog::ExistingFiles
                    : dialog.Options & ofFileMustExist  ? QFileDialog::ExistingFile
                                                        : QFileDialog::AnyFile);
    box.setOption(QFileDialog::DontUseNativeDialog);
    box.setOption(QFileDialog::ReadOnly, false);
    // No filter means no file-type list either.
    for (const char* name : {"fileTypeCombo", "fileTypeLabel"})
        if (auto* widget = box.findChild<QWidget*>(name)) widget->hide();
    if (!dialog.InitialDir.empty()) box.setDirectory(DecodeText(dialog.InitialDir));
    if (!dialog.FileName.empty()) box.selectFile(DecodeText(dialog.FileName));
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty()) return false;
    dialog.FileName = FromQString(box.selectedFiles().first());
    return true;
}

bool QtDialogHost::font(TFontDialog& dialog) {
    QDialog box(dialogParent());
    box.setWindowTitle("Font");
    auto* layout = new QVBoxLayout(&box);
    auto* fonts = new EmbeddedFontDialog(&box);
    fonts->setObjectName("FontChooser");
    fonts->setSizeGripEnabled(false);
    if (fonts->layout()) fonts->layout()->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(fonts);

    // The dialog is handed the family that is really drawn, so it selects it in its list.
    QFont start(RealFontFamily(DecodeText(dialog.Font.Name())));
    start.setPointSize(dialog.Font.Size() > 0 ? dialog.Font.Size() : 1);
    start.setBold(dialog.Font.Style() & fsBold);
    start.setItalic(dialog.Font.Style() & fsItalic);
    start.setUnderline(dialog.Font.Style() & fsUnderline);
    start.setStrikeOut(dialog.Font.Style() & fsStrikeOut);
    fonts->setCurrentFont(start);

    auto* colorRow = new QHBoxLayout;
    auto* colorLabel = new QLabel("Colo&r:");
    auto* color = new QComboBox;
    color->setObjectName("Color");
    colorLabel->setBuddy(color);
    const QColor startColor = ColorFromTColor(dialog.Color);
    int selected = -1;
    for (const NamedColor& c : fontColors) {
        const QColor qc = QColor::fromRgb(c.rgb);
        if (qc == startColor && selected < 0) selected = color->count();
        color->addItem(swatch(qc), c.name, qc);
    }
    if (selected < 0) {
        selected = color->count();
        color->addItem(swatch(startColor), "Custom", startColor);
    }
    color->setCurrentIndex(selected);
    colorRow->addWidget(colorLabel);
    colorRow->addWidget(color);
    colorRow->addStretch();
    layout->addLayout(colorRow);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
    layout->addWidget(buttons);

    if (box.exec() != QDialog::Accepted) return false;
    const QFont chosen = fonts->currentFont();
    dialog.Font.SetName(ChosenFontFamily(dialog.Font.Name(), chosen.family()));
    const int points = static_cast<int>(std::lround(chosen.pointSizeF()));
    dialog.Font.SetSize(points > 0 ? points : dialog.Font.Size());
    dialog.Font.SetStyle((chosen.bold() ? fsBold : 0u) | (chosen.italic() ? fsItalic : 0u) |
                         (chosen.underline() ? fsUnderline : 0u) |
                         (chosen.strikeOut() ? fsStrikeOut : 0u));
    const QColor chosenColor = color->currentData().value<QColor>();
    if (chosenColor != startColor) dialog.Color = TColorFromColor(chosenColor);
    return true;
}
