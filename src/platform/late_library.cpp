/*
 * Opens a shared library with its undefined symbols resolved at once, so a missing one fails here
 * and not at a later call. Keep also ends lookups, since it clears the handle Lookup needs.
 */
#include "platform/late_library.h"

#include <dlfcn.h>

LateLibrary::LateLibrary(const QByteArray &fileName)
    : fileName_(fileName), module_(dlopen(fileName.constData(), RTLD_NOW | RTLD_LOCAL))
{
    if (!module_)
        error_ = QString::fromLocal8Bit(dlerror());
}

LateLibrary::~LateLibrary()
{
    if (module_)
        dlclose(module_);
}

void *LateLibrary::Lookup(const char *symbol)
{
    void *found = module_ ? dlsym(module_, symbol) : nullptr;
    if (!found && error_.isEmpty())
        error_ = QStringLiteral("%1 lacks %2").arg(QString::fromLocal8Bit(fileName_),
                                                  QLatin1String(symbol));
    return found;
}
