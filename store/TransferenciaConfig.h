#pragma once

#include "store/DmBackup.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Export and import of every setting (settings row, destinations, schedule,
// folder groups, folders, fiscal folders) as one JSON document with a format
// version. Passwords are left out unless asked for; then each one is
// encrypted (AES-256-GCM) with a key derived (PBKDF2-SHA256) from a password
// the user types, and never written in the clear.
class TTransferenciaConfig
{
public:
    static constexpr int KVersaoFormato = 1;
    static constexpr int KSenhaMinima = 8;

    // The document of the settings now in ADm. An empty ASenhaArquivo leaves
    // the passwords out. Throws on database or encryption failures.
    static QByteArray Exportar(TDmBackup &ADm, const QString &ASenhaArquivo = QString());

    // True when ADocumento carries encrypted passwords (the import then
    // needs the file's password).
    static bool TemSenhas(const QByteArray &ADocumento);

    struct TVerificacao {
        QStringList Erros;    // any error: nothing may be imported
        QStringList Avisos;   // imported all the same (paths missing here...)
        QList<TDmBackup::TTabelaConfig> Tabelas;   // ready to store
        bool Ok() const { return Erros.isEmpty(); }
    };
    // Checks the whole document against this database's tables and turns it
    // into rows to store; nothing is changed.
    static TVerificacao Verificar(TDmBackup &ADm, const QByteArray &ADocumento,
                                  const QString &ASenhaArquivo = QString());

    // Verifies and, only when there is no error, replaces the settings in one
    // transaction with the entry "Configurações importadas de <AArquivo>.".
    // Returns the verification (its errors when nothing was imported).
    static TVerificacao Importar(TDmBackup &ADm, const QByteArray &ADocumento, const QString &AArquivo,
                                 const QString &ASenhaArquivo = QString());

    // A column that holds a password (or another secret kept protected).
    static bool EhColunaSenha(const QString &AColuna);
};
