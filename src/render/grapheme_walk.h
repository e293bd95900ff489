#pragma once

#include <QString>
#include <QTextBoundaryFinder>

// Calls Step with each grapheme cluster of Text in order, until Step returns false: a surrogate
// pair or a base with its marks is never split or measured in halves.
template <class TStep> void ForEachCluster(const QString &text, TStep &&step)
{
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    qsizetype from = 0;
    for (qsizetype to = clusters.toNextBoundary(); to > 0; to = clusters.toNextBoundary()) {
        if (!step(text.mid(from, to - from)))
            return;
        from = to;
    }
}
