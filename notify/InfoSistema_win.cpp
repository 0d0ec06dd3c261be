#include "notify/InfoSistema.h"

#include <windows.h>

QString TInfoSistema::NomeUsuario()
{
    wchar_t Nome[256];
    DWORD Tam = 256;
    if (!GetUserNameW(Nome, &Tam) || Tam == 0)
        return QString();
    // Tam counts the terminating null.
    return QString::fromWCharArray(Nome, static_cast<qsizetype>(Tam - 1));
}

QString TInfoSistema::NomeComputador()
{
    wchar_t Nome[256];
    DWORD Tam = 256;
    if (!GetComputerNameW(Nome, &Tam))
        return QString();
    // Here Tam excludes the terminating null.
    return QString::fromWCharArray(Nome, static_cast<qsizetype>(Tam));
}
