#include "window/CMsgLoop.h"

CMsgLoop::CMsgLoop(QObject* parent) : QObject(parent), parent_(parent) {}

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

bool CMsgLoop::emitInsertItem(qint64 crc, quint64 generation)
{
    return emitIfCurrent(generation, [&] { Q_EMIT msgInsertItem(crc); });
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
