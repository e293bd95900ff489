#include "control_fixture.h"

#include "controls/hint_manager.h"
#include "controls/mirn_panel.h"
#include "controls/skin.h"

#include <QTest>

#include <vector>

using namespace torva::test;

namespace
{

class MirnPanel : public ControlTest
{
};

TEST_F(MirnPanel, BordersByPixel)
{
    const struct {
        int left, top, right, bottom;
        bool noBorders;
        // Probe points and whether each shows the border colour.
        std::vector<std::pair<QPoint, bool>> probes;
    } cases[] = {
        {0, 0, 0, 0, false, {{{0, 0}, false}, {{39, 29}, false}}},
        {-3, -1, -5, -2, false, {{{0, 0}, false}, {{39, 29}, false}}},
        {3, 0, 0, 0, false, {{{2, 15}, true}, {{3, 15}, false}, {{39, 0}, false}}},
        {0,
         2,
         4,
         1,
         false,
         {{{20, 1}, true},
          {{20, 2}, false},
          {{36, 15}, true},
          {{35, 15}, false},
          {{20, 29}, true},
          {{20, 28}, false}}},
        {50, 0, 0, 0, false, {{{0, 0}, true}, {{39, 29}, true}}},
        {3, 3, 3, 3, true, {{{0, 0}, false}, {{39, 29}, false}}},
    };
    for (const auto &c : cases) {
        TMirnPanel panel;
        panel.resize(40, 30);
        panel.SetColor(clWhite);
        panel.BorderColor = clRed;
        panel.BorderLeft = c.left;
        panel.BorderTop = c.top;
        panel.BorderRight = c.right;
        panel.BorderBottom = c.bottom;
        panel.NoBorders = c.noBorders;
        int painted = 0;
        panel.OnPaint = [&](TMirnCustomPanel *, Canvas &) { ++painted; };
        const QImage image = panel.grab().toImage();
        EXPECT_EQ(painted, 1);
        for (const auto &[pt, border] : c.probes)
            EXPECT_EQ(RgbAt(image, pt.x(), pt.y()), border ? 0xFF0000u : 0xFFFFFFu)
                << c.left << "," << c.top << "," << c.right << "," << c.bottom << " at " << pt.x()
                << "," << pt.y();
    }
}

// Borders given in 96-DPI pixels and scaled by their owner keep their scaled thickness.
TEST_F(MirnPanel, ScaledBordersAtEachDpi)
{
    ContactSheet sheet;
    for (const int ppi : {96, 192}) {
        ScopedDpi dpi(ppi);
        sheet.AddRow(QString("%1 DPI").arg(ppi));
        const struct {
            int left, top, right, bottom;
        } looks[] = {{1, 0, 0, 0}, {0, 1, 0, 1}, {2, 2, 2, 2}, {0, 0, 4, 0}};
        for (const auto &look : looks) {
            TMirnPanel panel;
            panel.resize(TMirnControl::ScaleValue(60), TMirnControl::ScaleValue(40));
            panel.SetColor(MirnSkin->LeftPaneBackground);
            panel.BorderColor = MirnSkin->PaneDivider;
            panel.BorderLeft = TMirnControl::ScaleValue(look.left);
            panel.BorderTop = TMirnControl::ScaleValue(look.top);
            panel.BorderRight = TMirnControl::ScaleValue(look.right);
            panel.BorderBottom = TMirnControl::ScaleValue(look.bottom);
            const QImage image = panel.grab().toImage();
            const int mid = image.height() / 2;
            if (look.left > 0) {
                const int edge = TMirnControl::ScaleValue(look.left);
                EXPECT_EQ(RgbAt(image, edge - 1, mid), RgbOf(MirnSkin->PaneDivider)) << ppi;
                EXPECT_EQ(RgbAt(image, edge, mid), RgbOf(MirnSkin->LeftPaneBackground)) << ppi;
            }
            sheet.Add(image, QString("%1 %2 %3 %4")
                                 .arg(look.left)
                                 .arg(look.top)
                                 .arg(look.right)
                                 .arg(look.bottom));
        }
    }
    EXPECT_FALSE(sheet.Save("panels.png").isEmpty());
}

TEST_F(MirnPanel, HintReports)
{
    TMirnPanel panel;
    panel.resize(100, 50);
    panel.show();
    THintManager *hints = THintManager::Application();
    ASSERT_NE(hints, nullptr);

    struct Report {
        int64_t id;
        QString text;
    };
    Report next{};
    int asked = 0;
    panel.OnGetHint = [&](TMirnCustomPanel *, QPoint, QString &text, int64_t &hintId) {
        ++asked;
        text = next.text;
        hintId = next.id;
    };
    // Without ShowHint nothing is asked.
    panel.UpdateHint();
    EXPECT_EQ(asked, 0);
    panel.ShowHint = true;

    const struct {
        Report report;
        QString hint;
        int64_t lastId;
        bool cancelled;
    } steps[] = {
        // The first report of -1 assigns nothing.
        {{-1, "ignored"}, "", -1, false},
        {{5, "one|two"}, QString("one") + QChar(0x01C0) + "two", 5, true},
        // The same id keeps the hint, whatever the text.
        {{5, "changed"}, QString("one") + QChar(0x01C0) + "two", 5, false},
        {{-1, ""}, "", -1, true},
    };
    for (const auto &step : steps) {
        next = step.report;
        const uint64_t cancels = hints->CancelCount();
        panel.UpdateHint();
        EXPECT_EQ(panel.toolTip(), step.hint) << step.report.text.toStdString();
        EXPECT_EQ(panel.LastHintId, step.lastId);
        EXPECT_EQ(hints->CancelCount() != cancels, step.cancelled);
    }
    EXPECT_EQ(asked, 4);
}

// Qt's own tool tip would show beside the program's hint: the manager takes the event first.
TEST_F(MirnPanel, ToolTipEventsAreSwallowed)
{
    struct TipCounter : QWidget {
        int tips = 0;
        bool event(QEvent *e) override
        {
            if (e->type() == QEvent::ToolTip)
                ++tips;
            return QWidget::event(e);
        }
    } widget;
    widget.setToolTip("text");
    QHelpEvent before(QEvent::ToolTip, QPoint(1, 1), QPoint(1, 1));
    QCoreApplication::sendEvent(&widget, &before);
    const int withoutManager = widget.tips;
    THintManager::Application();
    QHelpEvent after(QEvent::ToolTip, QPoint(1, 1), QPoint(1, 1));
    QCoreApplication::sendEvent(&widget, &after);
    EXPECT_EQ(widget.tips, withoutManager);
}

TEST_F(MirnPanel, UpdateBracketDoesNotNest)
{
    TMirnPanel panel;
    panel.show();
    panel.EndUpdate();
    EXPECT_TRUE(panel.updatesEnabled());
    panel.BeginUpdate();
    panel.BeginUpdate();
    EXPECT_FALSE(panel.updatesEnabled());
    EXPECT_TRUE(panel.UpdateLocked);
    panel.EndUpdate();
    EXPECT_TRUE(panel.updatesEnabled());
    EXPECT_FALSE(panel.UpdateLocked);
}

TEST_F(MirnPanel, ZOrderIsReportedBeforeItChanges)
{
    TMirnControl host;
    auto *panel = new TMirnPanel(&host);
    auto *other = new TMirnPanel(&host);
    std::vector<std::pair<bool, bool>> seen; // topMost, was already on top
    panel->OnZOrder = [&](TMirnCustomPanel *sender, bool topMost) {
        const QObjectList &order = host.children();
        seen.push_back({topMost, order.indexOf(sender) > order.indexOf(other)});
    };
    panel->BringToFront();
    EXPECT_GT(host.children().indexOf(panel), host.children().indexOf(other));
    panel->SendToBack();
    EXPECT_LT(host.children().indexOf(panel), host.children().indexOf(other));
    EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{true, false}, {false, true}}));
}

TEST_F(MirnPanel, SizingClampAppliesTheMaximumLast)
{
    TMirnControl host;
    host.setGeometry(50, 60, 600, 400);
    auto *panel = new TMirnPanel(&host);
    panel->setGeometry(10, 20, 250, 100);
    host.show();
    panel->SetConstraints({300, 0, 200, 0});
    QRect proposal(100, 100, 100, 50);
    panel->Sizing(WMSZ_RIGHT, proposal);
    EXPECT_EQ(proposal, QRect(100, 100, 200, 50));

    // The callback gets the proposal in screen coordinates, after the constraints.
    panel->SetConstraints({});
    panel->SetPanelWidth(250);
    panel->AttachSplitter(&host, true, false, 5, 1);
    QRect seen;
    int32_t seenEdge = 0;
    panel->OnSizing = [&](TMirnCustomPanel *, int32_t edge, QRect &rect) {
        seenEdge = edge;
        seen = rect;
        rect.setWidth(222);
    };
    TMirnSplitter *splitter = panel->Splitter;
    const QPoint press(2, 50);
    QTest::mousePress(splitter, Qt::LeftButton, {}, press);
    QTest::mouseMove(splitter, press + QPoint(30, 0));
    QTest::mouseRelease(splitter, Qt::LeftButton, {}, press + QPoint(30, 0));
    EXPECT_EQ(seenEdge, WMSZ_RIGHT);
    EXPECT_EQ(seen.topLeft(), panel->mapToGlobal(QPoint(0, 0)));
    EXPECT_EQ(seen.width(), 280);
    EXPECT_EQ(panel->width(), 222);
}

TEST_F(MirnPanel, SplitterPlacement)
{
    TMirnControl host;
    host.resize(600, 400);
    auto *panel = new TMirnPanel(&host);
    panel->setGeometry(0, 30, 250, 100);
    panel->AttachSplitter(&host, true, false, 5, 1);
    ASSERT_FALSE(panel->Splitter.isNull());
    TMirnSplitter *splitter = panel->Splitter;
    EXPECT_EQ(splitter->geometry(), QRect(249, 30, 5, 100));
    EXPECT_EQ(splitter->cursor().shape(), Qt::SizeHorCursor);

    splitter->SetLeading(true);
    EXPECT_EQ(splitter->x(), 0 - 2 - 1);
    // The cursor changes at once, the place only at the next resize.
    splitter->SetVertical(false);
    EXPECT_EQ(splitter->cursor().shape(), Qt::SizeVerCursor);
    EXPECT_EQ(splitter->geometry(), QRect(-3, 30, 5, 100));
    panel->SetPanelWidth(240);
    EXPECT_EQ(splitter->geometry(), QRect(0, 30 - 50 - 1, 240, 100));

    // A new attachment replaces the old splitter; a horizontal one keeps its own height.
    QPointer<TMirnSplitter> old = splitter;
    panel->AttachSplitter(&host, false, false, 7, 0);
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(panel->Splitter->geometry(), QRect(0, 130 - 5, 240, 10));
}

TEST_F(MirnPanel, SplitterDragFollowsTheMouseWithinTheConstraints)
{
    TMirnControl window;
    window.setGeometry(100, 100, 600, 400);
    auto *panel = new TMirnPanel(&window);
    panel->setGeometry(0, 0, 200, 400);
    panel->show();
    panel->SetAlign(alLeft);
    auto *client = new TMirnPanel(&window);
    client->show();
    client->SetAlign(alClient);
    panel->SetConstraints({100, 0, 300, 0});
    panel->AttachSplitter(&window, true, false, 5, 1);
    window.show();
    TMirnSplitter *splitter = panel->Splitter;
    int resized = 0;
    panel->OnResize = [&](QObject *) { ++resized; };
    const auto zIndex = [&](QObject *o) { return window.children().indexOf(o); };

    // The splitter follows the panel; the mouse is given in screen coordinates.
    const QPoint press = splitter->mapToGlobal(QPoint(2, 100));
    const auto at = [&](int dx) { return splitter->mapFromGlobal(press + QPoint(dx, 0)); };
    QTest::mousePress(splitter, Qt::LeftButton, {}, at(0));
    EXPECT_LT(zIndex(splitter), zIndex(panel));
    const struct {
        int dx;
        int width;
    } moves[] = {{50, 250}, {200, 300}, {-150, 100}, {-20, 180}};
    for (const auto &move : moves) {
        QTest::mouseMove(splitter, at(move.dx));
        EXPECT_EQ(panel->width(), move.width) << move.dx;
        EXPECT_EQ(client->x(), move.width);
        EXPECT_EQ(splitter->x(), move.width - 2 + 1);
    }
    QTest::mouseRelease(splitter, Qt::LeftButton, {}, at(-20));
    EXPECT_GT(zIndex(splitter), zIndex(client));
    EXPECT_EQ(resized, 4);
}

TEST_F(MirnPanel, DragMoveMovesTheWindowUnlessMaximized)
{
    TMirnControl window;
    window.setGeometry(100, 100, 300, 200);
    auto *header = new TMirnPanel(&window);
    header->setGeometry(0, 0, 300, 40);
    header->DragMove = true;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Any button moves it.
    QTest::mousePress(header, Qt::RightButton, {}, QPoint(10, 10));
    QTest::mouseMove(header, QPoint(40, 30));
    QTest::mouseRelease(header, Qt::RightButton, {}, QPoint(40, 30));
    EXPECT_EQ(window.pos(), QPoint(130, 120));

    window.showMaximized();
    QCoreApplication::processEvents();
    ASSERT_TRUE(window.isMaximized());
    const QPoint before = window.pos();
    QTest::mousePress(header, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(header, QPoint(40, 30));
    QTest::mouseRelease(header, Qt::LeftButton, {}, QPoint(40, 30));
    EXPECT_EQ(window.pos(), before);
}

} // namespace
