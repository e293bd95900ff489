#pragma once

#include "foundation/record_lists.h"
#include "platform/sound_player.h"
#include "shell/main_window_areas.h"

#include <QString>

#include <cstdint>
#include <memory>

// One sound file. It is read on the first play rather than at start, and then kept: a file
// changed later is heard after a restart.
class TVeltoSound
{
public:
    TVeltoSound(uint8_t kind, QString soundsDir);

    // Reads the file of the kind (1: "toast.wav"); other kinds have none.
    void Load(uint8_t kind);
    // Hands the sound to the player unless the program closes, the session is locked or the
    // file gave no sound.
    void Play(TSoundPlayer &player);

    bool Loaded = false;
    QByteArray Data;

private:
    uint8_t Kind;
    QString SoundsDir;
    bool Tried = false;
    std::shared_ptr<const TWavSound> Parsed;
};

// The notification sound. Requests post AM_PLAYSOUND to the main window, whose dispatcher calls
// Play; requests made before the first post is handled play the sound once. Main thread only.
class TSoundMan
{
public:
    static constexpr uint8_t kToastSound = 1;

    // Empty SoundsDir: the program's sounds folder. Without a sink the desktop's sound server
    // plays.
    explicit TSoundMan(QString soundsDir = QString(), std::unique_ptr<TSoundSink> sink = nullptr);
    ~TSoundMan();
    TSoundMan(const TSoundMan &) = delete;
    TSoundMan &operator=(const TSoundMan &) = delete;

    void Request(uint8_t id);
    void Play(uint8_t id);

    TSomeIdList Pending;

private:
    TSoundPlayer Player;
    TVeltoSound Sound;
};

// The program's sound manager while the controller holds it.
extern TSoundMan *SoundMan;

// The main window plays through the sound manager the controller holds, while it holds one.
class TSoundManArea : public TSoundArea
{
public:
    void Play(uint8_t id) override;
};
