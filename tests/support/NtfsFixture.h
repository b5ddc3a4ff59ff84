// The committed NTFS image (tests/data/volume/nested.ntfs.qz, made by
// make-ntfs-fixture.sh) unpacked into a test's temporary folder.
#pragma once

#include <QByteArray>
#include <QFile>
#include <string>
#include <vector>

namespace brtest {

inline std::vector<uint8_t> ntfsFixtureBytes()
{
    QFile f(QStringLiteral(BR_TEST_DATA_DIR "/volume/nested.ntfs.qz"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray raw = qUncompress(f.readAll());
    return std::vector<uint8_t>(raw.begin(), raw.end());
}

inline bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) == qint64(bytes.size());
}

}  // namespace brtest
