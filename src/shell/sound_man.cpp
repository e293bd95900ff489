#include "shell/sound_man.h"

#include "foundation/log.h"
#include "foundation/message_bus.h"
#include "foundation/paths.h"
#include "foundation/picture_files.h"
#include "foundation/work_record.h"

TSoundMan *SoundMan = nullptr;

TVeltoSound::TVeltoSound(uint8_t kind, QString soundsDir)
    : Kind(kind), SoundsDir(std::move(soundsDir))
{
}

void TVeltoSound::Load(uint8_t kind)
{
    if (kind != TSoundMan::kToastSound)
        return;
    Data.clear();
    const QString dir = SoundsDir.isEmpty() ? GetSoundsDir() : SoundsDir;
    LoadFileToStream(dir + QStringLiteral("/toast.wav"), Data);
    Loaded = !Data.isEmpty();
    if (!Loaded)
        return;
    auto sound = std::make_shared<TWavSound>();
    QString error;
    if (ReadWav(Data, *sound, &error))
        Parsed = std::move(sound);
    else
        WriteErrorLog(QStringLiteral("toast.wav: ") + error);
}

void TVeltoSound::Play(TSoundPlayer &player)
{
    if (!Tried) {
        Tried = true;
        Load(Kind);
    }
    if (!Loaded || !Parsed || VeltoWork.Closing || VeltoWork.SessionLocked)
        return;
    // A desktop in presentation mode can't be asked for here: none reports one.
    player.Play(Parsed);
}

TSoundMan::TSoundMan(QString soundsDir, std::unique_ptr<TSoundSink> sink)
    : Player(sink ? std::move(sink) : CreatePulseSink(WriteErrorLog)), Sound(kToastSound, std::move(soundsDir))
{
}

TSoundMan::~TSoundMan() = default;

void TSoundMan::Request(uint8_t id)
{
    Pending.AddUnique(id);
    PostToMainWnd(AM_PLAYSOUND, id);
}

void TSoundMan::Play(uint8_t id)
{
    if (!Pending.HasId(id))
        return;
    Pending.RemoveId(id);
    if (id == kToastSound)
        Sound.Play(Player);
}

void TSoundManArea::Play(uint8_t id)
{
    if (SoundMan)
        SoundMan->Play(id);
}
