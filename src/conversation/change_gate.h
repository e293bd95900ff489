#pragma once

#include <QString>

#include <cstdint>

// Whether a change the user asked for (a deletion, a mute, leaving a chat, a post) can go to the
// service now. While no session is ready it is not made, and the user is told why: with an
// account stored the session only waits for the service, so he hears that the server can't be
// reached; a program with no account says that he is not signed in.
bool ReadyToChange();

// What the user is told of a change the service did not make. A transfer that never reached the
// service says so in the words a start without it uses, whenever it happens; only an answer of
// the service (an HTTP status, an error of its own) is told with its numbers, in Answered.
QString ChangeFailedText(int32_t transport, const QString &answered);
