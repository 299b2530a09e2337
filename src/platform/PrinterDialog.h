#pragma once
// The print set-up and print dialogs on our cairo printer: the printer with its state, the
// paper (the queue's own sizes first), the orientation, the queue's own options (two-sided,
// colour mode, paper source, quality) where it has them, the copies, "A print job for each
// sheet", the PDF file with its full path, and a preview of the first sheet.
#include <QString>
#include <string>

class QWidget;
class TPrinter;

// The printer changes only when the dialog is accepted. `fileName` is the file about to be
// printed: the set-up dialog names it in its title, and both preview its first sheet.
bool RunPrinterDialog(TPrinter& printer, bool forPrinting, const std::string& fileName,
                      QWidget* parent);

// "Print", or "Print Setup" with " - " and the name part of the file about to be printed.
QString PrinterDialogTitle(bool forPrinting, const std::string& fileName);

// The folder a PDF with a relative name goes to: the current folder, or the Documents folder
// where the current one is "/" or not writable (a start from a menu or a file manager).
QString PdfFolder();
// The full path a PDF file name stands for.
QString PdfPath(const QString& name);
// The PDF name for a printed file: "report.txt" gives "report.pdf"; "Pagepair.pdf" when
// there is no name to take.
QString PdfNameFor(const std::string& printedFile);
