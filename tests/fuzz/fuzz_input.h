#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

// What several fuzz targets need around their reader.

// The application object the reader expects, made on the first call and never destroyed: at exit
// Qt's own globals may already be gone. A GUI one draws offscreen.
template <class Application = QCoreApplication> void EnsureApplication()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    if (QCoreApplication::instance() != nullptr)
        return;
    if constexpr (std::is_same_v<Application, QGuiApplication>)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    new Application(argc, argv);
}

// The bytes after the first, which a target uses to pick what the rest is.
inline QByteArray InputAfterFirstByte(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
}

// A zlib stream of the bytes, so that the search reaches what a reader does once it has
// inflated them.
inline QByteArray ZlibPacked(const QByteArray &bytes)
{
    uLongf packedSize = compressBound(uLong(bytes.size()));
    QByteArray packed(qsizetype(packedSize), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef *>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef *>(bytes.constData()), uLong(bytes.size()),
                  9) != Z_OK)
        std::abort();
    packed.resize(qsizetype(packedSize));
    return packed;
}
