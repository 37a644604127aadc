/*
 * Converts bytes to QString and back, paths through QFile's own encoding and texts by trying UTF-8
 * before Windows-1252.
 */
#include "app/AnsiText.h"

#include <QFile>
#include <QStringDecoder>

#include "qtx/Text.h"

namespace qtx::gui {

QString FromWindows1252(const std::string& text) { return QString::fromStdString(qtx::windows1252ToUtf8(text)); }

QString DisplayText(const std::string& text) {
    // Stateless makes a sequence cut off at the end an error, so such text also takes the
    // fallback.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString out = utf8.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    if (utf8.hasError()) out = FromWindows1252(text);
    // Pairs go first, else "\r\n" would become two line breaks.
    out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    out.replace(QChar('\r'), QChar('\n'));
    return out;
}

std::string PathBytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

QString PathText(const std::string& bytes) {
    return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

}  // namespace qtx::gui
