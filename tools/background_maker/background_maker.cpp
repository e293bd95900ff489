// Draws the chat backgrounds the program ships: quiet pictures in a few colours, each a gradient
// under a faint repeating pattern, so that message bubbles stay readable over any of them.

#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <cstdio>
#include <functional>

namespace
{

// Size of every picture in pixels; Tile and the gradient reckon with it too.
constexpr int kWidth = 1280;
constexpr int kHeight = 800;

using Pattern = std::function<void(QPainter &, int x, int y)>;

// One picture: top and bottom are the ends of the gradient, ink the outline colour, whose alpha
// keeps the pattern faint (70 of 255 is about 27 percent). step is the distance between marks, and
// mark draws one around a given centre.
struct Design {
    const char *name;
    QColor top;
    QColor bottom;
    QColor ink;
    int step;
    Pattern mark;
};

// Odd rows start half a step in: with step 48 the first row has marks at 0, 48, 96 and the second
// at 24, 72, 120. Both loops go up to a step past the edge, so marks that are cut by the right or
// bottom border are drawn too.
void Tile(QPainter &painter, int step, const Pattern &mark)
{
    for (int y = 0, row = 0; y < kHeight + step; y += step, ++row)
        for (int x = (row % 2) * step / 2; x < kWidth + step; x += step)
            mark(painter, x, y);
}

} // namespace

int main(int argc, char **argv)
{
    // Exit code 2 means wrong usage, 1 a folder or picture that could not be written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: background_maker <folder>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(folder.path()))
        return 1;
    const Design designs[] = {
        {"001.jpg", QColor(0xDD, 0xE7, 0xEF), QColor(0xC3, 0xD3, 0xE0), QColor(255, 255, 255, 70),
         48, [](QPainter &p, int x, int y) { p.drawEllipse(QPointF(x, y), 9, 9); }},
        {"002.jpg", QColor(0xF2, 0xEA, 0xDC), QColor(0xE2, 0xD5, 0xBF), QColor(120, 90, 50, 28), 28,
         [](QPainter &p, int x, int y) { p.drawEllipse(QPointF(x, y), 2.5, 2.5); }},
        {"003.jpg", QColor(0xDC, 0xEF, 0xE6), QColor(0xB9, 0xDB, 0xCC), QColor(255, 255, 255, 80),
         64,
         [](QPainter &p, int x, int y) {
             // The wave is 64 wide, just the step of this design, so each one ends where the next
             // begins and a row becomes one unbroken line.
             QPainterPath wave(QPointF(x - 32, y));
             wave.cubicTo(x - 16, y - 10, x + 16, y + 10, x + 32, y);
             p.drawPath(wave);
         }},
        {"004.jpg", QColor(0xE7, 0xE2, 0xF2), QColor(0xCF, 0xC6, 0xE6), QColor(255, 255, 255, 75),
         56,
         [](QPainter &p, int x, int y) {
             // The casts are needed because braces don't allow an int variable to narrow to
             // double.
             const QPointF diamond[] = {{double(x), y - 10.0},
                                        {x + 10.0, double(y)},
                                        {double(x), y + 10.0},
                                        {x - 10.0, double(y)}};
             p.drawPolygon(diamond, 4);
         }},
        {"005.jpg", QColor(0x27, 0x35, 0x4A), QColor(0x16, 0x1F, 0x2E), QColor(255, 255, 255, 45),
         40, [](QPainter &p, int x, int y) { p.drawEllipse(QPointF(x, y), 1.5, 1.5); }},
        {"006.jpg", QColor(0xF7, 0xE1, 0xD7), QColor(0xEE, 0xC9, 0xC0), QColor(255, 255, 255, 60),
         72,
         [](QPainter &p, int x, int y) {
             p.drawRoundedRect(QRectF(x - 12, y - 12, 24, 24), 6, 6);
         }},
    };
    for (const Design &design : designs) {
        QImage picture(kWidth, kHeight, QImage::Format_RGB32);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        // Runs from (0, 0) to (384, 800), so the shade leans a little instead of falling straight
        // down.
        QLinearGradient shade(0, 0, kWidth * 0.3, kHeight);
        shade.setColorAt(0, design.top);
        shade.setColorAt(1, design.bottom);
        // A new QImage holds undefined pixels; this fill covers all of them before the pattern is
        // drawn.
        painter.fillRect(picture.rect(), shade);
        painter.setPen(QPen(design.ink, 1.5));
        painter.setBrush(Qt::NoBrush);
        Tile(painter, design.step, design.mark);
        // Painting has to be finished before the picture is saved.
        painter.end();
        if (!picture.save(folder.filePath(QLatin1String(design.name)), "JPG", 90)) {
            std::fprintf(stderr, "background_maker: can't write %s\n", design.name);
            // Pictures saved before the failing one stay in the folder.
            return 1;
        }
    }
    return 0;
}
