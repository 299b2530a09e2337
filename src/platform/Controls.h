#pragma once
// The few controls that need more than their Qt widget gives: a button with a two-image
// glyph and a kind, and a status bar that shows one text across its width.
#include <functional>
#include <string>

#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

enum TBitBtnKind { bkCustom, bkOK, bkClose };

class TBitBtn : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(QString glyph READ glyph WRITE setGlyph)
    Q_PROPERTY(QString kind READ kindName WRITE setKind)
    // Kept, never shown: the program's hints are switched off.
    Q_PROPERTY(QString hint READ hint WRITE setHint)
public:
    explicit TBitBtn(QWidget* parent = nullptr);

    // Runs OnClick whether or not the button is enabled; a close-kind button closes its
    // window instead.
    void Click();
    std::function<void()> OnClick;

    TBitBtnKind Kind() const { return kind_; }
    QString kindName() const;
    // A kind other than bkCustom brings its stock caption and glyph.
    void setKind(const QString& kind);

    // A resource holding two 16-pixel-wide images side by side (enabled, disabled); the
    // colour of the bottom-left pixel is transparent.
    QString glyph() const { return glyph_; }
    void setGlyph(const QString& resource);

    QString hint() const { return hint_; }
    void setHint(const QString& hint) { hint_ = hint; }

    // What the button's command does, for the message when memory runs out ("print").
    std::string Doing;

protected:
    // Return and Enter press the focused button, as in every dialog.
    void keyPressEvent(QKeyEvent* event) override;

private:
    TBitBtnKind kind_ = bkCustom;
    QString glyph_;
    QString hint_;
};

// A text too long for the line is shown elided in the middle, the whole of it as the
// tooltip.
class TStatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit TStatusBar(QWidget* parent = nullptr);
    // The text last set, whether or not it is on the screen yet.
    QString SimpleText() const { return text_; }
    // Shown at once.
    void SetSimpleText(const QString& text);
    // For progress: redrawn at most ten times a second; the last text set is shown within
    // a tenth of a second, unless another text replaces it first.
    void SetProgressText(const QString& text);
    // How often the shown text changed (tests count redraws).
    int TextsShown() const { return shownCount_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show(const QString& text);

    QLabel* label_;
    QString text_;
    QString shown_;
    int shownCount_ = 0;
    QElapsedTimer sinceShown_;
    QTimer pending_;
};

// A picture of the program's resources, read by the format its name ends in.
QImage ResourceImage(const QString& resource);
// That picture as an icon (the windows' icons).
QIcon ResourceIcon(const QString& resource);
// Splits a two-image glyph into an icon with a normal and a disabled face.
QIcon GlyphIcon(const QString& resource, int faces = 2);
