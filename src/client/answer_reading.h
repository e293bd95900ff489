#pragma once

#include "platform/json_tree.h"
#include "store/base_sql.h"

// Pieces the answer readers share.

// Holds the store's transaction for one answer or one step of it; the commit runs however the
// reader leaves, so what was written before a failure is kept. Inside a transaction the caller
// already holds, the reader writes into that one and leaves the commit to its owner.
class AnswerTransaction
{
public:
    AnswerTransaction()
        : inner_(BaseSQL && BaseSQL->Connection.inTransaction()),
          own_(BaseSQL && !inner_ && BaseSQL->StartTransaction()), kept_(!BaseSQL || inner_ || own_)
    {
    }
    ~AnswerTransaction() { Commit(); }
    AnswerTransaction(const AnswerTransaction &) = delete;
    AnswerTransaction &operator=(const AnswerTransaction &) = delete;

    // Commits now. False when the store did not keep what was written: the transaction could
    // not begin or not commit. Inside the caller's transaction, the caller's commit tells.
    bool Commit()
    {
        if (own_) {
            own_ = false;
            kept_ = BaseSQL->Commit();
        }
        return kept_;
    }

private:
    const bool inner_;
    bool own_;
    bool kept_;
};

// Calls fn on every element of list that is an object; other elements are skipped.
template <class TFn> void ForEachObject(const JsonValue &list, TFn &&fn)
{
    for (const JsonValue &element : list) {
        if (element.isObject())
            fn(element);
    }
}

// A member that is a string or a number; null otherwise.
inline const JsonValue *TextMember(const JsonValue &object, QStringView key)
{
    const JsonValue *value = object.find(key);
    return value && value->isString() ? value : nullptr;
}

// The trimmed text of such a member; empty otherwise.
inline QString TrimmedMember(const JsonValue &object, QStringView key)
{
    const JsonValue *value = TextMember(object, key);
    return value ? value->trimmedText() : QString();
}

// A whole decimal number, 0 when the text is none or does not fit.
inline int64_t WholeNumber(const QString &text)
{
    return ParseWholeNumber(text).value_or(0);
}
