#include <webp/decode.h>

/* The program looks these up by name; taking their addresses pulls them out of the archive. */
void *const imgdec_exports[] = {
    (void *)WebPGetInfo,
    (void *)WebPDecodeBGRInto,
    (void *)WebPDecodeBGRAInto,
};
