// The signed-in session and the emoji blobs as a damaged or hostile database may hold them, read
// back as the program reads them at start. The first byte picks which; a session that reads
// back encodes again to the same session.

#include "fuzz_input.h"

#include "render/emoji_man.h"
#include "render/recent_emoji.h"
#include "store/stored_session.h"
#include "store/velto_opts.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace
{

// The options the blobs are read from and the emoji catalogue they are checked against.
struct Readers {
    Readers()
    {
        EnsureApplication();
        // No store behind the options: what is read comes from the input alone.
        opts = new TVeltoOpts;
        VeltoOpts = opts;
        catalogue = new TEmojiMan(TEmojiSheetSource{nullptr, nullptr, 96});
    }
    TVeltoOpts *opts;
    TEmojiMan *catalogue;
};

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
    static Readers *readers = new Readers;
    if (size < 1)
        return 0;
    const QByteArray blob = InputAfterFirstByte(data, size);
    switch (data[0] % 4) {
    case 0:
        ReadSession(QString::fromUtf8(blob));
        break;
    case 1:
        // The inflated query text, packed as a stored session is.
        ReadSession(QString::fromLatin1(ZlibPacked(blob).toBase64()));
        break;
    case 2: {
        readers->opts->Opts.RecentEmojis.Value = blob;
        for (const TEmojiMan *catalogue : {static_cast<const TEmojiMan *>(nullptr),
                                           static_cast<const TEmojiMan *>(readers->catalogue)}) {
            TRecentEmojiList recent(0, catalogue);
            recent.LoadRecentEmojis();
            recent.SortAndTrim();
            TEmojiList list;
            recent.CopyToEmojiList(list);
        }
        break;
    }
    default: {
        readers->opts->Opts.ColorsEmojis.Value = blob;
        readers->catalogue->LoadSkinTones();
        break;
    }
    }
    return 0;
}
