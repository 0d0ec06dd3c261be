#include "notify/InfoSistema.h"

#include <QByteArray>
#include <QtGlobal>

#include <limits.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

QString TInfoSistema::NomeUsuario()
{
    // Reentrant lookup of the effective user; the session's login name and
    // $USER serve when the account is not in the user database.
    long Tam = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (Tam <= 0)
        Tam = 16384;
    std::vector<char> Buffer(static_cast<size_t>(Tam));
    passwd Pw{};
    passwd *Achado = nullptr;
    if (::getpwuid_r(::geteuid(), &Pw, Buffer.data(), Buffer.size(), &Achado) == 0 && Achado
        && Achado->pw_name && *Achado->pw_name)
        return QString::fromLocal8Bit(Achado->pw_name);

    char Login[LOGIN_NAME_MAX + 1] = {};
    if (::getlogin_r(Login, sizeof(Login)) == 0 && Login[0])
        return QString::fromLocal8Bit(Login);

    return qEnvironmentVariable("USER");
}

QString TInfoSistema::NomeComputador()
{
    char Nome[HOST_NAME_MAX + 1] = {};
    if (::gethostname(Nome, sizeof(Nome) - 1) != 0)
        return QString();
    return QString::fromLocal8Bit(Nome);
}
