// A busy spinner: a ring of rounded lines, one of them bright, the ones
// behind it fading into a trail, turning while the window waits for
// something it cannot show progress for (the loading of the index
// databases).
//
// With a modality other than Qt::NonModal the spinner is a frameless,
// translucent window of its own above its parent, which keeps input away
// from the other windows while it turns; otherwise it is a plain child
// widget. It can disable its parent while it spins and place itself over
// the parent's centre. GUI thread only.
#pragma once

#include <QColor>
#include <QWidget>

class QTimer;

class CWaitingSpinnerWidget : public QWidget {
    Q_OBJECT
public:
    explicit CWaitingSpinnerWidget(QWidget* parent = nullptr, bool centerOnParent = true,
                                   bool disableParentWhenSpinning = true);
    CWaitingSpinnerWidget(Qt::WindowModality modality, QWidget* parent = nullptr,
                          bool centerOnParent = true, bool disableParentWhenSpinning = true);

    // Corner rounding of each line in percent of its half width (0 square,
    // 100 fully round).
    void setRoundness(qreal roundness);
    // Opacity, in percent, of the faintest lines of the trail.
    void setMinimumTrailOpacity(qreal opacity);
    // Share of the lines, in percent, over which the trail fades out.
    void setTrailFadePercentage(qreal percentage);
    void setNumberOfLines(int lines);
    void setLineLength(int length);
    void setLineWidth(int width);
    void setInnerRadius(int radius);
    void setRevolutionsPerSecond(qreal revolutions);
    void setColor(const QColor& color);

    qreal roundness() const { return roundness_; }
    qreal minimumTrailOpacity() const { return minimumTrailOpacity_; }
    qreal trailFadePercentage() const { return trailFadePercentage_; }
    int numberOfLines() const { return numberOfLines_; }
    int lineLength() const { return lineLength_; }
    int lineWidth() const { return lineWidth_; }
    int innerRadius() const { return innerRadius_; }
    qreal revolutionsPerSecond() const { return revolutionsPerSecond_; }
    QColor color() const { return color_; }
    bool isSpinning() const { return spinning_; }
    // Milliseconds between two steps of the bright line.
    int stepInterval() const;
    // The line that is brightest now.
    int currentLine() const { return currentLine_; }

    // Opacity (0 to 1) of a line that trails the bright one by distance
    // steps, for the current settings.
    qreal lineOpacity(int distance) const;

public Q_SLOTS:
    void start();
    void stop();

protected:
    void paintEvent(QPaintEvent* event) override;

private Q_SLOTS:
    void OnStep();

private:
    void initialize();
    void updateSize();
    void updatePosition();
    void updateTimer();

    QTimer* timer_ = nullptr;
    bool centerOnParent_;
    bool disableParentWhenSpinning_;
    bool spinning_ = false;
    int currentLine_ = 0;

    qreal roundness_ = 100.0;
    qreal minimumTrailOpacity_ = 10.0;
    qreal trailFadePercentage_ = 70.0;
    int numberOfLines_ = 12;
    int lineLength_ = 10;
    int lineWidth_ = 2;
    int innerRadius_ = 10;
    qreal revolutionsPerSecond_ = 1.0;
    QColor color_ = Qt::black;
};
