#pragma once

#include <QList>
#include <QString>

// Installation settings, kept outside the program's database in the file
// "LumivoBackup.ini" in the data folder (TPastaDados: beside the
// executable, or the user's data folder for an installed package; see README). Missing keys take
// their defaults. None of these values is ever logged or shown.
class TConfiguracaoInstalacao
{
public:
    static QString NomeArquivo();              // "LumivoBackup.ini"
    static QString CaminhoArquivo();           // beside the executable, or the override

    // [Banco] Senha — password of the embedded database connection.
    static QString SenhaBanco();
    // [Crm] UrlBase — base address of the CRM service (https://…); empty = not configured.
    static QString CrmUrlBase();
    // [Crm] TabelaChave — 24 small integers separated by ","; empty list when not configured or malformed.
    static QList<int> CrmTabelaChave();
    // [Crm] MascaraChave — 20 characters; empty when not configured.
    static QString CrmMascaraChave();
    // [Tls] CaExtra — extra CA bundle (PEM) trusted besides the system store for SMTP and CRM.
    static QString TlsCaExtra();

    // Tests and tools point the settings at another file.
    static void DefinirCaminhoArquivo(const QString &ACaminho);
    // Rereads the file on the next access.
    static void Recarregar();
};
