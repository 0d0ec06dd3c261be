/*
 * Writes, removes and looks up one registry value that makes Windows start the program minimized
 * at the user's logon.
 */
#include "util/LumivoUtil.h"

#include <QDir>
#include <QSettings>

using namespace Qt::StringLiterals;

// Session autostart through the per-user Run key of the registry.

namespace {
const QString ChaveRun = u"HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"_s;
const QString NomeValor = u"LumivoBackup"_s;
} // namespace

void TLumivoUtil::RegistrarAutostart(bool AHabilitar)
{
    RegistrarAutostart(AHabilitar, ExeAtual());
}

void TLumivoUtil::RegistrarAutostart(bool AHabilitar, const QString &AExecutavel)
{
    QSettings Run(ChaveRun, QSettings::NativeFormat);
    // The quotes keep a path with spaces as one argument: C:/Meus Apps/x.exe becomes "C:\Meus
    // Apps\x.exe" /minimized.
    if (AHabilitar)
        Run.setValue(NomeValor, u"\"%1\" /minimized"_s.arg(QDir::toNativeSeparators(AExecutavel)));
    else
        Run.remove(NomeValor);
    Run.sync();
}

bool TLumivoUtil::AutostartAtivo()
{
    QSettings Run(ChaveRun, QSettings::NativeFormat);
    // Tells only that the value exists, not which executable it starts.
    return Run.contains(NomeValor);
}
