/*
 * Types, pastes, drops and clicks in the composer and follows the result to the queue, the service
 * double, the drafts or AttachMan. A message goes from the editor into the queue table, is
 * announced by AM_MESSAGEQUEUED, and is then sent to the service in the background. Checks on the
 * queue can therefore follow a key press at once, while checks on the service wait with RunUntil.
 * The remaining tests cover what the composer tells the window: typing notices, edge keys and the
 * height of its panel.
 */
#include "composer_fixture.h"

#include "client/attach_man.h"
#include "client/exchanger.h"
#include "foundation/lang_strings.h"
#include "foundation/message_bus.h"
#include "foundation/vk_constants.h"
#include "platform/key_codes.h"
#include "render/emoji_man.h"
#include "store/velto_opts.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QScrollBar>
#include <QUrl>

namespace torva::test
{
namespace
{

using Composer = ComposerFixture;

// Which Enter sends under each choice of the option, ending in the service double.
TEST_F(Composer, EnterSendsAsTheOptionSays)
{
    Open(kAnna);
    struct Case {
        int32_t sendKey;
        std::vector<Qt::KeyboardModifiers> presses;
        bool sends;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier, ctrl = Qt::ControlModifier,
                                shift = Qt::ShiftModifier, keypad = Qt::KeypadModifier;
    // With 0 a plain Enter sends, from the keypad as well; with 1 it takes Ctrl, and Shift cancels
    // it; with 2 it takes two in a row; with 3 a plain Enter makes a new line. Every case that
    // does not send must leave its line breaks in the text.
    const Case cases[] = {
        {0, {none}, true},       {0, {keypad}, true},        {0, {ctrl}, false},
        {0, {shift}, false},     {1, {ctrl}, true},          {1, {ctrl | keypad}, true},
        {1, {none}, false},      {1, {ctrl | shift}, false}, {2, {none}, false},
        {2, {none, none}, true}, {3, {none}, false},
    };
    // Carries over from case to case, because queued is not emptied: it rises by one for each case
    // that sends and must stay put for the others.
    int sent = 0;
    for (const Case &c : cases) {
        VeltoOpts->SetSendKey(c.sendKey);
        composer->ConversationChanged();
        Editor().clear();
        QTest::keyClicks(&Editor(), QStringLiteral("hi"));
        // Qt reports the keypad's Enter as Key_Enter and the main one as Key_Return, so the key
        // has to match the modifier to be a real press.
        for (Qt::KeyboardModifiers mods : c.presses)
            QTest::keyClick(&Editor(), (mods & keypad) ? Qt::Key_Enter : Qt::Key_Return, mods);
        const std::string what = "SendKey " + std::to_string(c.sendKey) + ", " +
                                 std::to_string(c.presses.size()) + " presses, modifiers " +
                                 std::to_string(int(c.presses.back()));
        if (c.sends) {
            ASSERT_EQ(int(queued.size()), ++sent) << what;
            EXPECT_EQ(QueuedMessage(queued.back()).Body, QStringLiteral("hi")) << what;
            EXPECT_EQ(Text(), QString()) << what;
        } else {
            EXPECT_EQ(int(queued.size()), sent) << what;
            // One line break is expected for each press that did not send, written as
            // RVGetPlainText returns it: one press after "hi" gives "hi\r\n".
            EXPECT_EQ(Text(), QString(QStringLiteral("hi") + QString(c.presses.size(), u'\n'))
                                  .replace(QStringLiteral("\n"), QStringLiteral("\r\n")))
                << what;
        }
    }
    // A letter between the two Enters cancels the first.
    VeltoOpts->SetSendKey(2);
    Editor().clear();
    QTest::keyClicks(&Editor(), QStringLiteral("a"));
    QTest::keyClick(&Editor(), Qt::Key_Return);
    QTest::keyClicks(&Editor(), QStringLiteral("b"));
    QTest::keyClick(&Editor(), Qt::Key_Return);
    // The Enter after "b" counts as the first of a new pair, so nothing has gone yet. The next one
    // completes the pair, and the line break that the first of them left at the end is not part of
    // the body: "a\r\nb".
    EXPECT_EQ(int(queued.size()), sent);
    QTest::keyClick(&Editor(), Qt::Key_Return);
    ASSERT_EQ(int(queued.size()), sent + 1);
    EXPECT_EQ(QueuedMessage(queued.back()).Body, QStringLiteral("a\r\nb"));
}

TEST_F(Composer, TypedMessageReachesTheServiceFromTheQueue)
{
    Open(kAnna);
    QTest::keyClicks(&Editor(), QStringLiteral("hello"));
    // The option is not set here, so this relies on a plain Enter sending by default.
    QTest::keyClick(&Editor(), Qt::Key_Return);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(Count(AM_MESSAGEQUEUED), 1);
    const TMessageVK msg = QueuedMessage(queued[0]);
    EXPECT_EQ(msg.UserId, kAnna);
    EXPECT_EQ(msg.Body, QStringLiteral("hello"));
    // The queue is worked off in the background, so the call to the service has to be waited for.
    ASSERT_TRUE(RunUntil([&] { return !SentBodies().empty(); }));
    EXPECT_EQ(SentBodies(), std::vector<std::string>{"hello"});

    // The button sends too, emoji as characters.
    TEmoji grin;
    ASSERT_TRUE(EmojiMan->FindByText(QString::fromUcs4(U"\U0001F600"), grin));
    QTest::keyClicks(&Editor(), QStringLiteral("ok "));
    composer->InsertEmoji(grin.Packed());
    // An emoji typed (an input tool sends it as one key) becomes an object as well.
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier,
                    QString::fromUcs4(U"\U0001F600"));
    QCoreApplication::sendEvent(&Editor(), &typed);
    int objects = 0;
    for (const TRichItem &item : RichItemsOf(*Editor().document()))
        objects += item.Kind == TRichItem::kEmoji;
    // One object came from InsertEmoji and one from the key event. Both must turn back into
    // characters when the message is stored, which the body below shows.
    EXPECT_EQ(objects, 2);
    QTest::mouseClick(btnSend, Qt::LeftButton);
    ASSERT_EQ(queued.size(), 2u);
    const TMessageVK withEmoji = QueuedMessage(queued[1]);
    EXPECT_EQ(withEmoji.Body, QStringLiteral("ok ") + QString::fromUcs4(U"\U0001F600\U0001F600"));
    EXPECT_TRUE(withEmoji.Flags & 0x10);
}

TEST_F(Composer, LongTextGoesAsThreeMessagesWithTheForwardsOnTheFirst)
{
    Open(kAnna);
    ASSERT_TRUE(Exchanger->AttachMan->AddForward(kAnna, toForward));
    // 8000 characters are cut into pieces of at most 3600: 3600 + 3600 + 800.
    Editor().InsertTextWithEmoji(QString(8000, u'x'));
    // Taken before sending, since opening the conversation may have hidden the strip already. The
    // whole send must add one hide, not one for each piece.
    const int hides = Count(AM_HIDEATTACHER);
    QTest::mouseClick(btnSend, Qt::LeftButton);
    ASSERT_EQ(queued.size(), 3u);
    // Going through a set shows that the three pieces got different local ids.
    EXPECT_EQ(std::set<int64_t>(queued.begin(), queued.end()).size(), 3u);
    const std::vector<int> lengths = {3600, 3600, 800};
    for (size_t i = 0; i < 3; ++i) {
        const TMessageVK msg = QueuedMessage(queued[i]);
        EXPECT_EQ(msg.Body.size(), lengths[i]) << i;
        // The flag 0x100 marks the piece that carries the forwards. Were it on every piece, the
        // receiver would get them three times.
        EXPECT_EQ(bool(msg.Flags & 0x100), i == 0) << i;
    }
    EXPECT_FALSE(Exchanger->AttachMan->HasPeer(kAnna));
    EXPECT_EQ(Count(AM_HIDEATTACHER), hides + 1);
    EXPECT_EQ(Text(), QString());

    // Forwards alone go as one message without text.
    ASSERT_TRUE(Exchanger->AttachMan->AddForward(kAnna, toForward));
    // The editor is empty at this point, so the forwards alone are what makes Send queue a
    // message.
    composer->Send();
    ASSERT_EQ(queued.size(), 4u);
    EXPECT_EQ(QueuedMessage(queued[3]).Body, QString());
    EXPECT_EQ(Count(AM_HIDEATTACHER), hides + 2);
}

TEST_F(Composer, NothingGoesWhileAnUploadIsPendingOrNoConversationIsOpen)
{
    const QString file = MakeFile(QStringLiteral("notes.txt"));

    // Without a conversation: no message, and peer 0's picked forwards stay where they are.
    ASSERT_TRUE(Exchanger->AttachMan->AddForward(0, 5));
    QTest::keyClicks(&Editor(), QStringLiteral("lost?"));
    QTest::keyClick(&Editor(), Qt::Key_Return);
    composer->AttachFiles({file});
    EXPECT_TRUE(queued.empty());
    EXPECT_EQ(Exchanger->AttachMan->FindPeer(0)->Forwards, std::vector<int64_t>{5});
    EXPECT_TRUE(Exchanger->AttachMan->FindPeer(0)->Attaches.empty());

    Open(kAnna);
    // The text is checked below as exactly "see file", so opening Anna's conversation must also
    // have dropped the "lost?" typed before.
    QTest::keyClicks(&Editor(), QStringLiteral("see file"));
    composer->AttachFiles({file});
    ASSERT_TRUE(Exchanger->AttachMan->HasPendingUploads(kAnna));
    EXPECT_TRUE(RunUntil([&] { return Count(AM_SHOWATTACHER) == 1; }));
    // The refused Enter is still taken as a send: the user gets an alert, the text stays as it was
    // with no line break added, and the file stays attached.
    QTest::keyClick(&Editor(), Qt::Key_Return);
    EXPECT_TRUE(queued.empty());
    ASSERT_FALSE(Window().alerts.empty());
    EXPECT_EQ(Window().alerts.back(), LangText(264));
    EXPECT_EQ(Text(), QStringLiteral("see file"));
    EXPECT_TRUE(Exchanger->AttachMan->HasPeer(kAnna));
}

// The queue refuses the second piece: the first stays sent, the rest stays in the composer.
TEST_F(Composer, TextTheQueueCouldNotStoreStaysInTheComposer)
{
    Open(kAnna);
    {
        // The trigger lets a row into an empty queue and refuses the next, so the first piece is
        // stored and the second fails. The block ends the query before the composer writes to the
        // same connection.
        SqlQuery q(BaseSQL->Connection);
        ASSERT_TRUE(q.execute(QStringLiteral(
            "CREATE TRIGGER refuse BEFORE INSERT ON mqueue WHEN (SELECT COUNT(*) FROM mqueue) "
            ">= 1 BEGIN SELECT RAISE(ABORT, 'full'); END;")));
    }
    ASSERT_TRUE(Exchanger->AttachMan->AddForward(kAnna, toForward));
    // The length puts the cut exactly between the letters: the stored piece is all "a", and what
    // is left in the editor all "b".
    Editor().InsertTextWithEmoji(QString(3600, u'a') + QString(100, u'b'));
    composer->Send();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(QueuedMessage(queued[0]).Body, QString(3600, u'a'));
    EXPECT_EQ(Text(), QString(100, u'b'));
    ASSERT_FALSE(Window().alerts.empty());
    EXPECT_EQ(Window().alerts.back(), LangText(397));
    // The forwards went with the stored first piece.
    EXPECT_FALSE(Exchanger->AttachMan->HasPeer(kAnna));

    // The first row is still in the queue, so this attempt is refused as well. The rest must
    // neither vanish nor be queued, and the first piece must not go a second time.
    composer->Send();
    EXPECT_EQ(queued.size(), 1u);
    EXPECT_EQ(Text(), QString(100, u'b'));
}

TEST_F(Composer, DraftsFollowTheirConversations)
{
    Open(kAnna);
    QTest::keyClicks(&Editor(), QStringLiteral("for Anna "));
    composer->InsertEmoji([] {
        TEmoji grin;
        EmojiMan->FindByText(QString::fromUcs4(U"\U0001F600"), grin);
        return grin.Packed();
    }());
    // Changing the conversation stores the text under the peer being left and loads that of the
    // new one, which is empty for Boris so far.
    Open(kBoris);
    EXPECT_EQ(Text(), QString());
    QTest::keyClicks(&Editor(), QStringLiteral("for Boris"));
    Open(kAnna);
    // The emoji returns too, so a draft keeps more than the typed letters.
    EXPECT_EQ(Text(), QStringLiteral("for Anna ") + QString::fromUcs4(U"\U0001F600"));
    Open(kBoris);
    EXPECT_EQ(Text(), QStringLiteral("for Boris"));

    // Blanks are no draft; closing the conversation keeps its text.
    Editor().clear();
    QTest::keyClicks(&Editor(), QStringLiteral("   "));
    // Boris already had a stored draft from the switch above. Leaving him with blanks must remove
    // it, not merely skip storing a new one.
    Open(0);
    TMsgTextRec draft;
    EXPECT_FALSE(Exchanger->GetDraft(kBoris, draft));
    EXPECT_TRUE(Exchanger->GetDraft(kAnna, draft));
    EXPECT_TRUE(draft.Flag);
    // A message sent removes the draft.
    Open(kAnna);
    QTest::keyClick(&Editor(), Qt::Key_Return);
    // Sending empties the editor, but the stored draft has to go as well, or the sent text would
    // come back the next time the conversation opens.
    EXPECT_FALSE(Exchanger->GetDraft(kAnna, draft));
}

TEST_F(Composer, PastedPictureBecomesAnAttachmentAndDroppedFilesToo)
{
    Open(kAnna);
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QApplication::clipboard()->setImage(picture);
    // The picture has no file of its own, so pasting it writes one and attaches that; the name is
    // checked for its start and ending only. No text goes into the editor.
    Editor().paste();
    EXPECT_EQ(Text(), QString());
    const TPeerAttaches *entry = Exchanger->AttachMan->FindPeer(kAnna);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->Attaches.size(), 1u);
    const QString name = QFileInfo(entry->Attaches[0].FilePath).fileName();
    EXPECT_TRUE(name.startsWith(QStringLiteral("screenshot_"))) << name.toStdString();
    EXPECT_TRUE(name.endsWith(QStringLiteral(".jpg"))) << name.toStdString();

    const QString file = MakeFile(QStringLiteral("a.txt"));
    // The events only point to this data, so it has to outlive both of them. They go to the
    // viewport, the part of a scrolling Qt widget that receives drops.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file)});
    // A drop reaches a widget only after the drag entered it.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Editor().viewport(), &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Editor().viewport(), &drop);
    EXPECT_EQ(Text(), QString());
    // Asks for the entry again, so the count is that after the drop: the picture and the file.
    ASSERT_EQ(Exchanger->AttachMan->FindPeer(kAnna)->Attaches.size(), 2u);

    // Plain text pasted goes in as typed.
    QApplication::clipboard()->setText(QStringLiteral("plain\ttext"));
    Editor().paste();
    EXPECT_EQ(Text(), QStringLiteral("plain\ttext"));
}

TEST_F(Composer, TypingNoticesAreSpacedAndOnlyWhereTheyMeanSomething)
{
    auto notices = [this] { return service->CountOf("messages.setActivity"); };
    // Typed with no conversation open, so it must send nothing. If it did, the count would go past
    // the one notice expected for "abc", whose three keys share it.
    QTest::keyClicks(&Editor(), QStringLiteral("x"));
    Open(kAnna);
    QTest::keyClicks(&Editor(), QStringLiteral("abc"));
    ASSERT_TRUE(RunUntil([&] { return notices() == 1; }));
    // Typing on sends nothing until the answer re-arms the notice, and then not before the
    // countdown of five ticks ran out.
    QTest::keyClicks(&Editor(), QStringLiteral("more"));
    ASSERT_TRUE(RunUntil([&] { return Window().typingAnswers == 1; }));
    // Stands in for the window, which would pass the service's answer on. It re-arms the notice
    // but does not end the countdown.
    composer->AllowTypingNotify();
    // After four ticks "d" is still too early; the fifth makes "e" the first key that may send. A
    // total of two shows that only one of them did.
    for (int i = 0; i < 4; ++i)
        composer->TimerTick();
    QTest::keyClicks(&Editor(), QStringLiteral("d"));
    composer->TimerTick();
    QTest::keyClicks(&Editor(), QStringLiteral("e"));
    ASSERT_TRUE(RunUntil([&] { return notices() == 2; }));

    // No notice for an e-mail conversation, nor with the option off.
    Open(EmailPeerBase - 5);
    QTest::keyClicks(&Editor(), QStringLiteral("abc"));
    Open(kBoris);
    VeltoOpts->SetTypingNotifs(false);
    QTest::keyClicks(&Editor(), QStringLiteral("abc"));
    // The condition is never met, so this waits out the whole limit and gives a wrong notice time
    // to reach the service before the count is read.
    RunUntil([] { return false; }, 300);
    EXPECT_EQ(notices(), 2u);
}

TEST_F(Composer, EdgeKeysGoToTheMessageViewOnlyWhenTheCaretCannotMove)
{
    Open(kAnna);
    Editor().InsertTextWithEmoji(QStringLiteral("first\nsecond"));
    // The parameter holds the key in its low 16 bits and VK_CONTROL above them, although the user
    // presses the arrow without Ctrl.
    const uint64_t up = uint64_t(VK_UP) | uint64_t(VK_CONTROL) << 16;
    const uint64_t down = uint64_t(VK_DOWN) | uint64_t(VK_CONTROL) << 16;
    QTextCursor cursor = Editor().textCursor();
    cursor.setPosition(2);
    Editor().setTextCursor(cursor);
    // Shift+Up extends the selection, so it belongs to the editor even on the first line. It may
    // move the caret, which is why the cursor is put back before the plain Up.
    QTest::keyClick(&Editor(), Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_FALSE(Window().Received(AM_VIEWERKEY, up));
    Editor().setTextCursor(cursor);
    QTest::keyClick(&Editor(), Qt::Key_Up);
    EXPECT_TRUE(Window().Received(AM_VIEWERKEY, up));
    // From the first line Down can still move to the second, so nothing is passed on. This has to
    // come before the press that does pass it on, as the window keeps every message it recorded.
    QTest::keyClick(&Editor(), Qt::Key_Down);
    EXPECT_FALSE(Window().Received(AM_VIEWERKEY, down));
    QTest::keyClick(&Editor(), Qt::Key_End);
    // Now the caret is at the very end of the text, and Down has nowhere left to go.
    QTest::keyClick(&Editor(), Qt::Key_Down);
    EXPECT_TRUE(Window().Received(AM_VIEWERKEY, down));
}

TEST_F(Composer, PanelGrowsWithItsTextAndTheFileDialogAttachesToTheConversationItOpenedFor)
{
    Open(kAnna);
    const int oneLine = panel->height();
    Editor().InsertTextWithEmoji(QStringLiteral("1\n2\n3\n4"));
    EXPECT_GT(panel->height(), oneLine);
    Editor().clear();
    // The panel must shrink again too, back to exactly the height it had before.
    EXPECT_EQ(panel->height(), oneLine);

    const QString file = MakeFile(QStringLiteral("b.txt"));
    // Runs inside the click on the button, as a real dialog would. The peer has to be noted before
    // the dialog opens: reading it afterwards would attach the file to Boris.
    SetOpenFilesDialog([&](QWidget *, const QString &title, const QString &) {
        EXPECT_EQ(title, LangText(237));
        Open(kBoris); // the user switched conversations meanwhile
        return QStringList{file};
    });
    QTest::mouseClick(btnAttach, Qt::LeftButton);
    EXPECT_TRUE(Exchanger->AttachMan->HasPeer(kAnna));
    EXPECT_FALSE(Exchanger->AttachMan->HasPeer(kBoris));
    // The window's overlay is paused while the dialog is open and resumed after it. Without the
    // second message it would stay paused.
    EXPECT_TRUE(Window().Received(AM_PAUSEOVERLAY, 1));
    EXPECT_TRUE(Window().Received(AM_PAUSEOVERLAY, 0));
}

// At its tallest the composer scrolls, and a new line made by Enter stays in view.
TEST_F(Composer, ANewLineAtTheTallestStaysInView)
{
    Open(kAnna);
    VeltoOpts->SetSendKey(0);
    // Twelve lines do not fit into 90, so the panel stops growing there and the editor has to
    // scroll instead.
    panel->SetMaxHeight(90);
    for (int line = 0; line < 12; ++line) {
        QTest::keyClicks(&Editor(), QStringLiteral("line"));
        // With option 0, Shift+Enter makes a new line where a plain Enter would send.
        QTest::keyClick(&Editor(), Qt::Key_Return, Qt::ShiftModifier);
    }
    ASSERT_EQ(panel->height(), 90);
    ASSERT_GT(Editor().verticalScrollBar()->maximum(), 0);
    // Both rectangles are in the viewport's coordinates, so the caret must lie wholly inside the
    // visible part. It stands on the empty line made by the last Enter, the one most easily left
    // below the edge.
    EXPECT_TRUE(Editor().viewport()->rect().contains(Editor().cursorRect()))
        << Editor().cursorRect().y() << " in a view " << Editor().viewport()->height() << " high";
}

} // namespace
} // namespace torva::test
