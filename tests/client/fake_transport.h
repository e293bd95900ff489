/*
 * Plays the worker side of the request manager and keeps a record of it. The transport, its
 * workers and the test share one journal: Run copies what it was handed into the journal and keeps
 * the job, Finish stores a result and posts WM_REQUESTDONE to the window, and whoever handles that
 * message collects the result through the overridden getters. No thread is started here, so a
 * result arrives when the test lets the event loop run.
 */
#pragma once

#include "client/https_transport.h"
#include "platform/bitmap.h"

#include <memory>
#include <vector>

// A transport whose workers do nothing until a test finishes their job, for driving the request
// manager without a network.
namespace torva::test
{

struct HandOverRecord {
    int32_t Worker = -1;
    TRequestInfo Request;
    bool Logging = false;
    bool IgnoreSslErrors = false;
    TProxySettings Proxy;
};

// Survives the manager, so that tests can look at what happened while it was destroyed.
struct TransportJournal {
    std::vector<HandOverRecord> HandOvers;
    // Not owned: CreateWorker enters the pointer and the worker's destructor sets it back to null.
    class FakeWorker *Workers[kHttpsThreadCount] = {};
    std::vector<TThreadClass> Classes;
    int WorkersDestroyed = 0;
    // Counts requests still held by a worker when it is destroyed, including one that Finish
    // reported but nobody took.
    int RequestsFreedUnreported = 0;
    std::vector<QString> Calls;
};

class FakeWorker : public THttpsWorker
{
public:
    FakeWorker(std::shared_ptr<TransportJournal> journal, int32_t index, TargetHandle window)
        : journal_(std::move(journal)), index_(index), window_(window)
    {
    }

    ~FakeWorker() override
    {
        ++journal_->WorkersDestroyed;
        if (job_.Request)
            ++journal_->RequestsFreedUnreported;
        journal_->Workers[index_] = nullptr;
    }

    void Run(THttpsJob job) override
    {
        // The request is copied before the job is moved away; afterwards job.Request would be
        // null.
        journal_->HandOvers.push_back(
            {index_, *job.Request, job.Logging, job.IgnoreSslErrors, job.Proxy});
        job_ = std::move(job);
    }

    // Moving the pointer out leaves it null, which turns HasJob false and keeps the destructor
    // from counting the request.
    std::unique_ptr<TRequestInfo> TakeRequest() override { return std::move(job_.Request); }
    QByteArray Body() const override { return body_; }
    TSslInfo SslInfo() const override { return ssl_; }
    Bitmap *GetBitmap() override { return bitmap_.get(); }
    void FreeBitmap() override { bitmap_.reset(); }

    bool HasJob() const { return job_.Request != nullptr; }
    // Needs HasJob. Tests change the request here as a worker would; the journal's copy stays as
    // handed over.
    TRequestInfo &Job() { return *job_.Request; }

    // Reports the job done, as a worker thread does.
    void Finish(int32_t code, const QByteArray &body = {}, bool withBitmap = false,
                const TSslInfo &ssl = {})
    {
        body_ = body;
        ssl_ = ssl;
        if (withBitmap)
            bitmap_ = std::make_unique<Bitmap>(2, 2, pf32bit);
        // Posted last, once body, SSL details and bitmap are in place for the receiver.
        PostAppMessage(window_, AppMessage{WM_REQUESTDONE, uint64_t(index_), code, {}});
    }

private:
    std::shared_ptr<TransportJournal> journal_;
    int32_t index_;
    TargetHandle window_;
    THttpsJob job_;
    QByteArray body_;
    TSslInfo ssl_;
    std::unique_ptr<Bitmap> bitmap_;
};

class FakeTransport : public THttpsTransport
{
public:
    explicit FakeTransport(std::shared_ptr<TransportJournal> journal) : journal_(std::move(journal))
    {
    }

    std::unique_ptr<THttpsWorker> CreateWorker(int32_t index, TThreadClass threadClass,
                                               TargetHandle window) override
    {
        auto worker = std::make_unique<FakeWorker>(journal_, index, window);
        journal_->Workers[index] = worker.get();
        journal_->Classes.push_back(threadClass);
        return worker;
    }

    void ClearCookies() override { journal_->Calls.push_back(QStringLiteral("ClearCookies")); }
    void SetCookie(const QString &cookieText, const QString &url) override
    {
        journal_->Calls.push_back(QStringLiteral("SetCookie ") + cookieText + QLatin1Char(' ') +
                                  url);
    }
    void FlushSslSessions() override
    {
        journal_->Calls.push_back(QStringLiteral("FlushSslSessions"));
    }
    QString ErrorDescription(int32_t code) const override
    {
        return code == 0 ? QStringLiteral("No Error") : QStringLiteral("Failure");
    }

private:
    std::shared_ptr<TransportJournal> journal_;
};

} // namespace torva::test
