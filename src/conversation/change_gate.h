#pragma once

#include <QString>

#include <cstdint>

// Whether a change the user asked for (a deletion, a mute, leaving a chat, a post) can go to the
// service now. While no session is ready it is not made, and the user is told why: with an
// account stored the session only waits for the service, so he hears that the server can't be
// reached; a program with no account says that he is not signed in.
bool ReadyToChange();

// What the user is told of a change the service did not make. A transfer whose request never
// left (no connection made) says so in the words a start without it uses, whenever it happens.
// Once the request was sent the service may have made the change, and what went wrong after (an
// answer lost, an HTTP status, an error of its own) is told with its numbers, in Answered.
QString ChangeFailedText(int32_t transport, bool sent, const QString &answered);
