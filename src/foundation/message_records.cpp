/*
 * Turns a run-time kind number into a default record by comparing it with each record's variant
 * index.
 */
#include "foundation/message_records.h"

#include <utility>

namespace
{

template <size_t... Kinds>
TAttachmentVK NewAttachmentOf(uint8_t kind, std::index_sequence<Kinds...>)
{
    static_assert(((std::variant_alternative_t<Kinds + 1, TAttachData>::Kind == Kinds + 1) && ...),
                  "an attachment record must stand at the index of its kind");
    // Kind 4 matches Kinds = 3 and emplaces TAttachDoc; 12 matches nothing, so monostate stays.
    TAttachmentVK att;
    ((kind == Kinds + 1 ? (void)att.Data.emplace<Kinds + 1>() : void()), ...);
    return att;
}

} // namespace

TAttachmentVK NewAttachment(uint8_t kind)
{
    return NewAttachmentOf(kind, std::make_index_sequence<std::variant_size_v<TAttachData> - 1>());
}
