#include "window/CMsgLoop.h"

CMsgLoop::CMsgLoop(QObject* parent) : QObject(parent), parent_(parent)
{
    // The batches of hits cross threads as queued arguments, under the
    // name the signal's signature gives them.
    qRegisterMetaType<QVector<qint64>>("QVector<qint64>");
}

quint64 CMsgLoop::beginGeneration()
{
    // Taking the write side waits for every emission in flight, so that no
    // hit of the older search is posted after this returns.
    QWriteLocker lock(&generationLock_);
    return ++generation_;
}

bool CMsgLoop::emitSingleSearchFinish(quint64 generation)
{
    return emitIfCurrent(generation, [this] { Q_EMIT msgSingleSearchFinish(); });
}

bool CMsgLoop::emitInsertItems(const QVector<qint64>& crcs, quint64 generation)
{
    return emitIfCurrent(generation, [&] { Q_EMIT msgInsertItems(crcs); });
}

bool CMsgLoop::emitRowCount(const qint32& rowCount, quint64 generation)
{
    return emitIfCurrent(generation, [&] { Q_EMIT msgRowCount(rowCount); });
}

bool CMsgLoop::emitIndexDamaged(QChar letter, qint32 unlisted, quint64 generation)
{
    return emitIfCurrent(generation, [&] { Q_EMIT msgIndexDamaged(letter, unlisted); });
}

bool CMsgLoop::emitIndexWaiting(QChar letter, quint64 generation)
{
    return emitIfCurrent(generation, [&] { Q_EMIT msgIndexWaiting(letter); });
}

void CMsgLoop::emitSetStatusbar(const QString& text, quint64 generation)
{
    Q_EMIT msgSetStatusbar(text, generation);
}

void CMsgLoop::emitSetStatus(quint32 status, quint64 generation) { Q_EMIT msgSetStatus(status, generation); }
