// The lines below the result list that keep what the window has to say
// about its indexes readable at any width: why drives were not loaded (the
// last "Index Not Loaded" or "Error" box, still there after the box is
// closed) and the indexing service's state. Each wraps as far as its text
// needs and is hidden while it has nothing to say, so that neither ever
// covers the search status in the status bar.
#pragma once

#include <QWidget>

class QLabel;

class StatusLines : public QWidget {
    Q_OBJECT
public:
    explicit StatusLines(QWidget* parent = nullptr);

    QLabel* reasons() const { return reasons_; }
    QLabel* service() const { return service_; }
    void setReasons(const QString& text);
    void setService(const QString& text);

private:
    QLabel* reasons_;
    QLabel* service_;
};
