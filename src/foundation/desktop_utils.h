#pragma once

#include <QString>

class QScreen;

// The two-letter code of the user's language, lower case. A user with a Russian, Ukrainian or
// Belarusian keyboard layout gets "ru" whatever the locale says.
QString GetUILanguage();
// The computer's name as the network knows it (at most 255 characters); empty when unknown.
QString GetDnsHostName();
// True when notifications should wait because a full-screen program covers the monitor; never
// while the session is locked.
bool IsMonitorBusy(QScreen *monitor);
