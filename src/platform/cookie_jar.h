#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <mutex>

// The cookies of the sign-in requests, in memory only, as cookie-file lines (domain, include
// subdomains, path, secure, expiry, name, value, separated by tabs). A transfer takes a copy when
// it starts and gives back what it holds when it ends. Thread-safe.
class CookieJar
{
public:
    struct Snapshot {
        uint64_t Generation = 0;
        QList<QByteArray> Lines;
    };

    Snapshot Take() const;
    // Adopts what a transfer ended with: its new and changed cookies replace those of the jar,
    // and cookies it started with but no longer holds (expired or deleted by the server) leave.
    // Cookies added meanwhile by others stay. A transfer that began before the last Clear gives
    // back nothing.
    void Merge(const Snapshot &before, const QList<QByteArray> &after);
    void Clear();
    // Stores one "name=value; attribute..." text as the server would have set it for Url: the
    // host of Url unless a Domain attribute says otherwise, path "/" unless a Path attribute
    // does, secure with a Secure attribute, kept for the session. False when the text holds no
    // cookie or Url no host.
    bool SetCookie(const QString &cookieText, const QString &url);

    QList<QByteArray> Lines() const;

    // The line's domain, path and name: two lines with the same key are one cookie.
    static QByteArray KeyOf(const QByteArray &line);

private:
    void Replace(const QByteArray &line);

    mutable std::mutex mutex_;
    QList<QByteArray> lines_;
    uint64_t generation_ = 0;
};
