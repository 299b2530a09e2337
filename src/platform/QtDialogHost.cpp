#include "QtDialogHost.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QSpinBox>

#include "QtPrinter.h"
#include "TextCodec.h"

namespace {
QWidget* dialogParent() { return QApplication::activeWindow(); }

void messageBox(QMessageBox::Icon icon, const std::string& title, const std::string& text) {
    QMessageBox box(icon, DecodeText(title), DecodeText(text), QMessageBox::Ok, dialogParent());
    box.exec();
}

bool printerDialog(TPrinter& printer, bool withCopies) {
    auto* qt = dynamic_cast<QtPrinter*>(&printer);
    if (!qt) return false;
    QDialog dialog(dialogParent());
    dialog.setWindowTitle(withCopies ? "Print" : "Print Setup");
    auto* form = new QFormLayout(&dialog);
    auto* name = new QComboBox;
    name->addItems(QtPrinter::AvailablePrinters());
    name->setCurrentText(qt->PrinterName());
    form->addRow("&Printer:", name);
    auto* portrait = new QRadioButton("P&ortrait");
    auto* landscape = new QRadioButton("&Landscape");
    (printer.Orientation() == poLandscape ? landscape : portrait)->setChecked(true);
    form->addRow("Orientation:", portrait);
    form->addRow("", landscape);
    auto* file = new QLineEdit(qt->OutputFileName());
    form->addRow("Output &file:", file);
    auto* copies = new QSpinBox;
    copies->setRange(1, 999);
    copies->setValue(printer.Copies());
    if (withCopies) form->addRow("&Copies:", copies);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted) return false;
    qt->SetPrinterName(name->currentText());
    if (qt->IsPdf()) qt->SetOutputFileName(file->text());
    printer.SetOrientation(landscape->isChecked() ? poLandscape : poPortrait);
    if (withCopies) printer.SetCopies(copies->value());
    return true;
}
} // namespace

void QtDialogHost::showMessage(const std::string& title, const std::string& text) {
    messageBox(QMessageBox::NoIcon, title, text);
}

int QtDialogHost::messageDlg(const std::string& title, const std::string& text, TMsgDlgType type,
                             TMsgDlgButtons) {
    QMessageBox::Icon icon = type == mtWarning       ? QMessageBox::Warning
                             : type == mtError       ? QMessageBox::Critical
                             : type == mtInformation ? QMessageBox::Information
                             : type == mtConfirmation ? QMessageBox::Question
                                                      : QMessageBox::NoIcon;
    messageBox(icon, title, text);
    return mrOk;
}

void QtDialogHost::errorBox(const std::string& title, const std::string& text) {
    messageBox(QMessageBox::Critical, title, text);
}

bool QtDialogHost::printerSetup(TPrinter& printer) { return printerDialog(printer, false); }
bool QtDialogHost::print(TPrinter& printer) { return printerDialog(printer, true); }

bool QtDialogHost::open(TOpenDialog& dialog) {
    QFileDialog box(dialogParent());
    box.setFileMode(QFileDialog::AnyFile);
    box.setAcceptMode(QFileDialog::AcceptOpen);
    box.setOption(QFileDialog::DontUseNativeDialog);
    if (!dialog.InitialDir.empty()) box.setDirectory(DecodeText(dialog.InitialDir));
    if (!dialog.FileName.empty()) box.selectFile(DecodeText(dialog.FileName));
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty()) return false;
    dialog.FileName = FromQString(box.selectedFiles().first());
    return true;
}

bool QtDialogHost::font(TFontDialog& dialog) {
    QFont start(DecodeText(dialog.Font.Name()));
    start.setPointSize(dialog.Font.Size());
    bool ok = false;
    QFont chosen = QFontDialog::getFont(&ok, start, dialogParent());
    if (!ok) return false;
    dialog.Font.SetName(FromQString(chosen.family()));
    dialog.Font.SetSize(chosen.pointSize());
    return true;
}
