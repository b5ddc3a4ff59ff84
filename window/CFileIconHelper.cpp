#include "window/CFileIconHelper.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeDatabase>

CFileIconHelper* const fileIcons = new CFileIconHelper;

namespace {

const QString kNoExtension = QStringLiteral("*");

}  // namespace

QString CFileIconHelper::extensionKey(const QString& path)
{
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
    const QIcon themed = QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName()));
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
    return QFileIconProvider().icon(QFileInfo(path));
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
    const QString name = shellTypeName(QStringLiteral(".%1").arg(key));
    typeNameCache.insert(key, name);
    return name;
}
