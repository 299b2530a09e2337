#include "Pagepairu.h"

#include "PagepairAbout.h"
#include "platform/TextCodec.h"

TFoPagepair* FoPagepair = nullptr;

QString FontCaption(const TFont& font) {
    return "Font:" + DecodeText(font.Name()) + "\n  Size:" + QString::number(font.Size());
}

TFoPagepair::TFoPagepair(QWidget* parent) : TForm(parent) {
    setupUi(this);
    // Set here, not in the form description, whose icon Qt would read by guessing its format.
    setWindowIcon(ResourceIcon(":/resources/pagepair.xpm"));
    move(211, 122);
    setFixedSize(378, 280);
    // A fixed single border: no resizing, but the usual title bar buttons.
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    LabFont->setTextFormat(Qt::PlainText);
    CreateDoing = "start";
    BitBtnOpen->Doing = "choose the file to print";
    BBPrint->Doing = "print";
    BBFont->Doing = "choose the printer font";
    BBAbout->Doing = "show the About window";
    BitBtnOpen->OnClick = [this] { BitBtnOpenClick(BitBtnOpen); };
    BBPrint->OnClick = [this] { BBPrintClick(BBPrint); };
    BBFont->OnClick = [this] { BBFontClick(BBFont); };
    BBAbout->OnClick = [this] { BBAboutClick(BBAbout); };
    // The printer dialogs preview the sheets as the Print command would print them now.
    SetSheetPreview([this](TPrinter& printer, const std::string& fileName) {
        return MakeSheetSource(printer, fileName, CBStrip->isChecked(), CBtwo->isChecked());
    });
}

TFoPagepair::~TFoPagepair() {
    SetSheetPreview({});
}

void TFoPagepair::FormCreate() {
    // The label sizes itself to its text: the printer font's, or the design caption when a
    // step below fails. Measured once, as measuring loads Qt's fonts.
    struct SizeLabel {
        QLabel* label;
        bool done = false;
        ~SizeLabel() {
            if (!done) label->adjustSize();
        }
    } sizeLabel{LabFont};
    Unattended = false;
    BBPrint->setEnabled(false);
    TPrinter* printer = Printer();
    printer->SetOrientation(poLandscape);
    printer->Canvas()->Font.SetName("Arial");
    printer->Canvas()->Font.SetSize(9);
    LinesPerPage = 0;
    CurrentFile.clear();
    LoadSettings();
    FindFamilyAsPrinted(FontDialog1.Font);
    QFont labelFont = LabFont->font();
    labelFont.setFamily(DecodeText(FontDialog1.Font.Name()));
    labelFont.setPointSize(FontDialog1.Font.Size());
    LabFont->setFont(labelFont);
    LabFont->setText(FontCaption(printer->Canvas()->Font));
    LabFont->adjustSize();
    sizeLabel.done = true;
    if (ParamCount() < 1) return;

    Unattended = true;
    PSetupDialog.FileName = ParamStr(1);
    if (!PSetupDialog.Execute()) return;
    CurrentFile = ParamStr(1);
    // Stays 1 unless the job runs to its end.
    Application->ExitCode = 1;
    // The window shows the job's progress and its Close stops it; it goes when the job ends.
    show();
    BBPrint->Click();
}
