#pragma once

// Whether a change the user asked for (a deletion, a mute, leaving a chat, a post) can go to the
// service now. While no session is ready it is not made, and the user is told why: with an
// account stored the session only waits for the service, so he hears that the server can't be
// reached; a program with no account says that he is not signed in.
bool ReadyToChange();
