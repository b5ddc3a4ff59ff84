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
    QReadLocker lock(&generationLock_);
    if (generation != generation_.load())
        return false;
    Q_EMIT msgSingleSearchFinish();
    return true;
}

bool CMsgLoop::emitInsertItem(qint64 crc, quint64 generation)
{
    QReadLocker lock(&generationLock_);
    if (generation != generation_.load())
        return false;
    Q_EMIT msgInsertItem(crc);
    return true;
}

bool CMsgLoop::emitRowCount(const qint32& rowCount, quint64 generation)
{
    QReadLocker lock(&generationLock_);
    if (generation != generation_.load())
        return false;
    Q_EMIT msgRowCount(rowCount);
    return true;
}

void CMsgLoop::emitSetStatusbar(const QString& text, quint64 generation)
{
    Q_EMIT msgSetStatusbar(text, generation);
}

void CMsgLoop::emitSetStatus(quint32 status, quint64 generation) { Q_EMIT msgSetStatus(status, generation); }
