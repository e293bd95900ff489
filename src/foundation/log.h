#pragma once

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

// The day's log in the profile folder. Lines are "hh:mm:ss:zzz [T] text" in UTF-8 with CR LF.
// Thread-safe: request workers log too.

void WriteLog(const QString &text);
void WriteErrorLog(const QString &text);

// The "WriteLog" option, as the options object publishes it. Without options (early start-up,
// late shut-down) every line is written.
void SetLoggingEnabled(std::optional<bool> enabled);

// Local time source of the time stamps and the day of the file name.
void SetLogClock(std::function<QDateTime()> clock);
QDateTime LogNow();

// Masks the values of "key", "password", "access_token", "client_secret", "trusted_hash",
// "access_key", "captcha_key" and the other secrets of the service (hashes, tokens, session ids,
// authorization) in JSON and form text, "Authorization:" header values and the user and password
// of an address, keeping the text's length; a JSON value that is no string is masked whole. Both
// notations are masked whatever IsJson says: form text travels inside JSON strings (redirect
// addresses) and no secret may reach the log.
QString MaskSecrets(const QString &text, bool isJson);
