#pragma once

#include "controls/skin.h"
#include "platform/resource_pack.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>

// Finds the skin files (".uis") in the UI folder, loads one and owns it and the skin object.
// Created once at start on the main thread; a skin is loaded once, before anything reads it.
class TSkinMan
{
public:
    // Creates the process's skin object MirnSkin; UiDir is the folder searched for skins.
    explicit TSkinMan(QString uiDir);
    TSkinMan();
    // Frees the skin object and clears MirnSkin.
    ~TSkinMan();
    TSkinMan(const TSkinMan &) = delete;
    TSkinMan &operator=(const TSkinMan &) = delete;

    // The file name of the first skin found; empty before FindSkins.
    QString DefaultFile;
    // The loaded skin file, or nullptr.
    std::unique_ptr<ResourcePack> Module;
    // One entry per skin file found: the file name, "*", the skin's display name.
    QStringList Skins;

    // True when at least one skin file was found.
    bool FindSkins();
    // Loads a skin file of the UI folder by name (empty: the first one found) and rebuilds the
    // skin from it; false when there is no such file or it does not read as a skin file. The
    // file FindSkins has just read is taken from there rather than read again.
    bool LoadSkin(const QString &fileName);

private:
    QString uiDir_;
    // The skin files FindSkins read, by file name, until the next LoadSkin.
    std::map<QString, std::unique_ptr<ResourcePack>> found_;
};

extern TSkinMan *SkinMan;
