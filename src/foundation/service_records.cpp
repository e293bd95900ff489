/*
 * Maps a request kind to its log prefix, with a fallback past rkFile.
 */
#include "foundation/service_records.h"

const char *RequestKindLogName(TRequestKind kind)
{
    static const char *const names[] = {"Auth[R,", "Method[R,", "Image[R,",
                                        "LPoll[R,", "Upload[R,", "File[R,"};
    return kind <= rkFile ? names[kind] : "HT[";
}
