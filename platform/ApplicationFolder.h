// The application folder: where config.db, log.db, dbkey, the default
// IndexPath and the crash dump live. It is the folder of the running
// executable, or BR_APPDIR when set (tests run the programs in temporary
// folders). Works without an application object; safe from any thread.
#pragma once

#include <QString>

namespace brplatform {

// Absolute, cleaned, "/" as separator, no trailing "/".
QString applicationFolder();

// Full path of the running executable (/proc/self/exe); empty when unknown.
QString executablePath();

}  // namespace brplatform
