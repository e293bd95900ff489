#pragma once

#include "client/https_man.h"
#include "fake_transport.h"
#include "foundation/work_record.h"

#include <QCoreApplication>

#include <memory>
#include <vector>

namespace torva::test
{

// A started request manager on the fake transport, installed as HttpsMan, that lets tests see
// every request the code under test queues, in the order the workers received them.
class SentRequests
{
public:
    struct Sent {
        TRequestInfo Request;
        int32_t Tick = 0; // delay ticks that passed before the request went out
    };

    explicit SentRequests(const QString &token = QStringLiteral("TOKEN"))
        : journal_(std::make_shared<TransportJournal>()), savedLang_(VeltoWork.ApiLang),
          savedMan_(HttpsMan)
    {
        man_ = std::make_unique<THttpsMan>(std::make_unique<FakeTransport>(journal_));
        man_->ReadOptions = [token] {
            THttpsOptions options;
            options.AccessToken = token;
            return options;
        };
        HttpsMan = man_.get();
        man_->Start();
    }

    ~SentRequests()
    {
        HttpsMan = savedMan_;
        man_.reset();
        VeltoWork.ApiLang = savedLang_;
    }

    THttpsMan &man() { return *man_; }
    TransportJournal &journal() { return *journal_; }

    // Completes every request handed over and ticks the delay timer until nothing is left,
    // returning the requests in the order they went out.
    std::vector<Sent> drain(int32_t maxTicks = 5)
    {
        std::vector<Sent> sent;
        for (int32_t tick = 0; tick <= maxTicks; ++tick) {
            if (tick > 0)
                man_->Tick();
            while (taken_ < journal_->HandOvers.size()) {
                const HandOverRecord &record = journal_->HandOvers[taken_++];
                sent.push_back({record.Request, tick});
                FakeWorker *worker = journal_->Workers[record.Worker];
                worker->Finish(0);
                QCoreApplication::sendPostedEvents();
            }
            if (man_->QueuedCount() == 0)
                break;
        }
        return sent;
    }

    // Cookie and session calls made on the transport.
    const std::vector<QString> &transportCalls() const { return journal_->Calls; }

private:
    std::shared_ptr<TransportJournal> journal_;
    std::unique_ptr<THttpsMan> man_;
    size_t taken_ = 0;
    QString savedLang_;
    THttpsMan *savedMan_;
};

} // namespace torva::test
