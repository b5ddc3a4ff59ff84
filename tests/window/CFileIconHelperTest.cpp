/*
 * Checks how a file path leads to a type name and an icon: the name from its last dot on, in upper
 * case, is the key, and paths with the same key share one cached icon. Table rows drive the key
 * and theme tests, while the others build a helper and, where real files matter, write them to a
 * temporary folder. The icon theme belongs to the whole process through QIcon, so tests that
 * change it save the name and put it back. The theme has to be set before icons are fetched, or
 * the comparison of kinds would look at other pictures.
 */
#include "window/CFileIconHelper.h"

#include "tests/window/WindowTestSupport.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QStandardPaths>

namespace {

struct KeyRow {
    const char* name;
    const char* path;
    const char* key;
};

// In /d.x/file the last dot belongs to the folder, so the key is the star for no extension. The
// name in /d/a. does hold a dot and gets the key of a single dot instead.
const KeyRow kKeys[] = {
    {"extension upper cased", "/d/a.txt", ".TXT"},
    {"mixed case", "/d/B.Txt", ".TXT"},
    {"dot only in a folder", "/d.x/file", "*"},
    {"leading dot is the extension", "/d/.bashrc", ".BASHRC"},
    {"last extension counts", "/d/x.tar.gz", ".GZ"},
    {"trailing dot", "/d/a.", "."},
    {"no extension", "/d/README", "*"},
};

class ExtensionKey : public ::testing::TestWithParam<KeyRow> {};

}  // namespace

TEST_P(ExtensionKey, FromTheLastDotOfTheName)
{
    EXPECT_EQ(CFileIconHelper::extensionKey(GetParam().path), GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(Rows, ExtensionKey, ::testing::ValuesIn(kKeys), [](const auto& info) {
    // GoogleTest accepts only letters, digits and underscores in these names, so a row name may
    // hold blanks but no other punctuation, and no two rows may share one.
    return QString::fromLatin1(info.param.name).replace(' ', '_').toStdString();
});

TEST(CFileIconHelper, TypeNamesFromTheMimeDatabase)
{
    CFileIconHelper icons;
    // The wording comes from the MIME database of the machine, so this name is compared with other
    // results and not with a fixed text.
    const QString text = icons.typeNameOfExt(".txt");
    EXPECT_FALSE(text.isEmpty());
    EXPECT_EQ(icons.typeNameOfPath("/d/a.txt"), text);
    EXPECT_EQ(icons.typeNameOfPath("/d/B.TXT"), text);
    EXPECT_NE(icons.typeNameOfExt(".pdf"), text);
    EXPECT_FALSE(icons.typeNameOfExt(".pdf").isEmpty());
    // Unknown types are named as Explorer names them.
    EXPECT_EQ(icons.typeNameOfExt(".zzqq"), "ZZQQ File");
    EXPECT_EQ(icons.typeNameOfPath("/d/x.zzqq"), "ZZQQ File");
    EXPECT_EQ(icons.typeNameOfPath("/d/README"), "File");
    EXPECT_EQ(icons.typeNameOfExt("*"), "File");
}

namespace {

// Notes the path of each icon request that gets past the cache, then lets the base class answer
// it. The number of requests is read from providerCalls().
class CountingIcons : public CFileIconHelper {
protected:
    QIcon fileIcon(const QString& path) override
    {
        lastPath = path;
        return CFileIconHelper::fileIcon(path);
    }

public:
    QString lastPath;
};

}  // namespace

TEST(CFileIconHelper, OneProviderCallPerExtensionKey)
{
    brtest::TempDir temp;
    const QString dir = QString::fromStdString(temp.path());
    for (const char* n : {"/a.txt", "/B.TXT", "/c.pdf", "/noext"})
        brtest::writeFile(dir + n);
    CountingIcons icons;
    const QIcon first = icons.iconOfPath(dir + "/a.txt");
    EXPECT_FALSE(first.isNull());
    // B.TXT has the key .TXT that a.txt already filled, so the provider is not asked again and
    // lastPath still names a.txt.
    const QIcon second = icons.iconOfPath(dir + "/B.TXT");
    EXPECT_EQ(icons.providerCalls(), 1);
    EXPECT_EQ(icons.lastPath, dir + "/a.txt");
    // Equal cache keys mean that both icons share the same data, which is more than looking alike.
    EXPECT_EQ(first.cacheKey(), second.cacheKey());
    EXPECT_FALSE(icons.iconOfPath(dir + "/c.pdf").isNull());
    EXPECT_FALSE(icons.iconOfPath(dir + "/noext").isNull());
    EXPECT_FALSE(icons.iconOfPath(dir + "/gone.doc").isNull());  // a missing file still gets one
    // Five requests make four calls, one for each of the keys .TXT, .PDF, * and .DOC.
    EXPECT_EQ(icons.providerCalls(), 4);
    EXPECT_EQ(icons.cacheSize(), 4);
}

TEST(CFileIconHelper, IconsOfBareExtensions)
{
    CFileIconHelper icons;
    EXPECT_FALSE(icons.iconOfExt("*").isNull());
    EXPECT_FALSE(icons.iconOfExt(".pdf").isNull());
    EXPECT_FALSE(icons.iconOfExt(".zzqq").isNull());
    EXPECT_FALSE(fileIcons->iconOfExt(".txt").isNull());
}

namespace {

// The first fallback theme installed on this machine; empty when none is.
QString installedFallback()
{
    // The theme loop is the outer one, so the order of fallbackThemes() decides and not the order
    // of the folders: a theme early in the list wins even if only the last folder has it. A folder
    // counts as a theme when it holds index.theme.
    QStringList paths = QIcon::themeSearchPaths();
    paths += QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, "icons", QStandardPaths::LocateDirectory);
    for (const QString& theme : CFileIconHelper::fallbackThemes())
        for (const QString& folder : paths)
            if (QFileInfo::exists(folder + "/" + theme + "/index.theme"))
                return theme;
    return QString();
}

// QIcon has no comparison by content, so icons are drawn at 32 pixels and compared as images.
QImage imageOf(const QIcon& icon) { return icon.pixmap(32).toImage(); }

struct ThemeRow {
    const char* name;
    const char* before;
    const char* after;  // null: the installed fallback
};

// hicolor is the base that other themes fall back on, so having only that counts as having no
// theme.
const ThemeRow kThemes[] = {
    {"unset", "", nullptr},
    {"only the base theme", "hicolor", nullptr},
    {"a chosen theme stays", "Adwaita", "Adwaita"},
};

class FallbackTheme : public ::testing::TestWithParam<ThemeRow> {
protected:
    FallbackTheme() : saved_(QIcon::themeName()) {}
    // Restoring in the destructor also covers a test body that a failed ASSERT leaves early.
    ~FallbackTheme() override { QIcon::setThemeName(saved_); }

private:
    QString saved_;
};

}  // namespace

TEST_P(FallbackTheme, IsUsedOnlyWhenNoThemeIsSet)
{
    const QString fallback = installedFallback();
    ASSERT_FALSE(fallback.isEmpty()) << "scripts/setup installs an icon theme";
    QIcon::setThemeName(GetParam().before);
    CFileIconHelper::useFallbackIconTheme();
    EXPECT_EQ(QIcon::themeName(), GetParam().after ? QString(GetParam().after) : fallback);
}

INSTANTIATE_TEST_SUITE_P(Rows, FallbackTheme, ::testing::ValuesIn(kThemes), [](const auto& info) {
    return QString::fromLatin1(info.param.name).replace(' ', '_').toStdString();
});

// With the fallback theme the result rows and the type chooser tell folders,
// documents, spreadsheets, PDFs and plain text apart.
TEST(CFileIconHelper, FallbackThemeGivesEachKindItsOwnIcon)
{
    const QString saved = QIcon::themeName();
    QIcon::setThemeName(QString());
    CFileIconHelper::useFallbackIconTheme();
    brtest::TempDir temp;
    const QString dir = QString::fromStdString(temp.path());
    const QStringList files{"/a.docx", "/b.xlsx", "/c.pdf", "/d.txt"};
    for (const QString& n : files)
        brtest::writeFile(dir + n, "x");
    CFileIconHelper icons;
    // The folder's icon comes straight from Qt's provider and takes index 0; the files follow as 1
    // to 4, which are the numbers the failure messages show.
    QList<QImage> images{imageOf(QFileIconProvider().icon(QFileInfo(dir)))};
    for (const QString& n : files)
        images << imageOf(icons.iconOfPath(dir + n));
    for (int i = 0; i < images.size(); ++i) {
        // Two missing icons would be equal null images, so this check tells a missing icon from
        // two kinds that look alike.
        EXPECT_FALSE(images[i].isNull()) << i;
        for (int j = i + 1; j < images.size(); ++j)
            EXPECT_NE(images[i], images[j]) << "icons " << i << " and " << j << " are alike";
    }
    // The type chooser's icons of the same kinds.
    for (const QString& n : files) {
        // For /a.docx the dot is at index 2, which gives .docx. Searching for the first dot is
        // enough because each of these names has just one.
        const QString ext = n.mid(n.indexOf('.'));
        EXPECT_EQ(imageOf(icons.iconOfExt(ext)), imageOf(icons.iconOfPath(dir + n))) << ext.toStdString();
    }
    // The checks above are EXPECTs, which do not leave the function, so the theme is restored
    // after a failed one too.
    QIcon::setThemeName(saved);
}
