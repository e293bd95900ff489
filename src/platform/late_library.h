#pragma once

#include <QByteArray>
#include <QString>

// A shared library opened with dlopen when it is first needed rather than by the loader at exec,
// with its functions looked up by name into typed slots. The first failure is kept in Error.
// The library is given back when this object goes, unless Keep was called: a library that
// serves keeps handlers and state that live as long as the process.
class LateLibrary
{
public:
    explicit LateLibrary(const QByteArray &fileName);
    ~LateLibrary();
    LateLibrary(const LateLibrary &) = delete;
    LateLibrary &operator=(const LateLibrary &) = delete;

    // Sets slot to the function named symbol; null, with the error recorded, when it is missing.
    template <typename Function> void Find(Function &slot, const char *symbol)
    {
        slot = reinterpret_cast<Function>(Lookup(symbol));
    }
    // Nothing has failed so far.
    bool Ok() const { return error_.isEmpty(); }
    const QString &Error() const { return error_; }
    void Keep() { module_ = nullptr; }

private:
    void *Lookup(const char *symbol);

    const QByteArray fileName_;
    void *module_ = nullptr;
    QString error_;
};
