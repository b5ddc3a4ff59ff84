// Icons and type names of files, from the MIME database and Qt's file-icon
// provider (the Linux stand-ins of the shell's file information).
//
// A bare extension is answered afresh each time; a path through two caches
// keyed by the upper-cased extension of its last component, so that the
// provider is asked once per extension however many result rows are made.
// The caches are never cleared. GUI thread only.
#pragma once

#include <QHash>
#include <QIcon>
#include <QObject>
#include <QString>
#include <QStringList>

class CFileIconHelper : public QObject {
    Q_OBJECT
public:
    CFileIconHelper() = default;

    // The icon of an extension with its dot, or "*" for all types; not cached.
    QIcon iconOfExt(const QString& ext);
    // shellTypeName of ext; not cached.
    QString typeNameOfExt(const QString& ext);
    // The icon of a file, cached by extension key: the first file seen of a
    // key fixes the icon of every later one.
    QIcon iconOfPath(const QString& path);
    // The type name of a file, cached by extension key.
    QString typeNameOfPath(const QString& path);
    // The type name of a file name, from its extension alone: the MIME
    // database's comment ("plain text document"), or, as Explorer names
    // unknown types, the upper-cased extension and " File" ("ZZQQ File"),
    // "File" without an extension.
    QString shellTypeName(const QString& name);

    // Without a desktop the icon theme is unset (or only the base theme
    // "hicolor", which has no file-type icons), and every file would show
    // the same blank page: then the first installed freedesktop theme of
    // fallbackThemes() is used, from the standard icon folders. Needs the
    // application object; a set theme is left alone.
    static void useFallbackIconTheme();
    static const QStringList& fallbackThemes();

    // The cache key of a path: from the last "." of its file name to the end,
    // upper-cased; "*" without an extension.
    static QString extensionKey(const QString& path);

    // Times the file-icon provider was asked for a file's icon (tests).
    int providerCalls() const { return providerCalls_; }
    int cacheSize() const { return iconCache.size(); }

protected:
    // The provider's icon for an existing file; where the provider knows
    // only its generic file icon (no desktop platform theme), the theme's
    // icon of the file's MIME type.
    virtual QIcon fileIcon(const QString& path);

private:
    QHash<QString, QIcon> iconCache;
    QHash<QString, QString> typeNameCache;
    int providerCalls_ = 0;
};

// The window's one helper: made when the program loads and never deleted, so
// that its icons are not destroyed after the application object.
extern CFileIconHelper* const fileIcons;
