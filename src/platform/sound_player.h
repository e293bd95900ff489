#pragma once

#include "platform/wav_reader.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Where the player sends its samples. Play runs on the player thread and returns when the sound
// has ended or Stop was set.
class TSoundSink
{
public:
    virtual ~TSoundSink() = default;
    virtual void Play(const TWavSound &sound, const std::atomic<bool> &stop) = 0;
};

// The desktop's sound server through PulseAudio's simple interface; without a server nothing is
// heard and nothing fails. The library is loaded by its soname when the first sound plays; when it
// can't be, reportUnavailable is called once with the reason (on the player thread) and every
// sound is silent.
std::unique_ptr<TSoundSink> CreatePulseSink(std::function<void(const QString &)> reportUnavailable,
                                            QByteArray soname = "libpulse-simple.so.0");

// One thread that plays one sound at a time. A sound handed in while another still plays is not
// played, and the one playing goes on. Destruction stops the sound and joins the thread.
class TSoundPlayer
{
public:
    explicit TSoundPlayer(std::unique_ptr<TSoundSink> sink);
    ~TSoundPlayer();
    TSoundPlayer(const TSoundPlayer &) = delete;
    TSoundPlayer &operator=(const TSoundPlayer &) = delete;

    // False while busy.
    bool Play(std::shared_ptr<const TWavSound> sound);
    bool Busy() const;

private:
    void Run();

    std::unique_ptr<TSoundSink> sink_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::shared_ptr<const TWavSound> next_;
    bool busy_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
