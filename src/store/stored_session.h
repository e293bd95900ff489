#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// The signed-in session as it is kept under the settings key "URL": the query text
// "?v1=<user>&v2=<token>&v3=<lifetime>&v4=<issued>&v5=<scope>", every value percent-encoded
// except ASCII letters and digits, compressed as a zlib stream at level 9, in Base64.
struct TStoredSession {
    int64_t UserId = 0;
    QString AccessToken;
    int32_t ExpiresIn = 0;
    int64_t TokenTime = 0;
    int32_t Scope = 0;

    bool operator==(const TStoredSession &) const = default;
};

QString SessionQueryText(const TStoredSession &session);
QString EncodeSession(const TStoredSession &session);

// The session of a stored value; an empty value is a signed-out session. nullopt when the value
// is damaged (not Base64, not a zlib stream, or unreasonably large once inflated).
std::optional<TStoredSession> DecodeSession(const QString &stored);

// 5000000000 + (|StrHash(program path + host name)| >> 6): changes when the program moves to
// another folder or the profile to another computer.
int64_t GetMachineMarker();
int64_t MachineMarkerOf(const QString &exePath, const QString &hostName);

// Where the local message ids start after the marker changed: the marker plus the time of day
// in a 16-bit cycle, so that two seedings on one machine rarely meet.
int64_t NewCurGuidAt(int64_t marker, int64_t unixTime);
