/*
 * Finds skin files, loads one and connects it to the global skin object. FindSkins reads the
 * candidates and keeps them in found_; LoadSkin takes its file from there, or from disk when it is
 * not kept. The skin object holds a plain pointer to the pack that Module owns, which fixes the
 * order of unloading and loading.
 */
#include "controls/skin_manager.h"

#include "foundation/log.h"
#include "foundation/paths.h"

#include <QDir>
#include <QFileInfo>

TSkinMan *SkinMan = nullptr;

TSkinMan::TSkinMan(QString uiDir) : uiDir_(std::move(uiDir))
{
    MirnSkin = new TMirnSkin();
}

TSkinMan::TSkinMan() : TSkinMan(GetUIDir()) {}

TSkinMan::~TSkinMan()
{
    // The global is cleared first, so code run during the deletion finds nullptr rather than a
    // dying object.
    TMirnSkin *skin = MirnSkin;
    MirnSkin = nullptr;
    delete skin;
}

bool TSkinMan::FindSkins()
{
    DefaultFile.clear();
    found_.clear();
    const QDir folder(uiDir_);
    const QFileInfoList entries = FilesEndingWith(folder, QStringLiteral(".uis"),
                                                  QDir::Files | QDir::Hidden | QDir::System,
                                                  QDir::Name);
    // Files that do not load are passed over, so DefaultFile is the first readable one in name
    // order.
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        if (name.trimmed().isEmpty())
            continue;
        auto pack = std::make_unique<ResourcePack>();
        if (!pack->load(entry.absoluteFilePath()))
            continue;
        const QString line =
            name + QLatin1Char('*') + TMirnSkin::LoadModuleString(pack.get(), kSkinNameId);
        WriteLog(line);
        Skins.append(line);
        if (DefaultFile.isEmpty())
            DefaultFile = name;
        found_[name] = std::move(pack);
    }
    return !Skins.isEmpty();
}

bool TSkinMan::LoadSkin(const QString &fileName)
{
    const QString name = fileName.isEmpty() ? DefaultFile : fileName;
    // Only a plain file name: the skin comes from the UI folder and nowhere else.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String("..") ||
        name == QLatin1String("."))
        return false;
    const QString path = QDir(uiDir_).filePath(name);
    if (!QFileInfo(path).isFile())
        return false;

    // Failures above leave the current skin in place; a failure below leaves Module empty. Unload
    // comes before the reset because the skin still points into the old pack.
    TMirnSkin *skin = MirnSkin;
    if (Module) {
        if (skin != nullptr)
            skin->Unload();
        Module.reset();
    }

    const auto kept = found_.find(name);
    // The pack must be moved out before found_ is cleared, which frees the others.
    std::unique_ptr<ResourcePack> pack =
        kept != found_.end() ? std::move(kept->second) : std::make_unique<ResourcePack>();
    found_.clear();
    QString error;
    if (!pack->isLoaded() && !pack->load(path, &error)) {
        WriteErrorLog(QStringLiteral("Can't load skin %1: %2").arg(path, error));
        return false;
    }
    Module = std::move(pack);
    if (skin != nullptr) {
        skin->Module = Module.get();
        skin->ReloadSkin();
    }
    return true;
}
