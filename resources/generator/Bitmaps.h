#pragma once

#include <QImage>
#include <QString>
#include <vector>

namespace artwork {

struct TBitmap {
    QString Name;  // the resource name the program loads it by
    QImage Image;
};

// Every named bitmap, each drawn over the background cut out at its place.
std::vector<TBitmap> DrawBitmaps(const QImage& background);

}  // namespace artwork
