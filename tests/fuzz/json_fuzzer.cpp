// Any byte string handed to the JSON reader: a tree or an error, never a fault.

#include "platform/json_tree.h"

#include <cstddef>
#include <cstdint>

namespace
{

// Walks the whole tree through the lenient reads that answer readers use.
void readAll(const JsonValue &value)
{
    (void)value.trimmedText();
    (void)value.toInt64();
    (void)value.toInt32();
    for (size_t i = 0; i < value.size(); ++i) {
        if (value.isObject())
            (void)value.find(value.keyAt(i));
        readAll(value.at(i));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    if (const auto tree = ParseJson(bytes))
        readAll(*tree);
    return 0;
}
