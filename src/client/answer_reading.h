#pragma once

#include "platform/json_tree.h"
#include "store/base_sql.h"

// Pieces the answer readers share.

// Holds the store's transaction for one answer or one step of it; the commit runs however the
// reader leaves, so what was written before a failure is kept.
class AnswerTransaction
{
public:
    AnswerTransaction()
    {
        if (BaseSQL)
            BaseSQL->StartTransaction();
    }
    ~AnswerTransaction()
    {
        if (BaseSQL)
            BaseSQL->Commit();
    }
    AnswerTransaction(const AnswerTransaction &) = delete;
    AnswerTransaction &operator=(const AnswerTransaction &) = delete;
};

// Calls fn on every element of list that is an object; other elements are skipped.
template <class TFn> void ForEachObject(const JsonValue &list, TFn &&fn)
{
    for (const JsonValue &element : list) {
        if (element.isObject())
            fn(element);
    }
}
