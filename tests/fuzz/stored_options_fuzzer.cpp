// The signed-in session and the emoji blobs as a damaged or hostile database may hold them, read
// back as the program reads them at start. The first byte picks which; a session that reads
// back encodes again to the same session.

#include "render/emoji_man.h"
#include "render/recent_emoji.h"
#include "store/stored_session.h"
#include "store/velto_opts.h"

#include <QCoreApplication>

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace
{

struct Session {
    Session()
    {
        static int argc = 1;
        static char name[] = "fuzz";
        static char *argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
        // No store behind the options: what is read comes from the input alone.
        opts = new TVeltoOpts;
        VeltoOpts = opts;
        catalogue = new TEmojiMan(TEmojiSheetSource{nullptr, nullptr, 96});
    }
    QCoreApplication *app;
    TVeltoOpts *opts;
    TEmojiMan *catalogue;
};

// The input as the inflated query text, packed as a stored session is, so that the search
// reaches the reading of its values.
QString PackedQuery(const QByteArray &query)
{
    uLongf packedSize = compressBound(uLong(query.size()));
    QByteArray packed(qsizetype(packedSize), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef *>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef *>(query.constData()), uLong(query.size()),
                  9) != Z_OK)
        std::abort();
    packed.resize(qsizetype(packedSize));
    return QString::fromLatin1(packed.toBase64());
}

void ReadSession(const QString &stored)
{
    const auto session = DecodeSession(stored);
    if (!session)
        return;
    if (DecodeSession(EncodeSession(*session)) != session)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Session *session = new Session;
    if (size < 1)
        return 0;
    const QByteArray blob(reinterpret_cast<const char *>(data + 1),
                          static_cast<qsizetype>(size - 1));
    switch (data[0] % 4) {
    case 0:
        ReadSession(QString::fromUtf8(blob));
        break;
    case 1:
        ReadSession(PackedQuery(blob));
        break;
    case 2: {
        session->opts->Opts.RecentEmojis.Value = blob;
        for (const TEmojiMan *catalogue : {static_cast<const TEmojiMan *>(nullptr),
                                           static_cast<const TEmojiMan *>(session->catalogue)}) {
            TRecentEmojiList recent(0, catalogue);
            recent.LoadRecentEmojis();
            recent.SortAndTrim();
            TEmojiList list;
            recent.CopyToEmojiList(list);
        }
        break;
    }
    default: {
        session->opts->Opts.ColorsEmojis.Value = blob;
        session->catalogue->LoadSkinTones();
        break;
    }
    }
    return 0;
}
