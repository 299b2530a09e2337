#include "Controls.h"

#include <QBitmap>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QImageReader>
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

QImage ResourceImage(const QString& resource) {
    // Read by the format its name gives: guessing would load and ask every image plugin
    // installed (JPEG, GIF, ...), a cost at every start for pictures that Qt reads itself.
    // A name without a suffix is guessed.
    const QByteArray format = QFileInfo(resource).suffix().toLatin1();
    QImageReader reader(resource, format);
    reader.setAutoDetectImageFormat(format.isEmpty());
    return reader.read();
}

QIcon ResourceIcon(const QString& resource) {
    const QImage image = ResourceImage(resource);
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

QIcon GlyphIcon(const QString& resource, int faces) {
    QImage image = ResourceImage(resource);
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

TStatusBar::TStatusBar(QWidget* parent) : QStatusBar(parent), label_(new QLabel(this)) {
    setSizeGripEnabled(false);
    // It shows file names: never rich text.
    label_->setTextFormat(Qt::PlainText);
    // The label takes the line's width, never more: a long text is elided, not the window
    // widened.
    label_->setMinimumWidth(1);
    label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    addWidget(label_, 1);
    label_->installEventFilter(this);
    pending_.setSingleShot(true);
    QObject::connect(&pending_, &QTimer::timeout, this, [this] { show(text_); });
}

void TStatusBar::SetSimpleText(const QString& text) {
    pending_.stop();
    text_ = text;
    show(text);
}

void TStatusBar::SetProgressText(const QString& text) {
    constexpr int Interval = 100;
    text_ = text;
    if (!sinceShown_.isValid() || sinceShown_.elapsed() >= Interval) {
        pending_.stop();
        show(text);
    } else if (!pending_.isActive()) {
        pending_.start(Interval - static_cast<int>(sinceShown_.elapsed()));
    }
}

void TStatusBar::show(const QString& text) {
    if (text != shown_) ++shownCount_;
    shown_ = text;
    sinceShown_.start();
    // Before the line is laid out its width says nothing: the whole text, elided later.
    const int room = label_->contentsRect().width();
    const QString fitted = label_->isVisible() && room > 1
                               ? label_->fontMetrics().elidedText(text, Qt::ElideMiddle, room)
                               : text;
    label_->setText(fitted);
    label_->setToolTip(fitted == text ? QString() : text);
}

bool TStatusBar::eventFilter(QObject* watched, QEvent* event) {
    // Elided anew for the width the label gets.
    if (watched == label_ && event->type() == QEvent::Resize) show(shown_);
    return QStatusBar::eventFilter(watched, event);
}
