#pragma once

#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <functional>
#include <map>

// Keys that work wherever the focus is, grabbed on the X root window. Each key is registered
// under an id of the caller's and reported by that id when pressed. Without an X connection
// nothing can be registered (the desktop does not offer global keys). Main thread only.
class TGlobalHotKeys : public QAbstractNativeEventFilter
{
public:
    explicit TGlobalHotKeys(std::function<void(uint32_t id)> onPressed);
    ~TGlobalHotKeys() override;
    TGlobalHotKeys(const TGlobalHotKeys &) = delete;
    TGlobalHotKeys &operator=(const TGlobalHotKeys &) = delete;

    static bool Available();
    // False when the key has no counterpart here or another program holds it. A second
    // registration of an id replaces the first.
    bool Register(uint32_t id, uint16_t virtualKey, bool shift, bool control, bool alt);
    void Unregister(uint32_t id);
    void UnregisterAll();

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    struct TGrab {
        uint32_t KeyCode = 0;
        uint32_t Modifiers = 0; // X modifier mask
    };

    std::function<void(uint32_t)> OnPressed;
    std::map<uint32_t, TGrab> Grabs;
    bool Filtering = false;
};

// The X key symbol of a virtual key; 0 for keys without one.
uint32_t KeySymOfVirtualKey(uint16_t virtualKey);
