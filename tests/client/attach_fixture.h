#pragma once

#include "client/attach_man.h"
#include "foundation/lang_strings.h"
#include "foundation/message_bus.h"
#include "foundation/work_record.h"
#include "platform/message_target.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace torva::test
{

// An attachment manager with the English texts loaded, alerts recorded instead of shown, a main
// window that counts the attachment notices and passes upload progress on as the program's does,
// and a folder for the files to attach.
class AttachFixture
{
public:
    struct Alert {
        QString Text;
        bool Force = false;
    };

    AttachFixture()
        : savedLang_(LangMan), savedAlert_(VeltoWork.ShowAlert),
          savedMainWnd_(VeltoWork.GetMainWnd),
          lang_(QCoreApplication::applicationDirPath() + QStringLiteral("/UI"))
    {
        EXPECT_TRUE(lang_.LoadLanguage(QStringLiteral("en.uil")));
        LangMan = &lang_;
        VeltoWork.ShowAlert = [this](const QString &text, bool force) {
            alerts.push_back({text, force});
        };
        mainWnd_ = std::make_unique<MessageTarget>([this](AppMessage &m) {
            if (m.Msg == AM_ATTACHMENTSCHANGED) {
                ++changedNotices;
            } else if (m.Msg == AM_UPLOADPROGRESS) {
                const auto &p = std::any_cast<const TUploadProgress &>(m.Payload);
                attachMan.SetProgress(p.PeerId, p.AttachId, p.Percent);
            } else if (m.Msg == AM_ATTACHMENTREMOVED) {
                ++removedNotices;
            }
            return int64_t(0);
        });
        VeltoWork.GetMainWnd = [this] { return mainWnd_->handle(); };
    }

    ~AttachFixture()
    {
        VeltoWork.GetMainWnd = savedMainWnd_;
        VeltoWork.ShowAlert = savedAlert_;
        LangMan = savedLang_;
    }

    QString writeFile(const QString &name, const QByteArray &data = "data")
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
        file.write(data);
        return path;
    }

    // The only attachment of the conversation, or null.
    const TSendAttach *only(int64_t peerId) const
    {
        const TPeerAttaches *entry = attachMan.FindPeer(peerId);
        return entry && entry->Attaches.size() == 1 ? &entry->Attaches.front() : nullptr;
    }

    // Delivers what was posted to the main window; returns and resets the change notices.
    int takeChangedNotices()
    {
        QCoreApplication::sendPostedEvents();
        return std::exchange(changedNotices, 0);
    }

    QString text(uint16_t id) const { return lang_.GetString(id); }

    QTemporaryDir dir;
    TAttachMan attachMan;
    std::vector<Alert> alerts;
    int changedNotices = 0;
    int removedNotices = 0;

private:
    TLangMan *savedLang_;
    TProcShowAlert savedAlert_;
    TFuncGetHandle savedMainWnd_;
    TLangMan lang_;
    std::unique_ptr<MessageTarget> mainWnd_;
};

} // namespace torva::test
