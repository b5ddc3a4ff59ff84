/*
 * Draws a ring of rounded lines that seems to turn: a timer moves the index of the bright line on
 * by one, and painting fades the other lines by their distance behind it. The setters bring
 * numbers into range, then refresh what depends on them: the fixed size, the timer's interval or
 * just the picture. Starting shows the widget and runs the timer, stopping undoes both, and the
 * parent can be disabled in between.
 */
#include "support/CWaitingSpinnerWidget.h"

#include <QPainter>
#include <QTimer>
#include <QtMath>
#include <algorithm>
#include <cmath>

CWaitingSpinnerWidget::CWaitingSpinnerWidget(QWidget* parent, bool centerOnParent,
                                             bool disableParentWhenSpinning)
    : QWidget(parent), centerOnParent_(centerOnParent),
      disableParentWhenSpinning_(disableParentWhenSpinning)
{
    initialize();
}

CWaitingSpinnerWidget::CWaitingSpinnerWidget(Qt::WindowModality modality, QWidget* parent,
                                             bool centerOnParent, bool disableParentWhenSpinning)
    : QWidget(parent, modality == Qt::NonModal ? Qt::WindowFlags() : Qt::Dialog | Qt::FramelessWindowHint),
      centerOnParent_(centerOnParent), disableParentWhenSpinning_(disableParentWhenSpinning)
{
    if (modality != Qt::NonModal) {
        // Modality works on windows only, which is why the base class gets the Dialog flag in this
        // case.
        setWindowModality(modality);
        setAttribute(Qt::WA_TranslucentBackground);
    }
    initialize();
}

void CWaitingSpinnerWidget::initialize()
{
    // Made before updateTimer, which uses it; the parent link deletes it with the widget.
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &CWaitingSpinnerWidget::OnStep);
    updateSize();
    updateTimer();
    // An explicitly hidden child stays hidden when its parent is shown, so nothing appears before
    // start.
    hide();
}

void CWaitingSpinnerWidget::setRoundness(qreal roundness)
{
    roundness_ = std::clamp<qreal>(roundness, 0.0, 100.0);
    update();
}

void CWaitingSpinnerWidget::setMinimumTrailOpacity(qreal opacity)
{
    minimumTrailOpacity_ = std::clamp<qreal>(opacity, 0.0, 100.0);
    update();
}

void CWaitingSpinnerWidget::setTrailFadePercentage(qreal percentage)
{
    trailFadePercentage_ = std::clamp<qreal>(percentage, 0.0, 100.0);
    update();
}

void CWaitingSpinnerWidget::setNumberOfLines(int lines)
{
    // Never below 1, because the count is a divisor in stepInterval and a modulus in OnStep.
    numberOfLines_ = std::max(1, lines);
    // The old index could lie beyond a smaller count.
    currentLine_ = 0;
    updateTimer();
    update();
}

void CWaitingSpinnerWidget::setLineLength(int length)
{
    lineLength_ = std::max(0, length);
    updateSize();
}

void CWaitingSpinnerWidget::setLineWidth(int width)
{
    lineWidth_ = std::max(0, width);
    updateSize();
}

void CWaitingSpinnerWidget::setInnerRadius(int radius)
{
    innerRadius_ = std::max(0, radius);
    updateSize();
}

void CWaitingSpinnerWidget::setRevolutionsPerSecond(qreal revolutions)
{
    // A spinner that never turns would look like a hung window.
    revolutionsPerSecond_ = revolutions > 0 ? revolutions : 1.0;
    updateTimer();
}

void CWaitingSpinnerWidget::setColor(const QColor& color)
{
    color_ = color;
    update();
}

int CWaitingSpinnerWidget::stepInterval() const
{
    // One turn takes numberOfLines_ ticks: 20 lines at 1 turn per second give 50 ms. An interval
    // of 0 would fire without pause, hence the minimum of 1.
    return std::max(1, qRound(1000.0 / (numberOfLines_ * revolutionsPerSecond_)));
}

qreal CWaitingSpinnerWidget::lineOpacity(int distance) const
{
    if (distance <= 0)
        return 1.0;
    const qreal minimum = minimumTrailOpacity_ / 100.0;
    // The trail covers this many lines behind the bright one; past it every
    // line stays at the minimum.
    const int trail = qCeil((numberOfLines_ - 1) * trailFadePercentage_ / 100.0);
    if (distance > trail)
        return minimum;
    // Dividing by trail + 1 spreads the fade so that the last trail line is still above the
    // minimum. With 11 lines, a fade of 50 and a minimum of 10, trail is 5: distance 5 gives 0.25
    // and distance 6 gives 0.1.
    return 1.0 - (1.0 - minimum) * distance / (trail + 1);
}

void CWaitingSpinnerWidget::start()
{
    // Centred anew at each start, as the parent may have changed size since the last.
    updatePosition();
    spinning_ = true;
    show();
    raise();
    if (disableParentWhenSpinning_ && parentWidget())
        parentWidget()->setEnabled(false);
    // A second start while turning does not jump back to the first line.
    if (!timer_->isActive()) {
        currentLine_ = 0;
        timer_->start();
    }
}

void CWaitingSpinnerWidget::stop()
{
    spinning_ = false;
    hide();
    if (disableParentWhenSpinning_ && parentWidget())
        parentWidget()->setEnabled(true);
    timer_->stop();
    currentLine_ = 0;
}

void CWaitingSpinnerWidget::OnStep()
{
    currentLine_ = (currentLine_ + 1) % numberOfLines_;
    update();
}

void CWaitingSpinnerWidget::updateSize()
{
    // Room for the ring plus half a line width on each side for the rounded
    // line ends.
    const int side = 2 * (innerRadius_ + lineLength_) + lineWidth_ + 2;
    setFixedSize(side, side);
    update();
}

void CWaitingSpinnerWidget::updatePosition()
{
    QWidget* parent = parentWidget();
    if (!parent || !centerOnParent_)
        return;
    const QPoint centre = parent->rect().center();
    // A window is placed in screen coordinates, a child in its parent's.
    if (isWindow())
        move(parent->mapToGlobal(centre) - rect().center());
    else
        move(centre - rect().center());
}

void CWaitingSpinnerWidget::updateTimer()
{
    timer_->setInterval(stepInterval());
}

void CWaitingSpinnerWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::transparent);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    const QPointF centre(width() / 2.0, height() / 2.0);
    // Lies along the x axis, starting innerRadius_ from the centre; the rotation below carries it
    // to its place in the ring.
    const QRectF line(innerRadius_, -lineWidth_ / 2.0, lineLength_, lineWidth_);
    for (int i = 0; i < numberOfLines_; ++i) {
        // The count is added because % keeps a negative sign in C++: with 12 lines, current 1 and
        // i 3 give 10 steps behind.
        const int distance = (currentLine_ - i + numberOfLines_) % numberOfLines_;
        QColor c = color_;
        c.setAlphaF(color_.alphaF() * lineOpacity(distance));
        // Each line starts from the saved state; otherwise the shifts and angles would add up.
        painter.save();
        painter.translate(centre);
        painter.rotate(360.0 * i / numberOfLines_);
        painter.setBrush(c);
        painter.drawRoundedRect(line, roundness_, roundness_, Qt::RelativeSize);
        painter.restore();
    }
}
