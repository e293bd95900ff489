/*
 * Gives control tests a loaded skin and a known DPI, and helps them compare and record what
 * controls paint. The skin lives for a whole suite, while the DPI is set to 96 around each test.
 * ContactSheet collects images in rows and draws them only when Save is called.
 */
#include "control_fixture.h"

#include "support/review_folder.h"

#include "controls/skin_manager.h"
#include "platform/colors.h"
#include "platform/dpi_scale.h"

#include <QCoreApplication>
#include <QDir>
#include <QPainter>
#include <QTest>
#include <QWidget>

namespace torva::test
{

namespace
{
// Shared by the tests of a suite; valid from SetUpTestSuite to TearDownTestSuite.
TSkinMan *skinMan = nullptr;
}

void ControlTest::SetUpTestSuite()
{
    skinMan = new TSkinMan();
    skinMan->FindSkins();
    skinMan->LoadSkin("Velto.uis");
}

void ControlTest::TearDownTestSuite()
{
    delete skinMan;
    skinMan = nullptr;
}

void ControlTest::SetUp()
{
    // A fatal failure here skips the test body, so tests may use MirnSkin without checking it.
    ASSERT_NE(MirnSkin, nullptr);
    ASSERT_NE(MirnSkin->GetAtlas(), nullptr) << "the build makes UI/Velto.uis beside the tests";
    SetScreenPixelsPerInch(96);
    ClearDpiCache();
}

void ControlTest::TearDown()
{
    SetScreenPixelsPerInch(96);
    ClearDpiCache();
}

ScopedDpi::ScopedDpi(int ppi)
{
    SetScreenPixelsPerInch(ppi);
    // The cache is cleared after each DPI change, so that no size worked out for the old value is
    // reused.
    ClearDpiCache();
}

ScopedDpi::~ScopedDpi()
{
    // Goes back to 96, not to a remembered value, so an inner scope also ends the effect of an
    // outer one.
    SetScreenPixelsPerInch(96);
    ClearDpiCache();
}

bool ShowActive(QWidget *window)
{
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

uint32_t RgbAt(const QImage &image, int x, int y)
{
    // Dropping the alpha byte makes the result comparable with RgbOf: 0xFF102030 becomes 0x102030.
    return image.pixel(x, y) & 0xFFFFFF;
}

uint32_t RgbOf(int32_t color)
{
    return ToQColor(color).rgb() & 0xFFFFFF;
}

void ContactSheet::AddRow(const QString &label)
{
    rows_.append({label, {}});
}

void ContactSheet::Add(const QImage &cell, const QString &caption)
{
    if (rows_.isEmpty())
        AddRow(QString());
    rows_.last().Cells.append({cell, caption});
}

QString ContactSheet::Save(const QString &fileName) const
{
    constexpr int kGap = 8;
    constexpr int kLabelWidth = 140;
    constexpr int kCaptionHeight = 14;
    int width = 0;
    int height = kGap;
    // Measures first, with the same steps as the drawing below; change both together. One cell of
    // 100 × 35 gives a width of 140 + 108 = 248 and a height of 8 + 35 + 14 + 8 = 65.
    for (const Row &row : rows_) {
        int rowWidth = kLabelWidth;
        int rowHeight = 0;
        for (const Cell &cell : row.Cells) {
            rowWidth += cell.Image.width() + kGap;
            rowHeight = std::max(rowHeight, cell.Image.height());
        }
        width = std::max(width, rowWidth);
        height += rowHeight + kCaptionHeight + kGap;
    }
    // With no rows the width would be 0 and the image null, hence at least 1.
    QImage sheet(std::max(width, 1), height, QImage::Format_RGB32);
    sheet.fill(QColor(0xD0, 0xD0, 0xD0));
    QPainter painter(&sheet);
    QFont font = painter.font();
    font.setPixelSize(11);
    painter.setFont(font);
    int y = kGap;
    for (const Row &row : rows_) {
        int rowHeight = 0;
        for (const Cell &cell : row.Cells)
            rowHeight = std::max(rowHeight, cell.Image.height());
        painter.setPen(Qt::black);
        painter.drawText(QRect(4, y, kLabelWidth - 8, rowHeight), Qt::AlignVCenter, row.Label);
        int x = kLabelWidth;
        for (const Cell &cell : row.Cells) {
            painter.drawImage(x, y, cell.Image);
            painter.drawText(QRect(x, y + rowHeight, cell.Image.width() + kGap, kCaptionHeight),
                             Qt::AlignLeft | Qt::AlignTop, cell.Caption);
            x += cell.Image.width() + kGap;
        }
        y += rowHeight + kCaptionHeight + kGap;
    }
    painter.end();
    const QString dir = ReviewFolder();
    if (dir.isEmpty())
        return QString();
    const QString path = QDir(dir).absoluteFilePath(fileName);
    return sheet.save(path, "PNG") ? path : QString();
}

} // namespace torva::test
