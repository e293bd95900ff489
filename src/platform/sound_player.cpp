/*
 * Plays one sound at a time on a thread of its own and hands the samples to PulseAudio. Play puts
 * a sound into next_ and wakes Run, which takes it out, lets go of the mutex and calls the sink;
 * busy_ stays set until the sink returns, and so turns other sounds away. The sink opens a stream
 * for each sound and closes it afterwards. Setting stop_ in the destructor ends both a waiting
 * thread and a sink in the middle of a sound.
 */
#include "platform/sound_player.h"

#include "platform/late_library.h"

#include <pulse/simple.h>

namespace
{

// PulseAudio's simple interface, loaded when the first sound plays: many sessions never play one,
// and the library with the codecs it links would otherwise be loaded at every start.
struct TPulseSimple {
    decltype(&pa_simple_new) New = nullptr;
    decltype(&pa_simple_write) Write = nullptr;
    decltype(&pa_simple_drain) Drain = nullptr;
    decltype(&pa_simple_flush) Flush = nullptr;
    decltype(&pa_simple_free) Free = nullptr;
};

// The library stays loaded: the client library keeps handlers of its own once used.
bool LoadPulseSimple(const QByteArray &soname, TPulseSimple &api, QString &error)
{
    LateLibrary library(soname);
    library.Find(api.New, "pa_simple_new");
    library.Find(api.Write, "pa_simple_write");
    library.Find(api.Drain, "pa_simple_drain");
    library.Find(api.Flush, "pa_simple_flush");
    library.Find(api.Free, "pa_simple_free");
    error = library.Error();
    if (!library.Ok())
        return false;
    library.Keep();
    return true;
}

class TPulseSink : public TSoundSink
{
public:
    TPulseSink(QByteArray soname, std::function<void(const QString &)> reportUnavailable)
        : soname_(std::move(soname)), reportUnavailable_(std::move(reportUnavailable))
    {
    }

    void Play(const TWavSound &sound, const std::atomic<bool> &stop) override
    {
        if (!tried_) {
            // Set before the attempt, so a failed load is neither repeated nor reported again.
            tried_ = true;
            QString error;
            loaded_ = LoadPulseSimple(soname_, api_, error);
            if (!loaded_ && reportUnavailable_)
                reportUnavailable_(QStringLiteral("No sound: ") + error);
        }
        if (!loaded_)
            return;
        pa_sample_spec spec{};
        // WAV keeps 8-bit samples unsigned and 16-bit ones signed; any other depth would be
        // misread as 16-bit here.
        spec.format = sound.BitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
        spec.channels = uint8_t(sound.Channels);
        spec.rate = sound.SampleRate;
        int error = 0;
        pa_simple *stream = api_.New(nullptr, "Torva Messenger", PA_STREAM_PLAYBACK, nullptr,
                                     "notification", &spec, nullptr, nullptr, &error);
        if (!stream)
            return;
        // Small pieces, so that a stop request is seen within a twentieth of a second.
        const qsizetype piece = qMax<qsizetype>(1, qsizetype(sound.SampleRate) * sound.Channels *
                                                       (sound.BitsPerSample / 8) / 20);
        bool ok = true;
        // At 44100 Hz, stereo, 16 bits, a piece is 44100 * 2 * 2 / 20 = 8820 bytes; the last one
        // is cut to what remains.
        for (qsizetype pos = 0; ok && pos < sound.Pcm.size() && !stop; pos += piece) {
            const qsizetype n = qMin(piece, sound.Pcm.size() - pos);
            ok = api_.Write(stream, sound.Pcm.constData() + pos, size_t(n), &error) >= 0;
        }
        // Drain waits until the written samples have been heard, as freeing the stream at once
        // would cut off the end. After a stop or a failed write, Flush drops what is still
        // buffered instead.
        if (ok && !stop)
            api_.Drain(stream, &error);
        else
            api_.Flush(stream, &error);
        api_.Free(stream);
    }

private:
    const QByteArray soname_;
    const std::function<void(const QString &)> reportUnavailable_;
    // Touched on the player thread only.
    bool tried_ = false;
    bool loaded_ = false;
    TPulseSimple api_;
};

} // namespace

std::unique_ptr<TSoundSink> CreatePulseSink(std::function<void(const QString &)> reportUnavailable,
                                            QByteArray soname)
{
    return std::make_unique<TPulseSink>(std::move(soname), std::move(reportUnavailable));
}

TSoundPlayer::TSoundPlayer(std::unique_ptr<TSoundSink> sink) : sink_(std::move(sink))
{
    thread_ = std::thread([this] { Run(); });
}

TSoundPlayer::~TSoundPlayer()
{
    {
        // The flag is atomic for the sink's sake, but is set under the mutex so that Run cannot
        // test it, miss the notification and then sleep for good.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

bool TSoundPlayer::Play(std::shared_ptr<const TWavSound> sound)
{
    {
        std::lock_guard lock(mutex_);
        if (busy_ || !sound || stop_)
            return false;
        busy_ = true;
        next_ = std::move(sound);
    }
    wake_.notify_all();
    return true;
}

bool TSoundPlayer::Busy() const
{
    std::lock_guard lock(mutex_);
    return busy_;
}

void TSoundPlayer::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || next_; });
        if (stop_)
            return;
        // The local pointer keeps the samples alive while they play.
        std::shared_ptr<const TWavSound> sound = std::move(next_);
        next_.reset();
        // Unlocked for the length of the sound, so that Play and Busy answer at once and the
        // destructor can ask for a stop.
        lock.unlock();
        if (sink_)
            sink_->Play(*sound, stop_);
        lock.lock();
        busy_ = false;
    }
}
