// Message boxes on a real X server (Xvfb, 1280 x 800): the toolkit's boxes as the program shows
// them and as the toolkit shows them itself, at the program's DPI.

#include "controls/message_box.h"
#include "platform/dpi_scale.h"
#include "support/event_loop.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

using namespace torva::test;

namespace
{

class MessageBoxOnDesktop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qgetenv("QT_QPA_PLATFORM") != "xcb")
            GTEST_SKIP() << "no Xvfb";
        InstallMessageBoxScaling();
        savedPpi = ScreenPixelsPerInch();
    }

    void TearDown() override
    {
        SetScreenPixelsPerInch(savedPpi);
        ClearDpiCache();
    }

    // What a shown box looks like once the layouts it asked for have run.
    struct Shown {
        QSize Box;
        bool Wrapped = false;
        int TextWidth = 0; // the text on one line in the label's font
        int Limit = 0;     // 500 pixels scaled, or half the screen
    };

    Shown ShowAt(int32_t dpi, const QString &text)
    {
        SetScreenPixelsPerInch(dpi);
        ClearDpiCache();
        Shown shown;
        QMessageBox box(QMessageBox::Information, QStringLiteral("Torva Messenger"), text,
                        QMessageBox::Ok);
        // The desktop's font grows with the DPI as the program's start gives it.
        QFont font = box.font();
        font.setPixelSize(ScaleByDpi(13));
        box.setFont(font);
        box.show();
        EXPECT_TRUE(processEventsUntil(
            [&] { return box.windowHandle() != nullptr && box.windowHandle()->isExposed(); }));
        QCoreApplication::sendPostedEvents(&box, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        EXPECT_NE(label, nullptr);
        if (label == nullptr)
            return shown;
        shown.Box = box.size();
        shown.Wrapped = label->height() >= 2 * QFontMetrics(label->font()).lineSpacing();
        shown.TextWidth = QFontMetrics(label->font()).horizontalAdvance(text);
        shown.Limit = std::min(box.screen()->availableGeometry().width() / 2, ScaleByDpi(500));
        box.hide();
        return shown;
    }

    int32_t savedPpi = 96;
};

} // namespace

// A text on one line at 96 DPI stays on one line wherever its scaled line fits the scaled
// limit, and a longer text wraps at the scaled limit, not at the toolkit's 500 screen pixels.
// Plain toolkit boxes are meant: the file chooser shows such boxes itself.
TEST_F(MessageBoxOnDesktop, TheTextWrapsAtTheScaledWidthAndOnlyWhereItMust)
{
    const QString shortText = QStringLiteral("This file is not a picture the program can open.");
    const QString longText = (shortText + QLatin1Char(' ')).repeated(5).trimmed();
    const Shown short96 = ShowAt(96, shortText);
    ASSERT_FALSE(short96.Wrapped) << "one line at 96 DPI";
    // What the box takes besides its text: the icon, gaps and margins.
    const int frame96 = short96.Box.width() - short96.TextWidth;
    for (const int32_t dpi : {96, 144, 192}) {
        SCOPED_TRACE(dpi);
        const Shown s = ShowAt(dpi, shortText);
        const int oneLine = s.TextWidth + MulDivRound(frame96, dpi, 96);
        if (oneLine <= s.Limit - ScaleByDpi(4)) {
            EXPECT_FALSE(s.Wrapped) << oneLine << " within " << s.Limit;
        }
        if (!s.Wrapped) {
            EXPECT_LE(s.Box.width(), s.Limit);
        }

        const Shown l = ShowAt(dpi, longText);
        EXPECT_TRUE(l.Wrapped);
        EXPECT_GE(l.Box.width(), l.Limit) << "wrapped short of the scaled limit";
        EXPECT_LE(l.Box.width(), l.Limit + ScaleByDpi(60));
    }
}
