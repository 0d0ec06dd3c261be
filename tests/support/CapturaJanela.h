#pragma once

// Screenshots of the windows for a reviewer: when LUMIVO_CAPTURAS names a
// folder, a window's grab() is saved there as <name>.png. Nothing is
// asserted about the picture. Header-only: only the window tests use it, and
// the support library itself does not link the widgets.

#include <QDir>
#include <QPixmap>
#include <QString>
#include <QWidget>

inline void CapturarJanela(QWidget *AJanela, const QString &ANome)
{
    const QString Pasta = qEnvironmentVariable("LUMIVO_CAPTURAS");
    if (Pasta.isEmpty() || !AJanela)
        return;
    QDir().mkpath(Pasta);
    AJanela->grab().save(QDir(Pasta).filePath(ANome + QLatin1String(".png")), "PNG");
}
