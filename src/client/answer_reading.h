#pragma once

#include "platform/json_tree.h"
#include "store/base_sql.h"

// Pieces the answer readers share.

// Holds the store's transaction for one answer or one step of it: what the reader writes is
// kept whole or not at all. Only Commit() keeps it, and it is refused when any statement inside
// the transaction failed: a look that failed would otherwise pass for an answer ("absent",
// "unchanged") and the rest be written on it. A reader that leaves without it, by a throw that
// cut its answer short, keeps nothing. When the transaction can't begin, the reader still reads
// the answer, but every statement fails until the commit, so that no row is written alone.
// Inside a transaction the caller already holds, the reader writes into that one and leaves the
// commit, or the rollback, to its owner.
class AnswerTransaction
{
public:
    AnswerTransaction()
        : inner_(BaseSQL && BaseSQL->Connection.inTransaction()),
          own_(BaseSQL && !inner_ && BaseSQL->StartTransaction()),
          refused_(BaseSQL && !inner_ && !own_), kept_(!BaseSQL || own_)
    {
        if (refused_)
            BaseSQL->Connection.refuseStatements(true);
    }
    ~AnswerTransaction()
    {
        if (own_) {
            // A rollback the engine refuses leaves nothing better to do on the way out.
            try {
                BaseSQL->RollBack();
            } catch (...) {
            }
        }
        if (refused_)
            BaseSQL->Connection.refuseStatements(false);
    }
    AnswerTransaction(const AnswerTransaction &) = delete;
    AnswerTransaction &operator=(const AnswerTransaction &) = delete;

    // Commits now. False when the store did not keep what was written: the transaction could
    // not begin, a statement inside it failed, or the commit did. Inside the caller's
    // transaction, false once a statement of it failed; its commit tells the rest.
    bool Commit()
    {
        if (own_) {
            // A commit that throws leaves the transaction to the destructor's rollback.
            kept_ = BaseSQL->Commit();
            own_ = false;
        }
        if (refused_) {
            refused_ = false;
            BaseSQL->Connection.refuseStatements(false);
        }
        if (inner_)
            return !BaseSQL->Connection.transactionFailed();
        return kept_;
    }

private:
    const bool inner_;
    bool own_;
    bool refused_;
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

// The whole decimal number a member holds; none when it is absent or holds anything else.
inline std::optional<int64_t> WholeMember(const JsonValue &object, QStringView key)
{
    return ParseWholeNumber(TrimmedMember(object, key));
}

// A whole decimal number, 0 when the text is none or does not fit.
inline int64_t WholeNumber(const QString &text)
{
    return ParseWholeNumber(text).value_or(0);
}
