/*
 * Builds the composer and the attachment strip on a hidden-from-user test window over the real
 * core, with a service double at the far end. SetUp signs in, waits for one stored message and
 * wires the widgets to a stub header; tests then call Open to choose the conversation and act on
 * the editor, the buttons or the strip. Results are read back from three places: the queue table,
 * the calls the service received and the messages the window recorded.
 */
#pragma once

#include "e2e/core_fixture.h"

#include "controls/mirn_button.h"
#include "controls/mirn_panel.h"
#include "conversation/attachment_strip.h"
#include "conversation/composer.h"
#include "conversation/composer_editor.h"
#include "conversation/rich_text_utils.h"
#include "foundation/record_lists.h"

#include "conversation/popup_menus.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

namespace torva::test
{

// The header as the composer and the strip read it.
class OpenPeerStub : public TDlgInfoArea
{
public:
    // Tests write these two fields directly; the composer and the strip see the change when they
    // next ask the header. Peer 0 means that no conversation is open.
    int64_t openPeer = 0;
    bool inactive = false;
    int64_t OpenPeer() const override { return openPeer; }
    int64_t PrevPeer() const override { return 0; }
    bool IsChatInactive() const override { return inactive; }
    void SetSelectionCount(int32_t) override {}
    void SetPeer(int64_t peerId, bool) override { openPeer = peerId; }
    void Repaint() override {}
    void AvatarChanged(int64_t) override {}
    void SetTypingAnimation(bool) override {}
    void ChatInfoLoaded(int64_t) override {}
    void AppInfoLoaded(int64_t) override {}
    void UserWentOnline(int64_t) override {}
    void UserWentOffline(int64_t) override {}
    void RequestMembers(bool) override {}
};

// The composer on a panel of its own over the real controller, signed in against the service
// double: what it queues goes through the program's send queue to the double. The window that
// receives its messages records them and the local id each AM_MESSAGEQUEUED carried.
class ComposerFixture : public CoreFixture
{
protected:
    static constexpr int64_t kAnna = 201;
    static constexpr int64_t kBoris = 202;

    // The users and the message are added before signing in, so that the first sync brings them.
    // The wait makes sure the message is in the local store before a test forwards it.
    void SetUp() override
    {
        CoreFixture::SetUp();
        service->AddUser({kAnna, "Anna", "Petrova", "", 1});
        service->AddUser({kBoris, "Boris", "Ivanov", "", 2});
        toForward = service->AddMessage({0, kAnna, kAnna, 0, false, false, "hello", "", 0, 0});
        SignInAndSync();
        TMessageVK stored;
        ASSERT_TRUE(RunUntil([&] { return BaseSQL->GetMessage(toForward, stored, false, false); }));
        // The id is copied as the message arrives: VeltoWork.MsgPeer is one shared field, and a
        // long text queues several messages in a row.
        Window().onMessage = [this](uint32_t msg, uint64_t) {
            if (msg == AM_MESSAGEQUEUED)
                queued.push_back(VeltoWork.MsgPeer);
        };
        host = std::make_unique<QWidget>();
        host->resize(600, 200);
        panel = new TMirnPanel(host.get());
        panel->setGeometry(0, 100, 600, 44);
        btnAttach = new TMirnButton(panel);
        btnSmile = new TMirnButton(panel);
        btnSend = new TMirnButton(panel);
        for (TMirnButton *b : {btnAttach, btnSmile, btnSend})
            b->resize(44, 44);
        // The raw pointer is taken before the move, after which areas owns the stub. The header
        // must be in areas before the composer and the strip are built on it.
        auto stub = std::make_unique<OpenPeerStub>();
        header = stub.get();
        areas.DlgInfo = std::move(stub);
        composer =
            std::make_unique<TEditorHelper>(host.get(), panel, btnAttach, btnSmile, btnSend, areas);
        composer->ApplySkin();
        panelAttacher = new TMirnPanel(host.get());
        panelAttacher->setGeometry(0, 150, 600, 90);
        strip = std::make_unique<TAttachHelper>(panelAttacher, areas);
        host->show();
    }

    // The helpers go before host, because they work on panels and buttons that host deletes as its
    // children. The dialog and menu hooks are unset since they may refer to locals of the finished
    // test.
    void TearDown() override
    {
        strip.reset();
        composer.reset();
        host.reset();
        SetOpenFilesDialog({});
        SetMenuChooser({});
    }

    TVeltoEditor &Editor() { return *composer->Editor(); }
    QString Text() { return RVGetPlainText(*Editor().document()); }

    // The header changes first, as both helpers ask it which peer is open when they are told of
    // the change. Passing 0 closes the conversation.
    void Open(int64_t peer)
    {
        header->openPeer = peer;
        composer->ConversationChanged();
        strip->ConversationChanged();
    }

    // A small file to attach, in a folder that goes with the test.
    QString MakeFile(const QString &name)
    {
        // The same name twice gives the same path and overwrites the file, so tests that need two
        // attachments use two names.
        const QString path = files.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("some text");
        return path;
    }

    // Looks a message up by its local id in the queue table, not among the stored messages. If it
    // is missing the test fails but goes on with an empty message.
    TMessageVK QueuedMessage(int64_t localId)
    {
        TMessageVK msg;
        EXPECT_TRUE(BaseSQL->GetMessage(localId, msg, false, false, TBaseSQL::kTableQueue));
        return msg;
    }

    std::vector<std::string> SentBodies()
    {
        std::vector<std::string> bodies;
        for (const ServiceCall &call : service->CallsOf("execute.sendMsg"))
            bodies.push_back(call.Param("msg"));
        return bodies;
    }

    // Counts by message number alone, whatever the parameter was, over everything recorded since
    // the window began recording. Tests that need a difference take the count before acting.
    int Count(uint32_t msg)
    {
        return int(std::count_if(Window().toMain.begin(), Window().toMain.end(),
                                 [msg](const auto &m) { return m.first == msg; }));
    }

    std::unique_ptr<QWidget> host;
    TMirnPanel *panel = nullptr;
    TMirnButton *btnAttach = nullptr;
    TMirnButton *btnSmile = nullptr;
    TMirnButton *btnSend = nullptr;
    // Not owned: the stub belongs to areas.DlgInfo.
    OpenPeerStub *header = nullptr;
    TMainWindowAreas areas;
    std::unique_ptr<TEditorHelper> composer;
    TMirnPanel *panelAttacher = nullptr;
    std::unique_ptr<TAttachHelper> strip;
    QTemporaryDir files;
    // Local ids in the order they were queued. Nothing empties the list during a test, so expected
    // sizes add up.
    std::vector<int64_t> queued;
    int64_t toForward = 0; // a message of the store
};

} // namespace torva::test
