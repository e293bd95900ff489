#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

class ResourcePack;

// Every interface text comes from a language file (".uil" in the UI folder), fetched by number.
// Text 1 of a file is its two-letter language code, text 2 its display name.
class TLangMan
{
public:
    // The folder that holds the language files; the program passes GetUIDir().
    explicit TLangMan(QString uiDir);
    ~TLangMan();
    TLangMan(const TLangMan &) = delete;
    TLangMan &operator=(const TLangMan &) = delete;

    // Lists every language file as its file name, "*" and its display name; the first one found
    // becomes the default. True when there is at least one.
    bool ScanLanguages();
    // Loads the named file of the UI folder (the default file for an empty name) and sets the
    // interface and request languages of the work record. A missing file keeps the loaded one;
    // a file that fails to load leaves none.
    bool LoadLanguage(const QString &fileName);

    QString GetString(uint16_t id) const;
    // The text formatted with the argument only when it holds exactly the placeholders the
    // caller fills ("%s" once, "%d" once, "%d" twice); otherwise the text as it stands.
    QString GetStringFmtS(uint16_t id, const QString &s) const;
    QString GetStringFmtD(uint16_t id, int32_t n) const;
    QString GetStringFmtDD(uint16_t id, int32_t n1, int32_t n2) const;

    const QStringList &Languages() const { return Languages_; }
    const QString &DefaultFile() const { return DefaultFile_; }
    bool IsLoaded() const { return Module != nullptr; }

private:
    QString UIDir;
    QString DefaultFile_;
    std::unique_ptr<ResourcePack> Module;
    QStringList Languages_;
};

// The program's language manager; null until the controller creates it.
extern TLangMan *LangMan;

// LangMan->GetString(id), or an empty text while there is no language manager.
QString LangText(uint16_t id);

// N, a space and the form chosen from "number=form|..." by the last two digits of N, else by its
// last digit.
QString PluralText(uint32_t n, const QString &forms);

// Non-overlapping occurrences of sub in s, left to right; 0 for an empty sub.
int CountOccurrences(const QString &sub, const QString &s);
