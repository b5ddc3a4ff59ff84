#include "window/ColumnWidths.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionViewItem>
#include <QTreeView>
#include <algorithm>
#include <cmath>

namespace brwindow {

namespace {

// The mean width of the 52 letters, as Windows measures a dialog font, and
// its value for the font the pixel widths were chosen in.
const QString kLetters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
constexpr double kWindowsLetterWidth = 6.0;

}  // namespace

double fontScale(const QFontMetrics& fm)
{
    const double letter = fm.horizontalAdvance(kLetters) / double(kLetters.size());
    return std::max(1.0, letter / kWindowsLetterWidth);
}

int scaledWidth(int windowsPixels, const QFontMetrics& fm)
{
    return int(std::ceil(windowsPixels * fontScale(fm)));
}

int cellWidth(const QTreeView* view, const QString& text, bool withIcon)
{
    QStyleOptionViewItem option;
    option.initFrom(view->viewport());
    option.font = view->font();
    option.fontMetrics = view->fontMetrics();
    option.features = QStyleOptionViewItem::HasDisplay;
    option.text = text;
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    option.textElideMode = view->textElideMode();
    option.decorationPosition = QStyleOptionViewItem::Left;
    if (withIcon) {
        option.features |= QStyleOptionViewItem::HasDecoration;
        const int side = view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view);
        option.decorationSize = view->iconSize().isValid() ? view->iconSize() : QSize(side, side);
    }
    return view->style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), view).width();
}

void fitColumns(QTreeView* view, const std::vector<ColumnFit>& columns)
{
    const QFontMetrics fm = view->fontMetrics();
    for (int i = 0; i < int(columns.size()); ++i) {
        const ColumnFit& c = columns[std::size_t(i)];
        int width = scaledWidth(c.windowsWidth, fm);
        if (!c.sample.isEmpty()) {
            int needed = cellWidth(view, c.sample, c.icon);
            // The first column of a tree starts after the indentation.
            if (i == 0 && view->rootIsDecorated())
                needed += view->indentation();
            width = std::max(width, needed);
        }
        // So are the rows the view holds already and the column's title.
        view->resizeColumnToContents(i);
        view->setColumnWidth(i, std::max(width, view->columnWidth(i)));
    }
}

void fitComboWidth(QComboBox* box, int windowsWidth)
{
    // The size hint then covers the longest entry with its icon.
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    int width = std::max(scaledWidth(windowsWidth, box->fontMetrics()), box->sizeHint().width());
    // The style's text field can leave a few pixels less than the hint
    // counted: the entry is drawn after its icon and 4 pixels, inset by 1.
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.editable = box->isEditable();
    option.iconSize = box->iconSize();
    option.rect = QRect(0, 0, width, box->height());
    const QRect field =
        box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
    int widest = 0;
    for (int i = 0; i < box->count(); ++i) {
        const int icon = box->itemIcon(i).isNull() ? 0 : box->iconSize().width() + 4;
        widest = std::max(widest, box->fontMetrics().horizontalAdvance(box->itemText(i)) + icon + 1);
    }
    width += std::max(0, widest - field.width());
    box->setFixedWidth(width);
}

}  // namespace brwindow
