#include "platform/sound_player.h"

#include <pulse/error.h>
#include <pulse/simple.h>

namespace
{

class TPulseSink : public TSoundSink
{
public:
    void Play(const TWavSound &sound, const std::atomic<bool> &stop) override
    {
        pa_sample_spec spec{};
        spec.format = sound.BitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
        spec.channels = uint8_t(sound.Channels);
        spec.rate = sound.SampleRate;
        int error = 0;
        pa_simple *stream = pa_simple_new(nullptr, "Torva Messenger", PA_STREAM_PLAYBACK, nullptr,
                                          "notification", &spec, nullptr, nullptr, &error);
        if (!stream)
            return;
        // Small pieces, so that a stop request is seen within a twentieth of a second.
        const qsizetype piece = qMax<qsizetype>(1, qsizetype(sound.SampleRate) * sound.Channels *
                                                       (sound.BitsPerSample / 8) / 20);
        bool ok = true;
        for (qsizetype pos = 0; ok && pos < sound.Pcm.size() && !stop; pos += piece) {
            const qsizetype n = qMin(piece, sound.Pcm.size() - pos);
            ok = pa_simple_write(stream, sound.Pcm.constData() + pos, size_t(n), &error) >= 0;
        }
        if (ok && !stop)
            pa_simple_drain(stream, &error);
        else
            pa_simple_flush(stream, &error);
        pa_simple_free(stream);
    }
};

} // namespace

std::unique_ptr<TSoundSink> CreatePulseSink()
{
    return std::make_unique<TPulseSink>();
}

TSoundPlayer::TSoundPlayer(std::unique_ptr<TSoundSink> sink) : sink_(std::move(sink))
{
    thread_ = std::thread([this] { Run(); });
}

TSoundPlayer::~TSoundPlayer()
{
    {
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
        std::shared_ptr<const TWavSound> sound = std::move(next_);
        next_.reset();
        lock.unlock();
        if (sink_)
            sink_->Play(*sound, stop_);
        lock.lock();
        busy_ = false;
    }
}
