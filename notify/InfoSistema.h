#pragma once

#include <QString>

// Who and where the program is running, as sent along with the CRM record.
// Both are empty when the system does not tell.
class TInfoSistema
{
public:
    // Login name of the user running the program.
    static QString NomeUsuario();
    // Name of this computer.
    static QString NomeComputador();
};
