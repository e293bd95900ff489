/*
 * Feeds synthetic mouse and key events to the message list and checks what a user would get from
 * them: text on the clipboard, addresses opened, keys passed to the composer, rows selected. The
 * tests don't compute text positions. They move the pointer over a row until the cursor changes
 * shape, then press, drag or click at the point found. Results are read back from the row records,
 * the system clipboard, the opened list and a replacement editor. Messages are stored before
 * Open(), and a row is looked up only after it.
 */
#include "view_fixture.h"

#include "foundation/message_ops.h"
#include "platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>

#include <optional>

namespace torva::test
{
namespace
{

class MessageViewInput : public ViewFixture
{
protected:
    // The first client point of a row under which the list shows this cursor.
    std::optional<QPoint> FindCursor(int64_t id, Qt::CursorShape shape)
    {
        const QRect r = List().GetDisplayRect(RowOf(id));
        for (int y = r.top() + 2; y < r.bottom(); y += 3)
            for (int x = r.left() + 2; x < r.right(); x += 3) {
                // Moving with no button down lets the list choose its cursor without starting a
                // press or a drag. Rows of points are scanned from the top down and each from the
                // left, so the result lies near the start of the first matching line.
                Mouse(QEvent::MouseMove, {x, y}, Qt::NoButton, Qt::NoButton);
                if (List().cursor().shape() == shape)
                    return QPoint(x, y);
            }
        return std::nullopt;
    }

    void Click(QPoint p)
    {
        Mouse(QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton);
        // Qt reports the buttons still held after the event, so a press carries the left button in
        // both arguments and the release only in the first.
        Mouse(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
    }

    void Key(int key, Qt::KeyboardModifiers mods, const QString &text = QString())
    {
        // sendEvent handles the key before it returns, so the event can live on the stack and
        // callers can check the outcome on the next line.
        QKeyEvent press(QEvent::KeyPress, key, mods, text);
        QCoreApplication::sendEvent(&List(), &press);
    }

    static QString Clipboard() { return QGuiApplication::clipboard()->text(); }
};

TEST_F(MessageViewInput, DraggingAcrossTwoMessagesSelectsTextThatCtrlCCopies)
{
    StoreMessages(28);
    StoreMessage(29, 0, QStringLiteral("first words here"));
    StoreMessage(30, 0, QStringLiteral("second line of text"));
    Open();
    const std::optional<QPoint> from = FindCursor(29, Qt::IBeamCursor);
    ASSERT_TRUE(from.has_value());
    const QRect second = List().GetDisplayRect(RowOf(30));
    const QPoint to(second.right() - 2, second.bottom() - 2);
    Mouse(QEvent::MouseButtonPress, *from, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(View().IsTextSelecting());
    // During a drag no button causes the event, but the left one is still held; without it the
    // move would be a plain hover.
    Mouse(QEvent::MouseMove, *from + QPoint(0, 20), Qt::NoButton, Qt::LeftButton);
    Mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(View().IsTextSelecting());
    EXPECT_TRUE(HasSelection(*TViewerHelper::Rec(RowOf(29))->Msg));
    EXPECT_TRUE(HasSelection(*TViewerHelper::Rec(RowOf(30))->Msg));
    EXPECT_FALSE(HasSelection(*TViewerHelper::Rec(RowOf(28))->Msg));
    EXPECT_EQ(View().SelectedRowCount(), 0);

    // A known text goes in first, so a copy that did nothing would fail the checks below.
    CopyTextToClipboard(QStringLiteral("before"));
    Key(Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"));
    const QString copied = Clipboard();
    // The drag may begin inside the first word of message 29, so only its last word is checked.
    // Message 30 is covered to its end, so its whole text must close the copy.
    EXPECT_TRUE(copied.contains(QStringLiteral("here"))) << copied.toStdString();
    EXPECT_TRUE(copied.endsWith(QStringLiteral("second line of text"))) << copied.toStdString();
    EXPECT_TRUE(copied.contains(QStringLiteral("\r\n")));
    EXPECT_FALSE(copied.contains(QStringLiteral("message number 28")));
}

TEST_F(MessageViewInput, CtrlCWithNothingSelectedLeavesTheClipboardAlone)
{
    StoreMessages(30);
    Open();
    CopyTextToClipboard(QStringLiteral("the user's own text"));
    Key(Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"));
    EXPECT_EQ(Clipboard(), QStringLiteral("the user's own text"));
}

TEST_F(MessageViewInput, DoubleClickSelectsAWordAndTripleClickTheWholeText)
{
    StoreMessages(29);
    StoreMessage(30, 0, QStringLiteral("alpha beta gamma"));
    Open();
    uint64_t now = 1000;
    // The view takes its click times from this variable, so the test sets the gaps itself: 100
    // counts as a quick click, 5000 as a slow one.
    View().Clock = [&now] { return now; };
    const std::optional<QPoint> p = FindCursor(30, Qt::IBeamCursor);
    ASSERT_TRUE(p.has_value());
    TMessageVK &msg = *TViewerHelper::Rec(RowOf(30))->Msg;
    Click(*p);
    now += 100;
    Click(*p);
    const QString word = GetSelectedText(msg);
    EXPECT_EQ(word, QStringLiteral("alpha"));
    now += 100;
    Click(*p);
    EXPECT_EQ(GetSelectedText(msg), QStringLiteral("alpha beta gamma"));
    now += 100;
    Click(*p);
    EXPECT_EQ(GetSelectedText(msg), QStringLiteral("alpha beta gamma")) << "fourth quick click";
    // Slow clicks start over.
    now += 5000;
    // After the long gap this is a single click again, and a single click clears the selection.
    Click(*p);
    EXPECT_FALSE(HasSelection(msg));
}

TEST_F(MessageViewInput, LinksOpenOnlyWhenReleasedOnTheSameLinkAndOnlyWebAndMail)
{
    StoreMessages(27);
    StoreMessage(28, 0, QStringLiteral("go https://example.org/a now"));
    StoreMessage(29, 0, QStringLiteral("then www.example.com/b here"));
    StoreMessage(30, 0, QStringLiteral("mail anna@example.net today"));
    Open();
    const std::optional<QPoint> a = FindCursor(28, Qt::PointingHandCursor);
    const std::optional<QPoint> b = FindCursor(29, Qt::PointingHandCursor);
    const std::optional<QPoint> mail = FindCursor(30, Qt::PointingHandCursor);
    ASSERT_TRUE(a && b && mail);

    // Pressed on one link and released on another, neither opens.
    Mouse(QEvent::MouseButtonPress, *a, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, *b, Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(opened.empty());

    Click(*a);
    Click(*b);
    Click(*mail);
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0], QStringLiteral("https://example.org/a"));
    EXPECT_EQ(opened[1], QStringLiteral("http://www.example.com/b"));
    EXPECT_EQ(opened[2], QStringLiteral("mailto:anna@example.net"));
}

TEST_F(MessageViewInput, TypingGoesToTheComposerWithItsCharacter)
{
    StoreMessages(30);
    Open();
    std::vector<uint64_t> focus;
    // The old editor is destroyed before its replacement is built, and the new one records each
    // key it is handed in focus.
    window->Areas.Editor.reset();
    struct Editor : FakeEditor {
        std::vector<uint64_t> &keys;
        Editor(CallLog &log, std::vector<uint64_t> &k) : FakeEditor(log), keys(k) {}
        void FocusEditor(uint64_t key) override { keys.push_back(key); }
    };
    window->Areas.Editor = std::make_unique<Editor>(log, focus);
    Key(Qt::Key_A, Qt::NoModifier, QStringLiteral("\u0444"));
    Key(Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
    Key(Qt::Key_Down, Qt::NoModifier);
    // The Down key isn't passed on, so three presses leave two entries. Each entry packs the key
    // code into the low 16 bits, the shift state into the 8 bits above, and the typed character
    // from bit 32 up: the first holds 'A' below and 0x444 on top.
    ASSERT_EQ(focus.size(), 2u);
    EXPECT_EQ(focus[0] & 0xFFFF, uint64_t('A'));
    EXPECT_EQ(focus[0] >> 32, uint64_t(0x444));
    EXPECT_EQ(focus[1] & 0xFFFF, uint64_t('V'));
    EXPECT_EQ((focus[1] >> 16) & 0xFF, uint64_t(ssCtrl));
}

TEST_F(MessageViewInput, RowSelectionStopsAtAHundredAndSkipsWhatCannotBeSelected)
{
    StoreMessages(150);
    Open();
    // Going to the top asks for older messages; this repeats until no loading row is left, five
    // times at most.
    for (int i = 0; i < 5 && View().FindLoadingRow(); ++i) {
        List().SetOffsetY(0);
        View().CheckLoadMore();
    }
    const std::vector<int64_t> ids = LoadedIds();
    // One message more than the limit is needed, or the refusal would never be reached.
    ASSERT_GE(ids.size(), 101u);
    // Once one message is selected, clicks on others toggle them, up to a hundred.
    TViewerHelper::Rec(RowOf(ids[0]))->Selected = true;
    for (size_t i = 1; i < ids.size(); ++i) {
        // The rectangle is read after scrolling, since scrolling moves the row. With 150 messages
        // loaded, the first is already selected, 99 clicks fill the hundred and the other 50 add
        // nothing.
        List().ScrollIntoView(RowOf(ids[i]));
        const QRect r = List().GetDisplayRect(RowOf(ids[i]));
        const QPoint p(r.center().x(), r.top() + 1);
        Mouse(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
    }
    EXPECT_EQ(View().SelectedRowCount(), 100);
}

} // namespace
} // namespace torva::test
