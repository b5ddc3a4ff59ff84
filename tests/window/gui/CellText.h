// Whether a list cell or a chooser shows its text whole, measured as the
// style paints it: the text's width in the widget's font against the text
// rectangle the style lays out (the list elides what does not fit, the
// chooser cuts it off). Independent of how the window chose its widths.
#pragma once

#include <gtest/gtest.h>

#include <QComboBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <QTreeWidget>

namespace brtest {

struct TextRoom {
    int needed;     // the text's width
    int available;  // the room the style leaves for it
    bool fits() const { return needed <= available; }
};

inline TextRoom cellTextRoom(QTreeWidget* tree, QTreeWidgetItem* item, int column)
{
    struct Options : QStyledItemDelegate {
        using QStyledItemDelegate::initStyleOption;
    } options;
    const QModelIndex index = tree->model()->index(tree->indexOfTopLevelItem(item), column);
    QStyleOptionViewItem option;
    option.initFrom(tree->viewport());
    option.font = tree->font();
    option.fontMetrics = tree->fontMetrics();
    const int side = tree->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, tree);
    option.decorationSize = tree->iconSize().isValid() ? tree->iconSize() : QSize(side, side);
    option.rect = tree->visualRect(index);
    options.initStyleOption(&option, index);
    const QRect text = tree->style()->subElementRect(QStyle::SE_ItemViewItemText, &option, tree);
    const int margin = tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1;
    return {option.fontMetrics.horizontalAdvance(option.text), text.width() - 2 * margin};
}

// Every cell of every row of tree shows its text whole.
inline void expectCellsShownWhole(QTreeWidget* tree)
{
    for (int row = 0; row < tree->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = tree->topLevelItem(row);
        for (int col = 0; col < tree->columnCount(); ++col) {
            const TextRoom room = cellTextRoom(tree, item, col);
            EXPECT_TRUE(room.fits()) << "\"" << item->text(col).toStdString() << "\" needs " << room.needed
                                     << " px, has " << room.available;
        }
    }
}

// The room of entry i of a chooser that is not editable, as if it were the
// current one.
inline TextRoom comboTextRoom(QComboBox* box, int i)
{
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.editable = box->isEditable();
    option.currentText = box->itemText(i);
    option.currentIcon = box->itemIcon(i);
    option.iconSize = box->iconSize();
    option.rect = box->rect();
    const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
    // The icon and 4 pixels come first, the text is inset by 1.
    const int icon = option.currentIcon.isNull() ? 0 : option.iconSize.width() + 4;
    return {box->fontMetrics().horizontalAdvance(option.currentText), field.width() - icon - 1};
}

}  // namespace brtest
