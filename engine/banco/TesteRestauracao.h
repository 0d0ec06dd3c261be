#pragma once

// Limit of one gbak run (dump, test restore, restore), in milliseconds.
inline constexpr int KLimiteGbakMs = 1800000;

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

struct TResultadoTesteRestauracao
{
    bool Ok = false;             // gbak -c ended with 0 and the restored database opened
    bool Interrompido = false;   // the run was interrupted while gbak ran
    QString Erro;                // short reason when not Ok
    QString Detalhe;             // last lines of gbak's output (and the exit) when not Ok
    QList<QPair<QString, qint64>> Linhas;   // rows per user table of the restored database
};

// Proves a dump by restoring it: gbak -c into a temporary database inside
// the working folder, then the restored database is opened through the
// embedded engine and the rows of every user table are counted. The
// temporary database and gbak's output file are deleted on every path.
class TTesteRestauracao
{
public:
    static constexpr const char *KMsgFalhou = "Teste de restauração do dump falhou.";

    // AGbak: the gbak program; AFbk: the dump; APastaTrabalho: where the
    // temporary database is made (the run's working folder). The user and
    // password reach gbak through its environment only. ALimiteMs as the dump.
    static TResultadoTesteRestauracao Testar(const QString &AGbak, const QString &AFbk, const QString &APastaTrabalho,
                                        const QString &AUsuario, const QString &ASenha, int ALimiteMs);

    // The same for a dump archive (LumivoGBak_….zip with one .fbk entry):
    // the entry is read, decrypted with ASenhaZip when the archive is
    // encrypted, and fed to gbak -c on its standard input; no dump is
    // written to disk.
    static TResultadoTesteRestauracao TestarZip(const QString &AGbak, const QString &AZip, const QString &ASenhaZip,
                                                const QString &APastaTrabalho, const QString &AUsuario,
                                                const QString &ASenha, int ALimiteMs);

    // Rows of every user table (views and system tables left out) of the
    // database file ABanco, opened through its own connection that is closed
    // before returning. Throws EErroBanco when it does not open or a count fails.
    static QList<QPair<QString, qint64>> ContarLinhas(const QString &ABanco, const QString &AUsuario);

    // The last AQtd non-empty lines of ATexto.
    static QString UltimasLinhas(const QString &ATexto, int AQtd);
};
