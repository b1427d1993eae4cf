/*
 * Turns the URLs of a drop into local paths, skipping non-file URLs and empty results.
 */
#include "ui/DroppedPaths.h"

#include <QMimeData>
#include <QUrl>

std::vector<std::string> LDroppedLocalPaths(const QMimeData* mime) {
    std::vector<std::string> paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile())
            continue;
        const QString host = url.host();
        std::string path;
        if (host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
            const QByteArray raw =
                QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
            path.assign(raw.constData(), static_cast<size_t>(raw.size()));
        } else {
            path = url.toLocalFile().toStdString();
        }
        if (!path.empty())
            paths.push_back(std::move(path));
    }
    return paths;
}
