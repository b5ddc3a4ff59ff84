// The product's fixed texts: name, versions, edition and web addresses, as
// the title bar, the about box and the support action show them.
#pragma once

#include <QString>

namespace brwindow {

inline const QString kProductName = QStringLiteral("Brisel Searcher");
inline const QString kShortVersion = QStringLiteral("1.0");
inline const QString kFullVersion = QStringLiteral("1.0.75.1906190");
// The edition word of this build.
inline const QString kEdition = QStringLiteral("Community");
inline const QString kWebsiteUrl = QStringLiteral("https://brisel-searcher.example/");
inline const QString kCommunityUrl = QStringLiteral("https://brisel-searcher.example/community");
inline const QString kSupportUrl = QStringLiteral("https://brisel-searcher.example/support");

}  // namespace brwindow
