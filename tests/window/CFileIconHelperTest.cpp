#include "window/CFileIconHelper.h"

#include "tests/window/WindowTestSupport.h"

namespace {

struct KeyRow {
    const char* name;
    const char* path;
    const char* key;
};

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
    return QString::fromLatin1(info.param.name).replace(' ', '_').toStdString();
});

TEST(CFileIconHelper, TypeNamesFromTheMimeDatabase)
{
    CFileIconHelper icons;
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
    const QIcon second = icons.iconOfPath(dir + "/B.TXT");
    EXPECT_EQ(icons.providerCalls(), 1);
    EXPECT_EQ(icons.lastPath, dir + "/a.txt");
    EXPECT_EQ(first.cacheKey(), second.cacheKey());
    EXPECT_FALSE(icons.iconOfPath(dir + "/c.pdf").isNull());
    EXPECT_FALSE(icons.iconOfPath(dir + "/noext").isNull());
    EXPECT_FALSE(icons.iconOfPath(dir + "/gone.doc").isNull());  // a missing file still gets one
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
