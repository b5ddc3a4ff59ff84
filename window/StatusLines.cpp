#include "window/StatusLines.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

QLabel* line(const QString& name)
{
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);  // paths and reasons are not markup
    // A reason names a path or a command the user may want to copy.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setContentsMargins(4, 1, 4, 1);
    label->hide();
    return label;
}

void setLine(QLabel* label, const QString& text)
{
    if (label->text() != text)
        label->setText(text);
    label->setVisible(!text.isEmpty());
}

}  // namespace

StatusLines::StatusLines(QWidget* parent)
    : QWidget(parent), reasons_(line(QStringLiteral("indexReasons"))), service_(line(QStringLiteral("serviceStatus")))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(reasons_);
    layout->addWidget(service_);
}

void StatusLines::setReasons(const QString& text) { setLine(reasons_, text); }

void StatusLines::setService(const QString& text) { setLine(service_, text); }
