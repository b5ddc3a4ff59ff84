// Widths of the window's lists and choosers in the platform's font. The
// layout's pixel widths were chosen for the Windows dialog font, whose mean
// letter width is 6 pixels; a larger font scales them, and every column is
// made at least as wide as its typical content needs, so that a time keeps
// its seconds and a name of 30 characters is shown whole. GUI thread only.
#pragma once

#include <QString>
#include <vector>

class QComboBox;
class QFontMetrics;
class QTreeView;

namespace brwindow {

// The factor from the Windows dialog font to fm (never below 1).
double fontScale(const QFontMetrics& fm);
int scaledWidth(int windowsPixels, const QFontMetrics& fm);

// The width of a cell of view that shows text whole, in view's font and
// style, with an icon in front when withIcon.
int cellWidth(const QTreeView* view, const QString& text, bool withIcon);

struct ColumnFit {
    int windowsWidth;  // 0: only the sample counts
    QString sample;    // typical content; empty for none
    bool icon;         // the cells show an icon in front
};

// Sets each column's width to its scaled width, or to what its sample, the
// rows already listed or its title need when that is more.
void fitColumns(QTreeView* view, const std::vector<ColumnFit>& columns);

// Fixes box's width at its scaled width, or at what its longest entry needs
// when that is more. Run again after the entries change.
void fitComboWidth(QComboBox* box, int windowsWidth);

}  // namespace brwindow
