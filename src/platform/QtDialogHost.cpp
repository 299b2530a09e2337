#include "QtDialogHost.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

#include "PrinterDialog.h"
#include "TextCodec.h"

namespace {
QWidget* dialogParent() {
    return QApplication::activeWindow();
}

void messageBox(QMessageBox::Icon icon, const std::string& title, const std::string& text,
                const std::string& detail = {}) {
    QMessageBox box(icon, DecodeText(title), DecodeText(text), QMessageBox::Ok, dialogParent());
    // Messages quote file names, settings and printers' answers: Qt would take "<img ...>" in
    // them for rich text, load the image and follow links.
    box.setTextFormat(Qt::PlainText);
    if (!detail.empty()) {
        box.setInformativeText(DecodeText(detail));
        // The box's text format is not its informative label's.
        if (auto* label = box.findChild<QLabel*>("qt_msgbox_informativelabel"))
            label->setTextFormat(Qt::PlainText);
    }
    box.exec();
}

// Qt's own file dialog gives its Size, Type and Date columns a few pixels each: each is as
// wide as its widest entry, and the name takes the rest of a dialog wide enough for them.
void fitFileDialogColumns(QFileDialog& box) {
    auto* view = box.findChild<QTreeView*>("treeView");
    if (!view) return;
    QHeaderView* header = view->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    const QSize wanted(header->fontMetrics().averageCharWidth() * 130, box.height());
    box.resize(box.size().expandedTo(wanted));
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

void QtDialogHost::showMessage(const std::string& title, const std::string& text,
                               const std::string& detail) {
    messageBox(QMessageBox::NoIcon, title, text, detail);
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

void QtDialogHost::errorBox(const std::string& title, const std::string& text,
                            const std::string& detail) {
    messageBox(QMessageBox::Critical, title, text, detail);
}

bool QtDialogHost::printerSetup(TPrinter& printer, const std::string& fileName) {
    return RunPrinterDialog(printer, false, fileName, dialogParent());
}
bool QtDialogHost::print(TPrinter& printer, const std::string& fileName) {
    return RunPrinterDialog(printer, true, fileName, dialogParent());
}

std::string LocalFileBytes(const QUrl& url) {
    if (!url.isLocalFile()) return FromQString(url.toString());
    // The encoded path keeps bytes that are not UTF-8 as %XX; toLocalFile() would turn them
    // into U+FFFD and name a file that does not exist.
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

bool QtDialogHost::open(TOpenDialog& dialog) {
    // No title, no filter: the platform's "Open" caption and every file listed. The desktop's
    // own file chooser where the platform theme gives one (the xdg portal, GTK, KDE), else
    // Qt's.
    QFileDialog box(dialogParent());
    box.setAcceptMode(QFileDialog::AcceptOpen);
    // Without ofFileMustExist a typed name is taken even when no such file exists.
    box.setFileMode(dialog.Options & ofAllowMultiSelect ? QFileDialog::ExistingFiles
                    : dialog.Options & ofFileMustExist  ? QFileDialog::ExistingFile
                                                        : QFileDialog::AnyFile);
    box.setOption(QFileDialog::ReadOnly, false);
    if (!dialog.InitialDir.empty()) box.setDirectory(DecodeText(dialog.InitialDir));
    if (!dialog.FileName.empty()) box.selectFile(DecodeText(dialog.FileName));
    // Qt's dialog builds its widgets only when no native one is shown: adjust them then.
    QTimer::singleShot(0, &box, [&box] {
        // No filter means no file-type list either.
        for (const char* name : {"fileTypeCombo", "fileTypeLabel"})
            if (auto* widget = box.findChild<QWidget*>(name)) widget->hide();
        fitFileDialogColumns(box);
    });
    if (box.exec() != QDialog::Accepted || box.selectedUrls().isEmpty()) return false;
    dialog.FileName = LocalFileBytes(box.selectedUrls().first());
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
