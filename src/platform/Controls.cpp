#include "Controls.h"

#include <QBitmap>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QPixmap>

#include "Application.h"

TBitBtn::TBitBtn(QWidget* parent) : QPushButton(parent) {
    connect(this, &QPushButton::clicked, this, [this] { Click(); });
}

void TBitBtn::Click() {
    if (!Application) return;
    // A click from code or from the mouse: nothing it raises may leave the handler.
    Application->Guard(
        [this] {
            if (kind_ != bkClose) {
                if (OnClick) OnClick();
            } else if (auto* form = qobject_cast<TForm*>(window())) {
                form->Close();
            } else {
                window()->close();
            }
        },
        !Doing.empty()      ? Doing
        : kind_ == bkCustom ? "carry out the command"
                            : "close the window");
}

void TBitBtn::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on the keypad carries the keypad modifier.
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // A held key does not repeat the command.
        if (!event->isAutoRepeat() && isEnabled()) click();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

QString TBitBtn::kindName() const {
    switch (kind_) {
    case bkOK:
        return "bkOK";
    case bkClose:
        return "bkClose";
    default:
        return "bkCustom";
    }
}

void TBitBtn::setKind(const QString& kind) {
    kind_ = kind == "bkOK" ? bkOK : kind == "bkClose" ? bkClose : bkCustom;
    if (kind_ == bkClose) {
        setText("&Close");
        setGlyph(":/resources/close.xpm");
    } else if (kind_ == bkOK) {
        setText("OK");
        setGlyph(":/resources/ok.xpm");
    }
}

void TBitBtn::setGlyph(const QString& resource) {
    glyph_ = resource;
    QIcon icon = GlyphIcon(resource);
    setIcon(icon);
    QList<QSize> sizes = icon.availableSizes();
    if (!sizes.isEmpty()) setIconSize(sizes.first());
}

QIcon GlyphIcon(const QString& resource, int faces) {
    QImage image(resource);
    if (image.isNull()) return {};
    image = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb transparent = image.pixel(0, image.height() - 1);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == transparent) image.setPixel(x, y, qRgba(0, 0, 0, 0));
    const int w = image.width() / faces;
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(image.copy(0, 0, w, image.height())), QIcon::Normal);
    if (faces > 1)
        icon.addPixmap(QPixmap::fromImage(image.copy(w, 0, w, image.height())), QIcon::Disabled);
    return icon;
}

TStatusBar::TStatusBar(QWidget* parent) : QStatusBar(parent), text_(new QLabel(this)) {
    setSizeGripEnabled(false);
    // It shows file names: never rich text.
    text_->setTextFormat(Qt::PlainText);
    addWidget(text_, 1);
}
