// Converts the program's XPM icon to a PNG of the given size for the desktop's icon theme.
// Sizes are whole multiples of the picture's own, scaled without smoothing, so the drawn
// pixels stay sharp.
#include <QImage>
#include <QString>
#include <cstdio>

int main(int argc, char* argv[]) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s INPUT.xpm OUTPUT.png SIZE\n", argv[0]);
        return 2;
    }
    const QString input = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    bool ok = false;
    const int size = QString::fromLatin1(argv[3]).toInt(&ok);
    QImage image(input, "XPM");
    if (image.isNull()) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    if (image.width() != image.height()) {
        std::fprintf(stderr, "%s: %s is %dx%d, not square\n", argv[0], argv[1], image.width(),
                     image.height());
        return 1;
    }
    if (!ok || size < image.width() || size % image.width() != 0) {
        std::fprintf(stderr, "%s: size %s is not a whole multiple of %d\n", argv[0], argv[3],
                     image.width());
        return 1;
    }
    // Full alpha, so the XPM's transparent colour stays transparent in every viewer.
    image = image.convertToFormat(QImage::Format_ARGB32)
                .scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (!image.save(output, "PNG")) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    return 0;
}
