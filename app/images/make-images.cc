// Draws the compiled-in images of the main window: the background, the pane button
// icons in their three states, the help and settings icons, a 34 x 34 button face and
// the window icon. Run at development time by make-images.sh; the outputs are committed.
//
// BMP and ICO are written here byte by byte so that their layout is fixed: 24-bit BMP
// (BITMAPINFOHEADER, bottom-up rows padded to 4 bytes) and ICO with 32-bit DIB entries
// (XOR image bottom-up in BGRA, then the 1-bit AND mask).
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Paints each picture with QPainter into a QImage and hands it to one of three savers. main sets
// the output directory first, because savePng and writeFile read it from a global, and the BMP and
// ICO savers end in writeFile. Pane icons are a glyph function plus a caption, drawn once per
// state with a different colour; the other pictures have a function each. PNG and ICO output keeps
// transparency, while pictures meant for 24-bit BMP must be opaque, so they are painted on the
// colour they will sit on. A failed write ends the run with status 1.
const QColor kBase(0x14, 0x17, 0x1c);
const QColor kPanel(0x1d, 0x21, 0x28);   // side bar behind the pane buttons (flat)
const QColor kContent(0x1a, 0x1e, 0x24);
const QColor kBorder(0x2b, 0x31, 0x3a);
const QColor kWhite(0xff, 0xff, 0xff);
const QColor kOrange(0xf5, 0x90, 0x1e);
const QColor kGray(0x66, 0x6c, 0x75);     // disabled pane button
const QColor kHelpGray(0xb4, 0xb9, 0xc1); // help and settings

// Set once in main before anything is saved; the savers put "/" and the file name after it.
QString g_out;

// Low byte first, as BMP and ICO require whatever the host's byte order: 0x1234 is stored as 34
// 12. put32 sends its low half first for the same reason, so 54 becomes 36 00 00 00.
void put16(QByteArray& b, quint16 v) { b.append(char(v & 0xff)).append(char(v >> 8)); }
void put32(QByteArray& b, quint32 v) { put16(b, quint16(v & 0xffff)); put16(b, quint16(v >> 16)); }

// Exits on failure, so callers need no check of their own; files written earlier in the run stay
// in place.
void writeFile(const QString& name, const QByteArray& data) {
    QFile f(g_out + "/" + name);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(f.fileName()));
        std::exit(1);
    }
}

void savePng(const QImage& img, const QString& name) {
    if (!img.save(g_out + "/" + name, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
        std::exit(1);
    }
}

// 24-bit BMP, no alpha.
void saveBmp24(const QImage& src, const QString& name) {
    // One 32-bit QRgb per pixel, which the scan line cast below relies on.
    const QImage img = src.convertToFormat(QImage::Format_RGB32);
    const int w = img.width(), h = img.height();
    // Rounds the row up to a multiple of 4 bytes. A 35-pixel row has 105 bytes of colour and a
    // stride of 108, so three zero bytes follow it; a 56-pixel row has exactly 168 and gets none.
    const int stride = (w * 3 + 3) & ~3;
    QByteArray b;
    b.append("BM");
    // Size of the whole file: 14 bytes of file header, 40 of info header and the rows. The 800 x
    // 574 background gives 54 + 2400 * 574 = 1377654.
    put32(b, quint32(14 + 40 + stride * h));
    put32(b, 0);
    // Offset of the first pixel byte; there is no palette, so the rows start right after the two
    // headers.
    put32(b, 14 + 40);
    put32(b, 40);
    put32(b, quint32(w));
    // A positive height declares bottom-up rows, so it has to agree with the loop below, which
    // starts at the last row.
    put32(b, quint32(h));
    put16(b, 1);
    put16(b, 24);
    put32(b, 0);  // BI_RGB
    put32(b, quint32(stride * h));
    put32(b, 2835);  // 72 dpi
    put32(b, 2835);
    put32(b, 0);
    put32(b, 0);
    for (int y = h - 1; y >= 0; --y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            b.append(char(qBlue(line[x]))).append(char(qGreen(line[x]))).append(char(qRed(line[x])));
        }
        for (int p = w * 3; p < stride; ++p) b.append('\0');
    }
    writeFile(name, b);
}

void saveIco(const std::vector<QImage>& images, const QString& name) {
    // The directory and the image data grow side by side and are joined at the end, since each
    // directory entry needs the size and offset of its image.
    QByteArray dir, data;
    put16(dir, 0);
    put16(dir, 1);  // icon
    put16(dir, quint16(images.size()));
    // The first image follows the 6-byte header and one 16-byte entry per image: 54 for three
    // images. The 16-pixel image takes 40 + (64 + 4) * 16 = 1128 bytes, so the second starts at
    // 1182.
    quint32 offset = 6 + 16 * quint32(images.size());
    for (const QImage& src : images) {
        // The canvases hold premultiplied colour; this conversion gives the plain colour values
        // that are stored next to the alpha byte.
        const QImage img = src.convertToFormat(QImage::Format_ARGB32);
        const int w = img.width(), h = img.height();
        // One bit per pixel, rounded up to whole 32-bit words: 4 bytes for 16 or 32 pixels, 8
        // bytes for 48.
        const int maskStride = ((w + 31) / 32) * 4;
        QByteArray e;
        put32(e, 40);
        put32(e, quint32(w));
        put32(e, quint32(2 * h));  // XOR and AND images
        put16(e, 1);
        put16(e, 32);
        put32(e, 0);
        put32(e, quint32((w * 4 + maskStride) * h));
        put32(e, 0);
        put32(e, 0);
        put32(e, 0);
        put32(e, 0);
        for (int y = h - 1; y >= 0; --y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
            for (int x = 0; x < w; ++x) {
                e.append(char(qBlue(line[x]))).append(char(qGreen(line[x])));
                e.append(char(qRed(line[x]))).append(char(qAlpha(line[x])));
            }
        }
        for (int y = h - 1; y >= 0; --y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
            QByteArray row(maskStride, '\0');
            for (int x = 0; x < w; ++x) {
                // The leftmost pixel is the highest bit, so x = 10 sets 0x20 in byte 1. Only fully
                // transparent pixels are masked out; partly transparent edge pixels stay unmasked
                // and rely on their alpha.
                if (qAlpha(line[x]) == 0) row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
            }
            e.append(row);
        }
        // The size fields are single bytes, and 0 stands for 256. Larger images cannot be
        // described here.
        dir.append(char(w == 256 ? 0 : w)).append(char(h == 256 ? 0 : h));
        dir.append('\0').append('\0');  // no palette, reserved
        put16(dir, 1);
        put16(dir, 32);
        put32(dir, quint32(e.size()));
        put32(dir, offset);
        // Must come after the entry is written, as that entry needs the start of its own image and
        // not the end.
        offset += quint32(e.size());
        data.append(e);
    }
    writeFile(name, dir + data);
}

// The fill is needed even for a transparent canvas, because a new QImage has uninitialised pixels.
QImage canvas(int w, int h, const QColor& fill = Qt::transparent) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(fill);
    return img;
}

// Render hints belong to one painter, so every painter that draws shapes or text needs this call.
void antialias(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
}

// The size is in pixels and not points, so the text does not depend on the screen's resolution. A
// fraction is cut off.
QFont font(const QString& family, double px, bool bold) {
    QFont f(family);
    f.setPixelSize(int(px));
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}

// A caption centred in [0, w), shrunk until it fits.
void caption(QPainter& p, const QString& text, int w, int baseline, const QColor& c) {
    // Tries 12, 11 and so on down to 7 pixels, keeping a pixel free on each side. At 7 the loop
    // stops even if the text is still too wide, and the centring then lets it run over both edges
    // equally.
    double px = 12;
    QFont f = font("DejaVu Sans Condensed", px, true);
    while (QFontMetricsF(f).horizontalAdvance(text) > w - 2 && px > 7) f = font("DejaVu Sans Condensed", --px, true);
    p.setFont(f);
    p.setPen(c);
    const double tw = QFontMetricsF(f).horizontalAdvance(text);
    p.drawText(QPointF((w - tw) / 2.0, baseline), text);
}

// Pane glyphs in a 56 x 46 box; the caption goes below.
void drawDrives(QPainter& p, const QColor& c) {
    p.setPen(QPen(c, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(17, 7, 31, 22), 3.5, 3.5);  // the drive behind
    // The front drive hides the one behind it.
    const QRectF front(8, 15, 36, 25);
    p.save();
    // Clear wipes pixels to transparent whatever the brush colour. The wiped area is 2.5 wider
    // than the front outline on each side, of which half the 2.4 pen takes 1.2, leaving a gap of
    // 1.3 between the two drives.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setBrush(Qt::black);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(front.adjusted(-2.5, -2.5, 2.5, 2.5), 5, 5);
    // Brings back the normal composition mode, the outline pen and the empty brush that the front
    // drive is drawn with next.
    p.restore();
    p.drawRoundedRect(front, 3.5, 3.5);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(13, 20, 17, 7), 1.5, 1.5);  // label
    p.drawEllipse(QPointF(38.5, 34.5), 2.2, 2.2);        // activity LED
    p.drawRect(QRectF(13, 32, 3, 3));
    p.drawRect(QRectF(18, 32, 3, 3));
    p.drawRect(QRectF(23, 32, 3, 3));
}

void drawTools(QPainter& p, const QColor& c) {
    QPainterPath head;
    head.addEllipse(QPointF(35, 15), 11, 11);
    QPainterPathStroker stroker;
    stroker.setWidth(8.5);
    stroker.setCapStyle(Qt::RoundCap);
    QPainterPath line;
    line.moveTo(31, 19);
    line.lineTo(13, 38);
    QPainterPath wrench = head.united(stroker.createStroke(line));
    // The jaw: a slot from the head's centre out to its upper right.
    QPainterPath jaw;
    // Built pointing straight up from the origin, then rotated and moved to the head's centre. The
    // slot is 16 long against the head's radius of 11, so it cuts through the rim and leaves the
    // jaw open.
    jaw.addRect(QRectF(-4, -16, 8, 16));
    jaw = QTransform().translate(35, 15).rotate(45).map(jaw);
    QPainterPath hole;
    hole.addEllipse(QPointF(13.5, 37.5), 1.8, 1.8);
    wrench = wrench.subtracted(jaw).subtracted(hole);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(wrench.simplified());
}

void drawSecurity(QPainter& p, const QColor& c) {
    QPainterPath shield;
    shield.moveTo(28, 4);
    shield.cubicTo(34, 8, 40, 9, 45, 9);
    shield.lineTo(45, 22);
    shield.cubicTo(45, 32, 38, 39, 28, 44);
    shield.cubicTo(18, 39, 11, 32, 11, 22);
    shield.lineTo(11, 9);
    shield.cubicTo(16, 9, 22, 8, 28, 4);
    shield.closeSubpath();
    QPainterPath keyhole;
    keyhole.addEllipse(QPointF(28, 20), 4.6, 4.6);
    QPainterPath stem;
    stem.moveTo(25.6, 22);
    stem.lineTo(30.4, 22);
    stem.lineTo(31.6, 32);
    stem.lineTo(24.4, 32);
    stem.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // The keyhole is cut out of the path and not painted over, so whatever lies behind the icon
    // shows through it in every state.
    p.drawPath(shield.subtracted(keyhole.united(stem)));
}

void drawDetails(QPainter& p, const QColor& c) {
    p.setPen(QPen(c, 2.8));
    p.setBrush(Qt::NoBrush);
    // The ring reaches 18 + 1.4 = 19.4 from its centre, from about 4.6 to 43.4 down, and so stays
    // clear of the caption.
    p.drawEllipse(QPointF(28, 24), 18, 18);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(28, 14.5), 2.8, 2.8);
    p.drawRoundedRect(QRectF(25.3, 20, 5.4, 15), 1.5, 1.5);
}

using Glyph = std::function<void(QPainter&, const QColor&)>;

// Drawn on a transparent layer (the drive glyph clears pixels), then laid on bg.
QImage paneIcon(const Glyph& glyph, const QString& text, const QColor& c, const QColor& bg) {
    QImage layer = canvas(56, 68);
    {
        // The block ends this painter before the layer is drawn onto the final image.
        QPainter p(&layer);
        antialias(p);
        glyph(p, c);
        caption(p, text, 56, 62, c);
    }
    // With a transparent bg the result keeps its alpha for PNG; with an opaque one the cleared gap
    // of the drive glyph takes on that colour, as the 24-bit BMP needs.
    QImage img = canvas(56, 68, bg);
    QPainter p(&img);
    p.drawImage(0, 0, layer);
    return img;
}

QImage helpIcon(const QColor& c) {
    QImage img = canvas(30, 44);
    QPainter p(&img);
    antialias(p);
    p.setPen(QPen(c, 2.2));
    p.drawEllipse(QPointF(15, 22), 12.5, 12.5);
    QFont f = font("DejaVu Sans", 17, true);
    p.setFont(f);
    // The box runs from 9 to 35, so its middle is 22, the centre of the circle; move both
    // together.
    p.drawText(QRectF(0, 9, 30, 26), Qt::AlignCenter, "?");
    return img;
}

QImage settingsIcon(const QColor& c) {
    QImage img = canvas(30, 40);
    QPainter p(&img);
    antialias(p);
    const QPointF centre(15, 20);
    QPainterPath gear;
    gear.addEllipse(centre, 9.5, 9.5);
    for (int i = 0; i < 8; ++i) {
        QPainterPath tooth;
        // A tooth spans radius 6.5 to 13.5. Its root lies inside the disc of radius 9.5, so the
        // union leaves no seam, and its tip stays within the 15 pixels to the edge.
        tooth.addRoundedRect(QRectF(-2.6, -13.5, 5.2, 7), 1, 1);
        gear = gear.united(QTransform().translate(centre.x(), centre.y()).rotate(45.0 * i).map(tooth));
    }
    QPainterPath hole;
    hole.addEllipse(centre, 4.2, 4.2);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(gear.subtracted(hole).simplified());
    return img;
}

// The Details and Security buttons' face: button.bmp's face at 34 x 34 with transparent
// corners, as those buttons stand on the dark window background, where button.bmp's
// 24-bit corners in the Tools pane's grey would show.
QImage button34() {
    QImage img = canvas(34, 34);
    QPainter p(&img);
    antialias(p);
    QLinearGradient g(0, 0, 0, 34);
    g.setColorAt(0, QColor(0xf8, 0xa5, 0x48));
    g.setColorAt(1, QColor(0xdb, 0x72, 0x0c));
    p.setPen(QPen(QColor(0xa8, 0x55, 0x06), 1));
    p.setBrush(g);
    // The half-pixel offset puts the 1-pixel outline on whole pixels, 0 to 34, so the straight
    // edges stay sharp.
    p.drawRoundedRect(QRectF(0.5, 0.5, 33, 33), 7, 7);
    p.setPen(QPen(kWhite, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath chevron;
    chevron.moveTo(14, 10);
    chevron.lineTo(21, 17);
    chevron.lineTo(14, 24);
    p.drawPath(chevron);
    return img;
}

// The Tools pane's 35 x 35 button, 24-bit on the pane's grey (191, 191, 191).
QImage toolsButton() {
    // Filled with an opaque colour because saveBmp24 drops alpha; the rounded corners would
    // otherwise not match the pane.
    QImage img = canvas(35, 35, QColor(191, 191, 191));
    QPainter p(&img);
    antialias(p);
    QLinearGradient g(0, 0, 0, 35);
    g.setColorAt(0, QColor(0xf8, 0xa5, 0x48));
    g.setColorAt(1, QColor(0xdb, 0x72, 0x0c));
    p.setPen(QPen(QColor(0xa8, 0x55, 0x06), 1));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0.5, 0.5, 34, 34), 7, 7);
    p.setPen(QPen(kWhite, 3.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath chevron;
    chevron.moveTo(14.5, 10);
    chevron.lineTo(22, 17.5);
    chevron.lineTo(14.5, 25);
    p.drawPath(chevron);
    return img;
}

QImage appIcon(int size) {
    QImage img = canvas(size, size);
    QPainter p(&img);
    antialias(p);
    // All coordinates are laid out for 32 pixels and scaled: at 16 pixels s is 0.5 and the strokes
    // are 2.1 wide, at 256 it is 8 and they are 33.6.
    const double s = size / 32.0;
    QLinearGradient g(0, 0, 0, size);
    g.setColorAt(0, QColor(0xf8, 0xa5, 0x48));
    g.setColorAt(1, QColor(0xd4, 0x6a, 0x08));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(1 * s, 1 * s, 30 * s, 30 * s), 6 * s, 6 * s);
    // A "K" built from strokes, crisp at 16 pixels.
    p.setPen(QPen(kWhite, 4.2 * s, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.drawLine(QPointF(10.5 * s, 7 * s), QPointF(10.5 * s, 25 * s));
    QPainterPath arms;
    arms.moveTo(23.5 * s, 7 * s);
    arms.lineTo(12.5 * s, 16 * s);
    arms.lineTo(23.5 * s, 25 * s);
    p.drawPath(arms);
    return img;
}

QImage background() {
    const int w = 800, h = 574;
    QImage img = canvas(w, h, kBase);
    QPainter p(&img);
    antialias(p);

    // Header band; row 0 stays the base colour, because the 575-pixel window repeats it
    // below the last row.
    QLinearGradient head(0, 1, 0, 112);
    head.setColorAt(0, QColor(0x24, 0x2b, 0x35));
    head.setColorAt(1, QColor(0x17, 0x1b, 0x21));
    p.fillRect(QRect(0, 1, w, 111), head);
    QLinearGradient accent(0, 0, w, 0);
    accent.setColorAt(0, kOrange);
    // Same orange with alpha 0, so the line fades without changing hue. It is gone at x = 440 and
    // stays transparent from there to the right edge.
    accent.setColorAt(0.55, QColor(kOrange.red(), kOrange.green(), kOrange.blue(), 0));
    p.fillRect(QRect(0, 110, w, 2), accent);

    // Product name.
    const QFont bold = font("DejaVu Sans", 30, true);
    const QFont light = font("DejaVu Sans", 30, false);
    p.setFont(bold);
    p.setPen(kWhite);
    p.drawText(QPointF(28, 60), "Pavona");
    // The second word starts where the measured first one ends, plus 2 pixels, so it follows the
    // width of the font in use.
    const double x = 28 + QFontMetricsF(bold).horizontalAdvance("Pavona") + 2;
    p.setFont(light);
    p.setPen(kOrange);
    p.drawText(QPointF(x, 60), "Kestrum");
    p.setFont(font("DejaVu Sans", 13, false));
    p.setPen(QColor(0x8f, 0x96, 0xa0));
    p.drawText(QPointF(30, 86), "Solid-state drive maintenance");

    // Side bar for the pane buttons (flat: the 24-bit "on" icons carry its colour) and
    // the content panel the panes open in.
    p.setPen(QPen(kBorder, 1));
    p.setBrush(kPanel);
    p.drawRoundedRect(QRectF(16.5, 126.5, 185, 384), 10, 10);
    p.setBrush(kContent);
    p.drawRoundedRect(QRectF(218.5, 126.5, 567, 384), 10, 10);
    p.setPen(QPen(QColor(0x22, 0x27, 0x2f), 1));
    p.drawLine(QPointF(16, 517.5), QPointF(786, 517.5));
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    // Must be set before the application object is created, which picks its platform then. It lets
    // the program run without a display and overrides a value from the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Fonts and text drawing need this object, though no event loop is run.
    QGuiApplication app(argc, argv);
    // The default run does not create this directory, so it has to exist already.
    g_out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();

    // "--app-icons DIR": only the window icon, as DIR/NxN/NAME.png in the hicolor
    // theme's sizes, for the desktop entry (data/icons/export-icons.sh).
    if (argc > 3 && QString::fromLatin1(argv[1]) == QLatin1String("--app-icons")) {
        const QString dir = QString::fromLocal8Bit(argv[2]), name = QString::fromLocal8Bit(argv[3]);
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
            // Both %2 marks take the size: "out" and 32 give "out/32x32". mkpath also succeeds
            // when the directory is already there.
            const QString sub = QStringLiteral("%1/%2x%2").arg(dir).arg(size);
            if (!QDir().mkpath(sub) || !appIcon(size).save(sub + "/" + name + ".png", "PNG")) {
                std::fprintf(stderr, "make-images: cannot write %s\n", qPrintable(sub));
                return 1;
            }
        }
        return 0;
    }

    saveBmp24(background(), "KrvBg.bmp");

    // name is the stem of the output file names, text the caption drawn under the glyph.
    struct Pane {
        const char* name;
        const char* text;
        Glyph glyph;
    };
    const Pane panes[] = {
        {"details", "Details", drawDetails},
        {"security", "Security", drawSecurity},
        {"drives", "Drives", drawDrives},
        {"tools", "Tools", drawTools},
    };
    // Each pane yields three files, for example "tools_white.png", "tools_gray.png" and
    // "orange_tools.bmp".
    for (const Pane& pane : panes) {
        const QString n = QString::fromLatin1(pane.name);
        savePng(paneIcon(pane.glyph, pane.text, kWhite, Qt::transparent), n + "_white.png");
        savePng(paneIcon(pane.glyph, pane.text, kGray, Qt::transparent), n + "_gray.png");
        // 24-bit: drawn on the side bar's colour, which shows behind the button.
        saveBmp24(paneIcon(pane.glyph, pane.text, kOrange, kPanel), "orange_" + n + ".bmp");
    }
    savePng(helpIcon(kHelpGray), "help-gr.png");
    savePng(settingsIcon(kHelpGray), "settings-gr.png");
    savePng(button34(), "button34.png");
    saveBmp24(toolsButton(), "button.bmp");
    // Each size is drawn afresh instead of scaled from one picture, which keeps the small ones
    // sharp.
    saveIco({appIcon(16), appIcon(32), appIcon(48)}, "krv_32x32Icon.ico");
    return 0;
}
