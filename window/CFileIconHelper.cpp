/*
 * Answers which icon and type name a file or bare extension has, combining Qt's file-icon
 * provider, the MIME database and the icon theme. Path lookups reduce the path to a key, try a
 * cache and run the full lookup only on a miss; extension lookups bypass the caches. The fallback
 * theme has to be chosen before the first path lookup, because a plain icon found without a theme
 * stays cached.
 */
#include "window/CFileIconHelper.h"

#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QImage>
#include <QMimeDatabase>
#include <QPixmap>
#include <QStandardPaths>

CFileIconHelper* const fileIcons = new CFileIconHelper;

namespace {

const QString kNoExtension = QStringLiteral("*");

// The theme's icon of a MIME type, else of its generic type; null when the
// theme has neither.
QIcon themeIcon(const QMimeType& mime)
{
    return QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName()));
}

bool sameIcon(const QIcon& a, const QIcon& b)
{
    // Icons with a theme name compare by name alone, so a named and an unnamed one differ;
    // rendering is needed only when neither has a name.
    if (!a.name().isEmpty() || !b.name().isEmpty())
        return a.name() == b.name();
    constexpr int kSide = 16;
    return a.pixmap(kSide).toImage() == b.pixmap(kSide).toImage();
}

}  // namespace

const QStringList& CFileIconHelper::fallbackThemes()
{
    // Themes with icons per file type first; Adwaita has generic ones.
    static const QStringList themes{QStringLiteral("breeze"), QStringLiteral("Adwaita"),
                                    QStringLiteral("gnome"), QStringLiteral("oxygen"),
                                    QStringLiteral("Tango")};
    return themes;
}

void CFileIconHelper::useFallbackIconTheme()
{
    const QString current = QIcon::themeName();
    if (!current.isEmpty() && current != QStringLiteral("hicolor"))
        return;
    // The platforms without a desktop (offscreen) search no system folder.
    QStringList paths = QIcon::themeSearchPaths();
    const QStringList system =
        QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                  QStandardPaths::LocateDirectory);
    for (const QString& folder : system)
        if (!paths.contains(folder))
            paths << folder;
    QIcon::setThemeSearchPaths(paths);
    // Theme order outranks folder order: a preferred theme in the last folder beats a later theme
    // in the first. When none is installed, the theme name stays as it was.
    for (const QString& theme : fallbackThemes()) {
        for (const QString& folder : qAsConst(paths)) {
            if (QFileInfo::exists(QDir(folder).filePath(theme + QStringLiteral("/index.theme")))) {
                QIcon::setThemeName(theme);
                return;
            }
        }
    }
}

QString CFileIconHelper::extensionKey(const QString& path)
{
    // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole string. Cutting the folders
    // first keeps their dots out: "/a.b/README" gives "*", "/a/x.tar.gz" gives ".GZ".
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return kNoExtension;
    return name.mid(dot).toUpper();
}

QIcon CFileIconHelper::iconOfExt(const QString& ext)
{
    QIcon icon = QFileIconProvider().icon(QFileIconProvider::File);
    const QMimeType mime =
        QMimeDatabase().mimeTypeForFile(QStringLiteral("x") + ext, QMimeDatabase::MatchExtension);
    const QIcon themed = themeIcon(mime);
    if (!themed.isNull())
        icon = themed;
    return icon;
}

QString CFileIconHelper::typeNameOfExt(const QString& ext) { return shellTypeName(ext); }

QString CFileIconHelper::shellTypeName(const QString& name)
{
    // The globs ("*.txt") need a name before the dot; a bare extension is
    // the type of any file with it, as the shell takes it.
    const QString probe = name.startsWith(QLatin1Char('.')) ? QStringLiteral("x") + name : name;
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(probe, QMimeDatabase::MatchExtension);
    if (!mime.isDefault())
        return mime.comment();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : name.mid(dot + 1);
    if (ext.isEmpty() || ext == kNoExtension)
        return QStringLiteral("File");
    return ext.toUpper() + QStringLiteral(" File");
}

QIcon CFileIconHelper::fileIcon(const QString& path)
{
    ++providerCalls_;
    QFileIconProvider provider;
    const QFileInfo info(path);
    const QIcon icon = provider.icon(info);
    // The provider's answer counts only if it differs from its generic file icon; otherwise the
    // theme is tried, and the generic icon remains the last resort.
    if (!icon.isNull() && !sameIcon(icon, provider.icon(QFileIconProvider::File)))
        return icon;
    // Unlike the extension lookups, this uses the default match mode, which may also read the
    // file's content.
    const QIcon themed = themeIcon(QMimeDatabase().mimeTypeForFile(info));
    return themed.isNull() ? icon : themed;
}

QIcon CFileIconHelper::iconOfPath(const QString& path)
{
    const QString key = extensionKey(path);
    const auto it = iconCache.constFind(key);
    if (it != iconCache.constEnd())
        return it.value();
    QIcon icon = fileIcon(path);
    if (icon.isNull())
        icon = QFileIconProvider().icon(QFileIconProvider::File);
    iconCache.insert(key, icon);
    return icon;
}

QString CFileIconHelper::typeNameOfPath(const QString& path)
{
    const QString key = extensionKey(path);
    const auto it = typeNameCache.constFind(key);
    if (it != typeNameCache.constEnd())
        return it.value();
    // The key already has its dot, so ".ZZQQ" is passed as "..ZZQQ"; the last dot decides, giving
    // "ZZQQ File". The key "*" becomes ".*", whose extension "*" yields "File".
    const QString name = shellTypeName(QStringLiteral(".%1").arg(key));
    typeNameCache.insert(key, name);
    return name;
}
