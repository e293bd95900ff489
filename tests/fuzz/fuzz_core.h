#pragma once

#include "client/client_vk.h"
#include "client/exchanger.h"
#include "client/long_poll.h"
#include "foundation/log.h"
#include "foundation/timers.h"
#include "store/base_sql.h"
#include "store/velto_opts.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

// The client core that reads answers, wired as the program wires it over an opened store in a
// folder of its own, without a network: requests that readers queue go nowhere. Built once per
// fuzzing process; every input then writes into the same store, as a long session would.
class FuzzCore
{
public:
    // Never destroyed: at exit Qt's own globals may already be gone.
    static FuzzCore &Get()
    {
        static FuzzCore *core = new FuzzCore;
        return *core;
    }

    // Lets what the readers posted run, so that queued work does not pile up across inputs.
    static void Settle() { QCoreApplication::sendPostedEvents(); }

    TClientVK &Client() { return *client_; }
    TLongPoll &Poll() { return *longPoll_; }

private:
    FuzzCore()
    {
        static int argc = 1;
        static char name[] = "fuzz";
        static char *argv[] = {name, nullptr};
        app_ = std::make_unique<QCoreApplication>(argc, argv);
        if (!folder_.isValid())
            std::abort();
        qputenv("XDG_DATA_HOME", folder_.filePath(QStringLiteral("data")).toLocal8Bit());
        // A log line per answer would only slow the search down.
        SetLoggingEnabled(false);

        timers_ = std::make_unique<TMultiTimers>();
        MultiTimers = timers_.get();
        exchanger_ = std::make_unique<TExchanger>(*timers_);
        Exchanger = exchanger_.get();
        opts_ = std::make_unique<TVeltoOpts>();
        VeltoOpts = opts_.get();
        longPoll_ = std::make_unique<TLongPoll>(*timers_);
        LongPoll = longPoll_.get();
        base_ = std::make_unique<TBaseSQL>(folder_.path());
        if (!base_->OpenBase())
            std::abort();
        base_->PeerCaches = exchanger_.get();
        base_->FetchQueue = exchanger_.get();
        BaseSQL = base_.get();
        opts_->Load();
        client_ = std::make_unique<TClientVK>();
        ClientVK = client_.get();
        client_->Caches = exchanger_.get();
        client_->History = longPoll_.get();
        client_->AttachMan = exchanger_->AttachMan.get();
        client_->Stickers = exchanger_->StickerMan.get();
    }

    QTemporaryDir folder_;
    std::unique_ptr<QCoreApplication> app_;
    std::unique_ptr<TMultiTimers> timers_;
    std::unique_ptr<TExchanger> exchanger_;
    std::unique_ptr<TVeltoOpts> opts_;
    std::unique_ptr<TLongPoll> longPoll_;
    std::unique_ptr<TBaseSQL> base_;
    std::unique_ptr<TClientVK> client_;
};
