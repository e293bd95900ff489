#include "foundation/message_bus.h"
#include "foundation/paths.h"
#include "foundation/picture_files.h"
#include "foundation/time_utils.h"
#include "foundation/work_record.h"
#include "platform/message_target.h"
#include "shell/sound_man.h"
#include "shell/toasts_man.h"
#include "support/core_harness.h"
#include "support/event_loop.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <condition_variable>

using namespace torva::test;

namespace
{

QByteArray U32(uint32_t v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray U16(uint16_t v)
{
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray Chunk(const char *id, const QByteArray &body, int64_t claimedSize = -1)
{
    QByteArray c = QByteArray(id, 4) +
                   U32(claimedSize < 0 ? uint32_t(body.size()) : uint32_t(claimedSize)) + body;
    if (body.size() & 1)
        c += '\0';
    return c;
}

QByteArray Fmt(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits,
               int32_t blockAlign = -1)
{
    const uint16_t align = blockAlign < 0 ? uint16_t(channels * bits / 8) : uint16_t(blockAlign);
    return U16(format) + U16(channels) + U32(rate) + U32(rate * align) + U16(align) + U16(bits);
}

QByteArray Riff(const QByteArray &chunks)
{
    return "RIFF" + U32(uint32_t(chunks.size() + 4)) + "WAVE" + chunks;
}

// A sink that records what reaches it and, when asked, plays until it is released or stopped.
class FakeSink : public TSoundSink
{
public:
    struct State {
        std::mutex Mutex;
        std::condition_variable Changed;
        int Plays = 0;
        TWavSound Last;
        bool Hold = false;
        bool SawStop = false;
    };

    explicit FakeSink(std::shared_ptr<State> state) : S(std::move(state)) {}

    void Play(const TWavSound &sound, const std::atomic<bool> &stop) override
    {
        std::unique_lock lock(S->Mutex);
        ++S->Plays;
        S->Last = sound;
        S->Changed.notify_all();
        while (S->Hold && !stop)
            S->Changed.wait_for(lock, std::chrono::milliseconds(5));
        S->SawStop = stop;
    }

    std::shared_ptr<State> S;
};

// The sound manager with its file in a folder of the test and a main window that plays on
// AM_PLAYSOUND, as the dispatcher does.
class SoundFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VeltoWork.GetMainWnd = [this] { return mainWnd.handle(); };
        VeltoWork.Closing = false;
        VeltoWork.SessionLocked = false;
    }
    void TearDown() override
    {
        man.reset();
        VeltoWork.GetMainWnd = nullptr;
        VeltoWork.Closing = false;
        VeltoWork.SessionLocked = false;
    }

    void WriteSound(const QByteArray &bytes)
    {
        QFile file(dir.filePath(QStringLiteral("toast.wav")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    void Create()
    {
        man = std::make_unique<TSoundMan>(dir.path(), std::make_unique<FakeSink>(sink));
    }

    int Plays()
    {
        std::lock_guard lock(sink->Mutex);
        return sink->Plays;
    }

    // Lets the posted messages through; when a sound is to play, waits for the player thread
    // to take it.
    void Settle(bool plays)
    {
        ASSERT_TRUE(processEventsUntil([&] { return posts > 0 && man->Pending.Count() == 0; }));
        if (plays) {
            ASSERT_TRUE(processEventsUntil([&] { return Plays() > 0; }));
        }
    }

    // Whether the file in the folder, as things stand, makes a sound that is handed to the
    // player. Asked of a player of the test's own: from the moment it is handed a sound it is
    // busy until the sink has played it, so one that is idle and played nothing was handed none,
    // and never will be.
    bool HandsASoundOver()
    {
        auto played = std::make_shared<FakeSink::State>();
        TSoundPlayer player(std::make_unique<FakeSink>(played));
        TVeltoSound sound(TSoundMan::kToastSound, dir.path());
        sound.Play(player);
        const bool busy = player.Busy();
        std::lock_guard lock(played->Mutex);
        return busy || played->Plays > 0;
    }

    QTemporaryDir dir;
    std::shared_ptr<FakeSink::State> sink = std::make_shared<FakeSink::State>();
    std::unique_ptr<TSoundMan> man;
    int posts = 0;
    MessageTarget mainWnd{[this](AppMessage &m) -> int64_t {
        if (m.Msg == AM_PLAYSOUND && man) {
            ++posts;
            man->Play(uint8_t(m.WParam & 0xFF));
        }
        return 0;
    }};
};

const QByteArray kTone16Stereo = QByteArray(44100 * 4 / 10, '\x10'); // 0.1 s

} // namespace

// Files as they may lie in the sounds folder: only sound PCM reaches the device, whole frames
// only, and nothing longer than the cap.
TEST_F(SoundFixture, OnlyWellFormedFilesReachTheDevice)
{
    struct Case {
        const char *name;
        QByteArray file;
        bool plays;
        uint16_t channels, bits;
        qsizetype pcmBytes;
    };
    const QByteArray fmt16 = Chunk("fmt ", Fmt(1, 2, 44100, 16));
    const Case cases[] = {
        {"16-bit stereo", Riff(fmt16 + Chunk("data", kTone16Stereo)), true, 2, 16,
         kTone16Stereo.size()},
        {"8-bit mono",
         Riff(Chunk("fmt ", Fmt(1, 1, 8000, 8)) + Chunk("data", QByteArray(801, 'x'))), true, 1, 8,
         801},
        {"odd chunk before the data is padded",
         Riff(fmt16 + Chunk("LIST", QByteArray(3, 'a')) + Chunk("data", kTone16Stereo)), true, 2,
         16, kTone16Stereo.size()},
        {"a torn last frame is left out",
         Riff(fmt16 + Chunk("data", kTone16Stereo + QByteArray(3, 'y'))), true, 2, 16,
         kTone16Stereo.size()},
        {"longer than the cap is cut",
         Riff(Chunk("fmt ", Fmt(1, 1, 8000, 8)) + Chunk("data", QByteArray(8000 * 12, 'z'))), true,
         1, 8, 8000 * kMaxWavSeconds},
        {"truncated header", QByteArray("RIFF\x10\0\0\0WAV", 11), false, 0, 0, 0},
        {"data size beyond the file", Riff(fmt16 + Chunk("data", kTone16Stereo, 1 << 30)), false, 0,
         0, 0},
        {"compressed format",
         Riff(Chunk("fmt ", Fmt(3, 2, 44100, 32)) + Chunk("data", kTone16Stereo)), false, 0, 0, 0},
        {"format chunk shorter than 16",
         Riff(Chunk("fmt ", Fmt(1, 2, 44100, 16).left(14)) + Chunk("data", kTone16Stereo)), false,
         0, 0, 0},
        {"24-bit samples", Riff(Chunk("fmt ", Fmt(1, 2, 44100, 24)) + Chunk("data", kTone16Stereo)),
         false, 0, 0, 0},
        {"no channels", Riff(Chunk("fmt ", Fmt(1, 0, 44100, 16, 4)) + Chunk("data", kTone16Stereo)),
         false, 0, 0, 0},
        {"block alignment that disagrees",
         Riff(Chunk("fmt ", Fmt(1, 2, 44100, 16, 1)) + Chunk("data", kTone16Stereo)), false, 0, 0,
         0},
        {"data before the format", Riff(Chunk("data", kTone16Stereo) + fmt16), false, 0, 0, 0},
        {"no data chunk", Riff(fmt16), false, 0, 0, 0},
        {"empty data", Riff(fmt16 + Chunk("data", QByteArray())), false, 0, 0, 0},
        {"empty file", QByteArray(), false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sink = std::make_shared<FakeSink::State>();
        posts = 0;
        WriteSound(c.file);
        Create();
        man->Request(TSoundMan::kToastSound);
        ASSERT_NO_FATAL_FAILURE(Settle(c.plays));
        ASSERT_EQ(posts, 1);
        EXPECT_EQ(man->Pending.Count(), 0);
        ASSERT_EQ(HandsASoundOver(), c.plays);
        ASSERT_EQ(Plays(), c.plays ? 1 : 0);
        if (c.plays) {
            std::lock_guard lock(sink->Mutex);
            EXPECT_EQ(sink->Last.Channels, c.channels);
            EXPECT_EQ(sink->Last.BitsPerSample, c.bits);
            EXPECT_EQ(sink->Last.Pcm.size(), c.pcmBytes);
        }
        man.reset();
    }
}

TEST_F(SoundFixture, RequestsBeforeTheFirstPostIsHandledPlayOnce)
{
    WriteSound(Riff(Chunk("fmt ", Fmt(1, 2, 44100, 16)) + Chunk("data", kTone16Stereo)));
    Create();
    for (int i = 0; i < 3; ++i)
        man->Request(TSoundMan::kToastSound);
    // One request waits however often it was made: the first post plays it, the others find
    // none.
    EXPECT_EQ(man->Pending.Count(), 1);
    ASSERT_TRUE(processEventsUntil([&] { return posts == 3 && Plays() > 0; }));
    EXPECT_EQ(man->Pending.Count(), 0);
    EXPECT_EQ(Plays(), 1);
}

TEST_F(SoundFixture, NothingPlaysWhileClosingOrLockedButTheRequestIsUsedUp)
{
    WriteSound(Riff(Chunk("fmt ", Fmt(1, 2, 44100, 16)) + Chunk("data", kTone16Stereo)));
    for (const bool closing : {true, false}) {
        SCOPED_TRACE(closing ? "closing" : "locked");
        posts = 0;
        Create();
        VeltoWork.Closing = closing;
        VeltoWork.SessionLocked = !closing;
        man->Request(TSoundMan::kToastSound);
        ASSERT_NO_FATAL_FAILURE(Settle(false));
        EXPECT_EQ(posts, 1);
        EXPECT_EQ(man->Pending.Count(), 0);
        EXPECT_FALSE(HandsASoundOver());
        EXPECT_EQ(Plays(), 0);
        man.reset();
    }
}

// A sound already playing is neither cut off nor queued behind; the end of the program stops it.
TEST_F(SoundFixture, ABusyPlayerSkipsTheNextSoundAndStopsAtTheEnd)
{
    WriteSound(Riff(Chunk("fmt ", Fmt(1, 2, 44100, 16)) + Chunk("data", kTone16Stereo)));
    sink->Hold = true;
    Create();
    man->Request(TSoundMan::kToastSound);
    ASSERT_NO_FATAL_FAILURE(Settle(true));
    ASSERT_EQ(Plays(), 1);
    man->Request(TSoundMan::kToastSound);
    ASSERT_TRUE(processEventsUntil([&] { return posts == 2; }));
    // The sink still plays the first: a second play could only begin after it ends.
    EXPECT_EQ(Plays(), 1);
    man.reset();
    std::lock_guard lock(sink->Mutex);
    EXPECT_TRUE(sink->SawStop);
}

// Without the sound library every sound is silent and the player stays usable; the reason is
// reported once, naming the library, not at every sound.
TEST(SoundLibrary, AMissingLibraryIsReportedOnceAndLeavesThePlayerUsable)
{
    std::mutex mutex;
    QStringList reports;
    TSoundPlayer player(CreatePulseSink(
        [&](const QString &text) {
            std::lock_guard lock(mutex);
            reports << text;
        },
        "libtorva-no-such-sound.so.0"));
    auto sound = std::make_shared<TWavSound>();
    sound->Channels = 1;
    sound->SampleRate = 8000;
    sound->BitsPerSample = 16;
    sound->Pcm = QByteArray(1600, '\0');
    for (int play = 0; play < 2; ++play) {
        ASSERT_TRUE(player.Play(sound));
        ASSERT_TRUE(processEventsUntil([&] { return !player.Busy(); }));
    }
    std::lock_guard lock(mutex);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].contains(QStringLiteral("libtorva-no-such-sound.so.0")))
        << reports[0].toStdString();
}

namespace
{

// The sound the build makes, as the program's reader gives it.
TWavSound ShippedSound()
{
    QByteArray file;
    TWavSound sound;
    QString error;
    EXPECT_TRUE(LoadFileToStream(GetSoundsDir() + QStringLiteral("/toast.wav"), file));
    EXPECT_TRUE(ReadWav(file, sound, &error)) << error.toStdString();
    return sound;
}

} // namespace

// The notification sound beside the program: short, 16-bit, clearly audible without reaching
// full scale, and starting and ending at silence so that neither end clicks.
TEST(ShippedSound, IsAShortCleanChime)
{
    const TWavSound sound = ShippedSound();
    ASSERT_EQ(sound.BitsPerSample, 16);
    ASSERT_GT(sound.SampleRate, 0u);
    const qsizetype frameBytes = qsizetype(sound.Channels) * 2;
    const qsizetype frames = sound.Pcm.size() / frameBytes;
    const double seconds = double(frames) / sound.SampleRate;
    EXPECT_GE(seconds, 0.2);
    EXPECT_LE(seconds, 2.0); // a notification, far inside the reader's bound
    const auto value = [&](qsizetype i) {
        return int(qFromLittleEndian<int16_t>(sound.Pcm.constData() + i * 2));
    };
    const auto sample = [&](qsizetype i) { return std::abs(value(i)); };
    const qsizetype samples = sound.Pcm.size() / 2;
    int peak = 0;
    for (qsizetype i = 0; i < samples; ++i)
        peak = std::max(peak, sample(i));
    EXPECT_GE(peak, 32767 / 5);
    EXPECT_LE(peak, 32767 * 9 / 10);
    // A click is a jump: the sound starts and ends near zero and rises and falls smoothly.
    EXPECT_LE(sample(0), 32767 / 100);
    EXPECT_LE(sample(samples - 1), 32767 / 100);
    const qsizetype edge = sound.Channels * sound.SampleRate / 1000; // a millisecond
    for (qsizetype i = 0; i + 1 < edge; ++i) {
        EXPECT_LE(std::abs(value(i + 1) - value(i)), 32767 / 50) << "start, sample " << i;
        EXPECT_LE(std::abs(value(samples - 1 - i) - value(samples - 2 - i)), 32767 / 50)
            << "end, sample " << i;
    }
}

// A message that arrives while the window is in the background: the program's notification
// asks for the sound, and the sound manager the controller made plays the shipped file.
TEST(ShippedSound, PlaysWhenAMessageArrives)
{
    constexpr int64_t kFriend = 300;
    CoreHarness core;
    auto sink = std::make_shared<FakeSink::State>();
    core.soundSink = [sink] { return std::make_unique<FakeSink>(sink); };
    core.makeWindow = [] {
        auto window = std::make_unique<TestMainWindow>();
        window->Areas.Toasts = std::make_unique<TToastsMan>(QDBusConnection::connectToBus(
            QStringLiteral("unix:path=/nonexistent/no-bus"), QStringLiteral("torva-no-bus")));
        window->Areas.Sound = std::make_unique<TSoundManArea>();
        return window;
    };
    core.service->AddUser({kFriend, "Boris", "Peer", "", 2});
    core.service->AddMessage({0, kFriend, kFriend, 0, false, false, "earlier", "", 0, 0});
    ASSERT_TRUE(core.Start()) << core.fatalText.toStdString();
    core.SignIn();
    ASSERT_TRUE(
        core.RunUntil([&] { return core.Window().ListShown() && core.service->HeldPolls() > 0; }));
    VeltoWork.IsMainWndForeground = [] { return false; };
    const auto plays = [&] {
        std::lock_guard lock(sink->Mutex);
        return sink->Plays;
    };
    EXPECT_EQ(plays(), 0);

    ServiceMessage message;
    message.PeerId = kFriend;
    message.FromId = kFriend;
    message.Date = UnixNow();
    message.Body = "are you there?";
    core.service->DeliverMessage(message);
    ASSERT_TRUE(core.RunUntil([&] { return plays() > 0; }));
    const TWavSound shipped = ShippedSound();
    std::lock_guard lock(sink->Mutex);
    EXPECT_EQ(sink->Plays, 1);
    EXPECT_EQ(sink->Last.SampleRate, shipped.SampleRate);
    EXPECT_EQ(sink->Last.Channels, shipped.Channels);
    EXPECT_EQ(sink->Last.Pcm, shipped.Pcm);
}
